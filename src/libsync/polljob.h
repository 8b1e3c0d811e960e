#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

namespace VRN {

class SyncJournalDb;

// Polls the status URL of an upload the server finishes asynchronously
// until it reports a final state, then writes the outcome into the item and
// drops the journal's poll record.
class QUILLMOORSYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal, const QString &localPath,
        QObject *parent);

    void start() override;

    const SyncFileItemPtr &item() const { return _item; }

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    void removePollInfo();

    SyncJournalDb *_journal;
    QString _localPath;
    SyncFileItemPtr _item;
};

}
