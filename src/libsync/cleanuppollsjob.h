#pragma once

#include "quillmoorsynclib.h"

#include "errorcategory.h"
#include "syncfwd.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QSharedPointer>

namespace VRN {

class Vfs;

// Finishes, one after another, the uploads an earlier run left waiting for
// the server, and records them. Deletes itself when done.
class QUILLMOORSYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath, const QSharedPointer<Vfs> &vfs,
        QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    void start();

signals:
    void finished();
    void aborted(const QString &error, VRN::ErrorCategory errorCategory);

private slots:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

}
