/*
 * Offers the state and actions of a status editor as Qt properties and slots, so that a view can
 * bind to them. Reading goes through the properties and their change signals; writing goes through
 * setters and slots that alter a private copy, and finished reports that a request went through. A
 * model must be bound to a connector, by constructor or by setUserIndex, before its edit slots
 * have any effect.
 */
#pragma once

#include "userstatusconnector.h"

#include <QList>
#include <QObject>
#include <QQueue>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace VRN {

class DateTimeProvider;

// The back end of the tray's "Online status" window: loads one user's status
// through the account's connector, keeps the local edits and sends them back.
// It never talks to the server itself. GUI thread only.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT

    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(VRN::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<VRN::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(bool userStatusLoaded READ userStatusLoaded NOTIFY userStatusLoadedChanged)
    Q_PROPERTY(bool finishOnOnlineStatusSet READ finishOnOnlineStatusSet WRITE setFinishOnOnlineStatusSet NOTIFY finishOnOnlineStatusSetChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // These are the choices on offer, not times; clearStageToClearAt turns them into what the
    // status stores.
    enum class ClearStageType {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    // Registers the enum with the meta-object system, so that its values can be looked up by name.
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // Fetches at once; userIndex stays at -1, as no user is looked up.
    explicit UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent = nullptr);
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    // Holds a given status for reading: nothing is fetched, the loaded flag stays false and the
    // edit slots return early. A null clock gets the default one.
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
        QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const { return _userIndex; }
    QString userStatusMessage() const;
    void setUserStatusMessage(const QString &message);
    QString userStatusEmoji() const;
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const;
    void setOnlineStatus(UserStatus::OnlineStatus status);
    QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const;
    QString errorMessage() const { return _errorMessage; }
    bool busyStatusSupported() const;
    bool userStatusLoaded() const { return _userStatusLoaded; }
    bool finishOnOnlineStatusSet() const { return _finishOnOnlineStatusSet; }
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl busyIcon() const;
    QUrl invisibleIcon() const;

    // Words the clear time of whatever status is passed in, such as a predefined one, not the
    // model's own.
    Q_INVOKABLE QString clearAtReadable(const VRN::UserStatus &status) const;

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusLoadedChanged();
    // Shared by message, emoji and online state, so one emission makes a view read all three
    // again.
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finishOnOnlineStatusSetChanged();
    // Follows a sent message, a cleared message and, if finishOnOnlineStatusSet is on, a change of
    // online state; a failure does not emit it.
    void finished();

public slots:
    void setUserIndex(int userIndex);
    void setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(VRN::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const VRN::UserStatus &predefinedStatus);

private:
    void init();
    void resetState();
    void sendUserStatus(bool finishEntry);

    void onUserStatusFetched(const UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<UserStatus> &statuses);
    void onError(UserStatusConnector::Error error);
    void onUserStatusSet();
    void onMessageCleared();

    void setErrorMessage(const QString &message);
    void clearErrorMessage();
    void setUserStatusLoaded(bool loaded);

    QString clearAtText(const Optional<ClearAt> &clearAt) const;
    QString clearStageText(ClearStageType stage) const;
    static Optional<ClearAt> clearStageToClearAt(ClearStageType stage);
    QString timeDifferenceText(qint32 seconds) const;

    int _userIndex = -1;
    bool _finishOnOnlineStatusSet = true;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    // The local copy: it holds edits not yet sent and is overwritten by each fetch.
    UserStatus _userStatus;
    // False before the first successful fetch, and again after a reset or a failed one; edits are
    // ignored meanwhile.
    bool _userStatusLoaded = false;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    // One entry for each status request still unanswered, oldest first: true from setUserStatus,
    // false from setOnlineStatus.
    QQueue<bool> _pendingFinishEntries;
    QString _errorMessage;
    const QList<ClearStageType> _offeredClearStages;
};

}
