/*
 * Sends an API request that asks for JSON and turns the reply into a document and a status code.
 * start() adds the format parameter; finished() handles the reply, passing the body to readAnswer
 * either directly or on a pool thread, and report() emits the signals. readAnswer works on its
 * arguments alone and touches no member of the job, which is what lets it run on another thread.
 * After a network error the HTTP status is reported instead of one read from the body.
 */
#include "jsonapijob.h"

#include "httplogger.h"

#include <QFutureWatcher>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace VRN {

Q_LOGGING_CATEGORY(lcJsonApiJob, "brightmere.sync.networkjob.jsonapi", QtInfoMsg)

namespace {
    // The digits after the first "statuscode": followed by one.
    int jsonStatusCode(const QByteArray &body)
    {
        // Searches the raw bytes and needs no parsed document. Digits must follow the colon
        // directly: in {"statuscode":"x","meta":{"statuscode":200}} the first hit has none, so the
        // search goes on and returns 200. Without a match the result is 0.
        static const QByteArray key = QByteArrayLiteral("\"statuscode\":");
        for (auto at = body.indexOf(key); at >= 0; at = body.indexOf(key, at + 1)) {
            auto end = at + key.size();
            while (end < body.size() && body.at(end) >= '0' && body.at(end) <= '9') {
                ++end;
            }
            if (end > at + key.size()) {
                return body.mid(at + key.size(), end - at - key.size()).toInt();
            }
        }
        return 0;
    }

    struct Answer
    {
        QJsonDocument json;
        int statusCode = 0;
    };

    // The OCS status code and the document of an answer's body.
    Answer readAnswer(const QByteArray &body, int httpStatusCode, const std::function<QJsonDocument(const QJsonDocument &)> &keep)
    {
        Answer answer;
        // An XML answer still gives its status code, but it fails the JSON parse below, so its
        // document is null.
        if (body.contains("<?xml version=\"1.0\"?>")) {
            static const QRegularExpression rex(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
            const auto rexMatch = rex.match(QString::fromUtf8(body));
            if (rexMatch.hasMatch()) {
                answer.statusCode = rexMatch.captured(1).toInt();
            }
        } else if (body.isEmpty() && httpStatusCode == 304) {
            answer.statusCode = 304;
            qCDebug(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
        } else {
            answer.statusCode = jsonStatusCode(body);
        }

        QJsonParseError error {};
        answer.json = QJsonDocument::fromJson(body, &error);
        // A 304 comes without a body, so a failed parse is expected there and not worth a warning.
        if ((error.error != QJsonParseError::NoError || answer.json.isNull()) && httpStatusCode != 304) {
            // The body may carry an app password or a login token: only its size is logged.
            qCWarning(lcJsonApiJob) << "invalid JSON!" << body.size() << "bytes" << error.errorString();
        }
        // A null document is not passed to keep, which therefore need not handle a failed parse.
        if (keep && !answer.json.isNull()) {
            answer.json = keep(answer.json);
        }
        return answer;
    }
}

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    // A null document serialises to no bytes; this content type is then not set.
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    const auto httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::loggableUrl(reply()->request(), reply()->request().url())
                         << "FINISHED WITH STATUS" << replyStatusString()
                         << "with http status code" << httpStatusCode;

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << HttpLogger::redactedText(path()) << HttpLogger::redactedText(errorString())
                                << httpStatusCode;
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    // Read as bytes: a large answer is not copied into text and back.
    const auto body = reply()->readAll();
    const auto etag = reply()->header(QNetworkRequest::ETagHeader);
    if (!_parseInBackground || body.size() < backgroundParseBytes) {
        // A small answer takes less than the way to another thread and back.
        const auto answer = readAnswer(body, httpStatusCode, _keep);
        report(answer.json, answer.statusCode, etag);
        return true;
    }

    // Reported once parsed; the job stays until then.
    auto *watcher = new QFutureWatcher<Answer>(this);
    // The watcher is a child of the job: if the job is destroyed first, this lambda does not run.
    // As finished() has returned false by then, the job is deleted here, after its signals.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, etag] {
        const auto answer = watcher->result();
        report(answer.json, answer.statusCode, etag);
        deleteLater();
    });
    // The lambda copies what it needs and does not capture this, so the worker may outlive the
    // job.
    watcher->setFuture(QtConcurrent::run([body, httpStatusCode, keep = _keep] { return readAnswer(body, httpStatusCode, keep); }));
    return false;
}

void JsonApiJob::setParseInBackground(std::function<QJsonDocument(const QJsonDocument &)> keep)
{
    _parseInBackground = true;
    _keep = std::move(keep);
}

void JsonApiJob::report(const QJsonDocument &json, int statusCode, const QVariant &etag)
{
    // The ETag goes out first, so a receiver already has it when jsonReceived arrives.
    if (etag.isValid()) {
        emit etagResponseHeaderReceived(etag.toByteArray(), statusCode);
    }
    emit jsonReceived(json, statusCode);
}

}
