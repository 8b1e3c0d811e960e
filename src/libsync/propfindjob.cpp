/*
 * Asks a WebDAV server for chosen properties of one resource and turns the XML answer into a map.
 * setProperties() has to come before start(), which writes the names into the request body.
 * finished() then emits either result() with the map or finishedWithError() with the reply. Plain
 * properties become text, while tags, system tags and resource types get their own conversion.
 */
#include "propfindjob.h"
#include "davpropertyname.h"

#include "serverxml.h"

#include <QDomDocument>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropfindJob, "brightmere.sync.networkjob.propfind", QtInfoMsg)

namespace {
    const QString davNamespace = QStringLiteral("DAV:");

    // Qt leaves the local name empty for nodes made without namespace support; the full node name
    // stands in for it then.
    QString nodeLocalName(const QDomNode &node)
    {
        const auto local = node.localName();
        return local.isEmpty() ? node.nodeName() : local;
    }

    // Every element with this local name, in any namespace, in document order.
    QList<QDomElement> elementsByLocalName(const QDomDocument &document, const QString &name)
    {
        QList<QDomElement> found;
        // An explicit stack replaces recursion, so deeply nested XML cannot use up the call stack.
        QList<QDomElement> stack;
        for (auto e = document.lastChildElement(); !e.isNull(); e = e.previousSiblingElement()) {
            stack.append(e);
        }
        while (!stack.isEmpty()) {
            const auto element = stack.takeLast();
            if (nodeLocalName(element) == name) {
                found.append(element);
            }
            // Children are pushed last to first because the stack hands back the newest entry: for
            // children b and c, c goes in first and b comes out first. This keeps the document
            // order.
            for (auto child = element.lastChildElement(); !child.isNull(); child = child.previousSiblingElement()) {
                stack.append(child);
            }
        }
        return found;
    }
}

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    // An empty list is only logged; the request still goes out, with an empty prop element.
    if (_properties.isEmpty()) {
        qCWarning(lcPropfindJob) << "Propfind with no properties!";
    }

    QNetworkRequest req;
    req.setPriority(QNetworkRequest::HighPriority);
    // Depth 0 limits the answer to the resource itself, without its children. The parsing relies
    // on this, since it puts everything into a single map.
    req.setRawHeader("Depth", "0");

    QByteArray propStr;
    for (const auto &prop : std::as_const(_properties)) {
        const DavPropertyName name(prop);
        // A bare name is placed in the DAV: namespace through the d prefix, so getetag becomes
        // <d:getetag />. Other names declare their namespace on their own element.
        if (name.isBare()) {
            propStr += "    <d:" + name.localName() + " />\n";
        } else {
            propStr += "    <" + name.localName() + " xmlns=\"" + name.namespaceUri() + "\" />\n";
        }
    }
    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\">\n"
                           "  <d:prop>\n"
        + propStr
        + "  </d:prop>\n"
          "</d:propfind>\n";

    sendRequest("PROPFIND", makeDavUrl(path()), req, xml);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Without any HTTP answer the attribute is missing and converts to 0, so a connection failure
    // takes the error branch as well.
    const auto httpResultCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpResultCode == 207) {
        QDomDocument domDocument;
        QString errorMsg;
        // Unreadable XML is reported like a failed request even though the status was 207. The
        // body has been consumed by then, so a receiver cannot read it from the reply again.
        if (!ServerXmlReader::setDomContent(domDocument, reply()->readAll(), true, &errorMsg)) {
            qCWarning(lcPropfindJob) << "XML parser error: " << errorMsg;
            emit finishedWithError(reply());
        } else {
            emit result(processPropfindDomDocument(domDocument));
        }
    } else {
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpResultCode
                                 << (httpResultCode == 302 ? reply()->header(QNetworkRequest::LocationHeader).toString()
                                                           : QString());
        emit finishedWithError(reply());
    }
    return true;
}

QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantMap items;
    if (!domDocument.hasChildNodes()) {
        return items;
    }

    // All DAV: prop blocks of the answer are merged into one map. Keys are local names without
    // their namespace, so a later property replaces an earlier one of the same local name.
    for (const auto &prop : elementsByLocalName(domDocument, QStringLiteral("prop"))) {
        if (prop.namespaceURI() != davNamespace) {
            continue;
        }
        for (auto child = prop.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const auto key = nodeLocalName(child);
            if (key == QLatin1String("tags")) {
                // Collects the tags from the whole document rather than from this element, which
                // fits an answer about a single resource.
                items.insert(key, processTagsInPropfindDomDocument(domDocument));
            } else if (key == QLatin1String("system-tags")) {
                items.insert(key, processSystemTagsInPropfindDomDocument(domDocument));
            } else if (key == QLatin1String("resourcetype")) {
                // Its kinds are elements, as a listing writes them.
                QString kinds;
                // The kinds are empty elements, so text() would lose them. A folder gives
                // "<collection></collection>", and a resource with no kind gives an empty string.
                for (auto kind = child.firstChildElement(); !kind.isNull(); kind = kind.nextSiblingElement()) {
                    const auto name = nodeLocalName(kind);
                    kinds += QLatin1Char('<') + name + QStringLiteral("></") + name + QLatin1Char('>');
                }
                items.insert(key, kinds);
            } else {
                items.insert(key, child.text());
            }
        }
    }
    return items;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QStringList tags;
    // Matches the local name in any namespace, and keeps repeated tags and their order.
    for (const auto &element : elementsByLocalName(domDocument, QStringLiteral("tag"))) {
        tags.append(element.text());
    }
    return tags;
}

// Makes one map per system-tag element: its text under "tag" and each attribute under its local
// name. An element with the text Blue and the attribute id="3" gives tag = Blue and id = 3.
QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &domDocument)
{
    QVariantList systemTags;
    for (const auto &element : elementsByLocalName(domDocument, QStringLiteral("system-tag"))) {
        QVariantMap systemTag;
        systemTag.insert(QStringLiteral("tag"), element.text());
        const auto attributes = element.attributes();
        for (int a = 0; a < attributes.count(); ++a) {
            const auto attribute = attributes.item(a).toAttr();
            // Attributes are inserted after the text, so one that is itself named "tag" would
            // replace it.
            systemTag.insert(nodeLocalName(attribute), attribute.value());
        }
        systemTags.append(systemTag);
    }
    return systemTags;
}

}
