#pragma once

#include "extrafolderinfo.h"
#include "quillmoorsynclib.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

class QIODevice;
class QNetworkReply;

namespace VRN {

// Reads a WebDAV multistatus reply in one forward pass and reports every
// entry with the properties of its successful propstats.
class QUILLMOORSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();

    // True when the reply was a complete multistatus document whose entries
    // all lie below expectedPath. folderInfos may be null.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // The same, read from `device` as it goes: a large reply is never copied
    // whole, nor decoded whole (into two buffers larger than the reply).
    bool parse(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // Why the last parse() failed, for the user.
    QString errorString() const { return _errorString; }

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    QString _errorString;
};

}
