/*
 * Offers the summary to QML as read-only properties, each backed by a field and a change signal.
 * The setters are private, so values move only through load(), setAccountState() and the folder
 * and account signals that these hook up.
 */
#pragma once

#include "app/accountstate.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

namespace VRN {

class Folder;
class ProgressInfo;

// The header of the activities window: the sync state of one account's
// folders summed up as progress, icon and two lines of text. GUI thread only.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _progress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _isSyncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }
    qint64 totalFiles() const { return _totalFiles; }
    bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

    // May be called again at any time, with another account or the same one; either way the
    // folders' states are read anew.
    void setAccountState(const AccountStatePtr &accountState);

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

public slots:
    // Binds to the tray's current user.
    void load();

private:
    // False for a null folder, and for every folder while no account is bound.
    bool isBoundFolder(const Folder *folder) const;
    void connectToFoldersProgress(const QMap<QString, Folder *> &folders);
    void initSyncState();
    void onFolderSyncStateChanged(const Folder *folder);
    void onIsConnectedChanged();
    void onFolderProgressInfo(const ProgressInfo &progress);
    void setAccountStatusOffline();

    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setTotalFiles(qint64 value);
    void setNeedsSandboxReapproval(bool value);

    // Null until the first binding; a later null does not clear it.
    AccountStatePtr _accountState;
    // Aliases of bound folders whose last finished run had a problem. While it holds any, another
    // folder's success does not change the header.
    QSet<QString> _foldersWithErrors;

    // From 0 to 1 in steps of a hundredth. It starts full, as nothing is under way.
    double _progress = 1.0;
    QUrl _syncIcon;
    bool _isSyncing = false;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    // Files of the current run, or 0 before any are counted; the running text depends on it.
    qint64 _totalFiles = 0;
    bool _needsSandboxReapproval = false;
};

}
