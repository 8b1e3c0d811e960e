#include "updateinfo.h"

#include "serverxml.h"

#include <QDomDocument>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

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
            info.setWeb(child.text());
        } else if (name == QLatin1String("downloadurl")) {
            info.setDownloadUrl(child.text());
        } else if (name == QLatin1String("checksum")) {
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
    return parseElement(document.documentElement(), ok);
}

}
