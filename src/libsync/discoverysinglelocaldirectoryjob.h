#pragma once

#include "quillmoorsynclib.h"

#include "localinfo.h"
#include "syncfileitem.h"

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QString>

namespace VRN {

class Vfs;

// Lists one local directory on a thread of the global thread pool and ends
// with exactly one of finished, finishedFatalError or finishedNonFatalError.
class QUILLMOORSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, Vfs *vfs,
        bool fileSystemReliablePermissions, QObject *parent = nullptr);

    void run() override;

signals:
    void finished(const QList<VRN::LocalInfo> &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    void itemDiscovered(const VRN::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    AccountPtr _account;
    Vfs *_vfs = nullptr;
    bool _filesystemPermissionsReliable = false;
};

}
