#pragma once

#include "app/accountstate.h"
#include "syncfileitem.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

namespace VRN {

class Folder;

// Opens one server file for local editing once its token is confirmed:
// finds the sync folder holding it, brings the local copy up to date with a
// sync restricted to that file when needed, locks it on the server when the
// server offers locking, and hands it to the desktop. Emits error() or
// finished() as its last act. GUI thread, except the desktop's open call.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    static Folder *folderForServerPath(const QString &relPath, const QString &userId);
    static int lockMinutesRemaining(qint64 lockTime, qint64 lockTimeout);
    // Waits for the server (listing, lock) end the job after this long.
    static void setRequestTimeoutForTest(int ms);
    // Where the local file goes instead of the desktop (tests).
    using Opener = std::function<bool(const QString &localPath)>;
    static void setOpenerForTest(Opener opener);

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public slots:
    void startSetup();
    void startEditLocally();

private slots:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const VRN::SyncFileItemPtr &item);
    void slotItemCompleted(const VRN::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const VRN::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();
    void slotFolderRemoved();

private:
    void watchFolder();
    bool eraseBlacklistRecordForItem();
    bool hasUsableParentItem() const;
    bool parentNeedsSync();
    QString pathRelativeToFolderRoot() const;
    QString parentOfRelativePath() const;
    void startTimeout(const QString &stage);

    bool _restartSyncAfterOpening = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _parentPath;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    // The folder may be removed while the job waits for the server.
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
    QTimer _timeout;
    bool _ended = false;
    // The file went to the desktop: the folder is no longer needed.
    bool _handedOver = false;
};

}
