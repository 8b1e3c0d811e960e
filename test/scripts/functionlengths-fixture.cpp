// What scripts/function-lengths must tell apart: bodies from blocks,
// lambdas, initialisers, literals and comments that hold braces.
#include <functional>

#define BRACES() { }

namespace Fixture {

static const int table[] = {1, 2, 3};

/* a comment with a body { } of its own */
template <typename T = int>
T twice(T value)
{
    // a brace in a comment: {
    const char *text = "}{";
    const char brace = '{';
    const auto raw = R"x(} "{" })x";
    auto add = [](int a) {
        return a + 1;
    };
    if (value > 0) {
        value = add(value);
    }
    return value * 2 + 1'000 + text[0] + brace + raw[0];
}

class Holder
{
    Q_OBJECT
public:
    Holder(int size)
        : _size{size}
        , _sizes{1, 2}
    {
    }
    int size() const { return _size; }
    bool operator==(const Holder &other) const
    {
        return _size == other._size;
    }

private:
    int _size{0};
    int _sizes[2];
    std::function<void()> _callback{};
};

}

int longest(int a,
    int b)
{
    int sum = 0;
    for (int i = a; i < b; ++i) {
        sum += i;
    }
    return sum;
}
