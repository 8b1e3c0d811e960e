// Clicks on activity rows and their actions: links, files, dialogs,
// notification actions and chat replies.

#include "activitylistmodel.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "tray/voclereply.h"
#include "folderdialogs/caseclashfilenamedialog.h"
#include "folderdialogs/conflictdialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "harrowfieldgui.h"
#include "folderdialogs/invalidfilenamedialog.h"
#include "integration/runnablefile.h"
#include "syncjournaldb.h"
#include "tray/systray.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

// Turns a click on an activity row into a browser page, a local file, a repair dialog, a folder
// operation or a request to the server. The slots that take a row number check its range and work
// on a copy of the record; those that take a record check first that it is still listed. Both
// kinds then meet in the same private methods. Server actions and dismissals of server
// notifications leave as the sendNotificationRequest signal, while replies go out through a
// VocleReply whose answer finds its row again by record. The QPointer members remember the open
// dialog of each kind, so that a newer one can close it.
Q_LOGGING_CATEGORY(lcActivityActions, "brightmere.gui.activity", QtInfoMsg)

namespace {

    // Null when there is no FolderMan or the row has no folder alias, as well as when the alias
    // finds no folder; the dialog methods return on null before touching the journal or the path.
    Folder *actionFolder(const QString &alias)
    {
        const auto folderMan = FolderMan::existingInstance();
        return folderMan && !alias.isEmpty() ? folderMan->folder(alias) : nullptr;
    }

    // The local path of a folder-relative name; empty for an empty name or
    // one that leaves the folder, so that no dialog is ever handed the
    // folder's root or a path outside it.
    QString pathInsideFolder(Folder *folder, const QString &relative)
    {
        // cleanPath drops a trailing slash and folds "..", so the prefix test sees where the name
        // really leads. With the root /home/u/Sync, "../Sync2/a" becomes /home/u/Sync2/a and is
        // refused. The slash added to the root matters here, since without it that path would
        // still match as a prefix. A name such as "." folds to the root itself and fails the same
        // test.
        const auto root = QDir::cleanPath(folder->path());
        const auto path = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (relative.trimmed().isEmpty() || !path.startsWith(root + QLatin1Char('/'))) {
            return {};
        }
        return path;
    }

    // QDialog::open() returns at once instead of waiting for the user, so callers connect the
    // dialog's signals before they come here, and the results arrive later through those
    // connections.
    void openAndRaise(QDialog *dialog)
    {
        dialog->open();
        harrowfieldGui::raiseDialog(dialog);
    }

}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivityActions) << "Couldn't trigger default action at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // The copy keeps the record intact if _finalList changes while the action runs; a reference
    // into the list could dangle.
    triggerDefaultAction(Activity(_finalList.at(activityIndex)));
}

void ActivityListModel::slotTriggerDefaultActionFor(const Activity &activity)
{
    if (isStillListed(activity, "default action")) {
        triggerDefaultAction(activity);
    }
}

// Looks the record up by identity, not by a remembered position, so a row that has moved still
// counts as listed. `what` serves the log line alone.
bool ActivityListModel::isStillListed(const Activity &activity, const char *what) const
{
    if (rowOfActivity(activity) >= 0) {
        return true;
    }
    qCWarning(lcActivityActions) << "Couldn't trigger" << what << "on activity" << activity._type << activity._id << ": it is no longer listed";
    return false;
}

