/*
 * Streams an emoji as its characters followed by its short name, and works the custom flag out
 * again from the characters after reading.
 */
#include "emoji.h"

namespace VRN {

Emoji::Emoji(QString unicode, QString shortname, bool isCustom)
    : unicode(std::move(unicode))
    , shortname(std::move(shortname))
    , isCustom(isCustom)
{
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    return stream << emoji.unicode << emoji.shortname;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QStringLiteral("image://"));
    return stream;
}

}
