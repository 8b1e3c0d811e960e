#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

namespace VRN {

// One emoji of the picker: its characters, its short name between colons and
// whether it is a custom image rather than text. QML reads and writes the
// three fields directly.
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(QString unicode, QString shortname, bool isCustom);

    QString unicode;
    QString shortname;
    bool isCustom = false;
};

// Stream form used by the settings: the two strings only. Reading marks the
// emoji custom when its text is an image URL.
QDataStream &operator<<(QDataStream &stream, const Emoji &emoji);
QDataStream &operator>>(QDataStream &stream, Emoji &emoji);

}

Q_DECLARE_METATYPE(VRN::Emoji)
