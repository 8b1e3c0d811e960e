#include "imageprovider.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "avatarjob.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>

namespace VRN {

Q_LOGGING_CATEGORY(lcAvatarProvider, "brightmere.gui.avatars", QtInfoMsg)

namespace {
    QImage renderFallbackAvatar(const QString &resource)
    {
        QImage image(128, 128, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(resource);
        renderer.render(&painter);
        return image;
    }
}

// Takes a downloaded avatar from the GUI thread to a response on the image
// loader's thread. Whether a QObject still lives cannot be asked from
// another thread, so the response signs off here, under the lock, before
// it goes; a delivery that wins the lock posts to a living response, and
// the post is dropped if the response goes before it runs.
class AvatarHandOver
{
public:
    explicit AvatarHandOver(ImageResponse *response)
        : _response(response)
    {
    }
    Q_DISABLE_COPY_MOVE(AvatarHandOver)

    void deliver(const QImage &image)
    {
        QMutexLocker lock(&_mutex);
        if (!_response) {
            return;
        }
        const auto response = _response;
        QMetaObject::invokeMethod(
            response, [response, image] { response->setImageAndEmitFinished(AvatarJob::makeCircularAvatar(image)); },
            Qt::QueuedConnection);
    }

    void signOff()
    {
        QMutexLocker lock(&_mutex);
        _response = nullptr;
    }

private:
    QMutex _mutex;
    ImageResponse *_response;
};

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id == QStringLiteral("fallbackWhite")) {
        setImageAndEmitFinished(renderFallbackAvatar(QStringLiteral(":/client/theme/white/user.svg")));
        return;
    }
    if (id == QStringLiteral("fallbackBlack")) {
        setImageAndEmitFinished(renderFallbackAvatar(QStringLiteral(":/client/theme/black/user.svg")));
        return;
    }
    if (id.startsWith(QStringLiteral("user-id="))) {
        startUserAvatarDownload(id, requestedSize);
        return;
    }
    setImageAndEmitFinished(UserModel::instance()->avatarById(id.toInt()));
}

void ImageResponse::startUserAvatarDownload(const QString &id, const QSize &requestedSize)
{
    const auto pieces = id.split(QLatin1Char('='));
    const auto userAndAccount = pieces.last().split(QStringLiteral("/local-account:"));
    const auto userId = userAndAccount.first();
    const auto accountName = userAndAccount.last();

    const int size = requestedSize.width() > 0 ? requestedSize.width() : 64;
    _handOver = std::make_shared<AvatarHandOver>(this);
    // The accounts live on the GUI thread: they are looked up and asked there.
    QMetaObject::invokeMethod(AccountManager::instance(), [handOver = _handOver, size, userId, accountName] {
        const auto state = AccountManager::instance()->account(accountName);
        const auto account = state ? state->account() : AccountPtr();
        if (!account) {
            qCWarning(lcAvatarProvider) << "Invalid account:" << accountName;
            // No download; the requester still gets its (empty) answer.
            handOver->deliver(QImage());
            return;
        }
        auto job = new AvatarJob(account, userId, size, nullptr);
        QObject::connect(job, &AvatarJob::avatarPixmap, account->networkAccessManager(),
            [handOver](const QImage &image) { handOver->deliver(image); });
        job->start();
    }, Qt::QueuedConnection);
}

ImageResponse::~ImageResponse()
{
    if (_handOver) {
        _handOver->signOff();
    }
}

void ImageResponse::setImageAndEmitFinished(const QImage &image)
{
    if (_finished) {
        return;
    }
    _finished = true;
    _image = image;
    emit finished();
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new VRN::ImageResponse(id, requestedSize);
}

}
