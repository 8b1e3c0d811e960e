#pragma once

#include "quillmoorsynclib.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qt6keychain/keychain.h>

namespace VRN {

class Account;

namespace KeychainChunk {

    // Secrets are kept in entries of at most this many bytes ...
    constexpr int ChunkSize = 2048;
    // ... and in at most this many entries: the base key, then ".1" to ".9".
    constexpr int MaxChunks = 10;
    // The longest secret that can be stored.
    constexpr int MaxSecretSize = ChunkSize * MaxChunks;

    // Base of the jobs that store one secret as a sequence of keychain
    // entries. Key-only jobs prefix their key with the application name and
    // "_"; account-bound jobs key their entries by the account
    // (AbstractCredentials::keychainKey).
    class QUILLMOORSYNC_EXPORT Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const { return _error; }
        QString errorString() const { return _errorString; }

        QByteArray binaryData() const { return _chunkBuffer; }
        QString textData() const { return QString::fromUtf8(_chunkBuffer); }

        bool insecureFallback() const { return _insecureFallback; }

        // Deletes itself (deferred) after finishing; on by default.
        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

        // Account-bound reads use it for their first entry only.
        void setAppName(const QString &appName) { _appName = appName; }

        // A missing first entry is then not logged as a warning.
        void setEntryNotFoundExpected(bool expected) { _entryNotFoundExpected = expected; }

    protected:
        void jobKeyPrependAppName(QString &key) const;
        // The keychain key of chunk number `index`; for account-bound jobs
        // `appName` goes into the key (empty: Qt's application name) and the
        // account id is left out while `withAccountId` is false. Empty when
        // no key can be built (no account, empty URL or key).
        QString chunkKey(int index, const QString &appName, bool withAccountId) const;
        // Records a failure that happened before any keychain access.
        void setError(QKeychain::Error error, const QString &errorString);

        QString _serviceName;
        QPointer<Account> _account;
        bool _accountBound = false;
        QString _key;
        QString _appName;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        bool _keychainMigration = false;
        bool _entryNotFoundExpected = false;

        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        int _chunkCount = 0;
        QByteArray _chunkBuffer;
    };

    // Writes a secret. A secret longer than MaxSecretSize is refused with an
    // error and nothing is written. Entries left over from a longer secret
    // stored before under the same key are removed after the write.
    class QUILLMOORSYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);

        void start();
        bool exec();

    signals:
        void finished(VRN::KeychainChunk::WriteJob *incomingJob);

    private slots:
        void slotWriteJobDone(QKeychain::Job *incomingJob);
        void slotStaleChunkRead(QKeychain::Job *incomingJob);
        void slotStaleChunkDeleted(QKeychain::Job *incomingJob);

    private:
        QString writeKey(int index) const;
        void finish();
        // Looks for an entry of an older, longer secret at `_staleIndex`.
        void probeStaleChunk();
        void staleChunkFailed(QKeychain::Job *incomingJob);

        int _staleIndex = 0;
    };

    class QUILLMOORSYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT
    public:
        explicit ReadJob(const QString &key, QObject *parent = nullptr);
        // With `keychainMigration` the keys leave the account id out.
        ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);

        void start();
        bool exec();

    signals:
        void finished(VRN::KeychainChunk::ReadJob *incomingJob);

    private slots:
        void slotReadJobDone(QKeychain::Job *incomingJob);

    private:
        void readChunk();
        void finish();
    };

    class QUILLMOORSYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        explicit DeleteJob(const QString &key, QObject *parent = nullptr);
        // With `keychainMigration` the keys leave the account id out.
        DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);

        void start();
        bool exec();

    signals:
        void finished(VRN::KeychainChunk::DeleteJob *incomingJob);

    private slots:
        void slotDeleteJobDone(QKeychain::Job *incomingJob);

    private:
        void deleteChunk();
        void finish();
    };

} // namespace KeychainChunk
} // namespace VRN
