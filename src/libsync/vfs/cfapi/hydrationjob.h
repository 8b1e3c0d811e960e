#pragma once

#include "syncfwd.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace VRN {

class EncryptedFolderMetadataHandler;
class GETFileJob;
class SyncJournalDb;
class VfsCfApi;

// One on-demand download of a dehydrated placeholder. Lives on the GUI
// thread; the platform callback that asked for the file reads the bytes from
// the job's data server and learns of a cancellation from its cancellation
// server. Both are local sockets in the process's private socket folder.
class HydrationJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error,
        Cancelled,
    };
    Q_ENUM(Status)

    explicit HydrationJob(QObject *parent = nullptr);
    ~HydrationJob() override;
    Q_DISABLE_COPY_MOVE(HydrationJob)

    // Where the two servers of a request listen.
    static QString dataServerName(const QString &requestId);
    static QString cancellationServerName(const QString &requestId);
    // How long the job waits for the client's data connection, and how long
    // either side waits for the other; HARROWFIELD_HYDRATION_TIMEOUT seconds,
    // 60 by default.
    static int timeoutMs();

    AccountPtr account() const;
    void setAccount(const AccountPtr &account);
    QString remoteSyncRootPath() const;
    void setRemoteSyncRootPath(const QString &path);
    QString localPath() const;
    void setLocalPath(const QString &localPath);
    SyncJournalDb *journal() const;
    void setJournal(SyncJournalDb *journal);
    QString requestId() const;
    void setRequestId(const QString &requestId);
    QString folderPath() const;
    void setFolderPath(const QString &folderPath);
    // The journal's path of the content: the server path to fetch and the
    // record to update. The folder path unless the placeholder was moved
    // there before its move reached the server.
    QString recordPath() const;
    void setRecordPath(const QString &recordPath);
    // The record belongs to another entry: the job reads it and leaves it.
    void setRecordElsewhere(bool elsewhere) { _recordElsewhere = elsewhere; }
    // Where else the server may have the record's file: where it no longer
    // has it at the record's path, the job reads it at the first of these
    // that holds the same file (by its id).
    void setOtherPlaces(const QStringList &places) { _otherPlaces = places; }
    // The server path the content comes from.
    QString serverPath() const;
    bool isEncryptedFile() const;
    void setIsEncryptedFile(bool isEncrypted);
    QString e2eMangledName() const;
    void setE2eMangledName(const QString &e2eMangledName);
    qint64 fileTotalSize() const;
    void setFileTotalSize(qint64 totalSize);

    Status status() const;
    int errorCode() const;
    int statusCode() const;
    QString errorString() const;
    // Whether the job has ended (finished was emitted).
    bool isFinished() const;

    void start();
    void cancel();
    void finalize(VfsCfApi *vfs);

signals:
    void finished(VRN::HydrationJob *job);

public slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    QLocalServer *listen(const QString &name);
    void onCancellationServerNewConnection();
    void onDataServerNewConnection();
    QLocalSocket *takeDataConnection();
    void handleNewConnection();
    void handleNewConnectionForEncryptedFile();
    // What the server has at the record's path now: the placeholder takes
    // its size and times before the download, when it is the same file.
    void checkServerFile();
    void onServerFileChecked(const QVariantMap &properties);
    void onServerFileCheckFailed(int statusCode);
    // Looks at the next of the other places; false when none is left.
    bool checkNextPlace();
    void startDownload(GETFileJob *job);
    void onGetFinished();
    void onTimeout();
    void emitFinished(Status status);

    AccountPtr _account;
    QString _remoteSyncRootPath;
    QString _localPath;
    SyncJournalDb *_journal = nullptr;
    bool _isCancelled = false;
    QString _requestId;
    QString _folderPath;
    QString _recordPath;
    bool _recordElsewhere = false;
    QStringList _otherPlaces;
    QString _serverPath;
    bool _isEncryptedFile = false;
    QString _e2eMangledName;
    qint64 _fileTotalSize = 0;

    QLocalServer *_transferDataServer = nullptr;
    QLocalServer *_signalServer = nullptr;
    QLocalSocket *_transferDataSocket = nullptr;
    QLocalSocket *_signalSocket = nullptr;
    GETFileJob *_job = nullptr;
    QTimer *_timeout = nullptr;
    Status _status = Success;
    int _errorCode = 0;
    int _statusCode = 0;
    QString _errorString;
    qint64 _bytesWritten = 0;
    // The server's file as found before the download, when it differs
    // from the record: the record takes it once the content arrived.
    QByteArray _serverEtag;
    qint64 _serverModtime = 0;
    bool _serverFileChanged = false;
    bool _finished = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

}
