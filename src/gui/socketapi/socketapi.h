#pragma once

#include "syncfilestatus.h"
#include "syncfwd.h"

#include <QObject>
#include <QSet>

namespace VRN {

class Folder;

// The file manager's socket server. Its line protocol comes with the
// file-manager integration; these are the requests the program reacts to
// and the folder registrations the folder manager makes.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);

    bool isRegistered(const QString &alias) const { return _registeredAliases.contains(alias); }

public slots:
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(VRN::Folder *folder);
    void broadcastStatusPushMessage(const QString &systemPath, VRN::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(VRN::AccountPtr account, const QString &filePath, const QString &fileId);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

private:
    QSet<QString> _registeredAliases;
};

}
