/*
 * Mirrors the account manager's accounts as rows of a list model for the tray's QML and keeps
 * track of which one is current. Accounts come in through the manager's signals and get a User
 * object in _users, whose change signals are turned into dataChanged for its row. The current user
 * is held twice, as the row number _currentUserId and as a flag inside each User, and
 * setCurrentUserId() and selectAfterRemoval() keep the two together. An id passed to a method is a
 * row number, except in avatarById(), which takes the account's id. Edits of _users hold
 * _usersMutex, but the signals around them are sent without it.
 */
#include "usermodel.h"

#include "account.h"
#include "app/accountmanager.h"
#include "activity/activitylistmodel.h"
#include "configfile.h"
#include "tray/user.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QQmlEngine>

namespace VRN {

Q_LOGGING_CATEGORY(lcTrayUserModel, "brightmere.gui.usermodel", QtInfoMsg)

UserModel *UserModel::instance()
{
    // Created on the first call and not deleted here, so callers may keep the pointer.
    static UserModel *model = new UserModel;
    return model;
}

UserModel::UserModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Accounts loaded before the model existed get their rows at once; otherwise
    // accountListInitialized brings them. Whichever comes first clears _initialising, and a later
    // initialiseUsers() returns at once.
    if (!AccountManager::instance()->accounts().isEmpty()) {
        initialiseUsers();
    }
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &UserModel::slotAccountAdded);
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::initialiseUsers);
    // An account removed elsewhere (settings, remote wipe) leaves the list
    // and the remembered selection; one dropped at shutdown only the list.
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this, &UserModel::slotAccountDeleted);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::slotAccountRemoved);
}

// Compares AccountState addresses without reading through the argument, unlike
// userIndexForAccount(), which matches by account id. Gives -1 when the account has no row.
int UserModel::rowOfAccount(const AccountState *account) const
{
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState().data() == account) {
            return row;
        }
    }
    return -1;
}

// If both removal signals arrive for one account, the first takes the row out; the second gets -1
// from rowOfAccount() and does nothing.
void UserModel::slotAccountRemoved(AccountState *account)
{
    if (const auto row = rowOfAccount(account); row >= 0) {
        removeRow(row, false);
    }
}

void UserModel::slotAccountDeleted(AccountState *account)
{
    // The account's id may be given to the next new account: the settings
    // must not keep pointing at it.
    if (const auto row = rowOfAccount(account); row >= 0) {
        removeRow(row, true);
    }
}

void UserModel::slotAccountAdded()
{
    // During the first load single additions are ignored, because initialiseUsers() picks up the
    // whole list in one go and then chooses the selection.
    if (!_initialising) {
        addMissingUsers();
    }
}

void UserModel::initialiseUsers()
{
    if (!_initialising) {
        return;
    }
    // All rows are added before one is selected, so the remembered account is found wherever it
    // stands in the list.
    addMissingUsers();
    if (!_users.isEmpty()) {
        const auto lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            // toUInt() returns 0 for an id that is not a number; ok keeps such an id from matching
            // a stored 0.
            bool ok = false;
            const auto id = _users.at(row)->account()->id().toUInt(&ok);
            if (ok && id == lastSelected) {
                setCurrentUserId(row);
            }
        }
        // The remembered account is not among the rows: the first one is taken, and
        // setCurrentUserId() writes its id to the settings in place of the old one.
        if (_currentUserId < 0) {
            setCurrentUserId(0);
        }
    }
    // Cleared also when there were no accounts: the first one added later is then selected by
    // appendUserForAccount().
    _initialising = false;
}

// Walks the whole account list on each call. appendUserForAccount() skips accounts that already
// have a row, so repeated calls add no duplicates.
void UserModel::addMissingUsers()
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        appendUserForAccount(state, false);
    }
}

