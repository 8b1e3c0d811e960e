#include "replyreadbuffer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace VRN {

namespace {
    constexpr auto sizeAttribute = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 2);
}

ReplyReadBuffer::ReplyReadBuffer(QNetworkReply *reply)
    : QObject(reply)
    , _reply(reply)
{
    // A request with a body starts on the next turn, or, when Qt reads its
    // body whole first, at the latest once its upload moves; the answer's
    // headers come after either.
    QMetaObject::invokeMethod(this, &ReplyReadBuffer::passOn, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyReadBuffer::passOn, Qt::SingleShotConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyReadBuffer::passOn);
    // Qt has queued the redirected request by the time it says so: the
    // queued call comes after the request is sent again.
    connect(reply, &QNetworkReply::redirected, this, &ReplyReadBuffer::passOn, Qt::QueuedConnection);
}

void ReplyReadBuffer::setSize(QNetworkReply *reply, qint64 bytes)
{
    if (!reply) {
        return;
    }
    reply->setReadBufferSize(bytes);
    keep(reply);
}

void ReplyReadBuffer::keep(QNetworkReply *reply)
{
    if (reply && !reply->findChild<ReplyReadBuffer *>(QString(), Qt::FindDirectChildrenOnly)) {
        new ReplyReadBuffer(reply);
    }
}

void ReplyReadBuffer::setSizeFor(QNetworkRequest &request, qint64 bytes)
{
    request.setAttribute(sizeAttribute, bytes);
}

qint64 ReplyReadBuffer::sizeFor(const QNetworkRequest &request)
{
    return qMax<qint64>(0, request.attribute(sizeAttribute).toLongLong());
}

void ReplyReadBuffer::passOn()
{
    const auto size = _reply->readBufferSize();
    if (size > 0 && _reply->isRunning()) {
        _reply->setReadBufferSize(size);
    }
}

}
