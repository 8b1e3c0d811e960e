/*
 * Answers QML image requests by splitting the id into a theme file name and an optional colour,
 * then having IconUtils draw the icon; a malformed id gives a null image and a warning.
 */
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace VRN::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "brightmere.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const auto parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const auto &fileName = parts.at(0);
    // In "cloud.svg/red" the second part is the colour; further parts are ignored.
    const QColor colour = parts.size() > 1 ? QColor::fromString(parts.at(1)) : QColor(Qt::black);
    if (fileName.isEmpty() || !colour.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    if (size && (size->width() < 1 || size->height() < 1)) {
        *size = QSize(64, 64);
    }
    return IconUtils::createSvgImageWithCustomColor(fileName, colour, size, requestedSize);
}

}
