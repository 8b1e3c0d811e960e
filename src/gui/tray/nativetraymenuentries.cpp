/*
 * Turns strings, bundled SVGs and server pictures into ready-made entries for the tray menu. Text
 * is measured in the menu's font and shortened, then added as an action or submenu, with the full
 * text as tool tip where something was cut. Pictures follow one chain: an SVG or a downloaded
 * image becomes a QImage, which is tinted for the icon modes of a menu entry and packed into a
 * QIcon. Downloaded icons also go into a cache keyed by account, size, palette colours and
 * address, so that a rebuilt menu gets them without a new request.
 */
#include "nativetraymenuentries.h"

#include "account.h"
#include "guiutility.h"
#include "replylimiter.h"
#include "theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace VRN::NativeTrayMenu {

Q_LOGGING_CATEGORY(lcTrayMenuIcons, "brightmere.gui.traymenu.icons", QtInfoMsg)

namespace {
    // Used for the full text as well as for the shortened one, so that the two compare equal when
    // nothing was cut.
    const auto detailSeparator = QStringLiteral(" - ");
    constexpr int minimumTextWidthBesideDetail = 32;

    // Built at first use and kept outside the menus, so that an icon outlives the action it was
    // loaded for.
    QHash<QString, QIcon> &remoteIconCache()
    {
        static QHash<QString, QIcon> cache;
        return cache;
    }

    QImage renderSvg(QSvgRenderer &renderer, QSize size)
    {
        QImage image(size, QImage::Format_ARGB32);
        // A drawing with other proportions than `size` leaves margins, which must be transparent:
        // tinting would colour them otherwise.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter, fitRect(renderer.defaultSize(), size));
        return image;
    }
}

int menuTextWidth(bool forSubmenu)
{
    return forSubmenu ? 262 : 280;
}

// The widget only lends its font for measuring. Without a widget the text comes back at full
// length.
QString elideMenuText(QWidget *widget, const QString &text, bool forSubmenu)
{
    if (!widget || text.isEmpty()) {
        return text;
    }
    return QFontMetrics(widget->font()).elidedText(text, Qt::ElideRight, menuTextWidth(forSubmenu));
}

QString joinWithDetail(const QString &text, const QString &detail)
{
    return detail.isEmpty() ? text : text + detailSeparator + detail;
}

QString elideMenuTextWithDetail(QWidget *widget, const QString &text, const QString &detail, bool forSubmenu)
{
    // With one part missing there is no detail to keep whole beside a text, so the joined string
    // is shortened as one.
    if (!widget || text.isEmpty() || detail.isEmpty()) {
        return elideMenuText(widget, joinWithDetail(text, detail), forSubmenu);
    }
    const QFontMetrics metrics(widget->font());
    const auto suffix = detailSeparator + detail;
    // Only the text gives way, the detail stays whole. In a plain entry (280) a suffix 100 pixels
    // wide leaves 180 for the text; a suffix of 260 would leave 20, so the minimum of 32 applies
    // and the entry may reach 292 pixels.
    const int width = std::max(minimumTextWidthBesideDetail, menuTextWidth(forSubmenu) - metrics.horizontalAdvance(suffix));
    return metrics.elidedText(text, Qt::ElideRight, width) + suffix;
}

void setToolTipIfElided(QAction *action, const QString &fullText, const QString &shownText)
{
    if (action && fullText != shownText) {
        action->setToolTip(Utility::plainTextToolTip(fullText));
    }
}

QAction *addMenuAction(QMenu *menu, const QIcon &icon, const QString &text)
{
    const auto shown = elideMenuText(menu, text, false);
    auto action = menu->addAction(Utility::plainMenuText(shown));
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    // Compares the text as it was before plainMenuText(), so that only shortening brings a tool
    // tip, not a change made for the menu's syntax.
    setToolTipIfElided(action, text, shown);
    return action;
}

// A heading is an ordinary action that is disabled, so it can't be triggered, and it is shortened
// like other entries.
QAction *addSectionLabel(QMenu *menu, const QString &text)
{
    auto action = addMenuAction(menu, QIcon(), text);
    action->setEnabled(false);
    action->setIconVisibleInMenu(false);
    return action;
}

QMenu *addSubmenu(QMenu *menu, const QIcon &icon, const QString &title)
{
    const auto shown = elideMenuText(menu, title, true);
    auto submenu = icon.isNull() ? menu->addMenu(Utility::plainMenuText(shown)) : menu->addMenu(icon, Utility::plainMenuText(shown));
    // The tool tip belongs on menuAction(), the action that stands for the submenu in its parent.
    // The parent menu owns the submenu returned here.
    setToolTipIfElided(submenu->menuAction(), title, shown);
    return submenu;
}

QAction *addMenuActionWithDetail(QMenu *menu, const QIcon &icon, const QString &text, const QString &detail)
{
    const auto shown = elideMenuTextWithDetail(menu, text, detail, false);
    auto action = menu->addAction(Utility::plainMenuText(shown));
    if (!icon.isNull()) {
        action->setIcon(icon);
    }
    setToolTipIfElided(action, joinWithDetail(text, detail), shown);
    return action;
}

