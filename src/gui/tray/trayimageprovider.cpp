#include "trayimageprovider.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QQuickTextureFactory>
#include <QTimer>

namespace VRN {

namespace {
    const auto fileIconPrefix = QStringLiteral(":/fileicon");

    // A response that is complete when it is handed out; the finished signal
    // follows on the next turn of the event loop, as the engine expects.
    class ReadyImageResponse : public QQuickImageResponse
    {
    public:
        explicit ReadyImageResponse(const QImage &image)
            : _image(image)
        {
            QTimer::singleShot(0, this, &QQuickImageResponse::finished);
        }
        QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    private:
        QImage _image;
    };
}

QImage TrayImageProvider::imageFor(const QString &id, const QSize &requestedSize)
{
    const QSize size = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    if (id.startsWith(fileIconPrefix)) {
        // QFileIconProvider needs the GUI thread for some icon themes; the
        // generic icons it falls back to are safe anywhere.
        QFileIconProvider provider;
        return provider.icon(QFileInfo(id.mid(fileIconPrefix.size()))).pixmap(size).toImage();
    }
    return QIcon(id.startsWith(QLatin1Char(':')) ? id : QLatin1Char(':') + id).pixmap(size).toImage();
}

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new ReadyImageResponse(imageFor(id, requestedSize));
}

}
