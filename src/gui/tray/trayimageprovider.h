#pragma once

#include <QQuickAsyncImageProvider>

namespace VRN {

// Images for tray windows: ":/fileicon<path>" gives the file-type icon of a
// local path, any other id a compiled-in image. Owned by its engine.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
    // The image for an id, drawn at once on the calling thread.
    static QImage imageFor(const QString &id, const QSize &requestedSize);
};

}
