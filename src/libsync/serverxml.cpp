/*
 * Reads XML replies through a stream reader that stops at a document type declaration and at
 * overlong text. The token loops here go through the class's own readNext(), which turns a DTD
 * token into an error, so the element readers inherit that check. The DOM functions parse with
 * QDomDocument instead, so they first run this reader over the prolog and parse only if it found
 * no declaration. Errors stay in the reader, where hasError() tells an empty result from an empty
 * element.
 */
#include "serverxml.h"

#include <QDomDocument>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcServerXml, "brightmere.sync.serverxml", QtInfoMsg)

namespace {

    // Also serves as a marker: declaresDocumentType() recognises a refusal by comparing the error
    // string with it.
    const QString documentTypeRefused = QStringLiteral("The server's reply declares a document type, which is not accepted.");

}

ServerXmlReader::ServerXmlReader(QIODevice *device)
    : QXmlStreamReader(device)
{
}

ServerXmlReader::ServerXmlReader(const QByteArray &data)
    : QXmlStreamReader(data)
{
}

ServerXmlReader::ServerXmlReader(const QString &data)
    : QXmlStreamReader(data)
{
}

bool ServerXmlReader::refuseDocumentType()
{
    if (tokenType() != DTD) {
        return false;
    }
    qCWarning(lcServerXml) << "refusing a server reply with a document type declaration";
    raiseError(documentTypeRefused);
    return true;
}

void ServerXmlReader::raiseTooLong(const QString &element, qsizetype maxLength)
{
    qCWarning(lcServerXml) << "refusing a server reply: the element" << element << "is longer than" << maxLength << "characters";
    raiseError(QStringLiteral("The server sent an element \"%1\" longer than %2 characters.").arg(element).arg(maxLength));
}

QXmlStreamReader::TokenType ServerXmlReader::readNext()
{
    // The base call is qualified, as a plain one would call this method again.
    const auto type = QXmlStreamReader::readNext();
    if (type == DTD && refuseDocumentType()) {
        return Invalid;
    }
    return type;
}

bool ServerXmlReader::readNextStartElement()
{
    while (readNext() != Invalid) {
        // An end tag here closes the parent, so a loop over child elements ends with the reader
        // standing on the parent's end tag.
        if (isEndElement()) {
            return false;
        }
        if (isStartElement()) {
            return true;
        }
    }
    return false;
}

QString ServerXmlReader::readElementText(qsizetype maxLength)
{
    if (!isStartElement()) {
        raiseError(QStringLiteral("Expected a start element."));
        return {};
    }
    // Copied, because name() changes with each token read below.
    const auto element = name().toString();
    QString text;
    while (true) {
        switch (readNext()) {
        case Characters:
        case EntityReference:
            // Checked before appending, so the text does not outgrow the cap. With a cap of 512
            // and 500 characters held, a piece of 12 still fits and one of 13 stops the reader.
            // The caller then gets an empty string, not a shortened one.
            if (text.size() + this->text().size() > maxLength) {
                raiseTooLong(element, maxLength);
                return {};
            }
            text.append(this->text());
            break;
        case EndElement:
            return text;
        case ProcessingInstruction:
        case Comment:
            // Comments and processing instructions may split the text; the pieces around them are
            // joined.
            break;
        case StartElement:
            raiseError(QStringLiteral("Expected character data."));
            return {};
        default:
            // Without this exit a reply that breaks off inside the element would keep the loop
            // going.
            if (hasError() || atEnd()) {
                if (!hasError()) {
                    raiseError(QStringLiteral("Premature end of document."));
                }
                return {};
            }
            break;
        }
    }
}

