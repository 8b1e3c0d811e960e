/*
 * Answers network requests from memory. createRequest() records the request, asks the handler for
 * a FakeResponse and returns a FakeReply, which plays it back from the event loop: status, headers
 * and attributes first, then the error, the body and finished. respond() and abort() share the
 * _done flag, so a reply finishes once, whichever comes first.
 */
#include "fakenetwork.h"

#include <QTimer>

namespace VRN::Test {

FakeReply::FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, const FakeResponse &response,
    QObject *parent)
    : QNetworkReply(parent)
    , _response(response)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    open(QIODevice::ReadOnly);
    if (!_response.hang) {
        // Deferred by one event-loop turn, because the caller can connect to the signals only
        // after the constructor has returned.
        QTimer::singleShot(0, this, &FakeReply::respond);
    }
}

void FakeReply::respond()
{
    if (_done) {
        return;
    }
    _done = true;
    // With a status of 0 or less there is no HTTP answer at all: headers and body are left out and
    // only the attributes and the error remain.
    if (_response.status > 0) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, _response.status);
        if (!_response.reasonPhrase.isEmpty()) {
            setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, _response.reasonPhrase);
        }
        for (const auto &header : std::as_const(_response.headers)) {
            setRawHeader(header.first, header.second);
        }
        // A Location header counts as a redirect only for 3xx, so 302 sets the target and 201 does
        // not.
        if (const auto location = rawHeader("Location"); !location.isEmpty() && _response.status / 100 == 3) {
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
        }
        emit metaDataChanged();
        _body = _response.body;
    }
    for (const auto &attribute : std::as_const(_response.attributes)) {
        setAttribute(attribute.first, attribute.second);
    }
    if (_response.error != QNetworkReply::NoError) {
        setError(_response.error, _response.errorText.isEmpty() ? QStringLiteral("fake error") : _response.errorText);
        emit errorOccurred(_response.error);
    }
    if (!_body.isEmpty()) {
        emit readyRead();
    }
    setFinished(true);
    emit finished();
}

void FakeReply::abort()
{
    if (_done) {
        return;
    }
    _done = true;
    setError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    emit errorOccurred(QNetworkReply::OperationCanceledError);
    setFinished(true);
    emit finished();
}

qint64 FakeReply::bytesAvailable() const
{
    // The base class adds what QIODevice has already buffered from readData() but not yet handed
    // out.
    return _body.size() - _offset + QIODevice::bytesAvailable();
}

qint64 FakeReply::readData(char *data, qint64 maxlen)
{
    const auto n = qMin<qint64>(maxlen, _body.size() - _offset);
    if (n <= 0) {
        // -1 means the end of the data, 0 that nothing has arrived yet.
        return _done ? -1 : 0;
    }
    memcpy(data, _body.constData() + _offset, n);
    _offset += n;
    return n;
}

FakeAccessManager::FakeAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply *FakeAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    Request recorded { op, request, {}, {} };
    recorded.verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (recorded.verb.isEmpty()) {
        // Indexed by Operation, whose values start at HeadOperation = 1 and end at CustomOperation
        // = 6; hence the empty names at both ends.
        static const char *names[] = { "", "HEAD", "GET", "PUT", "POST", "DELETE", "" };
        recorded.verb = names[op];
    }
    if (outgoingData) {
        if (!outgoingData->isOpen()) {
            outgoingData->open(QIODevice::ReadOnly);
        }
        // Peeking leaves the position of a seekable device unchanged; a sequential one is consumed
        // by the read.
        recorded.body = outgoingData->isSequential() ? outgoingData->readAll() : outgoingData->peek(outgoingData->size());
    }
    _requests.append(recorded);
    const auto response = _handler ? _handler(recorded) : FakeResponse {};
    return new FakeReply(op, request, response, this);
}

}
