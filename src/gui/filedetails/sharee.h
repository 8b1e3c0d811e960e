#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace VRN {

// A recipient of a share, existing or possible: a user, a group, an e-mail
// address, a user on another server, a team or a conversation, named by the
// value the share API takes as its recipient. Held through ShareePtr by the
// models and the share objects. GUI thread.
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith READ shareWith WRITE setShareWith)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName)
    Q_PROPERTY(QString iconUrlColoured READ iconUrlColoured WRITE setIconUrlColoured)
    Q_PROPERTY(Type type READ type WRITE setType)

public:
    // The server's share-type numbers; the last two only name the search
    // model's entry for a global search.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = QString());

    // The display name with the kind of recipient, as the lists show it.
    QString format() const;
    QString shareWith() const { return _shareWith; }
    QString displayName() const { return _displayName; }
    QString iconUrlColoured() const { return _iconUrlColoured; }
    Type type() const { return _type; }

    void setShareWith(const QString &shareWith);
    void setDisplayName(const QString &displayName);
    void setIconUrlColoured(const QString &url);
    void setType(Type type);
    // Switches the theme-coloured icon URL on or off.
    void setThemedIcon(bool on);
    // Recomputes the coloured icon URL for the theme's mode; true when it changed.
    bool updateIconUrlColoured();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _themedIcon = false;
};

using ShareePtr = QSharedPointer<Sharee>;

}

Q_DECLARE_METATYPE(VRN::ShareePtr)
