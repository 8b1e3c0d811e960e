#include "replylimiter.h"

#include "replyreadbuffer.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <limits>

namespace VRN {

Q_LOGGING_CATEGORY(lcReplyLimiter, "brightmere.sync.networkjob.limits", QtInfoMsg)

namespace {
    constexpr char replyLimitErrorProperty[] = "quillmoorReplyLimitError";
    constexpr qint64 mebibyte = 1024 * 1024;
    constexpr qint64 readAheadMargin = mebibyte;
    constexpr qint64 minuteMsec = 60 * 1000;

    // Qt may stop filling a bounded buffer a few network reads short of its
    // size: the margin keeps that point beyond the cap.
    qint64 bufferSizeFor(const ReplyLimits &limits)
    {
        return limits.maxBytes > 0 ? limits.maxBytes + readAheadMargin : 0;
    }
}

ReplyLimits ReplyLimits::small()
{
    return { 1 * mebibyte, 2 * minuteMsec };
}

ReplyLimits ReplyLimits::document()
{
    return { 16 * mebibyte, 10 * minuteMsec };
}

ReplyLimits ReplyLimits::listing()
{
    // A PROPFIND entry takes about a kilobyte: room for some 250,000 in one folder.
    return { 256 * mebibyte, 60 * minuteMsec };
}

ReplyLimits ReplyLimits::image()
{
    return { 20 * mebibyte, 10 * minuteMsec };
}

void ReplyLimiter::readInPieces(QNetworkReply *reply, qint64 readAhead)
{
    if (!reply) {
        return;
    }
    if (auto limiter = reply->findChild<ReplyLimiter *>(QString(), Qt::FindDirectChildrenOnly)) {
        limiter->_readInPieces = true;
    }
    ReplyReadBuffer::setSize(reply, readAhead);
}

ReplyLimiter::ReplyLimiter(QNetworkReply *reply, const ReplyLimits &limits)
    : QObject(reply)
    , _reply(reply)
{
    _deadline.setSingleShot(true);
    connect(&_deadline, &QTimer::timeout, this, &ReplyLimiter::deadlineReached);
    connect(reply, &QIODevice::readyRead, this, &ReplyLimiter::checkSize);
    // The upload is the client's own part; the deadline bounds the answer.
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyLimiter::restartDeadline);
    // The buffer size set here, or by a reader that streams the reply, must
    // reach Qt's network thread also when the request starts later.
    ReplyReadBuffer::keep(reply);
    connect(reply, &QNetworkReply::finished, &_deadline, &QTimer::stop);
    _since.start();
    setLimits(limits);
}

void ReplyLimiter::limit(QNetworkReply *reply, const ReplyLimits &limits)
{
    if (!reply) {
        return;
    }
    if (reply->readBufferSize() == 0 && limits.maxBytes > 0) {
        // Before anything else: a request already sent on an open connection
        // may have its answer soon, and Qt reads a chunked answer that has no
        // bound yet for as long as data keeps coming.
        reply->setReadBufferSize(bufferSizeFor(limits));
    }
    if (auto existing = reply->findChild<ReplyLimiter *>(QString(), Qt::FindDirectChildrenOnly)) {
        existing->setLimits(limits);
        return;
    }
    new ReplyLimiter(reply, limits);
}

void ReplyLimiter::followTimeout(QNetworkReply *reply, qint64 msec)
{
    const auto limiter = reply ? reply->findChild<ReplyLimiter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!limiter) {
        return;
    }
    limiter->_timeoutMsec = qMax<qint64>(0, msec);
    limiter->_timeoutSince.start();
    limiter->armDeadline();
}

QString ReplyLimiter::errorOf(const QNetworkReply *reply)
{
    return reply ? reply->property(replyLimitErrorProperty).toString() : QString();
}

void ReplyLimiter::setLimits(const ReplyLimits &limits)
{
    const auto wasOwnBuffer = _reply->readBufferSize() == ownBufferSize();
    _limits = limits;
    if (wasOwnBuffer) {
        _reply->setReadBufferSize(ownBufferSize());
    }
    armDeadline();
    checkSize();
}

qint64 ReplyLimiter::ownBufferSize() const
{
    return bufferSizeFor(_limits);
}

bool ReplyLimiter::streamedByReader() const
{
    const auto size = _reply->readBufferSize();
    return size > 0 && size != ownBufferSize() && !_readInPieces;
}

void ReplyLimiter::checkSize()
{
    if (_limits.maxBytes <= 0 || !_reply->isRunning()) {
        return;
    }
    // The buffer bound makes Qt stop reading from the network once the cap
    // is passed; without it the network thread queues what it reads for
    // this thread without limit, faster than it is looked at here.
    if (_reply->readBufferSize() == 0) {
        _reply->setReadBufferSize(ownBufferSize());
    }
    if (streamedByReader()) {
        return;
    }
    if (_reply->bytesAvailable() > _limits.maxBytes) {
        _deadline.stop();
        stopOversized(_reply, _limits.maxBytes);
    }
}

void ReplyLimiter::stopOversized(QNetworkReply *reply, qint64 maxBytes)
{
    qCWarning(lcReplyLimiter) << "Stopping a reply larger than" << maxBytes << "bytes from"
                              << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    stopReply(reply, tr("The server's answer was larger than %1 and was not read any further.").arg(Utility::octetsToString(maxBytes)));
}

void ReplyLimiter::restartDeadline()
{
    _since.restart();
    armDeadline();
}

void ReplyLimiter::armDeadline()
{
    if (_reply->isFinished() || _limits.deadlineMsec <= 0) {
        _deadline.stop();
        return;
    }
    auto remaining = qMax(_limits.deadlineMsec, _timeoutMsec) - _since.elapsed();
    if (_timeoutSince.isValid()) {
        // Set while the answer was awaited: the job's timer started anew then.
        remaining = qMax(remaining, _timeoutMsec - _timeoutSince.elapsed());
    }
    remaining = qBound(qint64(0), remaining, qint64(std::numeric_limits<int>::max()));
    _allowedMsec = _since.elapsed() + remaining;
    _deadline.start(int(remaining));
}

void ReplyLimiter::deadlineReached()
{
    if (!_reply->isRunning() || streamedByReader()) {
        return;
    }
    qCWarning(lcReplyLimiter) << "Stopping a reply that took longer than" << _allowedMsec << "ms from"
                              << _reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    stop(tr("The server did not finish its answer within %1.").arg(Utility::durationToDescriptiveString1(quint64(_allowedMsec))));
}

void ReplyLimiter::stop(const QString &why)
{
    _deadline.stop();
    stopReply(_reply, why);
}

void ReplyLimiter::stopReply(QNetworkReply *reply, const QString &why)
{
    reply->setProperty(replyLimitErrorProperty, why);
    // Aborting finishes the reply at once; its owner may delete it, and
    // a limiter with it, from there.
    reply->abort();
}

}
