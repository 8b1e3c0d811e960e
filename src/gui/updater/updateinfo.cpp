/*
 * Turns the update server's XML answer into an UpdateInfo. parseString() builds the document and
 * hands its root to parseElement(), which checks the root's name and copies the known children.
 * Both addresses pass a filter that empties anything but http and https, so later code can treat
 * an unusable address like a missing one.
 */
#include "updateinfo.h"

#include "serverxml.h"

#include <QDomDocument>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

namespace {
    // The web page is opened in the browser and the installer fetched: only
    // web addresses, never "file:" or an application's own scheme.
    QString webAddressOrEmpty(const QString &text)
    {
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        const auto scheme = url.scheme().toLower();
        // The host test rejects text such as "https:" that has a fitting scheme but names no
        // server.
        if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
            return text.trimmed();
        }
        if (!text.isEmpty()) {
            qCWarning(lcUpdater) << "Ignoring an update address that is not a web address:" << text;
        }
        return {};
    }
}

// Unknown children are skipped, a missing one leaves its field empty, and of repeated ones the
// last counts. A null ok is allowed.
UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != QLatin1String("harrowfieldclient")) {
        qCCritical(lcUpdater).noquote() << "Expected 'harrowfieldclient', got '" + element.tagName() + "'.";
        if (ok) {
            *ok = false;
        }
        return {};
    }
    UpdateInfo info;
    for (auto child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const auto name = child.tagName();
        if (name == QLatin1String("version")) {
            info.setVersion(child.text());
        } else if (name == QLatin1String("versionstring")) {
            info.setVersionString(child.text());
        } else if (name == QLatin1String("web")) {
            info.setWeb(webAddressOrEmpty(child.text()));
        } else if (name == QLatin1String("downloadurl")) {
            info.setDownloadUrl(webAddressOrEmpty(child.text()));
        } else if (name == QLatin1String("checksum")) {
            // Surrounding blanks must go, because the verifier compares everything after the
            // colon.
            info.setChecksum(child.text().trimmed());
        }
    }
    if (ok) {
        *ok = true;
    }
    return info;
}

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    if (!ServerXmlReader::setDomContent(document, xml, false, &errorMessage)) {
        qCWarning(lcUpdater).noquote().nospace() << errorMessage << "\n" << "->" << xml << "<-";
        if (ok) {
            *ok = false;
        }
        return {};
    }
    // Well-formed XML can still fail here on its root element, so parseElement() sets ok.
    return parseElement(document.documentElement(), ok);
}

}
