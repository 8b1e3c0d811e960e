/*
 * Carries out the actions a client requests for a path, such as sharing, private links, pin
 * states, conflicts, moves, locks, online editing and encryption. A typical handler converts the
 * client's path text, resolves it with FileData::forPath, stops if no sync folder holds it, and
 * reads the journal record for what the sync knows of the item. Work that needs a dialog is passed
 * on by signal, while server work goes through the account or through a job parented to the API.
 * Only the share and leave-share handlers answer the listener; the others end silently or with a
 * log line when they refuse.
 */
#include "socketapi.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "folderdialogs/conflictsolver.h"
#include "directeditor.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "platform/usersocketdir.h"
#include "privatelink.h"
#include "socketlistener.h"
#include "theme.h"
#include "app/userprompt.h"
#include "utility.h"
#include "vfs.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcSocketApiCommands, "brightmere.gui.socketapi", QtInfoMsg)

namespace {
    // Turns the client's spelling of a path into the local one. It takes one path, so a multi-path
    // argument has to be split first; replies go the other way, through toClientPath.
    QString pathForCommand(const QString &argument)
    {
        return Platform::UserSocketDir::fromClientPath(argument);
    }

    // Treats each path on its own, so one unknown path does not stop the rest and the paths may
    // belong to different sync folders. The stateText only completes the log line.
    void setPinStates(const QString &filesArg, PinState state, const char *stateText)
    {
        for (const auto &path : splitPathList(filesArg)) {
            const auto fileData = SocketApi::FileData::forPath(pathForCommand(path));
            if (!fileData.folder) {
                continue;
            }
            if (!fileData.folder->vfs().setPinState(fileData.folderRelativePath, state)) {
                qCWarning(lcSocketApiCommands) << "Could not set pin state of" << fileData.folderRelativePath << stateText;
            }
            // Runs even if setting the pin state failed. The path is noted before the sync is
            // requested, so that the coming run includes it.
            fileData.folder->schedulePathForLocalDiscovery(fileData.folderRelativePath);
            fileData.folder->scheduleThisFolderSoon();
        }
    }
}

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener);
}

// Sends exactly one SHARE reply per request: the checks run in order and the first that fails
// decides the word. An offline account therefore gets NOTCONNECTED even for an item that is also
// missing from the journal.
void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener)
{
    // Built from the argument as received, because the reply has to name the path in the client's
    // form, not in the resolved one.
    const auto replyPath = Platform::UserSocketDir::toClientPath(localFile);
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + replyPath);
        return;
    }
    const auto state = fileData.folder->accountState();
    if (!state || !state->isConnected()) {
        listener->sendMessage(QStringLiteral("SHARE:NOTCONNECTED:") + replyPath);
        return;
    }
    const auto theme = Theme::instance();
    // Link sharing is enough by itself at any server version; user and group sharing also needs at
    // least 0x080200. With link sharing off and group sharing on, 0x080100 gives NOP while
    // 0x080200 itself passes, as the test is "less than".
    if (!theme->linkSharing() && (!theme->userGroupSharing() || state->account()->serverVersionInt() < 0x080200)) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + replyPath);
        return;
    }
    const auto record = fileData.journalRecord();
    // Without a record the sync does not know the item yet, so there is nothing on the server to
    // share.
    if (!record.isValid()) {
        listener->sendMessage(QStringLiteral("SHARE:NOTSYNCED:") + replyPath);
        return;
    }
    // Turns away items that carry a mangled name. An encrypted folder whose mangled name is empty
    // goes on, which fits the menu: it can enable sharing for such a folder.
    if (!record._e2eMangledName.isEmpty()) {
        listener->sendMessage(QStringLiteral("SHARE:NOP:") + replyPath);
        return;
    }
    // Compares the path on the server, not the one inside the sync folder, so only the account's
    // own root matches.
    if (fileData.serverRelativePath == QLatin1String("/")) {
        listener->sendMessage(QStringLiteral("SHARE:CANNOTSHAREROOT:") + replyPath);
        return;
    }
    // OK means that the request was accepted, not that a share exists. It is sent first because a
    // directly connected receiver runs inside the emit.
    listener->sendMessage(QStringLiteral("SHARE:OK:") + replyPath);
    emit shareCommandReceived(fileData.localPath);
}

// The client hears only of a failure, with the error text; success sends nothing from here.
void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *listener)
{
    // Any program of the user may send this: a refusal is said, not only logged.
    const auto result = processLeaveShareRequest(localFile);
    if (!result) {
        listener->sendError(result.error());
    }
}

