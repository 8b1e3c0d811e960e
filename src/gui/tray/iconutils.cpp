/*
 * Produces theme icons in a single colour. createSvgImageWithCustomColor() first looks for a
 * ready-made file in the folder of that colour, then for any variant of the icon, which
 * drawSvgWithCustomFillColor() renders and recolour() paints over. Since only the coverage of the
 * rendered SVG survives, it does not matter which colour the variant had.
 */
#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace VRN::Ui {

Q_LOGGING_CATEGORY(lcIconUtils, "brightmere.gui.iconutils", QtInfoMsg)

namespace {
    const QStringList colourFolders { QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored") };

    QString themePath(const QString &relative)
    {
        return QString::fromLatin1(Theme::themePrefix) + relative;
    }

    // HexRgb leaves the alpha out, so a translucent black also counts as black. Other colours give
    // a name such as "#ff0000", which matches no folder.
    QString colourFolderName(const QColor &colour)
    {
        const auto name = colour.name(QColor::HexRgb).toLower();
        if (name == QLatin1String("#000000")) {
            return QStringLiteral("black");
        }
        if (name == QLatin1String("#ffffff")) {
            return QStringLiteral("white");
        }
        return name;
    }

    // Without a positive size the file is loaded at its own size.
    QImage loadReadyMade(const QString &path, const QSize &size)
    {
        if (size.width() <= 0 || size.height() <= 0) {
            return QImage(path);
        }
        return QIcon(path).pixmap(size, QIcon::Normal, QIcon::Off).toImage();
    }
}

QImage IconUtils::recolour(const QImage &image, const QColor &color)
{
    QImage result(image.size(), QImage::Format_ARGB32);
    result.fill(color);
    QPainter painter(&result);
    // DestinationIn keeps the colour already filled in and multiplies its alpha by that of the
    // image: with an opaque colour, a pixel of alpha 128 comes out in that colour with alpha 128.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, image);
    return result;
}

QImage IconUtils::createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    // originalSize is read as well as written: without a valid requested size, the value the
    // caller left in it is the size wanted.
    const QSize size = requestedSize.isValid() ? requestedSize : (originalSize ? *originalSize : requestedSize);

    const auto folder = colourFolderName(customColor);
    if (colourFolders.contains(folder)) {
        const auto readyMade = themePath(folder + QLatin1Char('/') + fileName);
        if (QFile::exists(readyMade)) {
            const auto image = loadReadyMade(readyMade, size);
            if (!image.isNull()) {
                return image;
            }
        }
    }

    QString base = themePath(fileName);
    if (!QFile::exists(base)) {
        base.clear();
        // The first folder that has the file wins, in the order black, white, colored.
        for (const auto &candidateFolder : colourFolders) {
            const auto candidate = themePath(candidateFolder + QLatin1Char('/') + fileName);
            if (QFile::exists(candidate)) {
                base = candidate;
                break;
            }
        }
    }
    if (base.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    const auto result = drawSvgWithCustomFillColor(base, customColor, originalSize, size);
    if (result.isNull()) {
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    }
    return result;
}

QImage IconUtils::drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    // QSize counts 0x0 as valid, so zero sides are tested on their own; they lead to the SVG's
    // default size.
    const bool useRequested = requestedSize.isValid() && requestedSize.width() != 0 && requestedSize.height() != 0;
    const QSize size = useRequested ? requestedSize : renderer.defaultSize();
    if (!size.isValid() || size.width() == 0 || size.height() == 0) {
        return {};
    }
    if (originalSize) {
        *originalSize = renderer.defaultSize();
    }
    QImage drawn(size, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    {
        // The painter ends with this block, before the image is read for recolouring.
        QPainter painter(&drawn);
        renderer.render(&painter);
    }
    return recolour(drawn, fillColor);
}

}
