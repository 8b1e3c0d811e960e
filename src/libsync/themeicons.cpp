// Icons and images of the theme, found among the program's resources.

#include "theme.h"

#include "registryutility.h"

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPaintDevice>
#include <QScreen>
#include <QSvgRenderer>

namespace VRN {

namespace {

    // Kind of the build's icon set: "SVG" or "PNG".
    constexpr char iconSetKind[] = "PNG";

    // Folder name of the full-colour images. "white" and "black" are sibling folders below the
    // theme prefix, so a flavor can be put straight into a path.
    const QString coloredFlavor = QStringLiteral("colored");

    // The kind is upper-cased first, so "svg" would count as well. With "PNG" this is false, and
    // themeIcon() loads one ready-made file per size instead of rendering.
    bool prefersSvgIcons()
    {
        return QString::fromLatin1(iconSetKind).toUpper() == QLatin1String("SVG");
    }

    QString themePath(const QString &rest)
    {
        return QString::fromLatin1(Theme::themePrefix) + rest;
    }

    // The cast also gives null when there is no application object at all, so the two helpers
    // below can be called at any time without reaching for GUI state that does not exist.
    bool isGuiApplication()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    }

    QPalette applicationPalette()
    {
        return isGuiApplication() ? QGuiApplication::palette() : QPalette();
    }

    // Null without a GUI application or without a screen, so callers have to check the result.
    QScreen *primaryScreen()
    {
        return isGuiApplication() ? QGuiApplication::primaryScreen() : nullptr;
    }

    // A resource path becomes a "qrc" URL, anything else a local file URL.
    QUrl resourcePathToUrl(const QString &path)
    {
        // The leading colon marks a resource path and is not part of the URL's path: ":/a/b.png"
        // becomes "qrc:/a/b.png".
        if (path.startsWith(QLatin1Char(':'))) {
            QUrl url;
            url.setScheme(QStringLiteral("qrc"));
            url.setPath(path.mid(1));
            return url;
        }
        return QUrl::fromLocalFile(path);
    }

    // Builds names such as "white/sync-32.png" below the theme prefix. An absent file gives a null
    // pixmap, which themeIcon() skips.
    QPixmap loadThemePixmap(const QString &flavor, const QString &name, int size)
    {
        return QPixmap(themePath(QStringLiteral("%1/%2-%3.png").arg(flavor, name, QString::number(size))));
    }

    // The Ubuntu desktop shows tray icons in its own light grey: everything
    // but opaque white takes that colour. The mask is set for every pixel
    // that is not opaque white.
    void tintForUbuntu(QPixmap &pixmap)
    {
        const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskInColor);
        QPainter painter(&pixmap);
        // A QBitmap is painted by drawing its set bits in the pen's colour, so the pen has to be
        // set before the mask is drawn.
        painter.setPen(QColor(0xdf, 0xdb, 0xd2));
        painter.drawPixmap(pixmap.rect(), mask);
    }

    // The image is filled first because a new QImage holds uninitialised pixels. A path that
    // cannot be read still gives an image, only a blank one, so a caller that cares has to test
    // for the file beforehand.
    QImage renderSvg(const QString &path, QSize size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(path);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }

    // actualSize() may be smaller than the requested size but not larger, so the pixmap can come
    // out below the size asked for.
    QPixmap iconPixmap(const QString &path, QSize size)
    {
        const QIcon icon(path);
        return icon.pixmap(icon.actualSize(size));
    }

} // namespace

// The shade is chosen to contrast with the tray: a dark tray gets the white icons, a light one the
// black. The tray is asked on every mono call, so a change of its colour is noticed at the next
// request.
QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono) {
        return coloredFlavor;
    }
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