// Makes no folder or journal check of its own: FolderMan decides, and its error text travels back
// in the Result. Separators are turned into "/" after the client path has been converted.
Result<void, QString> SocketApi::processLeaveShareRequest(const QString &localFile)
{
    return FolderMan::instance()->leaveShare(QDir::fromNativeSeparators(pathForCommand(localFile)));
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { copyUrlToClipboard(link); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { emailPrivateLink(link); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { openPrivateLink(link); });
}

// Shared by the copy, email and open commands, which differ only in what targetFun does with the
// link. A path without a folder or a valid record ends here, and targetFun is not called.
void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        return;
    }
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(), this, targetFun);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    // QUrl::fromUserInput completes a link that lacks a scheme, where the plain QUrl constructor
    // would make a relative URL of it.
    Utility::openBrowser(QUrl::fromUserInput(link), nullptr);
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::AlwaysLocal, "to always local");
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::OnlineOnly, "to online only");
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    // The name alone tells a conflict file. Any other file is ignored, since it has no base file
    // to be compared with.
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath)) {
        return;
    }
    // The journal works with UTF-8 bytes, hence the conversion on the way in and on the way out.
    const auto baseRelativePath = QString::fromUtf8(fileData.folder->journalDb()->conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QDir folderDir(fileData.folder->path());
    const auto conflictedPath = folderDir.filePath(fileData.folderRelativePath);
    // With the folder at "/sync" and a base of "docs/a.txt", this gives "/sync/docs/a.txt", and
    // the signal below carries "a.txt" as the base name.
    const auto basePath = folderDir.filePath(baseRelativePath);
    emit resolveConflictCommandReceived(conflictedPath, basePath, QFileInfo(basePath).fileName(), fileData.folder->alias());
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // The checked path, not the raw argument: ".." parts cannot leave the folder.
    ConflictSolver solver;
    // Only the local side is set: keeping the remote version means giving up the local file, so no
    // second file name is needed for the choice made below.
    solver.setLocalVersionFilename(fileData.localPath);
    solver.exec(ConflictSolver::KeepRemoteVersion);
}

// Works out where the item could go and leaves the move itself to the receiver of the signal.
void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        return;
    }
    // The parent's permissions matter here, because they say whether the server accepts a new file
    // or folder in that place.
    const auto parentRecord = fileData.parentDirectory().journalRecord();
    QString defaultPath = fileData.folderRelativePath;
    // Proposes the name without the conflict marking, so that the moved file gets its ordinary
    // name back.
    if (Utility::isConflictFile(defaultPath)) {
        defaultPath = QString::fromUtf8(fileData.folder->journalDb()->conflictFileBaseName(defaultPath.toUtf8()));
    }
    const auto perms = parentRecord._remotePerm;
    if ((FileSystem::isFile(fileData.localPath) && !perms.hasPermission(RemotePermissions::AddFileAllowed))
        || (FileSystem::isDir(fileData.localPath) && !perms.hasPermission(RemotePermissions::AddFolderAllowed))) {
        // Drops the directories, which moves the proposal to the sync root: "Shared/docs/a.txt"
        // becomes "a.txt". For an item already directly below the root this changes nothing, as
        // its path is a bare name.
        defaultPath = QFileInfo(defaultPath).fileName();
    }
    const auto defaultTarget = QDir(fileData.folder->path()).filePath(defaultPath);
    emit moveItemCommandReceived(fileData.localPath, defaultTarget);
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(pathForCommand(localFile), SyncFileItemEnums::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(pathForCommand(localFile), SyncFileItemEnums::LockStatus::UnlockedItem);
}

// Serves both directions. It needs a connected account, since the lock is kept on the server;
// otherwise the request is dropped without a reply.
void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState) const
{
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected()) {
        return;
    }
    const auto record = fileData.journalRecord();
    const auto account = fileData.folder->accountState()->account();
    const auto journal = fileData.folder->journalDb();
    // Asked only for unlocking: a lock that this account may not release is left alone before any
    // request is made.
    if (lockState == SyncFileItemEnums::LockStatus::UnlockedItem && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        return;
    }
    // A new lock is a user lock. To release one, the owner type recorded in the journal is sent,
    // so that the request names the kind of lock that is in place.
    const auto ownerType = lockState == SyncFileItemEnums::LockStatus::LockedItem
        ? SyncFileItemEnums::LockOwnerType::UserLock
        : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    account->setLockFileState(fileData.serverRelativePath, fileData.folder->remotePathTrailingSlash(), fileData.folder->path(),
        QString::fromUtf8(record._etag), journal, lockState, ownerType);
    // Marks the item before requesting the sync, so that the run asks the server about it again
    // and can bring the journal's lock state up to date.
    journal->schedulePathForRemoteDiscovery(fileData.serverRelativePath);
    fileData.folder->scheduleThisFolderSoon();
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    processFileActionsRequest(localFile);
}

