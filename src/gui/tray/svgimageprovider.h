#pragma once

#include <QQuickImageProvider>

namespace VRN::Ui {

// "image://svgimage-custom-color/<file>[/<colour>]": a theme icon in one
// colour, opaque black without a colour. Holds no state; runs on the
// engine's loading thread as well.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

}
