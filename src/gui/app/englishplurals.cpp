#include "englishplurals.h"

#include <cstring>

namespace VRN {

namespace {
    const QLatin1String pluralMark("(s)");
}

QString EnglishPlurals::pluralOf(const QString &text, int n)
{
    QString result = text;
    return result.replace(pluralMark, n == 1 ? QString() : QStringLiteral("s"));
}

QString EnglishPlurals::translate(const char *, const char *sourceText, const char *, int n) const
{
    // A text without a count, or without a plural to form, is not ours:
    // the next translator, or the text itself, gives it.
    if (n < 0 || !sourceText || !std::strstr(sourceText, "(s)")) {
        return {};
    }
    return pluralOf(QString::fromUtf8(sourceText), n);
}

}