void UserModel::appendUserForAccount(AccountStatePtr account, bool isCurrent)
{
    if (!account || !account->account()) {
        return;
    }
    for (const auto user : std::as_const(_users)) {
        if (user->account() == account->account()) {
            return;
        }
    }
    const int row = rowCount();
    // Worked out before the row exists. With nothing selected, the first account added after the
    // initial load becomes current; during that load the choice is left to initialiseUsers().
    const bool select = isCurrent || (_currentUserId < 0 && !_initialising);

    beginInsertRows(QModelIndex(), row, row);
    auto user = new User(account, isCurrent);
    // The model deletes the User itself in removeRow(), so the QML engine must not garbage-collect
    // it.
    QQmlEngine::setObjectOwnership(user, QQmlEngine::CppOwnership);

    // Builds the slot for one signal. It captures the User and not the row, since the row may
    // change before the signal fires. A role that depends on a further signal needs a connection
    // here too, or views keep showing its old value.
    const auto rowChange = [this, user](const QVector<int> &roles) { return [this, user, roles] { emitRowChanged(user, roles); }; };
    connect(user, &User::avatarChanged, this, rowChange({ AvatarRole }));
    connect(user, &User::statusChanged, this, rowChange({ StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole }));
    connect(user, &User::desktopNotificationsAllowedChanged, this, rowChange({ DesktopNotificationsAllowedRole }));
    connect(user, &User::accountStateChanged, this, rowChange({ IsConnectedRole }));
    connect(user, &User::serverHasUserStatusChanged, this, rowChange({ ServerHasUserStatusRole }));
    connect(user, &User::syncStatusChanged, this, rowChange({ SyncStatusIconRole, SyncStatusOkRole }));
    connect(user, &User::recentActivitiesChanged, this, rowChange({ RecentActivitiesRole }));
    connect(user, &User::trayNotificationsChanged, this, rowChange({ TrayNotificationsRole }));
    connect(user, &User::accountAlertChanged, this, rowChange({ AccountAlertRole }));
    connect(user, &User::assistantStateChanged, this, rowChange({ AssistantEnabledRole }));

    {
        // Released before endInsertRows(): this mutex is not recursive, so a view answering that
        // signal with avatarById() on this thread would block forever if the lock were still held.
        QMutexLocker lock(&_usersMutex);
        _users.append(user);
    }
    endInsertRows();
    emit countChanged();

    if (select) {
        setCurrentUserId(rowCount() - 1);
    } else {
        // Sent although the selection is unchanged, so bindings on the current user are read again
        // after the list has grown.
        emit currentUserChanged();
    }
    user->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void UserModel::emitRowChanged(User *user, const QVector<int> &roles)
{
    // The row is looked up now: earlier rows may have gone since.
    const int row = int(_users.indexOf(user));
    if (row >= 0) {
        emit dataChanged(index(row), index(row), roles);
    }
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _users.size()) {
        return {};
    }
    const auto user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        // The row number, not the account's id. It is what user(), login() and logout() expect,
        // and it changes when an earlier row is removed.
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        // Follows canLogout(): an account that cannot log out is offered as a share to leave.
        return user->canLogout() ? tr("Remove account") : tr("Leave share");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    case RecentActivitiesRole:
        return user->recentActivities();
    case AssistantEnabledRole:
        return user->isAssistantEnabled();
    case TrayNotificationsRole:
        return user->trayNotifications();
    case AccountAlertRole:
        return user->accountAlert();
    default:
        return {};
    }
}

// QML delegates read the roles by these names. A new role needs an entry here as well as a case in
// data().
QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ServerRole, "server" },
        { ServerHasUserStatusRole, "serverHasUserStatus" },
        { StatusRole, "status" },
        { StatusIconRole, "statusIcon" },
        { StatusEmojiRole, "statusEmoji" },
        { StatusMessageRole, "statusMessage" },
        { DesktopNotificationsAllowedRole, "desktopNotificationsAllowed" },
        { AvatarRole, "avatar" },
        { IsCurrentUserRole, "isCurrentUser" },
        { IsConnectedRole, "isConnected" },
        { IdRole, "id" },
        { CanLogoutRole, "canLogout" },
        { RemoveAccountTextRole, "removeAccountText" },
        { SyncStatusIconRole, "syncStatusIcon" },
        { SyncStatusOkRole, "syncStatusOk" },
        { RecentActivitiesRole, "recentActivities" },
        { AssistantEnabledRole, "assistantEnabled" },
        { TrayNotificationsRole, "trayNotifications" },
        { AccountAlertRole, "accountAlert" },
    };
}

