/*
 * Stores, reads and deletes secrets in the system keychain, split over numbered entries of at most
 * ChunkSize bytes. A job runs as a chain: it starts one QtKeychain job, whose finished signal
 * leads to the slot that starts the next. No total is stored with the entries, so a missing one
 * marks the end of a secret; for this reason a write also removes what a longer, older secret left
 * behind. start() reports through the finished signal, while exec() wraps it and waits. The
 * outcome is in _error and _errorString, which start() resets.
 */
#include "keychainchunk.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>

namespace VRN {
namespace KeychainChunk {

    Q_LOGGING_CATEGORY(lcKeychainChunk, "brightmere.sync.credentials.keychainchunk", QtInfoMsg)

    namespace {

        // Starts the job and waits for its finished() signal in a nested event
        // loop. The job deletes itself only after the caller has read it.
        template <typename JobType>
        bool runToCompletion(JobType *job, bool *autoDelete)
        {
            // finish() deletes the job when this flag is set, so the flag is cleared while the
            // loop runs and restored afterwards. The return value tells the caller to delete the
            // job once it has read the result.
            const bool deleteAfterwards = *autoDelete;
            *autoDelete = false;
            QEventLoop loop;
            bool done = false;
            QObject::connect(job, &JobType::finished, &loop, [&done, &loop] {
                done = true;
                loop.quit();
            });
            job->start();
            // start() can emit finished() before it returns, for example when no key can be built.
            // quit() has no effect on a loop that is not running yet, so exec() would then wait
            // forever.
            if (!done) {
                loop.exec();
            }
            *autoDelete = deleteAfterwards;
            return deleteAfterwards;
        }

        QString noKeyError()
        {
            return QCoreApplication::translate("VRN::KeychainChunk::Job", "No keychain key could be built for the secret.");
        }

    } // namespace

    Job::Job(QObject *parent)
        : QObject(parent)
        , _serviceName(Theme::instance()->appName())
        , _appName(QCoreApplication::applicationName())
    {
    }

    Job::~Job() = default;

    // Used for keys without an account: with the application name "App", "proxy" becomes
    // "App_proxy". Account-bound keys are kept as given and completed in chunkKey().
    void Job::jobKeyPrependAppName(QString &key) const
    {
        key = _appName + QLatin1Char('_') + key;
    }

    QString Job::chunkKey(int index, const QString &appName, bool withAccountId) const
    {
        // Index 0 has no suffix, so a secret that fits one entry sits under the plain name:
        // "token" is followed by "token.1" and "token.2".
        const auto name = index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
        if (!_accountBound) {
            return name;
        }
        // _accountBound is kept apart from _account, so a job made for an account whose pointer is
        // null gets an empty key here, which the callers report as an error, instead of falling
        // back to the unbound name.
        if (!_account || _key.isEmpty()) {
            return {};
        }
        return AbstractCredentials::keychainKey(
            _account->url().toString(), name, withAccountId ? _account->id() : QString(), appName);
    }

    void Job::setError(QKeychain::Error error, const QString &errorString)
    {
        _error = error;
        _errorString = errorString;
    }

    // --- Write -------------------------------------------------------------

    WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
        _chunkBuffer = data;
    }

    WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _accountBound = true;
        _key = key;
        _chunkBuffer = data;
    }

    QString WriteJob::writeKey(int index) const
    {
        // Writes always key by the account id and Qt's application name.
        return chunkKey(index, QString(), true);
    }

    void WriteJob::start()
    {
        _error = QKeychain::NoError;
        _errorString.clear();
        _chunkCount = 0;

        if (_chunkBuffer.size() > MaxSecretSize) {
            // Cutting it would store a different secret: refuse and keep
            // whatever the keychain holds now.
            qCWarning(lcKeychainChunk) << "Secret of" << _chunkBuffer.size() << "bytes exceeds the keychain limit of"
                                       << MaxSecretSize << "bytes, nothing written";
            setError(QKeychain::OtherError,
                tr("The secret is too long to be stored in the keychain (%1 bytes, at most %2).")
                    .arg(_chunkBuffer.size())
                    .arg(MaxSecretSize));
            _chunkBuffer.clear();
            finish();
            return;
        }
        // A null job marks the first round: there is no result to look at, so the slot goes
        // straight to the first chunk. With an empty secret it finishes without writing or
        // deleting an entry.
        slotWriteJobDone(nullptr);
    }

    bool WriteJob::exec()
    {
        const bool deleteAfterwards = runToCompletion(this, &_autoDelete);
        const bool ok = _error == QKeychain::NoError;
        if (!ok) {
            qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
        }
        if (deleteAfterwards) {
            deleteLater();
        }
        return ok;
    }

    void WriteJob::finish()
    {
        // Emitted first, so that receivers can still read the job. Under exec() _autoDelete is off
        // and exec() deletes the job itself.
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
    }

    // Drives the write: it takes the result of the previous chunk, sends the next one, and is
    // called again by that job's finished signal. A secret of ChunkSize + 1 bytes makes three
    // calls: the first sends ChunkSize bytes, the second sends 1 byte, and the third finds the
    // buffer empty and turns to left-over entries.
    void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
    {
        if (incomingJob) {
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            if (_error != QKeychain::NoError) {
                qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
                // Dropping the rest sends an error down the same path as the end of the data; with
                // _error set, left-over entries are not looked for.
                _chunkBuffer.clear();
            }
            incomingJob->deleteLater();
        }

        if (_chunkBuffer.isEmpty()) {
            // Indexes 0 to _chunkCount - 1 were just written, so the search for left-overs begins
            // at _chunkCount: after two chunks that is index 2. Once MaxChunks entries are
            // written, there is no higher index that a reader would ask for.
            if (_error == QKeychain::NoError && _chunkCount > 0 && _chunkCount < MaxChunks) {
                _staleIndex = _chunkCount;
                probeStaleChunk();
                return;
            }
            finish();
            return;
        }

        const auto key = writeKey(_chunkCount);
        if (key.isEmpty()) {
            setError(QKeychain::OtherError, noKeyError());
            qCWarning(lcKeychainChunk) << "Error while writing" << _key << "chunk" << _chunkCount << _errorString;
            _chunkBuffer.clear();
            finish();
            return;
        }

        const auto chunk = _chunkBuffer.left(ChunkSize);
        _chunkBuffer = _chunkBuffer.mid(chunk.size());
        ++_chunkCount;

        auto job = new QKeychain::WritePasswordJob(_serviceName, this);
        // The slot reads the result and deletes the job itself, so QtKeychain must not do it.
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(key);
        job->setBinaryData(chunk);
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
        job->start();
    }

    void WriteJob::probeStaleChunk()
    {
        auto job = new QKeychain::ReadPasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(writeKey(_staleIndex));
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotStaleChunkRead);
        job->start();
    }

    void WriteJob::slotStaleChunkRead(QKeychain::Job *incomingJob)
    {
        // deleteLater() waits for the event loop, so incomingJob can still be read in the rest of
        // this slot.
        incomingJob->deleteLater();
        const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
        const auto error = incomingJob->error();
        // An empty entry counts as missing, because ReadJob stops at one as well.
        if (error == QKeychain::EntryNotFound || (error == QKeychain::NoError && (!readJob || readJob->binaryData().isEmpty()))) {
            // Readers stop at the first missing entry: nothing is left over.
            finish();
            return;
        }
        if (error != QKeychain::NoError) {
            staleChunkFailed(incomingJob);
            return;
        }

        auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(incomingJob->key());
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotStaleChunkDeleted);
        job->start();
    }

    void WriteJob::slotStaleChunkDeleted(QKeychain::Job *incomingJob)
    {
        incomingJob->deleteLater();
        const auto error = incomingJob->error();
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
            staleChunkFailed(incomingJob);
            return;
        }
        // If two chunks replace five, indexes 2, 3 and 4 are deleted one after the other and the
        // probe of 5 ends the chain, unless MaxChunks ends it earlier.
        if (++_staleIndex < MaxChunks) {
            probeStaleChunk();
            return;
        }
        finish();
    }

    // Makes a write fail although its chunks were all stored; exec() then returns false.
    void WriteJob::staleChunkFailed(QKeychain::Job *incomingJob)
    {
        // The new secret would read back with the old tail appended.
        setError(incomingJob->error(), incomingJob->errorString());
        qCWarning(lcKeychainChunk) << "Could not remove the left-over entry" << incomingJob->key() << _errorString;
        finish();
    }

    // --- Read --------------------------------------------------------------

    ReadJob::ReadJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    ReadJob::ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _accountBound = true;
        _key = key;
        // When set, the account id is left out of the keys, so that entries stored without it are
        // found.
        _keychainMigration = keychainMigration;
    }

    void ReadJob::start()
    {
        _chunkCount = 0;
        _chunkBuffer.clear();
        _error = QKeychain::NoError;
        _errorString.clear();
        readChunk();
    }

    bool ReadJob::exec()
    {
        const bool deleteAfterwards = runToCompletion(this, &_autoDelete);
        const bool ok = _error == QKeychain::NoError;
        if (!ok) {
            // The failure may come after some chunks were read; the partial secret is dropped so
            // that the caller cannot take it for the whole.
            _chunkCount = 0;
            _chunkBuffer.clear();
            if (_error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
            }
        }
        if (deleteAfterwards) {
            deleteLater();
        }
        return ok;
    }

    void ReadJob::finish()
    {
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
    }

    void ReadJob::readChunk()
    {
        // Only the first entry of a read carries the configured application name.
        const auto key = chunkKey(_chunkCount, _chunkCount == 0 ? _appName : QString(), !_keychainMigration);
        if (key.isEmpty()) {
            setError(QKeychain::OtherError, noKeyError());
            qCWarning(lcKeychainChunk) << "Unable to read" << _key << "chunk" << _chunkCount << _errorString;
            finish();
            return;
        }
        auto job = new QKeychain::ReadPasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(key);
        connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
        job->start();
    }

    void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
    {
        auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
        const auto data = readJob ? readJob->binaryData() : QByteArray();
        // The chain goes on only while entries hold data: with "token" and "token.1" stored, the
        // third read finds nothing, and as _chunkCount is 2 by then, the job ends without an
        // error.
        if (incomingJob->error() == QKeychain::NoError && !data.isEmpty()) {
            _chunkBuffer.append(data);
            ++_chunkCount;
            // A read ends after MaxChunks entries; what was read by then is kept and no error is
            // set.
            if (_chunkCount < MaxChunks) {
                incomingJob->deleteLater();
                readChunk();
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << incomingJob->key() << "reached, ignoring after" << MaxChunks;
        } else {
            const auto error = incomingJob->error();
            // EntryNotFound after at least one chunk is the normal end of a secret. At index 0 it
            // means that there is no secret at all, which is reported as an error but not logged
            // when _entryNotFoundExpected is set.
            if (error != QKeychain::EntryNotFound || _chunkCount == 0) {
                _error = error;
                _errorString = incomingJob->errorString();
                if (error != QKeychain::EntryNotFound || !_entryNotFoundExpected) {
                    qCWarning(lcKeychainChunk) << "Unable to read" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
                }
            }
        }

        incomingJob->deleteLater();
        finish();
    }

    // --- Delete ------------------------------------------------------------

    DeleteJob::DeleteJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    DeleteJob::DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _accountBound = true;
        _key = key;
        _keychainMigration = keychainMigration;
    }

    void DeleteJob::start()
    {
        _chunkCount = 0;
        _error = QKeychain::NoError;
        _errorString.clear();
        deleteChunk();
    }

    bool DeleteJob::exec()
    {
        const bool deleteAfterwards = runToCompletion(this, &_autoDelete);
        const bool ok = _error == QKeychain::NoError;
        if (!ok) {
            _chunkCount = 0;
            if (_error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
            }
        }
        if (deleteAfterwards) {
            deleteLater();
        }
        return ok;
    }

    void DeleteJob::finish()
    {
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
    }

    // Deletes from index 0 upwards and relies on the first missing entry to stop, so the number of
    // entries need not be known.
    void DeleteJob::deleteChunk()
    {
        const auto key = chunkKey(_chunkCount, QString(), !_keychainMigration);
        if (key.isEmpty()) {
            setError(QKeychain::OtherError, noKeyError());
            qCWarning(lcKeychainChunk) << "Unable to delete" << _key << "chunk" << _chunkCount << _errorString;
            finish();
            return;
        }
        auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(key);
        connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
        job->start();
    }

    void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
    {
        const auto error = incomingJob->error();
        if (error == QKeychain::NoError) {
            // Raised after each deleted entry, so the EntryNotFound that ends the chain finds it
            // above 0 and is no error. At 0 there was nothing to delete, and that is reported.
            ++_chunkCount;
            if (_chunkCount < MaxChunks) {
                incomingJob->deleteLater();
                deleteChunk();
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << incomingJob->key() << "reached, ignoring after" << MaxChunks;
        } else if (error != QKeychain::EntryNotFound || _chunkCount == 0) {
            _error = error;
            _errorString = incomingJob->errorString();
            qCWarning(lcKeychainChunk) << "Unable to delete" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
        }

        incomingJob->deleteLater();
        finish();
    }

} // namespace KeychainChunk
} // namespace VRN
