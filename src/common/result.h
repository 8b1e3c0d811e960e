/*
 * A value-or-error type built on a hand-managed union, with two variants derived from it. The flag
 * _isError says which union member is alive; constructors set it, accessors test it, and copying,
 * moving and destroying act on that member alone. Result<void, Error> carries an empty success
 * value, while Optional carries an empty error that means "no value".
 */
#pragma once

#include <QDebug>

#include <new>
#include <type_traits>
#include <utility>

namespace VRN {

namespace detail {
    struct NoResultData
    {
    };
    struct OptionalNoErrorData
    {
    };
}

// Holds either a value or an error. Reading the side that is not held logs
// an assertion message and returns a default-constructed object.
template <typename T, typename Error>
class Result
{
    // The compiler does not construct or destroy union members with non-trivial types, so each
    // constructor starts one and destroy() ends it.
    union {
        T _result;
        Error _error;
    };
    bool _isError;

    // Logs at critical level and returns, so the accessors still need something to hand back.
    static void reportWrongSide(const char *cond, int line, const char *function)
    {
        QMessageLogger(__FILE__, line, function).critical("ASSERT: \"%s\" in file %s, line %d", cond, __FILE__, line);
    }

    template <typename U>
    static const U &fallback()
    {
        // Static because the accessors return references to it; all wrong-side reads of the same
        // type share this one object. The type needs a default constructor.
        static const U value{};
        return value;
    }

public:
    Result(T value)
        : _result(std::move(value))
        , _isError(false)
    {
    }
    // Error is taken by value and moved in; the template keeps T and Error apart
    // when they convert into each other.
    template <typename E = Error, typename = std::enable_if_t<!std::is_same_v<std::decay_t<E>, T>>>
    Result(Error error)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    // The source keeps its flag and a moved-from member, which its own destructor still destroys.
    Result(Result &&other)
        : _isError(other._isError)
    {
        if (_isError) {
            new (&_error) Error(std::move(other._error));
        } else {
            new (&_result) T(std::move(other._result));
        }
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError) {
            new (&_error) Error(other._error);
        } else {
            new (&_result) T(other._result);
        }
    }

    Result &operator=(Result &&other)
    {
        // On self-assignment destroy() would end the very object that is about to be read.
        if (&other != this) {
            // Must run before the flag changes, because destroy() uses the old flag to pick the
            // member to end.
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(std::move(other._error));
            } else {
                new (&_result) T(std::move(other._result));
            }
        }
        return *this;
    }

    Result &operator=(const Result &other)
    {
        if (&other != this) {
            destroy();
            _isError = other._isError;
            if (_isError) {
                new (&_error) Error(other._error);
            } else {
                new (&_result) T(other._result);
            }
        }
        return *this;
    }

    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }

    const T &operator*() const &
    {
        if (_isError) {
            reportWrongSide("!_isError", __LINE__, Q_FUNC_INFO);
            return fallback<T>();
        }
        return _result;
    }

    // Returns by value, so dereferencing a temporary Result leaves no reference into an object
    // that is about to go away.
    T operator*() &&
    {
        if (_isError) {
            reportWrongSide("!_isError", __LINE__, Q_FUNC_INFO);
            return T{};
        }
        return std::move(_result);
    }

    const T *operator->() const
    {
        if (_isError) {
            reportWrongSide("!_isError", __LINE__, Q_FUNC_INFO);
            return &fallback<T>();
        }
        return &_result;
    }

    const T &get() const
    {
        if (_isError) {
            reportWrongSide("!_isError", __LINE__, Q_FUNC_INFO);
            return fallback<T>();
        }
        return _result;
    }

    const Error &error() const &
    {
        if (!_isError) {
            reportWrongSide("_isError", __LINE__, Q_FUNC_INFO);
            return fallback<Error>();
        }
        return _error;
    }

private:
    // Leaves no live member behind: a new one has to be constructed straight after, unless the
    // object itself is ending.
    void destroy()
    {
        if (_isError) {
            _error.~Error();
        } else {
            _result.~T();
        }
    }
};

template <typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    // Default construction means success here, whereas a default Optional is on the error side and
    // tests false.
    Result()
        : Result<detail::NoResultData, Error>(detail::NoResultData{})
    {
    }
};

template <typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;

    Optional()
        : Result<T, detail::OptionalNoErrorData>(detail::OptionalNoErrorData{})
    {
    }
};

} // namespace VRN
