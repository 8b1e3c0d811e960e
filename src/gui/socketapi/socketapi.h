#pragma once

#include "syncfwd.h"

#include <QObject>

namespace VRN {

// The file manager's socket server. Its line protocol comes with the
// file-manager integration; these are the requests the program reacts to.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(VRN::AccountPtr account, const QString &filePath, const QString &fileId);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);
};

}
