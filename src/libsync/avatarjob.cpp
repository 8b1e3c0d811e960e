/*
 * Fetches a user's avatar and reports it through avatarPixmap, as a null image unless the status
 * is 200 and the data decodes. The constructor fixes the address, start sends the request and
 * finished reads the reply. The circular clipping is a separate helper that finished does not
 * apply.
 */
#include "avatarjob.h"
#include "account.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

namespace VRN {

Q_LOGGING_CATEGORY(lcAvatarJob, "brightmere.sync.networkjob.avatar", QtInfoMsg)

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setReplyLimits(ReplyLimits::image());
    const auto pattern = account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)
        ? QStringLiteral("remote.php/dav/avatars/%1/%2.png")
        : QStringLiteral("index.php/avatar/%1/%2");
    _avatarUrl = Utility::concatUrlPath(account->url(), pattern.arg(userId, QString::number(size)));
}

void AvatarJob::start()
{
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull()) {
        return {};
    }

    // The width sets both sides. A 64 by 80 image gives a 64 by 64 result and loses its lowest 16
    // rows.
    const int dim = baseAvatar.width();

    QImage avatar(dim, dim, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the corners outside the circle need this fill.
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);

    painter.drawImage(0, 0, baseAvatar);
    painter.end();

    return avatar;
}

bool AvatarJob::finished()
{
    const auto httpResult = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    QImage avImage;
    if (httpResult == 200) {
        const auto pngData = reply()->readAll();
        if (!pngData.isEmpty() && avImage.loadFromData(pngData)) {
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        }
    }
    emit avatarPixmap(avImage);
    return true;
}

}
