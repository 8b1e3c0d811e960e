#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace VRN {

// One answer of the "avatars" image provider: an account's avatar, a server
// user's avatar downloaded on demand, or a generic silhouette. Lives in the
// thread of the QML engine's image loader; every response finishes exactly
// once.
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return _errorString; }
    bool isFinished() const { return _finished; }

private:
    void setImageAndEmitFinished(const QImage &image = QImage());
    void startUserAvatarDownload(const QString &id, const QSize &requestedSize);

    QImage _image;
    QString _errorString;
    bool _finished = false;
};

// The "avatars" image provider of the tray's QML engine.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

}
