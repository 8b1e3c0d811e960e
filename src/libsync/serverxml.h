#pragma once

#include "quillmoorsynclib.h"

#include <QString>
#include <QXmlStreamReader>

class QDomDocument;

namespace VRN {

// A reader for XML that a server sent. A document type declaration is refused
// (its entities could expand a small reply into gigabytes), and element text
// is read only up to a given length. Use it in place of QXmlStreamReader for
// every server reply; it hides the base's reading calls so that no path
// around the check remains.
class QUILLMOORSYNC_EXPORT ServerXmlReader : public QXmlStreamReader
{
public:
    // Text of an element whose length no one states: a name, a URL.
    static constexpr qsizetype defaultMaxTextLength = 64 * 1024;
    // Text of a short value: an ETag, a file id, a permission string, a date.
    static constexpr qsizetype shortTextLength = 512;

    ServerXmlReader() = default;
    explicit ServerXmlReader(QIODevice *device);
    explicit ServerXmlReader(const QByteArray &data);
    explicit ServerXmlReader(const QString &data);

    TokenType readNext();
    bool readNextStartElement();
    // The text of the element the reader stands on, as
    // QXmlStreamReader::readElementText() with ErrorOnUnexpectedElement; beyond
    // maxLength characters the reader stops with an error.
    QString readElementText(qsizetype maxLength = defaultMaxTextLength);
    // The content of the element the reader stands on up to its own end tag:
    // nested tags as "<name>" and "</name>", text as it is; capped as above.
    QString readElementContent(qsizetype maxLength = defaultMaxTextLength);

    // The cap for a WebDAV property of this local name.
    static qsizetype maxPropertyLength(QStringView localName);

    // Stops the reader with the error that the text of `element` is longer
    // than `maxLength` characters, for a caller that collects text itself.
    void raiseTooLong(const QString &element, qsizetype maxLength);

    // QDomDocument::setContent() for a server reply, refusing a document type
    // declaration first.
    static bool setDomContent(QDomDocument &document, const QByteArray &xml, bool namespaceProcessing,
        QString *errorMessage = nullptr);
    static bool setDomContent(QDomDocument &document, const QString &xml, bool namespaceProcessing,
        QString *errorMessage = nullptr);

private:
    bool refuseDocumentType();
};

}