// Uses forPath for its resolved localPath and does not look at the folder, so the signal is
// emitted whether or not a sync folder holds the path. The activity request works the same way.
void SocketApi::processFileActionsRequest(const QString &localFile)
{
    emit fileActionsCommandReceived(FileData::forPath(pathForCommand(localFile)).localPath);
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    processFileActivityRequest(localFile);
}

void SocketApi::processFileActivityRequest(const QString &localFile)
{
    emit fileActivityCommandReceived(FileData::forPath(pathForCommand(localFile)).localPath);
}

void SocketApi::command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const auto account = fileData.folder->accountState()->account();
    // The menu hides the entry without this capability, but the command can arrive without the
    // menu, so it is tested here too.
    if (!account->capabilities().governanceAvailable()) {
        qCWarning(lcSocketApiCommands) << "capability to use governance labels is missing";
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        return;
    }
    // The id is passed as the journal stores it, turned from bytes into text, and not as the
    // numeric id the private links use.
    emit governanceLabelsCommandReceived(account, fileData.localPath, QString::fromLatin1(record._fileId));
}

// Asks the server to open an editing session and shows the address it returns in the browser.
// Nothing is sent if the item has no record or no editor handles its type.
void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::forPath(pathForCommand(localFile));
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    const auto editor = findDirectEditor(fileData.localPath);
    // A non-null editor also proves that the account state exists and is connected, because
    // findDirectEditor returns null otherwise. The job below depends on that when it takes the
    // account.
    if (!record.isValid() || !editor) {
        return;
    }
    auto job = new JsonApiJob(fileData.folder->accountState()->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    // The job is the context object, so the connection ends with it, and the lambda captures
    // nothing that could go out of scope.
    connect(job, &JsonApiJob::jsonReceived, job, [](const QJsonDocument &json) {
        // A missing level in the JSON yields an empty object or string instead of an error, so a
        // malformed reply ends as an empty URL and no browser opens.
        const auto url = QUrl(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("url")).toString());
        if (!url.isEmpty()) {
            Utility::openBrowser(url, nullptr);
        }
    }, Qt::DirectConnection);
    job->start();
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(pathForCommand(localFile));
}

// Repeats the menu's conditions and starts the job only when all hold. Most refusals are just
// logged; missing encryption setup is shown to the user, who can do something about it.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const auto fileData = FileData::forPath(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    // Both a missing account state and a missing account end up as a null pointer, so the one test
    // below covers the two cases.
    const auto account = fileData.folder->accountState() ? fileData.folder->accountState()->account() : AccountPtr();
    if (!account) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    // The menu offers only empty, unencrypted folders directly below the
    // root; a client may send the command for any path, so check again.
    if (record.isE2eEncrypted() || !record._e2eMangledName.isEmpty()
        || !QDir(fileData.localPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()
        || fileData.parentDirectory().journalRecord().isValid()) {
        // "Docs" can pass, since its parent is the sync root and has no valid record. "Docs/Work"
        // ends here, because the record of "Docs" is valid.
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for a folder that is not empty, encrypted or not top-level:" << localFile;
        return;
    }
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        // The title holds a folder name and the text an account name; plainText keeps characters
        // such as "<" in them from being read as markup.
        UserPrompt::ask({ .icon = UserPrompt::Critical,
            .title = tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath),
            .text = tr("The account %1 does not have end-to-end encryption configured. Please configure this in your account settings to enable folder encryption.")
                        .arg(account->prettyName()),
            .buttons = { tr("OK") },
            .plainText = true });
        return;
    }
    // Strips the slashes at both ends, so "/Docs/" and "Docs" both reach the job as "Docs".
    const auto path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto job = new EncryptFolderJob(account, fileData.folder->journalDb(), path, path, fileData.folder->remotePath(), record.numericFileId());
    job->setParent(this);
    // Copied for the lambda, which runs after this function has returned and fileData is gone.
    const auto relativePath = fileData.folderRelativePath;
    // The raw job pointer is usable inside, as the lambda is called by that job's own signal. Any
    // status other than Error is reported as success.
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        if (status == EncryptFolderJob::Error) {
            UserPrompt::ask({ .icon = UserPrompt::Critical,
                .title = tr("Failed to encrypt folder"),
                .text = tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2").arg(relativePath, job->errorString()),
                .buttons = { tr("OK") },
                .plainText = true });
        } else {
            UserPrompt::ask({ .icon = UserPrompt::Information,
                .title = tr("Folder encrypted successfully"),
                .text = tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath),
                .buttons = { tr("OK") },
                .plainText = true });
        }
    });
    // Both properties are set before start(), so they are in place as soon as the job begins to
    // work.
    job->setProperty("folder", QVariant::fromValue(fileData.folder));
    job->setProperty("path", record._path);
    job->start();
}

}
