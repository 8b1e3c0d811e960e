#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>

namespace VRN {

// The server family's older and newer WebDAV property namespaces.
inline constexpr char hfNamespaceUri[] = "http://harrowfield.org/ns";
inline constexpr char bmNamespaceUri[] = "http://brightmere.org/ns";

// A WebDAV property name as the request jobs take it: a bare local name
// (namespace "DAV:") or a namespace URI, a colon and the local name, split
// at the last colon.
class QUILLMOORSYNC_EXPORT DavPropertyName
{
public:
    explicit DavPropertyName(const QByteArray &property);

    // Empty for a bare name.
    QByteArray namespaceUri() const { return _namespaceUri; }
    QByteArray localName() const { return _localName; }
    bool isBare() const { return _namespaceUri.isEmpty(); }
    bool isHf() const { return _namespaceUri == hfNamespaceUri; }

    // Escapes '&', '<' and '>' (and quotes) so that bytes can stand as XML text content.
    static QByteArray escapeXmlText(const QByteArray &text);

private:
    QByteArray _namespaceUri;
    QByteArray _localName;
};

}
