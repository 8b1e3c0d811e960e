#pragma once

#include "abstractnetworkjob.h"

#include <QPointer>

namespace VRN {

class SyncJournalDb;

// Unlocks an encrypted folder (DELETE lock/<id>). Any HTTP reply removes the
// folder's lock token from the journal.
class QUILLMOORSYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        SyncJournalDb *journal, QObject *parent = nullptr);

    [[nodiscard]] bool shouldRollbackMetadataChanges() const;

public slots:
    void start() override;
    // Asks the server to discard the changes made under the lock.
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    // Every reply, before success() or error().
    void done();

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journal;
    bool _shouldRollbackMetadataChanges = false;
};

}
