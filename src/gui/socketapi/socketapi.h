/*
 * Declares the object that serves sync state and file actions to local clients over a socket. The
 * command handlers share one parameter list, a text argument and the listener to answer, so they
 * can be called alike by name. Handlers resolve a path into a FileData, which ties a local path to
 * its sync folder, its path inside that folder and its path on the server. Results leave in two
 * ways: as text to the listener, or as signals for work that belongs to other parts of the GUI.
 * Open connections, announced folder aliases and connection limits are the state kept between
 * calls.
 */
#pragma once

#include "localclientlimit.h"
#include "result.h"
#include "syncfileitemenums.h"
#include "syncfilestatus.h"
#include "syncfwd.h"
#include "syncjournalfilerecord.h"

#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

#include <functional>

class QLocalSocket;

namespace VRN {

class DirectEditor;
class Folder;
class SocketListener;
class SocketApiJob;

// The file manager's socket server: one text line per command, replies and
// status pushes the same way. Handlers are the invokable "command_<WORD>"
// methods below, found by their signature. GUI thread only.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;
    Q_DISABLE_COPY_MOVE(SocketApi)

    // The server's socket path; empty when it is not listening.
    QString serverPath() const;
    // Matches the alias exactly, as the set holds it; a folder that was not announced gives false.
    bool isRegistered(const QString &alias) const { return _announcedAliases.contains(alias); }

    // One local path as the sync sees it.
    struct FileData
    {
        // Callers have to test folder for null before they use it: the result may be a path that
        // no sync folder holds.
        static FileData forPath(const QString &localFile);

        SyncFileStatus fileStatus() const;
        // The record may be invalid. Handlers take isValid() as the test for an item that the sync
        // already knows.
        SyncJournalFileRecord journalRecord() const;
        // For an item directly below the sync root the parent's record is invalid; the encrypt
        // checks rely on this to recognise a top-level folder.
        FileData parentDirectory() const;

        // Borrowed, not owned: FileData is a plain value and deletes nothing.
        Folder *folder = nullptr;
        QString localPath;
        // The key for pin states, lock state and conflict names, which are kept per sync folder.
        QString folderRelativePath;
        // The form sent to the server, as in the share, lock and edit requests; "/" is refused for
        // sharing.
        QString serverRelativePath;
    };

    // A line longer than this is dropped unread.
    static constexpr qint64 maxLineLength = 4 * 1024 * 1024;
    // Connections at a time: of one process, and of all together. The rest
    // of the process's descriptors stay for the sync.
    static constexpr int maxConnectionsPerPeer = 32;
    // At 32 connections for one process, it takes 256 / 32 = 8 processes at their own limit to use
    // up the total.
    static constexpr int maxConnections = 256;

public slots:
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(VRN::Folder *folder);
    void broadcastStatusPushMessage(const QString &systemPath, VRN::SyncFileStatus fileStatus);

signals:
    // Emitted after the SHARE:OK reply has been handed to the listener, so the client's answer
    // does not wait for the receiver.
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(VRN::AccountPtr account, const QString &filePath, const QString &fileId);
    // Both paths are built on the folder's path; baseName is the last part of basePath.
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    // The defaultTarget is a proposal for the new place; nothing has been moved when this is
    // emitted.
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *obj);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // Status, version and strings
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    // Q_INVOKABLE enters a method in the meta-object whatever its access, so "private" does not
    // hide a handler from a lookup by name. Changing a parameter type changes the recorded
    // signature as well.
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    // File commands
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    // This argument and the next one can carry several paths in one line, to be split with
    // splitPathList.
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    // Context menu
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    void listen();
    void listenAgain();
    void acceptConnection(QLocalSocket *socket);
    // Handlers get a raw listener pointer, which does not keep the listener alive; one that
    // answers after it has returned would need its own guard.
    void dispatchLine(QByteArray line, const QSharedPointer<SocketListener> &listener);
    void broadcastMessage(const QString &message, bool doWait = false);

    void processShareRequest(const QString &localFile, SocketListener *listener);
    Result<void, QString> processLeaveShareRequest(const QString &localFile);
    void processFileActionsRequest(const QString &localFile);
    void processFileActivityRequest(const QString &localFile);
    // Expects a path already run through pathForCommand, as setFileLock does. The share,
    // leave-share, file action, activity and private link helpers take the client's text and
    // convert it themselves.
    void processEncryptRequest(const QString &localFile);
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState) const;
    // Does not call targetFun for a path outside the sync folders or without a valid journal
    // record.
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);
    DirectEditor *findDirectEditor(const QString &localFile) const;

    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled);
    void sendLockFileCommandMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record,
        SocketListener *listener) const;
    void sendEncryptFolderCommandMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record,
        bool isEncryptedPath, SocketListener *listener) const;
    void sendFileActionsMenuEntry(const FileData &fileData, bool isOnServer, SocketListener *listener) const;
    void sendConflictMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener) const;
    void sendAvailabilityMenuEntries(const QStringList &paths, Folder *folder, SocketListener *listener) const;

    // A set, so announcing an alias twice leaves one entry.
    QSet<QString> _announcedAliases;
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    // A child, as the connections it holds are: all of them are found
    // below the API.
    QLocalServer _localServer { this };
    // Both limits are plain ints: the one per process comes first and the total second, and
    // swapping them would still compile.
    LocalClientLimit _clientLimit { maxConnectionsPerPeer, maxConnections };
    // Set once listening worked; another instance's server is left alone.
    bool _listenedOnce = false;
};

// Splits a multi-path argument at U+001E, keeping empty parts.
QStringList splitPathList(const QString &argument);

}