User *UserModel::user(int id) const
{
    // Out-of-range rows, such as the -1 of an empty selection, give null; callers test for that
    // instead of checking the range themselves.
    return id >= 0 && id < _users.size() ? _users.at(id) : nullptr;
}

User *UserModel::currentUser() const
{
    return user(_currentUserId);
}

User *UserModel::findUserForAccount(AccountState *account) const
{
    const int row = userIndexForAccount(account);
    return row >= 0 ? _users.at(row) : nullptr;
}

// Matches by account id, so another AccountState object for the same account still finds the row.
int UserModel::userIndexForAccount(AccountState *account) const
{
    if (!account || !account->account()) {
        return -1;
    }
    const auto id = account->account()->id();
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->account()->id() == id) {
            return row;
        }
    }
    return -1;
}

QImage UserModel::avatarById(int id) const
{
    // This id is the account's own, compared as text: 3 finds the account with the id "3" in
    // whatever row it stands.
    const auto wanted = QString::number(id);
    // Held through avatarImage() as well: removeRow() needs this lock to take a user out and
    // deletes it only afterwards, so the user found here is not deleted while it is being read.
    QMutexLocker lock(&_usersMutex);
    for (const auto user : _users) {
        if (user->account() && user->account()->id() == wanted) {
            return user->avatarImage();
        }
    }
    return {};
}

QImage UserModel::syncStatusImage(int id) const
{
    const auto found = user(id);
    if (!found) {
        return {};
    }
    // Only the path of the icon's URL is used, behind the colon that marks Qt resources: a path of
    // /a/b.svg is loaded from :/a/b.svg.
    const QIcon icon(QLatin1Char(':') + found->syncStatusIcon().path());
    return icon.pixmap(18, 18, QIcon::Normal, QIcon::Off).toImage();
}

bool UserModel::hasLocalFolder(int id) const
{
    const auto found = user(id);
    return found && found->hasLocalFolder();
}

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id)
{
    const auto found = user(id);
    return found && found->account() ? found->account()->userStatusConnector() : nullptr;
}

int UserModel::indexOfUser(User *user) const
{
    return int(_users.indexOf(user));
}

bool UserModel::isUserConnected(int id) const
{
    const auto found = user(id);
    return found && found->isConnected();
}

// The flags change first and _currentUserId after them, so a slot on dataChanged still reads the
// old row number. With three rows, going from 0 to 2 signals rows 0 and 2 and leaves row 1 alone.
// A call for the row that is already current and flagged emits nothing.
void UserModel::setCurrentUserId(int id)
{
    // A negative id clears the selection but does not touch the settings, so the remembered
    // account outlives an emptied list.
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size()) {
        return;
    }
    bool flagsChanged = false;
    if (!_users.at(id)->isCurrentUser()) {
        for (int row = 0; row < _users.size(); ++row) {
            const bool current = row == id;
            if (_users.at(row)->isCurrentUser() != current) {
                _users.at(row)->setCurrentUser(current);
                // Views mark the current account by this role.
                emit dataChanged(index(row), index(row), { IsCurrentUserRole });
            }
        }
        flagsChanged = true;
    }
    if (id != _currentUserId) {
        // The account's id is stored instead of the row, because rows shift when accounts are
        // removed.
        ConfigFile().setLastSelectedAccount(_users.at(id)->account()->id().toUInt());
        _currentUserId = id;
        emit currentUserChanged();
    } else if (flagsChanged) {
        emit currentUserChanged();
    }
}

void UserModel::fetchCurrentActivityModel()
{
    if (const auto current = currentUser()) {
        current->slotRefresh();
    }
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (const auto current = currentUser()) {
        current->openLocalFolder();
    }
}

void UserModel::openCurrentAccountServer()
{
    if (const auto current = currentUser()) {
        current->openServer();
    }
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (const auto current = currentUser()) {
        current->openFolderLocallyOrInBrowser(fullRemotePath);
    }
}

// A row that does not exist is ignored, here and in the calls by id that follow, up to
// removeAccount().
void UserModel::login(int id)
{
    if (const auto found = user(id)) {
        found->login();
    }
}