// The sync status decides first: conflicts, name clashes and invalid names open their dialog and
// return, so their file or link is not opened as well. Other rows open their local path if they
// have one, and otherwise their link in the browser.
void ActivityListModel::triggerDefaultAction(const Activity &activity)
{
    // As the row's roles answer: nothing for a row of an account that is gone.
    const auto found = accountStateOf(activity);
    // False when the model has an account but the row's own account state is not found. The path
    // then stays empty and the browser call below gets an empty URL instead of the row's link. A
    // model without an account still answers.
    const auto answered = found || !_accountState;
    const auto path = answered ? localPathOf(activity, found) : QString();

    switch (activity._syncFileItemStatus) {
    case SyncFileItem::Conflict:
        // With no conflict or one in the list, the dialog for this very row is enough. From two
        // on, the tray's dialog gets the whole list, whichever conflict was clicked.
        if (_conflictsList.size() < 2) {
            displaySingleConflictDialog(activity);
        } else {
            Systray::instance()->createResolveConflictsDialog(allConflicts());
        }
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        triggerInvalidFilenameAction(activity);
        return;
    default:
        break;
    }

    if (activity._type == Activity::OpenSettingsNotificationType) {
        emit showSettingsDialog();
    }
    if (path.isEmpty()) {
        Utility::openBrowser(answered && !activity._link.isEmpty() ? QUrl(activity._link.toString()) : QUrl());
    } else {
        // The path role only gives paths inside the account's sync folders.
        RunnableFile::openLocal(path);
    }
}

void ActivityListModel::triggerInvalidFilenameAction(const Activity &activity)
{
    // An earlier dialog is closed before the new row is examined, so it goes even if no new dialog
    // can be opened for this row.
    if (_currentInvalidFilenameDialog) {
        _currentInvalidFilenameDialog->close();
    }
    const auto folder = actionFolder(activity._folderAlias);
    if (!folder || !_accountState) {
        return;
    }
    const auto filePath = pathInsideFolder(folder, activity._filePath);
    if (filePath.isEmpty()) {
        qCWarning(lcActivityActions) << "No file to rename for" << activity._filePath;
        return;
    }
    // The status settles both dialog arguments together: a name invalid on the server gives
    // LocalOnlyFile with ServerRules, and the other status that leads here gives ServerFile with
    // SystemRules.
    const auto onServer = activity._syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    auto dialog = new InvalidFilenameDialog(_accountState->account(), folder, filePath,
        onServer ? InvalidFilenameDialog::LocalOnlyFile : InvalidFilenameDialog::ServerFile,
        onServer ? InvalidFilenameDialog::ServerRules : InvalidFilenameDialog::SystemRules);
    _currentInvalidFilenameDialog = dialog;
    // The folder is the context object of both connections, so Qt drops them when the folder is
    // destroyed and the lambda's raw folder pointer is not used after that.
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &filePath) {
        folder->acceptInvalidFileName(filePath);
        folder->scheduleThisFolderSoon();
    });
    openAndRaise(dialog);
}

void ActivityListModel::displaySingleConflictDialog(const Activity &activity)
{
    const auto folder = actionFolder(activity._folderAlias);
    if (!folder) {
        return;
    }
    // The row names the conflicted copy; the journal knows which file it was split from. An empty
    // answer makes basePath empty, and the check below then stops before any dialog is built.
    const auto baseName = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity._filePath.toUtf8()));
    const auto conflictedPath = pathInsideFolder(folder, activity._filePath);
    const auto basePath = pathInsideFolder(folder, baseName);
    if (conflictedPath.isEmpty() || basePath.isEmpty()) {
        qCWarning(lcActivityActions) << "No base file known for the conflict" << activity._filePath;
        return;
    }
    // Closed only once both paths are known, so an open conflict dialog survives a click on a row
    // whose base file can't be found.
    if (_currentConflictDialog) {
        _currentConflictDialog->close();
    }
    auto dialog = new ConflictDialog;
    // The dialog has no parent to own it, so it deletes itself on closing; the QPointer then turns
    // null by itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _currentConflictDialog = dialog;
    dialog->setBaseFilename(QFileInfo(basePath).fileName());
    // The conflicted copy stands for the local version and the file under the base name for the
    // remote one. Swapping the two would present each version as the other.
    dialog->setLocalVersionFilename(conflictedPath);
    dialog->setRemoteVersionFilename(basePath);
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    openAndRaise(dialog);
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivityActions) << "case clash conflict" << activity._filePath << activity._syncFileItemStatus;
    if (_currentCaseClashFilenameDialog) {
        _currentCaseClashFilenameDialog->close();
    }
    const auto folder = actionFolder(activity._folderAlias);
    if (!folder || !_accountState) {
        return;
    }
    // Here the row's path is the base path, and the record gives the path of the file kept under
    // another name. A record without a path leaves taggedPath empty, which ends in the warning
    // below.
    const auto record = folder->journalDb()->caseConflictRecordByBasePath(activity._filePath);
    const auto conflictedPath = pathInsideFolder(folder, activity._filePath);
    const auto taggedPath = pathInsideFolder(folder, QString::fromUtf8(record._path));
    if (conflictedPath.isEmpty() || taggedPath.isEmpty()) {
        qCWarning(lcActivityActions) << "No case-clash record for" << activity._filePath;
        return;
    }
    auto dialog = new CaseClashFilenameDialog(_accountState->account(), folder, conflictedPath, taggedPath);
    _currentCaseClashFilenameDialog = dialog;
    // The record is captured by value because the rename is reported later, when the row may have
    // gone. The clash is accepted under the record's _message, and the folder is scheduled after
    // that.
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, activity](const QString &filePath) {
        qCInfo(lcActivityActions) << "successfulRename" << filePath << activity._message;
        folder->acceptCaseClashConflictFileName(activity._message);
        folder->scheduleThisFolderSoon();
    });
    openAndRaise(dialog);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivityActions) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy: the action may remove the row.
    triggerAction(Activity(_finalList.at(activityIndex)), activityIndex, actionIndex);
}

