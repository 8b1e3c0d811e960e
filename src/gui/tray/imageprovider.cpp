#include "imageprovider.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "avatarjob.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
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
    QPointer<ImageResponse> response(this);
    const auto finishResponse = [](const QPointer<ImageResponse> &target, const QImage &image) {
        if (target) {
            QMetaObject::invokeMethod(target.data(), [target, image] {
                if (target) {
                    target->setImageAndEmitFinished(AvatarJob::makeCircularAvatar(image));
                }
            }, Qt::QueuedConnection);
        }
    };
    // The accounts live on the GUI thread: they are looked up and asked there.
    QMetaObject::invokeMethod(AccountManager::instance(), [response, size, userId, accountName, finishResponse] {
        const auto state = AccountManager::instance()->account(accountName);
        const auto account = state ? state->account() : AccountPtr();
        if (!account) {
            qCWarning(lcAvatarProvider) << "Invalid account:" << accountName;
            // No download; the requester still gets its (empty) answer.
            finishResponse(response, QImage());
            return;
        }
        auto job = new AvatarJob(account, userId, size, nullptr);
        QObject::connect(job, &AvatarJob::avatarPixmap, account->networkAccessManager(),
            [response, finishResponse](const QImage &image) { finishResponse(response, image); });
        job->start();
    }, Qt::QueuedConnection);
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
