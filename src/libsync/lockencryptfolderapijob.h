#pragma once

#include "abstractnetworkjob.h"

#include <QPointer>
#include <QSslKey>

namespace VRN {

class SyncJournalDb;

// Locks an encrypted folder (POST lock/<id>). A lock this client left on the
// folder earlier (its token kept, encrypted, in the journal) is lifted
// first. A granted token is kept in the journal, encrypted with the
// account's certificate, until the folder is unlocked.
class QUILLMOORSYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &certificateFingerprint,
        SyncJournalDb *journal, const QSslKey &publicKey, QObject *parent = nullptr);

    // The metadata counter announced with the lock; call before start().
    void setCounter(quint64 counter);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void sendLockRequest();

    QByteArray _fileId;
    QPointer<SyncJournalDb> _journal;
    quint64 _counter = 0;
    // Leftover locks lifted by this job.
    int _liftAttempts = 0;
};

}