QMenu *addSubmenuWithDetail(QMenu *menu, const QIcon &icon, const QString &text, const QString &detail)
{
    const auto shown = elideMenuTextWithDetail(menu, text, detail, true);
    auto submenu = icon.isNull() ? menu->addMenu(Utility::plainMenuText(shown)) : menu->addMenu(icon, Utility::plainMenuText(shown));
    setToolTipIfElided(submenu->menuAction(), joinWithDetail(text, detail), shown);
    return submenu;
}

QIcon themeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(QStringLiteral(":/client/theme/%1").arg(fileName));
}

QIcon blackThemeIcon(const QString &fileName)
{
    return Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/%1").arg(fileName));
}

QIcon themeMenuIcon(const QString &fileName, QSize size, const QPalette &palette)
{
    return svgMenuIcon(QStringLiteral(":/client/theme/%1").arg(fileName), size, palette);
}

QIcon blackThemeMenuIcon(const QString &fileName, QSize size, const QPalette &palette)
{
    return svgMenuIcon(QStringLiteral(":/client/theme/black/%1").arg(fileName), size, palette);
}

// A file that is no valid SVG gives a null image and from that a null icon, which the functions
// adding entries treat as no icon.
QIcon svgMenuIcon(const QString &path, QSize size, const QPalette &palette)
{
    return menuIconFromImage(renderSvgFile(path, size), palette);
}

QImage renderSvgFile(const QString &path, QSize size)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    return renderSvg(renderer, size);
}

QRectF fitRect(QSize source, QSize target)
{
    // A source without a usable size has no proportions to keep, so the drawing fills the whole
    // target.
    if (!source.isValid() || !target.isValid() || source.isEmpty()) {
        return QRectF(QPointF(0, 0), QSizeF(target));
    }
    // Largest size with the source's proportions, centred: 100x50 in 32x32 becomes 32x16 at (0,
    // 8).
    const auto scaled = QSizeF(source).scaled(QSizeF(target), Qt::KeepAspectRatio);
    return QRectF(QPointF((target.width() - scaled.width()) * 0.5, (target.height() - scaled.height()) * 0.5), scaled);
}

QImage tintImage(const QImage &image, const QColor &color)
{
    if (image.isNull() || !color.isValid()) {
        return image;
    }
    // Starts as a solid area of the colour; DestinationIn then keeps it only as far as the image
    // is opaque. The image's own colours are lost, its alpha stays: with an opaque colour, a pixel
    // at alpha 128 ends as that colour at alpha 128.
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    return tinted;
}

// The colours read here are those paletteCacheKey() lists. Another colour used here must be added
// there too, or the cache would hand out icons tinted for a different palette.
QIcon menuIconFromImage(const QImage &image, const QPalette &palette)
{
    if (image.isNull()) {
        return {};
    }
    QIcon icon;
    const auto text = palette.color(QPalette::Active, QPalette::Text);
    icon.addPixmap(QPixmap::fromImage(tintImage(image, text)), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(tintImage(image, text)), QIcon::Active, QIcon::Off);
    // A selected entry is drawn on the highlight colour, so its icon takes the colour of
    // highlighted text.
    icon.addPixmap(QPixmap::fromImage(tintImage(image, palette.color(QPalette::Active, QPalette::HighlightedText))), QIcon::Selected, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(tintImage(image, palette.color(QPalette::Disabled, QPalette::Text))), QIcon::Disabled, QIcon::Off);
    return icon;
}

// Uses the icon's normal picture as a stencil, so a multicoloured icon ends up in one colour per
// mode.
QIcon recolorMenuIcon(const QIcon &icon, QSize size, const QPalette &palette)
{
    if (icon.isNull()) {
        return {};
    }
    return menuIconFromImage(icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage(), palette);
}

