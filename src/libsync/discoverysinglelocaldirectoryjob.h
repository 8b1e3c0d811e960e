#pragma once

#include "quillmoorsynclib.h"

#include "localinfo.h"
#include "syncfileitem.h"

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include <utility>
#include <vector>

struct dorv_vio_handle_t;

namespace VRN {

class Vfs;

// Lists one local directory on a thread of the global thread pool and ends
// with exactly one of finished, finishedFatalError or finishedNonFatalError.
// Made on the discovery's thread; run() works on a pool thread, so the
// virtual-file object is shared with it rather than borrowed. The pool
// deletes the job on its own thread: the share goes back to the thread that
// made the job, where the object (and the account it holds) may end.
class QUILLMOORSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    DiscoverySingleLocalDirectoryJob(const QString &localPath, const QSharedPointer<Vfs> &vfs, bool fileSystemReliablePermissions,
        QObject *parent = nullptr);
    ~DiscoverySingleLocalDirectoryJob() override;

    void run() override;

    // The entries come without the platform's hidden attribute (hidden by
    // name only): the caller looks it up for the few entries it matters for.
    void setHiddenAttributeLeftOut() { _readHiddenAttribute = false; }

signals:
    void finished(const QList<VRN::LocalInfo> &result);
    void finishedFatalError(const QString &errorString);
    void finishedNonFatalError(const QString &errorString);
    void itemDiscovered(const VRN::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    // Fills isLocked of the listed regular files.
    static void probeLocks(dorv_vio_handle_t *dh, const QString &listedPath,
        const std::vector<std::pair<qsizetype, QByteArray>> &files, QList<LocalInfo> &results);

    QString _localPath;
    QSharedPointer<Vfs> _vfs;
    bool _filesystemPermissionsReliable = false;
    bool _readHiddenAttribute = true;
};

}
