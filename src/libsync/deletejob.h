#pragma once

#include "simplefilejob.h"

#include <QMap>

namespace VRN {

// A WebDAV DELETE of one path below the account's WebDAV root, or of an
// absolute URL. Reports through finishedSignal() and deletes itself.
class QUILLMOORSYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent = nullptr);
    DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent = nullptr);

    void start() override;

    // Lock token of the encrypted folder the item lies in.
    QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }

    // Ask the server to delete permanently instead of into its trash bin.
    bool skipTrashbin() const { return _skipTrashbin; }
    void setSkipTrashbin(bool skipTrashbin) { _skipTrashbin = skipTrashbin; }

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

}
