#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>

#include <functional>

namespace VRN::Test {

// A canned HTTP answer.
struct FakeResponse
{
    FakeResponse(int status = 200, const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
        : status(status)
        , headers(headers)
        , body(body)
    {
    }

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A network-level failure instead of (or besides) an HTTP answer.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray reasonPhrase;
    // Further reply attributes, such as Http2WasUsedAttribute.
    QList<QPair<QNetworkRequest::Attribute, QVariant>> attributes;
    // Never finishes by itself (for time-out tests); abort() still finishes it.
    bool hang = false;
};

// A reply that delivers a FakeResponse asynchronously, like a real one:
// metaDataChanged, readyRead and finished on the next event-loop turn.
class FakeReply : public QNetworkReply
{
    Q_OBJECT
public:
    FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, const FakeResponse &response,
        QObject *parent = nullptr);

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    qint64 size() const override { return bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override;

private:
    void respond();

    FakeResponse _response;
    QByteArray _body;
    qint64 _offset = 0;
    bool _done = false;
};

// A network access manager answering every request through a handler; for
// malformed or unusual replies that a real server will not produce.
class FakeAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    struct Request
    {
        QNetworkAccessManager::Operation operation;
        QNetworkRequest request;
        QByteArray verb;
        QByteArray body;
    };
    using Handler = std::function<FakeResponse(const Request &)>;

    explicit FakeAccessManager(QObject *parent = nullptr);

    void setHandler(Handler handler) { _handler = std::move(handler); }
    // Every request made so far, in order.
    QList<Request> requests() const { return _requests; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    Handler _handler;
    QList<Request> _requests;
};

}
