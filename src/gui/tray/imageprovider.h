#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

#include <memory>

namespace VRN {

class AvatarHandOver;

// One answer of the "avatars" image provider: an account's avatar, a server
// user's avatar downloaded on demand, or a generic silhouette. Lives in the
// thread of the QML engine's image loader; every response finishes exactly
// once.
class ImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;
    Q_DISABLE_COPY_MOVE(ImageResponse)

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return _errorString; }
    bool isFinished() const { return _finished; }

private:
    friend class AvatarHandOver;
    void setImageAndEmitFinished(const QImage &image = QImage());
    void startUserAvatarDownload(const QString &id, const QSize &requestedSize);

    QImage _image;
    QString _errorString;
    bool _finished = false;
    // Shared with the download on the GUI thread, which may end after the
    // response has gone.
    std::shared_ptr<AvatarHandOver> _handOver;
};

// The "avatars" image provider of the tray's QML engine.
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

}
