#pragma once

#include "abstractnetworkjob.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <functional>

namespace VRN {

// Base of the program's requests to the OCS web APIs: a verb chosen by the
// subclass, parameters in the query (GET) or a form-encoded body (POST,
// PUT), the OCS request headers, and the reading of the reply's envelope
// against a list of status codes that count as success. Created without a
// parent; deletes itself after it reported once, through jobFinished or
// ocsError. GUI thread.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit OcsJob(AccountPtr account);

    void setVerb(const QByteArray &verb) { _verb = verb; }
    // Adding a name again replaces its value.
    void addParam(const QString &name, const QString &value) { _params.insert(name, value); }
    void addPassStatusCode(int code) { _passStatusCodes.append(code); }
    // Extends the path by "/" and the id, encoded as one path segment (one
    // item of a collection). An id that cannot name one (empty, or dots
    // alone) makes the job report ocsError with status 0 instead of sending.
    void appendPath(const QString &id);
    void addRawHeader(const QByteArray &name, const QByteArray &value) { _request.setRawHeader(name, value); }
    // Parses the reply on a pool thread and reports once that is done, so
    // that a long reply does not hold up the GUI thread.
    void setParseReplyInWorker(bool inWorker) { _parseReplyInWorker = inWorker; }
    // Runs on the pool thread after a reply parsed there; holds no pointer
    // to anything of the GUI thread.
    void setReplyPreparation(std::function<void(QJsonDocument &)> preparation) { _preparation = std::move(preparation); }

    // The status code at ocs/meta/statuscode (0 when there is none or it is
    // not a number) and the text at ocs/meta/message.
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

signals:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected slots:
    void start() override;

protected:
    void newReplyHook(QNetworkReply *reply) override;

private slots:
    bool finished() override;

private:
    // Takes the next part of the reply that arrived; true when nothing of
    // it waits any more (or it was stopped), false when the rest follows.
    bool readSomeReply();
    void parseInWorker();
    void report(QJsonDocument json, const QJsonParseError &error, qsizetype replySize, int httpStatus,
        QNetworkReply::NetworkError replyError, const QByteArray &etag);
    QUrl requestUrl(const QUrlQuery &query) const;
    // Names only: values may be passwords, recipients' addresses or tokens.
    QString parameterNamesForLog() const;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
    // Why the request must not be sent; empty when it may.
    QString _refusal;
    bool _parseReplyInWorker = false;
    // What arrived of the reply so far, when it is parsed in a worker.
    QByteArray _replyData;
    bool _readQueued = false;
    bool _parseStarted = false;
    std::function<void(QJsonDocument &)> _preparation;
};

}
