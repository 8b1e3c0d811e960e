#include "keychainchunk.h"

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
            const bool deleteAfterwards = *autoDelete;
            *autoDelete = false;
            QEventLoop loop;
            bool done = false;
            QObject::connect(job, &JobType::finished, &loop, [&done, &loop] {
                done = true;
                loop.quit();
            });
            job->start();
            if (!done) {
                loop.exec();
            }
            *autoDelete = deleteAfterwards;
            return deleteAfterwards;
        }

    } // namespace

    Job::Job(QObject *parent)
        : QObject(parent)
        , _serviceName(Theme::instance()->appName())
        , _appName(QCoreApplication::applicationName())
    {
    }

    Job::~Job() = default;

    void Job::jobKeyPrependAppName(QString &key) const
    {
        key = _appName + QLatin1Char('_') + key;
    }

    QString Job::chunkKey(int index) const
    {
        return index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
    }

    // --- Write -------------------------------------------------------------

    WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
        _chunkBuffer = data;
    }

    void WriteJob::start()
    {
        _error = QKeychain::NoError;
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

    void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
    {
        if (incomingJob) {
            _error = incomingJob->error();
            _errorString = incomingJob->errorString();
            if (_error != QKeychain::NoError) {
                qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
                _chunkBuffer.clear();
            }
            incomingJob->deleteLater();
        }

        const auto finish = [this] {
            emit finished(this);
            if (_autoDelete) {
                deleteLater();
            }
        };

        if (_chunkBuffer.isEmpty()) {
            finish();
            return;
        }

        const auto chunk = _chunkBuffer.left(ChunkSize);
        _chunkBuffer = _chunkBuffer.mid(chunk.size());
        const int index = _chunkCount++;

        if (_chunkCount > MaxChunks) {
            qCWarning(lcKeychainChunk) << "Maximum chunk count exceeded while writing chunk" << index << "cutting off after"
                                       << MaxChunks << "chunks";
            _chunkBuffer.clear();
            finish();
            return;
        }

        auto job = new QKeychain::WritePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(index));
        job->setBinaryData(chunk);
        connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
        job->start();
    }

    // --- Read --------------------------------------------------------------

    ReadJob::ReadJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    void ReadJob::start()
    {
        _chunkCount = 0;
        _chunkBuffer.clear();
        _error = QKeychain::NoError;
        readChunk();
    }

    bool ReadJob::exec()
    {
        const bool deleteAfterwards = runToCompletion(this, &_autoDelete);
        const bool ok = _error == QKeychain::NoError;
        if (!ok) {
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

    void ReadJob::readChunk()
    {
        auto job = new QKeychain::ReadPasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(_chunkCount));
        connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
        job->start();
    }

    void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
    {
        auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
        const auto data = readJob ? readJob->binaryData() : QByteArray();
        if (incomingJob->error() == QKeychain::NoError && !data.isEmpty()) {
            _chunkBuffer.append(data);
            ++_chunkCount;
            if (_chunkCount < MaxChunks) {
                incomingJob->deleteLater();
                readChunk();
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << incomingJob->key() << "reached, ignoring after" << MaxChunks;
        } else {
            const auto error = incomingJob->error();
            if (error != QKeychain::EntryNotFound || _chunkCount == 0) {
                _error = error;
                _errorString = incomingJob->errorString();
                if (error != QKeychain::EntryNotFound || !_entryNotFoundExpected) {
                    qCWarning(lcKeychainChunk) << "Unable to read" << incomingJob->key() << "chunk" << _chunkCount << _errorString;
                }
            }
        }

        incomingJob->deleteLater();
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
    }

    // --- Delete ------------------------------------------------------------

    DeleteJob::DeleteJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    void DeleteJob::start()
    {
        _chunkCount = 0;
        _error = QKeychain::NoError;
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

    void DeleteJob::deleteChunk()
    {
        auto job = new QKeychain::DeletePasswordJob(_serviceName, this);
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(chunkKey(_chunkCount));
        connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
        job->start();
    }

    void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
    {
        const auto error = incomingJob->error();
        if (error == QKeychain::NoError) {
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
        emit finished(this);
        if (_autoDelete) {
            deleteLater();
        }
    }

} // namespace KeychainChunk
} // namespace VRN