void ActivityListModel::slotTriggerActionFor(const Activity &activity, int actionIndex)
{
    if (isStillListed(activity, "action")) {
        triggerAction(activity, rowOfActivity(activity), actionIndex);
    }
}

// Verbs are tried in order: web links, then those handled on this machine, and what remains goes
// to the server. A local verb whose condition fails, such as WHITELIST_FOLDER with an empty path,
// is not stopped here but goes on to the origin check below.
void ActivityListModel::triggerAction(const Activity &activity, int row, int actionIndex)
{
    if (actionIndex < 0 || actionIndex >= activity._links.size()) {
        qCWarning(lcActivityActions) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:" << activity._links.size();
        return;
    }
    const auto &action = activity._links.at(actionIndex);
    AccountPtr account;
    // The model's own account comes first; without one, the account is looked up by the display
    // name stored in the row. If neither exists, accountUrl stays empty.
    if (_accountState) {
        account = _accountState->account();
    } else if (const auto state = AccountManager::instance()->account(activity._accountDisplayName)) {
        account = state->account();
    }
    const auto accountUrl = account ? account->url() : QUrl();

    // A web link opens in the browser and is not sent by the client as a request, so it is handled
    // ahead of the origin check. Without a valid account URL the link is used as it stands.
    if (action._verb == "WEB") {
        Utility::openBrowser(accountUrl.isValid() ? resolveActivityLink(accountUrl, action._link) : QUrl(action._link));
        return;
    }
    // The repair verbs lead to triggerDefaultAction, so this admits just the statuses for which
    // that method opens a dialog.
    const auto fixable = activity._type == Activity::SyncFileItemType
        && (activity._syncFileItemStatus == SyncFileItem::Conflict || activity._syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity._syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            || activity._syncFileItemStatus == SyncFileItem::FileNameClash);
    if ((action._verb == "FIX_CONFLICT_LOCALLY" || action._verb == "RENAME_LOCAL_FILE") && fixable) {
        triggerDefaultAction(activity);
        return;
    }
    if (action._verb == "RETRY_ALL_UPLOADS") {
        // A local action: the folder syncs again at once, its error list cleared.
        const auto folderMan = FolderMan::existingInstance();
        if (const auto folder = folderMan ? folderMan->folder(activity._folderAlias) : nullptr) {
            folderMan->forceSyncForFolder(folder);
        }
        // Returns even if the folder is not found, so this verb never becomes a server request.
        return;
    }
    if (action._verb == "WHITELIST_FOLDER" && !activity._filePath.isEmpty()) {
        if (const auto folderMan = FolderMan::existingInstance()) {
            folderMan->addToSelectiveSyncWhiteList(activity._filePath);
        }
        // The row has served its purpose once the choice is handed to FolderMan. It is removed by
        // record, not by `row`, because the call before may have changed the list.
        removeActivityFromActivityList(activity);
        return;
    }
    if (action._verb == "BLACKLIST_FOLDER" && !activity._filePath.isEmpty()) {
        if (const auto folderMan = FolderMan::existingInstance()) {
            folderMan->blacklistFolder(activity._filePath);
        }
        removeActivityFromActivityList(activity);
        return;
    }

    // A server action goes out with the account's credentials: only to the
    // account's own server.
    const auto target = accountUrl.isValid() ? resolveActivityLink(accountUrl, action._link) : QUrl();
    if (!isAccountOrigin(accountUrl, target)) {
        qCWarning(lcActivityActions) << "Action link refused, not on the account's server:" << action._link;
        return;
    }
    emit sendNotificationRequest(activity._accountDisplayName, target.toString(), action._verb, row, activity);
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivityActions) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    triggerDismiss(Activity(_finalList.at(activityIndex)), activityIndex);
}