// Looks in the cache, then in the desktop's icon theme, then among the theme's own files. Results
// are kept under name and flavor, for instance "state-ok,white", so a tray that changes its shade
// leads to another entry and the cache need not be cleared.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : coloredFlavor;
    // The index operator inserts a null icon on a miss, and the reference lets the code below fill
    // that entry in place. An icon for which nothing is found stays null and is searched for again
    // on the next call.
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull()) {
        return cached;
    }

    // A desktop icon of the same name wins over the built-in files, whatever the flavor.
    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }

    const bool svg = prefersSvgIcons();
    const QString svgPath = themePath(QStringLiteral("%1/%2.svg").arg(flavor, name));
    const QList<int> sizes = svg ? QList<int> { 16, 32, 64, 128, 256 } : QList<int> { 16, 22, 32, 48, 64, 128, 256, 512, 1024 };
    const bool ubuntu = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    for (const int size : sizes) {
        QPixmap pixmap;
        if (svg) {
            // Without this test renderSvg() would return a blank but non-null image, and the null
            // check below would let it into the icon.
            if (QFile::exists(svgPath)) {
                pixmap = QPixmap::fromImage(renderSvg(svgPath, QSize(size, size)));
            }
        } else {
            pixmap = loadThemePixmap(flavor, name, size);
        }
        // A size without a file is left out, and the icon is made of the sizes that were found.
        if (pixmap.isNull()) {
            continue;
        }
        if (ubuntu) {
            tintForUbuntu(pixmap);
        }
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

// With the PNG set, name "ok", size 16 and the coloured flavor, this tries "colored/ok-16.png",
// then "colored/ok-16.svg", and at last returns "colored/ok.svg" without checking that it exists.
// A size of 0 or less drops the number from the first two names. With the SVG set the size plays
// no part and no file is tested.
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    const QString flavor = (isBranded() || !sysTray) ? coloredFlavor : systrayIconFlavor(_mono);
    const bool svg = prefersSvgIcons();
    const QString base = (svg || size <= 0)
        ? themePath(QStringLiteral("%1/%2").arg(flavor, name))
        : themePath(QStringLiteral("%1/%2-%3").arg(flavor, name, QString::number(size)));
    if (svg) {
        return base + QStringLiteral(".svg");
    }
    const QString png = base + QStringLiteral(".png");
    if (QFile::exists(png)) {
        return png;
    }
    const QString sizedSvg = base + QStringLiteral(".svg");
    if (QFile::exists(sizedSvg)) {
        return sizedSvg;
    }
    // Drawn once for every size.
    return themePath(QStringLiteral("%1/%2.svg").arg(flavor, name));
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("quillmoor-icon"));
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

QIcon Theme::folderStateIcon(int status) const
{
    // Indexed by the sync result's status.
    static const char *const names[] = { "warning", "sync", "ok", "sync", "pause", "ok", "warning", "error", "offline", "pause" };
    // Checked before the array is indexed: a negative status or one past the end gets the error
    // icon. The position of a name is the status it stands for, so names may only be added or
    // moved together with the status values.
    const bool known = status >= 0 && status < int(std::size(names));
    return themeIcon(QString::fromLatin1(known ? names[status] : "error"));
}

// Works like folderStateIcon(), but with the "state-" images and with the caller's choice of the
// tray flavor.
QIcon Theme::syncStateIcon(int status, bool sysTray) const
{
    static const char *const names[] = { "state-warning", "state-sync", "state-ok", "state-sync", "state-pause", "state-ok",
        "state-warning", "state-error", "state-error", "state-pause" };
    const bool known = status >= 0 && status < int(std::size(names));
    return themeIcon(QString::fromLatin1(known ? names[status] : "state-error"), sysTray);
}

// The URL getters from here on share one path: themeImagePath() picks the file, and
// resourcePathToUrl() turns it into an address that QML can load.
QUrl Theme::ok() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("ok")));
}

QUrl Theme::sync() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("sync")));
}

QUrl Theme::pause() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("pause")));
}

QUrl Theme::warning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("warning")));
}

QUrl Theme::error() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("error")));
}

QUrl Theme::offline() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("offline")));
}

QUrl Theme::folderOffline() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::stateOnlineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

QUrl Theme::statusBusyImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), 16));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusError() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

// iconName has to carry its file extension, since nothing is appended here.
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    return QIcon(themePath((uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName));
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *dev)
{
    if (!isHidpi(dev)) {
        return fileName;
    }
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return fileName;
    }
    const QString at2x = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
    return QFile::exists(at2x) ? at2x : fileName;
}

// Takes a name relative to the white or black folder, whereas the overload it ends in expects the
// full path.
QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev)
{
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePath(folder + iconName), dev);
}

// A given device decides alone; the primary screen is asked only when dev is null. With neither,
// the answer is false.
bool Theme::isHidpi(QPaintDevice *dev)
{
    if (dev) {
        return dev->devicePixelRatio() > 1.0;
    }
    const auto screen = primaryScreen();
    return screen && screen->devicePixelRatio() > 1.0;
}

