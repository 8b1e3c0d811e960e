#pragma once

#include "activity/activity.h"
#include "app/accountstate.h"

#include <QAbstractListModel>
#include <QImage>
#include <QMutex>

#include <functional>
#include <memory>

namespace VRN {

class User;
class UserStatusConnector;

// The tray's list of users: one row per account, each backed by a User, and
// the current user the tray window shows. A process-wide singleton; GUI
// thread only, except avatarById().
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("tray/user.h")
    Q_PROPERTY(VRN::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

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

    int count() const { return rowCount(); }
    User *user(int id) const;
    User *currentUser() const;
    int currentUserId() const { return _currentUserId; }
    User *findUserForAccount(AccountState *account) const;
    int userIndexForAccount(AccountState *account) const;
    // Safe from any thread: the image-loading thread of QML asks for it.
    QImage avatarById(int id) const;
    QImage syncStatusImage(int id) const;
    bool hasLocalFolder(int id) const;

    Q_INVOKABLE std::shared_ptr<VRN::UserStatusConnector> userStatusConnector(int id);
    Q_INVOKABLE bool isUserConnected(int id) const;
    // The row of a user, -1 for none.
    Q_INVOKABLE int indexOfUser(VRN::User *user) const;

    // Asks before removing; a test answers for the user.
    using RemovalConfirmation = std::function<bool(const QString &accountName)>;
    void setRemovalConfirmationForTest(const RemovalConfirmation &confirm) { _confirmRemoval = confirm; }

signals:
    void addAccount();
    void currentUserChanged();
    void countChanged();

public slots:
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id);
    void fetchActivityPreview(int id);
    // A notification named by its record, not by a row taken earlier.
    void dismissNotification(int id, const VRN::Activity &activity);
    void triggerNotificationAction(int id, const VRN::Activity &activity, int actionIndex);

private slots:
    void slotAccountAdded();
    void slotAccountRemoved(VRN::AccountState *account);
    void slotAccountDeleted(VRN::AccountState *account);
    void initialiseUsers();

private:
    explicit UserModel(QObject *parent = nullptr);
    void addMissingUsers();
    void appendUserForAccount(AccountStatePtr account, bool isCurrent = false);
    void emitRowChanged(User *user, const QVector<int> &roles);
    bool confirmRemoval(const QString &accountName) const;
    int rowOfAccount(const AccountState *account) const;
    // `remember`: the new current user is written to the settings.
    void removeRow(int id, bool remember);
    void selectAfterRemoval(int id, bool remember);

    QList<User *> _users;
    // Guards _users against the image-loading thread while rows change.
    mutable QMutex _usersMutex;
    int _currentUserId = -1;
    bool _initialising = true;
    RemovalConfirmation _confirmRemoval;
};

}
