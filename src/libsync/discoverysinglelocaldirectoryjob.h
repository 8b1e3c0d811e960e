#pragma once

#include "quillmoorsynclib.h"

#include "localinfo.h"
#include "syncfileitem.h"

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

namespace VRN {

class Vfs;

// Lists one local directory on a thread of the global thread pool and ends
// with exactly one of finished, finishedFatalError or finishedNonFatalError.
// Made on the discovery's thread; run() works on a pool thread, so the
// virtual-file object is shared with it rather than borrowed.
class QUILLMOORSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath, const QSharedPointer<Vfs> &vfs,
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
    QSharedPointer<Vfs> _vfs;
    bool _filesystemPermissionsReliable = false;
};

}
