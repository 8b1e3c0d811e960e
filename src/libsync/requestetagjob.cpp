/*
 * Fetches one item's ETag over WebDAV: start() sends a PROPFIND whose body names just the getetag
 * property, and finished() reads the XML answer once the reply is there. Each path through
 * finished() emits finishedWithResult exactly once, with either the ETag or an HttpError, and
 * returns true.
 */
#include "requestetagjob.h"

#include "replyerrors.h"

#include <QLoggingCategory>
#include "serverxml.h"

namespace VRN {

Q_LOGGING_CATEGORY(lcEtagJob, "brightmere.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    // Queued signal connections can carry this result type only once it is registered.
    qRegisterMetaType<HttpResult<QByteArray>>();
}

void RequestEtagJob::start()
{
    QNetworkRequest req;
    // Depth 0 keeps the item's children out of the answer; finished() joins the text of every
    // getetag it meets, so their ETags would run together.
    req.setRawHeader("Depth", "0");

    const QByteArray xml("<?xml version=\"1.0\" ?>\n"
                         "<d:propfind xmlns:d=\"DAV:\">\n"
                         "  <d:prop>\n"
                         "    <d:getetag/>\n"
                         "  </d:prop>\n"
                         "</d:propfind>\n");

    sendRequest("PROPFIND", makeDavUrl(path()), req, xml);

    // An error known this early is only logged; the base class start() still runs.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcEtagJob) << "request network error: " << replyErrorText(*reply());
    }
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const auto httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Even 200 counts as a failure here. Without an HTTP answer the attribute is unset and toInt()
    // gives 0, so the error carries code 0.
    if (httpCode != 207) {
        emit finishedWithResult(HttpError { httpCode, errorString() });
        return true;
    }

    const QString davNamespace = QStringLiteral("DAV:");
    ServerXmlReader reader(reply());
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
    QByteArray etag;
    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement && reader.namespaceUri() == davNamespace
            && reader.name() == QLatin1String("getetag")) {
            const auto etagText = reader.readElementText(ServerXmlReader::shortTextLength).toUtf8();
            const auto parsedTag = parseEtag(etagText.constData());
            // Text that parseEtag() turns into nothing is kept as the server sent it.
            etag += parsedTag.isEmpty() ? etagText : parsedTag;
        }
    }

    // A reply that cannot be read, or that names no ETag, says nothing about
    // the item: never report it as an (empty) ETag.
    if (reader.hasError()) {
        qCWarning(lcEtagJob) << "invalid ETag reply for" << reply()->request().url() << reader.errorString();
        // The code passed on is 207 here, so receivers must go by the HttpError, not by its
        // number.
        emit finishedWithResult(HttpError { httpCode, tr("The server sent an unreadable reply.") });
        return true;
    }
    if (etag.isEmpty()) {
        qCWarning(lcEtagJob) << "ETag reply without an ETag for" << reply()->request().url();
        emit finishedWithResult(HttpError { httpCode, tr("The server did not report the item's ETag.") });
        return true;
    }

    // HTTP dates name their zone "GMT", which the RFC 2822 reader does not take.
    auto date = QString::fromUtf8(_responseTimestamp);
    date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    // "08:12:31 GMT" has become "08:12:31 +0000" by now. A missing or unparsable timestamp gives
    // an invalid QDateTime, and the ETag is still reported with it.
    const auto time = QDateTime::fromString(date, Qt::RFC2822Date);
    emit etagRetrieved(etag, time);
    emit finishedWithResult(etag);
    return true;
}

}
