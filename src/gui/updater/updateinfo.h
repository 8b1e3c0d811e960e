#pragma once

#include <QString>

class QDomElement;

namespace VRN {

// One reply of the update server: the root element "harrowfieldclient" with
// the children "version", "versionstring", "web", "downloadurl" and
// "checksum" (the installer's checksum, "SHA256:<hex>" or "SHA3-256:<hex>").
class UpdateInfo
{
public:
    QString version() const { return _version; }
    void setVersion(const QString &version) { _version = version; }
    QString versionString() const { return _versionString; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }
    QString web() const { return _web; }
    void setWeb(const QString &web) { _web = web; }
    QString downloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }
    QString checksum() const { return _checksum; }
    void setChecksum(const QString &checksum) { _checksum = checksum; }

    static UpdateInfo parseString(const QString &xml, bool *ok);
    static UpdateInfo parseElement(const QDomElement &element, bool *ok);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
    QString _checksum;
};

}
