/*
 * Splits a property name into namespace and local name, and escapes text for XML.
 */
#include "davpropertyname.h"

namespace VRN {

DavPropertyName::DavPropertyName(const QByteArray &property)
{
    // A namespace URI has colons of its own, so the last one separates: "urn:x:id" gives "urn:x"
    // and "id".
    const auto colon = property.lastIndexOf(':');
    if (colon < 0) {
        _localName = property;
    } else {
        _namespaceUri = property.left(colon);
        _localName = property.mid(colon + 1);
    }
}

QByteArray DavPropertyName::escapeXmlText(const QByteArray &text)
{
    QByteArray escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the '&' of an inserted entity is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

}
