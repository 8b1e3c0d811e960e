#pragma once

#include "app/accountstate.h"

#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QAction;
class QMenu;
class QWidget;

// Entry texts and icons of the native tray menu: texts shortened to the
// menu's width with the full text as tool tip, icons tinted with the menu's
// palette, app icons downloaded once and cached. GUI thread only.
namespace VRN::NativeTrayMenu {

int menuTextWidth(bool forSubmenu);
QString elideMenuText(QWidget *widget, const QString &text, bool forSubmenu);
QString joinWithDetail(const QString &text, const QString &detail);
QString elideMenuTextWithDetail(QWidget *widget, const QString &text, const QString &detail, bool forSubmenu);
void setToolTipIfElided(QAction *action, const QString &fullText, const QString &shownText);
QAction *addMenuAction(QMenu *menu, const QIcon &icon, const QString &text);
QAction *addSectionLabel(QMenu *menu, const QString &text);
QMenu *addSubmenu(QMenu *menu, const QIcon &icon, const QString &title);
QAction *addMenuActionWithDetail(QMenu *menu, const QIcon &icon, const QString &text, const QString &detail);
QMenu *addSubmenuWithDetail(QMenu *menu, const QIcon &icon, const QString &text, const QString &detail);

QIcon themeIcon(const QString &fileName);
QIcon blackThemeIcon(const QString &fileName);
QIcon themeMenuIcon(const QString &fileName, QSize size, const QPalette &palette);
QIcon blackThemeMenuIcon(const QString &fileName, QSize size, const QPalette &palette);
QIcon svgMenuIcon(const QString &path, QSize size, const QPalette &palette);
QImage renderSvgFile(const QString &path, QSize size);
QRectF fitRect(QSize source, QSize target);
QIcon menuIconFromImage(const QImage &image, const QPalette &palette);
QImage tintImage(const QImage &image, const QColor &color);
QIcon recolorMenuIcon(const QIcon &icon, QSize size, const QPalette &palette);
QIcon iconFromImage(const QImage &image);
// Icons from local resources only: server-given file: addresses are refused.
QIcon iconFromUrl(const QUrl &url);
QImage imageFromData(const QByteArray &data, QSize size);
bool isHttpUrl(const QUrl &url);
// Whether the account's credentials may go with a request for this address:
// https on the account's own scheme, host and port.
bool isAccountOrigin(const AccountStatePtr &accountState, const QUrl &url);
QString paletteCacheKey(const QPalette &palette);
QString remoteIconCacheKey(const AccountStatePtr &accountState, const QUrl &url, QSize size, const QPalette &palette);
void loadRemoteMenuIcon(QAction *action, const AccountStatePtr &accountState, const QUrl &url, QSize size, const QPalette &palette);
QIcon activityIcon(const QVariantMap &entry);

QString userStatusText(int status);
QString userStatusLabel(int status, const QString &message);

}