// Renders the SVG once and keeps two forms, as drawn and with inverted colours, then picks one per
// state to stand out against the palette. This presumes a dark drawing: a dark Base takes the
// inverted, light form.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    const QSize size(64, 64);
    const QImage plain = renderSvg(name, size);
    QImage inverted = plain;
    // InvertRgb leaves the alpha channel alone, so the transparent surroundings stay transparent.
    inverted.invertPixels(QImage::InvertRgb);

    const QPixmap plainPixmap = QPixmap::fromImage(plain);
    const QPixmap invertedPixmap = QPixmap::fromImage(inverted);
    const QPixmap &offPixmap = isDarkColor(palette.color(QPalette::Base)) ? invertedPixmap : plainPixmap;
    // The On state follows the highlighted text. White HighlightedText has a darkness of 0, so the
    // inverted form is taken and the drawing turns light along with the text.
    const QPixmap &onPixmap = isDarkColor(palette.color(QPalette::HighlightedText)) ? plainPixmap : invertedPixmap;

    QIcon icon;
    // Every mode gets its own pixmap, so QIcon does not derive a greyed one for Disabled.
    for (const auto mode : { QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled }) {
        icon.addPixmap(offPixmap, mode, QIcon::Off);
    }
    for (const auto mode : { QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled }) {
        icon.addPixmap(onPixmap, mode, QIcon::On);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, applicationPalette());
}

// Unlike createColorAwareIcon(), this keeps the image's own size and makes one pixmap, judged by
// the Base colour alone.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    const QImage image(name);
    if (!isDarkColor(palette.color(QPalette::Base))) {
        return QPixmap::fromImage(image);
    }
    QImage inverted = image;
    inverted.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(inverted);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, applicationPalette());
}

// Tests just the folder that suits the present tray, white or black, and not whether it holds any
// icons.
bool Theme::monoIconsAvailable() const
{
    return QDir(themePath(QStringLiteral("%1/").arg(systrayIconFlavor(true)))).exists();
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded()) {
        return QPixmap(hidpiFileName(themePath(QStringLiteral("colored/wizard-brightmere.png"))));
    }
    const QString base = themePath(QStringLiteral("colored/wizard_logo"));
    if (prefersSvgIcons()) {
        // On a dense screen the drawing is requested at twice the size; the PNG branch below uses
        // an "@2x" file for the same purpose.
        return iconPixmap(base + QStringLiteral(".svg"), isHidpi() ? QSize(400, 200) : QSize(200, 100));
    }
    return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QString base = themePath(QStringLiteral("colored/wizard_logo"));
    if (prefersSvgIcons()) {
        return iconPixmap(base + QStringLiteral(".svg"), QSize(128, 64));
    }
    return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
}

// Without a valid background colour the result is a null pixmap, which callers can take as no
// banner.
QPixmap Theme::wizardHeaderBanner() const
{
    const QColor color = wizardHeaderBackgroundColor();
    if (!color.isValid()) {
        return QPixmap();
    }
    QSize size(750, 78);
    if (const auto screen = primaryScreen()) {
        // 96 dpi counts as factor 1. At 144 dpi the factor is 1.5, and 750 x 78 becomes 1125 x
        // 117. Below 96 dpi the base size is kept.
        const qreal factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1.0) {
            size = QSize(qRound(size.width() * factor), qRound(size.height() * factor));
        }
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

// There are three outcomes: an invalid variant when the file does not exist, the pixmap when it
// loads, and the key as a string when the file is there but cannot be decoded. Callers therefore
// have to look at the variant's type.
QVariant Theme::customMedia(CustomMediaType type) const
{
    QString key;
    switch (type) {
    case hFSetupTop:
        key = QStringLiteral("hFSetupTop");
        break;
    case hFSetupSide:
        key = QStringLiteral("hFSetupSide");
        break;
    case hFSetupBottom:
        key = QStringLiteral("hFSetupBottom");
        break;
    case hFSetupResultTop:
        key = QStringLiteral("hFSetupResultTop");
        break;
    }

    const QString path = themePath(QStringLiteral("colored/%1.png").arg(key));
    if (!QFile::exists(path)) {
        return QVariant();
    }
    const QPixmap pixmap(path);
    if (pixmap.isNull()) {
        return QVariant(key);
    }
    return QVariant::fromValue(pixmap);
}

} // namespace VRN
