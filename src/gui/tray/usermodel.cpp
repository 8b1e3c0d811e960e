#include "usermodel.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "theme.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

namespace VRN {

Q_LOGGING_CATEGORY(lcTrayUserModel, "brightmere.gui.usermodel", QtInfoMsg)

UserModel *UserModel::instance()
{
    static UserModel *model = new UserModel;
    return model;
}

UserModel::UserModel(QObject *parent)
    : QAbstractListModel(parent)
{
    auto accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &UserModel::rebuild);
    connect(accounts, &AccountManager::accountRemoved, this, &UserModel::rebuild);
    rebuild();
}

void UserModel::rebuild()
{
    beginResetModel();
    for (auto state : std::as_const(_users)) {
        if (state) {
            disconnect(state, nullptr, this, nullptr);
        }
    }
    _users.clear();
    for (const auto &state : AccountManager::instance()->accounts()) {
        auto raw = state.data();
        _users.append(raw);
        connect(raw, &AccountState::stateChanged, this, [this, raw] {
            const int row = _users.indexOf(raw);
            if (row >= 0) {
                emit dataChanged(index(row), index(row), { IsConnectedRole, SyncStatusIconRole });
            }
        });
        connect(raw, &QObject::destroyed, this, [this, raw] {
            const int row = _users.indexOf(raw);
            if (row >= 0) {
                beginRemoveRows({}, row, row);
                _users.removeAt(row);
                endRemoveRows();
            }
        });
    }
    if (_currentUserId >= _users.size()) {
        _currentUserId = 0;
    }
    endResetModel();
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_users.size());
}

AccountState *UserModel::accountStateAt(int row) const
{
    return row >= 0 && row < _users.size() ? _users.at(row) : nullptr;
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    const auto state = index.isValid() && !index.parent().isValid() ? accountStateAt(index.row()) : nullptr;
    if (!state || !state->account()) {
        return {};
    }
    const auto account = state->account();
    switch (role) {
    case NameRole:
        return account->displayName();
    case ServerRole: {
        auto server = account->url().toString();
        for (const auto scheme : { QLatin1String("https://"), QLatin1String("http://") }) {
            if (server.startsWith(scheme)) {
                server = server.mid(scheme.size());
            }
        }
        return server;
    }
    case ServerHasUserStatusRole:
    case AssistantEnabledRole:
        return false;
    case StatusRole:
        return 4; // offline until user status is fetched
    case StatusIconRole:
        return QUrl();
    case StatusMessageRole:
    case StatusEmojiRole:
        return QString();
    case IsCurrentUserRole:
        return index.row() == _currentUserId;
    case IsConnectedRole:
        return state->isConnected();
    case IdRole:
        return account->id();
    case CanLogoutRole:
        return true;
    case RecentActivitiesRole:
    case TrayNotificationsRole:
        return QVariantList();
    case AccountAlertRole:
        return QVariantMap();
    default:
        return {};
    }
}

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

int UserModel::currentUserId() const
{
    return _currentUserId;
}

void UserModel::setCurrentUserId(int id)
{
    if (id < 0 || id >= _users.size()) {
        return;
    }
    const bool changed = id != _currentUserId;
    _currentUserId = id;
    if (changed) {
        emit dataChanged(index(0), index(int(_users.size()) - 1), { IsCurrentUserRole });
    }
    emit currentUserChanged();
}

bool UserModel::isUserConnected(int row) const
{
    auto state = accountStateAt(row);
    return state && state->isConnected();
}

namespace {
    QList<Folder *> foldersOf(const AccountState *state)
    {
        QList<Folder *> result;
        for (auto folder : FolderMan::instance()->map()) {
            if (folder->accountState() == state) {
                result.append(folder);
            }
        }
        return result;
    }
}

bool UserModel::hasLocalFolder(int row) const
{
    auto state = accountStateAt(row);
    return state && !foldersOf(state).isEmpty();
}

void UserModel::openCurrentAccountLocalFolder()
{
    auto state = accountStateAt(_currentUserId);
    const auto folders = state ? foldersOf(state) : QList<Folder *>();
    if (folders.isEmpty()) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folders.first()->path()));
}

void UserModel::login(int id)
{
    auto state = accountStateAt(id);
    if (!state || state->isConnected()) {
        return;
    }
    if (state->isSignedOut()) {
        state->signIn();
    } else if (state->state() == AccountState::Disconnected) {
        state->checkConnectivity();
    }
}

void UserModel::fetchActivityPreview(int)
{
}

void UserModel::dismissNotification(int, int)
{
}

void UserModel::triggerNotificationAction(int, int, int)
{
}

void UserModel::refreshSyncStatus()
{
    if (!_users.isEmpty()) {
        emit dataChanged(index(0), index(int(_users.size()) - 1), { SyncStatusIconRole });
    }
}

QImage UserModel::syncStatusImage(int row) const
{
    auto state = accountStateAt(row);
    if (!state) {
        return {};
    }
    SyncResult::Status status = SyncResult::Undefined;
    bool conflicts = false;
    ProgressInfo *progress = nullptr;
    const auto folders = foldersOf(state);
    if (!state->isConnected()) {
        return Theme::instance()->folderOfflineIcon().pixmap(18, 18).toImage();
    }
    if (folders.isEmpty()) {
        status = SyncResult::Paused;
    } else {
        FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
    }
    return Theme::instance()->syncStateIcon(status).pixmap(18, 18).toImage();
}

}