QString ServerXmlReader::readElementContent(qsizetype maxLength)
{
    const auto element = name().toString();
    QString content;
    // Counts the element the reader stands on, whose own tags are left out. In "<a>x<b>y</b></a>",
    // read from "<a>", the depth goes 1, 2, 1, 0 and the result is "x<b>y</b>". Attributes and
    // namespace prefixes are dropped.
    int depth = 1;
    const auto fits = [&](qsizetype more) {
        if (content.size() + more <= maxLength) {
            return true;
        }
        raiseTooLong(element, maxLength);
        return false;
    };
    // atEnd() is also true after an error, so a refused or broken reply ends the loop; what was
    // gathered until then is returned.
    while (depth > 0 && !atEnd()) {
        switch (readNext()) {
        case StartElement:
            ++depth;
            // The tag's brackets count towards the cap too: "id" takes 4 characters here and 5 in
            // its end tag, which has a slash.
            if (!fits(name().size() + 2)) {
                return {};
            }
            content.append(QLatin1Char('<')).append(name()).append(QLatin1Char('>'));
            break;
        case EndElement:
            if (--depth > 0) {
                if (!fits(name().size() + 3)) {
                    return {};
                }
                content.append(QLatin1String("</")).append(name()).append(QLatin1Char('>'));
            }
            break;
        case Characters:
        case EntityReference:
            if (!fits(text().size())) {
                return {};
            }
            content.append(text());
            break;
        default:
            break;
        }
    }
    return content;
}

qsizetype ServerXmlReader::maxPropertyLength(QStringView localName)
{
    static const QStringView shortProperties[] = {
        u"getetag", u"id", u"fileid", u"permissions", u"share-permissions", u"size", u"getcontentlength",
        u"getlastmodified", u"creationdate", u"resourcetype", u"is-encrypted", u"lock", u"lock-owner-type",
        u"lock-time", u"lock-timeout", u"data-fingerprint", u"quota-used-bytes", u"quota-available-bytes",
        u"has-preview", u"favorite", u"getcontenttype", u"status", u"upload_time", u"creation_time",
        u"mount-type", u"is-mount-root", u"contained-folder-count", u"contained-file-count",
    };
    for (const auto name : shortProperties) {
        // The whole name must match, case included: "getetag" gets 512 characters, a name not
        // listed 65536.
        if (name == localName) {
            return shortTextLength;
        }
    }
    return defaultMaxTextLength;
}

namespace {

    // Only the prolog can hold a declaration: stops at the first element.
    template<typename Text>
    bool declaresDocumentType(const Text &xml)
    {
        // A reader of its own, so the XML can still be parsed from its start afterwards.
        ServerXmlReader prolog(xml);
        while (!prolog.atEnd() && prolog.readNext() != QXmlStreamReader::Invalid && !prolog.isStartElement()) {
        }
        // Other errors do not count here: malformed XML goes on to setContent(), which reports it
        // with line and column.
        return prolog.hasError() && prolog.errorString() == documentTypeRefused;
    }

    template<typename Text>
    bool setCheckedDomContent(QDomDocument &document, const Text &xml, bool namespaceProcessing, QString *errorMessage)
    {
        // Comes before setContent(), which would otherwise process the declaration; a refused
        // reply leaves the document as it was.
        if (declaresDocumentType(xml)) {
            if (errorMessage) {
                *errorMessage = documentTypeRefused;
            }
            return false;
        }
        int line = 0;
        int column = 0;
        QString message;
        if (!document.setContent(xml, namespaceProcessing, &message, &line, &column)) {
            if (errorMessage) {
                *errorMessage = QStringLiteral("%1 at %2:%3").arg(message).arg(line).arg(column);
            }
            return false;
        }
        return true;
    }

}

bool ServerXmlReader::setDomContent(QDomDocument &document, const QByteArray &xml, bool namespaceProcessing, QString *errorMessage)
{
    return setCheckedDomContent(document, xml, namespaceProcessing, errorMessage);
}

bool ServerXmlReader::setDomContent(QDomDocument &document, const QString &xml, bool namespaceProcessing, QString *errorMessage)
{
    return setCheckedDomContent(document, xml, namespaceProcessing, errorMessage);
}

}