void ActivityListModel::slotTriggerDismissFor(const Activity &activity)
{
    if (isStillListed(activity, "dismiss")) {
        triggerDismiss(activity, rowOfActivity(activity));
    }
}

void ActivityListModel::triggerDismiss(const Activity &activity, int row)
{
    // A row of the client's own sync runs is no server notification: it
    // goes here, and nothing is asked of the server.
    if (activity._type == Activity::SyncFileItemType || activity._type == Activity::SyncResultType) {
        removeActivityFromActivityList(activity);
        return;
    }
    if (!_accountState || !_accountState->account()) {
        return;
    }
    // The address is put together from the account's URL and the row's id, not from a link in the
    // record, so the origin check of triggerAction has no part here. Id 42 gives a path ending in
    // notifications/42. The row is not removed here; this method only emits the request.
    const auto url = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity._id));
    emit sendNotificationRequest(activity._accountDisplayName, url.toString(), QByteArrayLiteral("DELETE"), row, activity);
}

void ActivityListModel::sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // No range check is needed to read the row, since activityAt gives a default record outside
    // the rows. The token and message come from the caller; the record serves to find the row
    // again afterwards.
    sendReply(activityAt(activityIndex), conversationToken, message, replyTo);
}

void ActivityListModel::slotSendReplyFor(const Activity &activity, const QString &message)
{
    if (isStillListed(activity, "reply")) {
        const auto &chat = activity._vocleNotificationData;
        sendReply(activity, chat.conversationToken, message, chat.messageId);
    }
}

void ActivityListModel::sendReply(const Activity &activity, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || conversationToken.isEmpty() || message.isEmpty()) {
        return;
    }
    // The row is found again by its record when the answer comes: rows may
    // have come or gone in the meantime.
    auto reply = new VocleReply(_accountState, this);
    // Connected before the message is sent, so that the answer can't be missed. With the model as
    // context object, the lambda does not run once the model is destroyed.
    connect(reply, &VocleReply::replyMessageSent, this, [this, activity](const QString &sent) {
        const auto row = rowOfActivity(activity);
        if (row < 0) {
            qCWarning(lcActivityActions) << "The replied notification is gone:" << activity._id;
            return;
        }
        setReplyMessageSent(row, sent);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    // Checked here too, although the reply handler passes a row it has just found, because this is
    // a public slot that can be called with any number.
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivityActions) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    _finalList[activityIndex]._vocleNotificationData.messageSent = message;
    const auto changed = index(activityIndex);
    // Naming the one changed role lets views refresh the sent text without reading the row's other
    // roles again.
    emit dataChanged(changed, changed, { VocleNotificationMessageSentRole });
}

}
