#pragma once

#include <QAbstractListModel>
#include <QImage>

namespace VRN {

class AccountState;

// The tray's list of users: one row per account of the account manager, with
// what the tray menu shows of each. Activities and notifications of a user
// stay empty until the activity list is built. GUI thread only.
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
        RecentActivitiesRole,
        AssistantEnabledRole,
        TrayNotificationsRole,
        AccountAlertRole,
    };
    Q_ENUM(Roles)

    static UserModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int currentUserId() const;
    AccountState *accountStateAt(int row) const;
    bool isUserConnected(int row) const;
    bool hasLocalFolder(int row) const;
    QImage syncStatusImage(int row) const;

signals:
    void addAccount();
    void currentUserChanged();

public slots:
    void setCurrentUserId(int id);
    void openCurrentAccountLocalFolder();
    void login(int id);
    void fetchActivityPreview(int id);
    void dismissNotification(int id, int activityIndex);
    void triggerNotificationAction(int id, int activityIndex, int actionIndex);
    // Folder states changed: the sync status of every row is read anew.
    void refreshSyncStatus();

private:
    explicit UserModel(QObject *parent = nullptr);
    void rebuild();

    QList<AccountState *> _users;
    int _currentUserId = 0;
};

}
