#pragma once

#include "abstractnetworkjob.h"
#include "extrafolderinfo.h"
#include "remoteinfo.h"
#include "remotepermissions.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>

namespace VRN {

class LsColXMLParser;

// Lists one server collection with a PROPFIND of depth 1 and reports every
// entry with its properties. The listing is read as it arrives, in slices
// over several turns of the event loop, with Qt reading only a little ahead
// of it; above the listing cap it fails saying so. Deletes itself after
// reporting.
class QUILLMOORSYNC_EXPORT LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    // A collection below the account's WebDAV root.
    explicit LsColJob(const AccountPtr &account, const QString &path);
    // A collection at an absolute URL.
    explicit LsColJob(const AccountPtr &account, const QUrl &url);

    void start() override;
    // The reason a listing could not be read, else the network's.
    QString errorString() const override;

    // Bare names are "DAV:" properties; others are "namespace:name".
    void setProperties(const QList<QByteArray> &properties);
    QList<QByteArray> properties() const;

    // Sizes and file ids by decoded entry path, filled while the reply is parsed.
    QHash<QString, ExtraFolderInfo> _folderInfos;

    static QList<QByteArray> defaultProperties(FolderType folderType, const AccountPtr &account);

    // Fills the members of `result` whose property is in `properties`.
    static void propertyMapToRemoteInfo(const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    // Finite, but far above what a listing of 100,000 entries decompresses to.
    static constexpr qint64 decompressedSafetyCheckThreshold = 512LL * 1024 * 1024;
    // What Qt reads of a listing ahead of the parser.
    static constexpr qint64 readAheadBytes = 1024 * 1024;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    bool finished() override;
    void newReplyHook(QNetworkReply *reply) override;

private:
    // More of `reply` has arrived (or its headers have).
    void replyReadable(QNetworkReply *reply);
    // A listing from its first byte on: read as it arrives from now.
    void startParsing(QNetworkReply *reply);
    // False when the reply has passed the cap: it is stopped then.
    bool withinCap(QNetworkReply *reply);
    void scheduleSlice();
    // Reads on for one slice; goes on in a later turn of the event loop
    // while the reply has more or is still arriving.
    void parseSlice();
    // Reports the failure once; stops reading a reply that is still running.
    void reportError(QNetworkReply *reply);

    QList<QByteArray> _properties;
    QUrl _url;
    QString _parseError;
    LsColXMLParser *_parser = nullptr;
    bool _sliceQueued = false;
    // Inside the parser, whose receivers may turn an event loop or end the reply.
    bool _inSlice = false;
    bool _reported = false;
};

}