void UserModel::logout(int id)
{
    if (const auto found = user(id)) {
        found->logout();
    }
}

void UserModel::fetchActivityPreview(int id)
{
    if (const auto found = user(id)) {
        found->slotRefreshActivityPreview();
    }
}

void UserModel::dismissNotification(int id, const Activity &activity)
{
    if (const auto found = user(id)) {
        found->getActivityModel()->slotTriggerDismissFor(activity);
    }
}

void UserModel::triggerNotificationAction(int id, const Activity &activity, int actionIndex)
{
    if (const auto found = user(id)) {
        found->getActivityModel()->slotTriggerActionFor(activity, actionIndex);
    }
}

bool UserModel::confirmRemoval(const QString &accountName) const
{
    // A test's answer replaces the dialog, which would otherwise wait in exec().
    if (_confirmRemoval) {
        return _confirmRemoval(accountName);
    }
    // The text is rich text, so the account name is escaped: markup characters in it show up as
    // typed.
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
        tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(accountName)),
        QMessageBox::NoButton);
    const auto yesButton = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);
    box.exec();
    // Closing the box without choosing a button counts as a no.
    return box.clickedButton() == yesButton;
}

void UserModel::removeAccount(int id)
{
    const auto removed = user(id);
    if (!removed || !confirmRemoval(removed->name())) {
        return;
    }
    // deleteAccount() can reach removeRow() through a signal and delete the User. The guard is
    // null then; if it is still set, the row is taken out below.
    const QPointer<User> guard(removed);
    const auto manager = AccountManager::instance();
    // The manager's removal signal takes the row out (slotAccountRemoved).
    manager->deleteAccount(removed->accountState().data());
    manager->save(true);
    if (guard) {
        removeRow(int(_users.indexOf(guard.data())), true);
    }
}

// Needs an existing row. The list shrinks first, then the selection moves, and the User is deleted
// last, so slots run by these signals still find it alive.
void UserModel::removeRow(int id, bool remember)
{
    const auto removed = _users.at(id);
    beginRemoveRows(QModelIndex(), id, id);
    {
        QMutexLocker lock(&_usersMutex);
        _users.removeAt(id);
    }
    endRemoveRows();
    emit countChanged();
    // The rows below moved up: their ids are their row numbers.
    if (id < _users.size()) {
        emit dataChanged(index(id), index(int(_users.size()) - 1), { IdRole });
    }

    const int remaining = rowCount();
    const int current = _currentUserId;
    // With the last user gone _currentUserId keeps its value: were it -1 already,
    // setCurrentUserId(-1) would see no change and send no signal.
    if (current == id && remaining > 0) {
        // The same row shows the next user now: say so (and remember it)
        // even though the row number stays.
        _currentUserId = -1;
    }
    // The selected user stays selected while rows shift. With rows 0 to 2 and row 2 current,
    // removing row 0 selects row 1; removing row 2 itself selects row 1 too, as no row follows it.
    // If row 0 is current and removed, the new row 0 is selected. A single remaining row gets 0,
    // an empty list -1.
    if (remaining <= 1) {
        selectAfterRemoval(remaining - 1, remember);
    } else if (current > id) {
        selectAfterRemoval(current - 1, remember);
    } else if (current == id) {
        selectAfterRemoval(id < remaining ? id : id - 1, remember);
    }
    // Nothing refers to the user any more; its timers and connections end
    // with it.
    disconnect(removed, nullptr, this, nullptr);
    delete removed;
}

// Without `remember` this does the work of setCurrentUserId() except for the write to the
// settings. Accounts dropped one after another at shutdown would otherwise each put the next in
// line in place of the remembered one. A negative id can take the common way, since that branch
// writes nothing.
void UserModel::selectAfterRemoval(int id, bool remember)
{
    if (remember || id < 0) {
        setCurrentUserId(id);
        return;
    }
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->isCurrentUser() != (row == id)) {
            _users.at(row)->setCurrentUser(row == id);
            emit dataChanged(index(row), index(row), { IsCurrentUserRole });
        }
    }
    if (id != _currentUserId) {
        _currentUserId = id;
        emit currentUserChanged();
    }
}

}
