/*
 * Builds a propertyupdate document from the name-to-value map, sends it as a PROPPATCH and judges
 * the reply. The body is put together inside start(), so setProperties() has to be called before
 * it; a later call does not reach the request already sent. When the reply is in, finished() lets
 * allPropertiesUpdated() scan the multistatus body and emits either success() or
 * finishedWithError(), one of them per reply.
 */
#include "proppatchjob.h"
#include "davpropertyname.h"

#include <QLoggingCategory>
#include "serverxml.h"

namespace VRN {

Q_LOGGING_CATEGORY(lcProppatchJob, "brightmere.sync.networkjob.proppatch", QtInfoMsg)

namespace {

    // The statuses of a PROPPATCH multistatus reply; false when any of them is
    // not a success or the document cannot be read.
    bool allPropertiesUpdated(const QByteArray &xml, QString *failure)
    {
        const QString davNamespace = QStringLiteral("DAV:");
        ServerXmlReader reader(xml);
        // Binds the prefix d for the whole document, so a reply that uses it without declaring it
        // still resolves to DAV:.
        reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
        bool multistatusSeen = false;
        while (!reader.atEnd()) {
            // Elements are matched by namespace and local name, so the prefix the server chose
            // makes no difference.
            if (reader.readNext() != QXmlStreamReader::StartElement || reader.namespaceUri() != davNamespace) {
                continue;
            }
            if (reader.name() == QLatin1String("multistatus")) {
                multistatusSeen = true;
            } else if (reader.name() == QLatin1String("status")) {
                const auto status = reader.readElementText(ServerXmlReader::shortTextLength).trimmed();
                // "HTTP/1.1 200 OK": the code is the second word.
                const auto code = status.section(QLatin1Char(' '), 1, 1).toInt();
                // "HTTP/1.1 424 Failed Dependency" gives 424 and ends the scan with that text as
                // the failure. A status without a number in second place converts to 0 and is
                // refused as well.
                if (code < 200 || code >= 300) {
                    *failure = status;
                    return false;
                }
            }
        }
        // A parse error also makes atEnd() true, so a truncated reply leaves the loop like a
        // complete one and is told apart only here.
        if (reader.hasError()) {
            *failure = reader.errorString();
            return false;
        }
        // Catches well-formed XML of another kind, which would otherwise pass for lack of a bad
        // status.
        if (!multistatusSeen) {
            *failure = QStringLiteral("no multistatus document");
            return false;
        }
        return true;
    }

}

ProppatchJob::ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void ProppatchJob::setProperties(const QMap<QByteArray, QByteArray> &properties)
{
    _properties = properties;
}

QMap<QByteArray, QByteArray> ProppatchJob::properties() const
{
    return _properties;
}

void ProppatchJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcProppatchJob) << "Proppatch with no properties!";
    }

    QByteArray propStr;
    for (auto it = _properties.constBegin(); it != _properties.constEnd(); ++it) {
        const DavPropertyName name(it.key());
        propStr += "    <" + name.localName();
        // The envelope binds only the prefix d and sets no default namespace, so a bare name
        // written without xmlns stays in no namespace.
        if (!name.isBare()) {
            propStr += " xmlns=\"" + DavPropertyName::escapeXmlText(name.namespaceUri()) + "\" ";
        }
        propStr += ">" + DavPropertyName::escapeXmlText(it.value()) + "</" + name.localName() + ">\n";
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
        + propStr
        + "  </d:prop></d:set>\n"
          "</d:propertyupdate>\n";

    sendRequest("PROPPATCH", makeDavUrl(path()), QNetworkRequest(), xml);
    AbstractNetworkJob::start();
}

bool ProppatchJob::finished()
{
    qCInfo(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const auto httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Per-property results come only in a 207 body; any other code, even 200, takes the error
    // path.
    if (httpResultCode == 207) {
        QString failure;
        if (allPropertiesUpdated(reply()->readAll(), &failure)) {
            emit success();
        } else {
            qCWarning(lcProppatchJob) << "PROPPATCH of" << reply()->request().url() << "was refused:" << failure;
            emit finishedWithError();
        }
    } else {
        qCWarning(lcProppatchJob) << "*not* successful, http result code is" << httpResultCode
                                  << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                                            : QString());
        emit finishedWithError();
    }
    return true;
}

}