QIcon iconFromImage(const QImage &image)
{
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QIcon iconFromUrl(const QUrl &url)
{
    if (url.isEmpty()) {
        return {};
    }
    if (url.scheme() == QLatin1String("qrc")) {
        // Qt's resource paths start with a colon in place of the scheme: "qrc:/client/a.svg"
        // becomes ":/client/a.svg".
        return QIcon(QLatin1Char(':') + url.path(QUrl::FullyDecoded));
    }
    // A resource path without scheme; local files are never read on a
    // server's say-so.
    if (url.scheme().isEmpty() && url.toString().startsWith(QLatin1String(":/"))) {
        return QIcon(url.toString());
    }
    return {};
}

QImage imageFromData(const QByteArray &data, QSize size)
{
    if (data.isEmpty()) {
        return {};
    }
    // The type is found from the bytes, not from what the server says it is. SVGs are drawn
    // directly at the wanted size instead of being scaled as pixels.
    const auto mime = QMimeDatabase().mimeTypeForData(data);
    if (mime.isValid() && mime.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(data);
        if (!renderer.isValid()) {
            return {};
        }
        return renderSvg(renderer, size);
    }
    auto image = QImage::fromData(data);
    if (!image.isNull() && size.isValid()) {
        // Keeps the proportions, so one side may end up shorter than asked: 64x32 scaled to 16x16
        // gives 16x8.
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

bool isHttpUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool isAccountOrigin(const AccountStatePtr &accountState, const QUrl &url)
{
    if (!accountState || !accountState->account()) {
        return false;
    }
    // A missing port counts as 443, so an address with ":443" and one without match. Since the
    // address must be https and the schemes must be equal, an account on plain http never passes.
    const auto origin = accountState->account()->url();
    return url.scheme() == QLatin1String("https") && origin.scheme() == url.scheme()
        && origin.host().compare(url.host(), Qt::CaseInsensitive) == 0 && origin.port(443) == url.port(443);
}

QString paletteCacheKey(const QPalette &palette)
{
    return QStringLiteral("%1:%2:%3")
        .arg(palette.color(QPalette::Active, QPalette::Text).name(QColor::HexArgb),
            palette.color(QPalette::Active, QPalette::HighlightedText).name(QColor::HexArgb),
            palette.color(QPalette::Disabled, QPalette::Text).name(QColor::HexArgb));
}

QString remoteIconCacheKey(const AccountStatePtr &accountState, const QUrl &url, QSize size, const QPalette &palette)
{
    if (!accountState || !accountState->account()) {
        return {};
    }
    // Palette and address are filled in together by the last arg(), in one pass, so that percent
    // sequences in the address, such as "%20", aren't taken for place markers.
    return QStringLiteral("%1:%2x%3:%4:%5")
        .arg(accountState->account()->id())
        .arg(size.width())
        .arg(size.height())
        .arg(paletteCacheKey(palette), url.toString());
}

// Sets the icon at once when it is cached, else when the download ends. Until then, and after a
// failure, the action keeps the icon it has.
void loadRemoteMenuIcon(QAction *action, const AccountStatePtr &accountState, const QUrl &url, QSize size, const QPalette &palette)
{
    if (!action || !isHttpUrl(url) || !isAccountOrigin(accountState, url)) {
        return;
    }
    const auto key = remoteIconCacheKey(accountState, url, size, palette);
    if (key.isEmpty()) {
        return;
    }
    const auto cached = remoteIconCache().constFind(key);
    if (cached != remoteIconCache().constEnd()) {
        action->setIcon(*cached);
        return;
    }
    auto reply = accountState->account()->sendRawRequest("GET", url);
    ReplyLimiter::limit(reply, ReplyLimits::image());
    // As a child of the action the reply is deleted with it, so a menu that goes away takes its
    // running downloads along.
    reply->setParent(action);
    QPointer<QAction> guard(action);
    QObject::connect(reply, &QNetworkReply::finished, action, [reply, guard, key, size, palette] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            return;
        }
        const auto image = imageFromData(reply->readAll(), size);
        // Neither a failed request nor an unreadable picture is cached, so a later call for the
        // same address tries again.
        if (image.isNull()) {
            return;
        }
        // Tinted before it is stored: the cached icon is ready for this palette, and another
        // palette has a key of its own.
        const auto icon = menuIconFromImage(image, palette);
        remoteIconCache().insert(key, icon);
        if (guard) {
            guard->setIcon(icon);
        }
    });
}

QIcon activityIcon(const QVariantMap &entry)
{
    const auto name = entry.value(QStringLiteral("systemIconName")).toString();
    if (name == QLatin1String("bell")) {
        return blackThemeIcon(QStringLiteral("bell.svg"));
    }
    if (name == QLatin1String("exclamationmark.triangle")) {
        return themeIcon(QStringLiteral("warning.svg"));
    }
    if (name == QLatin1String("trash")) {
        return themeIcon(QStringLiteral("delete.svg"));
    }
    if (name == QLatin1String("pencil")) {
        return themeIcon(QStringLiteral("change.svg"));
    }
    if (name == QLatin1String("message")) {
        return blackThemeIcon(QStringLiteral("comment.svg"));
    }
    if (name == QLatin1String("calendar")) {
        return blackThemeIcon(QStringLiteral("calendar.svg"));
    }
    // Names without a picture of their own, and entries without a name, get the general activity
    // icon.
    return blackThemeIcon(QStringLiteral("activity.svg"));
}

QString userStatusText(int status)
{
    switch (status) {
    case 1:
        return QCoreApplication::translate("UserStatusWindow", "Do not disturb");
    case 2:
        return QCoreApplication::translate("UserStatusWindow", "Away");
    case 3:
        return QCoreApplication::translate("UserStatusWindow", "Busy");
    case 4:
        return QCoreApplication::translate("VRN::SyncStatusSummary", "Offline");
    case 5:
        return QCoreApplication::translate("UserStatusWindow", "Invisible");
    // Takes 0 as well as values outside 1 to 4 and 5, so an unknown number reads as online.
    default:
        return QCoreApplication::translate("UserStatusWindow", "Online");
    }
}

QString userStatusLabel(int status, const QString &message)
{
    // A message of blanks alone counts as none, and the state's own text is shown.
    const auto trimmed = message.trimmed();
    return trimmed.isEmpty() ? userStatusText(status) : trimmed;
}

}
