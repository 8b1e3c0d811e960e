#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace VRN::Ui::IconUtils {

// A theme icon (a file name below the theme's resources) in one colour:
// the ready-made black or white variant when the colour is exactly that,
// else the SVG painted in the colour. Stores the SVG's own size through
// `originalSize` when it renders. Null on failure. Any thread.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});

// Every pixel of the result has `fillColor` with the SVG's coverage as alpha.
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});

// Paints `color` through the coverage of `image` (same size, ARGB32).
QImage recolour(const QImage &image, const QColor &color);

}
