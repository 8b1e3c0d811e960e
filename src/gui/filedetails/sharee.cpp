/*
 * Describes a share recipient for the lists: a name with its kind, and an icon URL that follows
 * the theme. The constructor reduces the icon URL to a form without colour, and
 * updateIconUrlColoured builds the coloured one from it while themed icons are on. After the
 * theme's mode changes, that method has to be called again, as nothing here listens for it.
 */
#include "sharee.h"

#include "theme.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSharing, "brightmere.gui.sharing", QtInfoMsg)

namespace {
    QString themeColour()
    {
        return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
    }
}

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (!_iconUrl.isEmpty()) {
        // Takes the colour folder out, so ":/icons/black/user.svg" is kept as ":/icons/user.svg"
        // and either colour can be appended later.
        _iconUrl.remove(QStringLiteral("/black"));
        _iconUrl.remove(QStringLiteral("/white"));
        _iconColour = themeColour();
    }
    updateIconUrlColoured();
}

QString Sharee::format() const
{
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    // Users get the plain name, as do invalid recipients and the two lookup entries.
    default:
        return _displayName;
    }
}

void Sharee::setShareWith(const QString &shareWith)
{
    _shareWith = shareWith;
}

void Sharee::setDisplayName(const QString &displayName)
{
    _displayName = displayName;
}

void Sharee::setIconUrlColoured(const QString &url)
{
    _iconUrlColoured = url;
}

void Sharee::setType(Type type)
{
    _type = type;
}

void Sharee::setThemedIcon(bool on)
{
    if (_themedIcon == on) {
        return;
    }
    _themedIcon = on;
    updateIconUrlColoured();
}

bool Sharee::updateIconUrlColoured()
{
    if (_iconUrl.isEmpty() || !_themedIcon) {
        return false;
    }
    const auto before = _iconUrlColoured;
    _iconColour = themeColour();
    _iconUrlColoured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    return _iconUrlColoured != before;
}

}
