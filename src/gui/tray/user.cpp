/*
 * Presents one account to the tray. Signals from the account, its state, the folder manager, the
 * progress dispatcher and the activity model are connected in the constructor and lead to fetches,
 * recomputed values or change signals passed on. Sync status, alert and team folders are cached
 * and announced only when they change, while names, colours and user status are read from the
 * account on each call. Activities and notifications are polled by timer until push covers both.
 * Folders come from FolderMan, which holds those of all accounts, so they are filtered by account
 * state.
 */
#include "user.h"

#include "account.h"
#include "activity/activitylistmodel.h"
#include "avatarjob.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "folders/effectivesyncstatus.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "integration/runnablefile.h"
#include "logger.h"
#include "ocsassistantconnector.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "simplenetworkjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "theme.h"
#include "tray/syncrowbatch.h"
#include "tray/trayfolderinfo.h"
#include "utility.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace VRN {

Q_LOGGING_CATEGORY(lcTrayUser, "brightmere.gui.activity", QtInfoMsg)

namespace {
    constexpr qint64 fullRefreshGuardMs = 15000;
    constexpr qint64 previewRefreshGuardMs = 15000;

    qint64 certificateMigrationNoticeId()
    {
        // The fixed seed 0 keeps the hash from varying with a random seed, and the mask keeps it
        // from being negative. A notice built anew thus carries the same id as the one already
        // listed.
        static const qint64 id = qint64(qHash(QStringLiteral("migrate-certificate"), 0) & 0x7fffffff);
        return id;
    }

    // Ranks a folder's result for buildAccountAlert(): 2 for an error, 1 for a problem, 0 for
    // nothing to warn of. The highest rank among folders and activities decides the alert.
    int trayFolderSeverity(SyncResult::Status status)
    {
        switch (status) {
        case SyncResult::Error:
        case SyncResult::SetupError:
            return 2;
        case SyncResult::Problem:
            return 1;
        default:
            return 0;
        }
    }

    int trayActivitySeverity(const Activity &activity)
    {
        // Uses the same ranks as for folders, except that an undefined result already counts as 1.
        if (activity._type == Activity::SyncResultType) {
            switch (activity._syncResultStatus) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                return 2;
            case SyncResult::Undefined:
            case SyncResult::Problem:
                return 1;
            default:
                return 0;
            }
        }
        if (activity._type == Activity::SyncFileItemType) {
            const auto status = activity._syncFileItemStatus;
            // The hard errors are taken out first. The range test below then covers the
            // enumerators from SoftError to FileNameClash and so depends on their declared order:
            // a new status placed between the two would count as a warning.
            if (status == SyncFileItem::FatalError || status == SyncFileItem::NormalError || status == SyncFileItem::DetailError
                || status == SyncFileItem::BlacklistedError) {
                return 2;
            }
            // A file the user chose to ignore is no problem to warn of.
            if (status >= SyncFileItem::SoftError && status <= SyncFileItem::FileNameClash && status != SyncFileItem::FileIgnored) {
                return 1;
            }
        }
        return 0;
    }
}

// Wires the user to its sources and works out the first status and alert. The activity model is
// handed to the row batch and so must be initialised before it. The connections need an account
// state that already has its account.
User::User(AccountStatePtr account, const bool &isCurrent, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _syncRows(new SyncRowBatch(
          _activityModel,
          [this](const QString &folderAlias, const SyncFileItemPtr &item) {
              // The folder may have gone since the run reported the item.
              if (const auto folder = ownFolder(folderAlias)) {
                  processCompletedSyncItem(folder, item);
              }
          },
          this))
{
    const auto progress = ProgressDispatcher::instance();
    connect(progress, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(progress, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(progress, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(progress, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationPollTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiryCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    // A change to connected fetches at once instead of waiting for the next poll.
    connect(_account.data(), &AccountState::stateChanged, this, [this] {
        if (isConnected()) {
            slotRefreshImmediately();
        }
    });
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(_account.data(), &AccountState::stateChanged, this, &User::updateAccountAlert);

    const auto acc = this->account();
    connect(acc.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc.data(), &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);

    const auto folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);

    connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);

    connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray icon is looked up when asked: users may be made while the
    // tray icon itself is being built.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] { emit Systray::instance()->openSettings(); });
    connect(_activityModel, &ActivityListModel::hasSyncConflictsChanged, this, &User::updateAccountAlert);
    connect(_activityModel, &ActivityListModel::recentActivityPreviewDataChanged, this, &User::recentActivitiesChanged);
    connect(_activityModel, &ActivityListModel::notificationPreviewDataChanged, this, &User::trayNotificationsChanged);
    connect(_activityModel, &ActivityListModel::activityListChanged, this, &User::updateAccountAlert);
    connect(_activityModel, &ActivityListModel::activityListChanged, this, &User::updateStayingRows);

    connect(acc.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::slotCertificateMigrationChanged);

    // Only the interval is set; the constructor leaves the timer stopped.
    _assistantPollTimer.setInterval(2000);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    // FolderMan reports the folders of every account. Those of others are passed over, while a
    // null folder names no account and so refreshes too.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
        if (!folder || folder->accountState() == _account.data()) {
            updateSyncStatus();
            updateAccountAlert();
        }
    });
    connect(folderMan, &FolderMan::folderListChanged, this, [this] {
        updateSyncStatus();
        updateAccountAlert();
    });
    connect(_account.data(), &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
    connect(_account.data(), &AccountState::isConnectedChanged, this, &User::updateAccountAlert);

    // No signal has come yet, so the cached status and alert get their first values here.
    updateSyncStatus();
    updateAccountAlert();
}

User::~User() = default;

AccountPtr User::account() const
{
    return _account ? _account->account() : AccountPtr();
}

// Returns the first folder of this account in the manager's map, or null. An account may have
// several; methods that act on a single folder, such as forceSyncNow() and openLocalFolder(), act
// on this one.
Folder *User::getFolder() const
{
    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->accountState() == _account.data()) {
            return folder;
        }
    }
    return nullptr;
}

QImage User::avatarImage() const
{
    const auto acc = account();
    return acc ? AvatarJob::makeCircularAvatar(acc->avatar()) : QImage();
}

QString User::server(bool shortened) const
{
    const auto acc = account();
    if (!acc) {
        return {};
    }
    auto url = acc->url();
    if (acc->isPublicShareLink()) {
        // openServer() builds on this text as well, so the address it opens for a public share
        // link carries no user name either.
        url.setUserName(QString());
    }
    auto text = url.toString();
    if (shortened) {
        // The short form is for display. openServer() asks for the full one, because it looks at
        // the scheme.
        text.remove(QStringLiteral("https://"));
        text.remove(QStringLiteral("http://"));
    }
    return text;
}

QString User::name() const
{
    const auto acc = account();
    if (!acc) {
        return {};
    }
    return acc->isPublicShareLink() ? tr("Public Share Link") : acc->prettyName();
}

QColor User::headerColor() const
{
    return account() ? account()->headerColor() : QColor();
}

QColor User::headerTextColor() const
{
    return account() ? account()->headerTextColor() : QColor();
}

QColor User::accentColor() const
{
    return account() ? account()->accentColor() : QColor();
}

bool User::serverHasUserStatus() const
{
    return account() && account()->capabilities().userStatus();
}

UserStatus::OnlineStatus User::status() const
{
    // With no account or no connector the status falls back to online, while the icon, emoji and
    // message getters below fall back to empty values.
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().state() : UserStatus::OnlineStatus::Online;
}

QUrl User::statusIcon() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().stateIcon() : QUrl();
}

QString User::statusEmoji() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().icon() : QString();
}

QString User::statusMessage() const
{
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    return connector ? connector->userStatus().message() : QString();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account && _account->isDesktopNotificationsAllowed();
}

bool User::hasLocalFolder() const
{
    return getFolder() != nullptr;
}

QString User::avatarUrl() const
{
    // An empty URL means there is no picture to ask for. A picture that is not null implies an
    // account, as avatarImage() returns a null one without it, so the id can be read below with no
    // second test.
    if (avatarImage().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + account()->id();
}

QVariantList User::recentActivities() const
{
    return _activityModel->recentActivityPreviewData(5);
}

QVariantList User::trayNotifications() const
{
    return _activityModel->notificationPreviewData();
}

bool User::isConnected() const
{
    // Asks for the connection status, where isConnectedState() asks for the state: two separate
    // values of the account state. The refresh methods test the state, while the conflict flag and
    // the reaction to a state change test the status.
    return _account && _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account && _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    // Also true with no account at all; only a public share link cannot be logged out of.
    return !(account() && account()->isPublicShareLink());
}

bool User::isConnectedState() const
{
    return _account && _account->state() == AccountState::Connected;
}

void User::login() const
{
    const auto acc = account();
    if (!_account || _account->isConnected() || !acc || acc->isPublicShareLink()) {
        return;
    }
    acc->resetRejectedCertificates();
    // A signed-out account has to sign in again; one that is merely disconnected just needs a new
    // attempt.
    if (_account->isSignedOut()) {
        _account->signIn();
    } else {
        _account->freshConnectionAttempt();
    }
}

void User::logout() const
{
    if (_account) {
        _account->signOutByUi();
    }
}

// Refresh policy

void User::slotRefresh()
{
    // Comes before the guard below, so a connected account has its user status fetched on every
    // call, even when the rest is skipped.
    slotRefreshUserStatus();
    if (pushNotificationsAvailable()) {
        slotRefreshActivities();
        // No time is kept while push is on. If push ends, the first poll then runs without waiting
        // for the guard.
        _lastRefreshByAccount[_account.data()].invalidate();
        return;
    }
    auto &lastRefresh = _lastRefreshByAccount[_account.data()];
    // Holds back refreshes in quick succession, such as a timer tick soon after the window was
    // opened: 10 seconds after the last one the call returns, from 15 seconds on it continues. The
    // time is restarted only when connected, so an attempt made offline does not delay the next.
    if (lastRefresh.isValid() && lastRefresh.elapsed() < fullRefreshGuardMs) {
        qCDebug(lcTrayUser) << "Do not check as last check is only secs ago: " << lastRefresh.elapsed() / 1000;
        return;
    }
    if (isConnectedState()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        lastRefresh.start();
    }
}

void User::slotRefreshImmediately()
{
    if (isConnectedState() && Systray::instance()->isTrayShowing()) {
        slotRefreshActivities();
    }
    // Notifications are asked for even with the tray closed, whereas activities are fetched only
    // while it is showing.
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    if (isConnectedState() && Systray::instance()->isTrayShowing()) {
        _activityModel->slotRefreshActivity();
    }
}

void User::slotRefreshActivitiesInitial()
{
    if (isConnectedState() && Systray::instance()->isTrayShowing()) {
        _activityModel->slotRefreshActivityInitial();
    }
}

void User::slotRefreshActivityPreview()
{
    if (!isConnectedState() || !Systray::instance()->isTrayShowing()) {
        return;
    }
    // The first call loads the initial list and later ones refresh it, at most once in 15 seconds.
    // Calls at 0, 10 and 16 seconds give an initial load, nothing, and a refresh. A call that
    // returns early does not restart the time, so steady calling cannot put off the refresh.
    if (_lastActivityPreviewRefresh.isValid()) {
        if (_lastActivityPreviewRefresh.elapsed() < previewRefreshGuardMs) {
            return;
        }
        _activityModel->slotRefreshActivity();
    } else {
        _activityModel->slotRefreshActivityInitial();
    }
    _lastActivityPreviewRefresh.start();
}

void User::slotRefreshUserStatus()
{
    if (!isConnectedState()) {
        return;
    }
    if (const auto connector = account()->userStatusConnector()) {
        connector->fetchUserStatus();
    }
}

void User::refreshOnWindowOpen()
{
    slotRefresh();
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // With usable push no polling is started. The test also makes the push connections or, failing
    // that, arranges to hear when push becomes ready.
    if (pushNotificationsAvailable()) {
        return;
    }
    qCDebug(lcTrayUser) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationPollTimer.start(int(interval.count()));
}

// Does more than answer: when push is ready and announces both activities and notifications, it
// connects the push signals; otherwise it subscribes to the ready signal. The unique connections
// keep repeated calls, one for each slotRefresh(), from stacking up, which would run a slot
// several times for one signal.
bool User::pushNotificationsAvailable()
{
    const auto acc = account();
    if (!acc) {
        return false;
    }
    const auto push = acc->pushNotifications();
    const auto types = acc->capabilities().availablePushNotifications();
    // One kind alone is not enough, since polling would have to go on for the other.
    if (push && push->isReady() && types.testFlag(PushNotificationType::Activities)
        && types.testFlag(PushNotificationType::Notifications)) {
        connectPushNotifications();
        return true;
    }
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications()
{
    const auto acc = account();
    // The way back: when push is disabled, that slot undoes the connections below and hands over
    // to setNotificationRefreshInterval().
    connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    if (const auto push = acc->pushNotifications()) {
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification, Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
        connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
        connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges, Qt::UniqueConnection);
    }
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcTrayUser) << "Push notifications are ready.";
    // A push that tells nothing of activities and notifications leaves
    // them to polling.
    if (pushNotificationsAvailable()) {
        _notificationPollTimer.stop();
    }
}

void User::slotDisconnectPushNotifications()
{
    const auto acc = account();
    if (const auto push = acc->pushNotifications()) {
        // Mirrors connectPushNotifications(): a signal added there has to be taken off here as
        // well, or it could still reach the user after push is disabled.
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
        disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
        disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
    }
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *pushAccount)
{
    // The signal names the account it is for. Ids are compared, so a push for another account is
    // passed over.
    if (pushAccount && account() && pushAccount->id() == account()->id()) {
        slotRefreshNotifications();
    }
}

void User::slotReceivedPushActivity(Account *pushAccount)
{
    if (pushAccount && account() && pushAccount->id() == account()->id()) {
        slotRefreshActivities();
    }
}

void User::slotReceivedPushFilesChanges(Account *pushAccount)
{
    if (pushAccount && account() && pushAccount->id() == account()->id()) {
        qCInfo(lcTrayUser) << "Received push notification for file changes.";
    }
}

void User::slotReceivedPushFileIdsChanges(Account *pushAccount, const QList<qint64> &fileIds)
{
    if (pushAccount && account() && pushAccount->id() == account()->id()) {
        qCInfo(lcTrayUser) << "Received push notification for file id changes, file count:" << fileIds.size();
    }
}

// Sync status and alert

void User::updateSyncStatus()
{
    const auto theme = Theme::instance();
    QUrl icon;
    bool ok = false;
    const auto &folders = FolderMan::instance()->map();
    if (!_account || !_account->isConnected()) {
        icon = theme->offline();
    } else if (folders.isEmpty()) {
        icon = theme->pause();
    } else {
        // The flags are collected first and ranked afterwards, so the order of the folders does
        // not matter. The rank is error, warning, paused, syncing, ok: one paused and one syncing
        // folder together show the pause icon.
        bool error = false, warning = false, paused = false, syncing = false, any = false;
        for (const auto folder : folders) {
            if (folder->accountState() != _account.data()) {
                continue;
            }
            any = true;
            switch (effectiveSyncStatus(folder->syncResult())) {
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            default:
                break;
            }
        }
        if (error) {
            icon = theme->error();
        } else if (warning) {
            icon = theme->warning();
        } else if (paused || !any) {
            // An account without a folder shows pause as well, even when other accounts have
            // folders.
            icon = theme->pause();
        } else if (syncing) {
            icon = theme->sync();
        } else {
            icon = theme->ok();
            ok = true;
        }
    }
    // This runs on every state change of the account's folders, so the signal is sent only when
    // the icon or the flag really differs.
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        emit syncStatusChanged();
    }
}

// Looks for a reason to warn in order of weight: sync conflicts, then terms of service still to be
// accepted, then the worst rank among folders and activities. The first that applies gives the
// alert, and an empty map means there is none. Nothing is stored here; updateAccountAlert()
// compares the result with the cached one.
QVariantMap User::buildAccountAlert() const
{
    const auto systemIcon = QStringLiteral("exclamationmark.triangle");
    const auto alert = [&systemIcon](const QString &title, const QUrl &icon) {
        return QVariantMap { { QStringLiteral("title"), title }, { QStringLiteral("icon"), icon },
            { QStringLiteral("systemIconName"), systemIcon } };
    };
    const auto theme = Theme::instance();
    if (_activityModel && _activityModel->hasSyncConflicts()) {
        return alert(tr("Sync conflicts"), theme->warning());
    }
    if (needsToSignTermsOfService()) {
        // The context is named because tr() would look the text up under this class.
        return alert(QCoreApplication::translate("VRN::SyncStatusSummary", "You need to accept the terms of service"), theme->warning());
    }
    int folders = 0;
    // Folder results count only while connected; the activities below are ranked in either case.
    if (_account && _account->isConnected()) {
        for (const auto folder : FolderMan::instance()->map()) {
            if (folder->accountState() == _account.data()) {
                folders = std::max(folders, trayFolderSeverity(effectiveSyncStatus(folder->syncResult())));
            }
        }
    }
    int activities = 0;
    if (_activityModel) {
        // Read through a const list: a temporary would copy every row.
        const auto rows = _activityModel->activityList();
        for (const auto &activity : rows) {
            activities = std::max(activities, trayActivitySeverity(activity));
            // 2 is the highest rank, so no later row can change the result.
            if (activities == 2) {
                break;
            }
        }
    }
    // The worse side decides: a folder with a problem (1) and a file with an error (2) give 2 and
    // so the error icon.
    switch (std::max(folders, activities)) {
    case 2:
        return alert(QCoreApplication::translate("VRN::SyncStatusSummary", "Some files couldn't be synced!"), theme->error());
    case 1:
        return alert(QCoreApplication::translate("VRN::SyncStatusSummary", "Some files could not be synced!"), theme->warning());
    default:
        return {};
    }
}

void User::updateAccountAlert()
{
    const auto alert = buildAccountAlert();
    if (alert != _accountAlert) {
        _accountAlert = alert;
        emit accountAlertChanged();
    }
    bool syncing = false;
    bool hasFolder = false;
    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->accountState() == _account.data()) {
            hasFolder = true;
            syncing = syncing || folder->isSyncRunning();
        }
    }
    // Conflicts can be resolved only with a connection, a folder of this account and no sync
    // running in any of its folders. Folder state changes run this method again, so the flag
    // follows a sync as it starts and stops.
    const bool canResolve = _activityModel && _activityModel->hasSyncConflicts() && isConnected() && hasFolder && !syncing;
    if (canResolve != _canResolveConflicts) {
        _canResolveConflicts = canResolve;
        emit canResolveConflictsChanged();
    }
}

void User::resolveConflicts()
{
    const auto conflicts = _activityModel->allConflicts();
    // The list may have emptied since the flag was last worked out; then no dialog is opened.
    if (conflicts.isEmpty()) {
        return;
    }
    Systray::instance()->createResolveConflictsDialog(conflicts);
}

// Quota and certificate notices

void User::slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes)
{
    // A negative available size takes the warning away and resets the stored percentage to 0, so a
    // later reading can warn from the first band again.
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaActivity);
        return;
    }
    // The sum is the divisor below and must be above zero. Returning here keeps the stored
    // percentage: with 50 stored and warnings switched off, a rise to 92 still warns at the first
    // reading after they are switched on.
    if (usedBytes + availableBytes <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    // Rounds to the nearest whole number, so 79.6 percent already counts as 80.
    const int percent = std::min(100, int(std::round(double(usedBytes) / double(usedBytes + availableBytes) * 100.0)));
    qCDebug(lcTrayUser) << tr("Quota is updated; %1 percent of the total space is used.").arg(percent);

    // Each band warns once: the previous reading's band is not warned again.
    const int previous = _lastQuotaPercent;
    int threshold = 0;
    // The highest band newly crossed wins: going from 0 to 92 gives 90. A next reading of 93 gives
    // nothing, and 96 gives 95. After a fall to 85, a rise to 91 warns for 90 again.
    for (const int candidate : { 80, 90, 95 }) {
        if (previous < candidate && percent >= candidate) {
            threshold = candidate;
        }
    }
    if (threshold == 0) {
        // Stored without a warning too, since a lower value is what lets the bands above it warn
        // again.
        _lastQuotaPercent = percent;
        return;
    }
    // Done before the fields change, while _quotaActivity still describes the warning that is
    // listed.
    _activityModel->removeActivityFromActivityList(_quotaActivity);
    _quotaActivity._type = Activity::OpenSettingsNotificationType;
    const auto now = QDateTime::currentDateTime();
    // Drops the milliseconds: 12:30:45.678 becomes 12:30:45.000.
    _quotaActivity._dateTime = now.addMSecs(-now.time().msec());
    _quotaActivity._subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
    _quotaActivity._accountDisplayName = account()->displayName();
    // A new id for every warning, so that each one is announced.
    static qint64 lastQuotaId = 0;
    // The id is normally the clock. Two warnings in one millisecond, or a clock set back, still
    // get rising ids: with 1000 as both the last id and the time, the new one is 1001. The counter
    // is static and so shared by the users of all accounts.
    const qint64 quotaId = std::max(QDateTime::currentMSecsSinceEpoch(), lastQuotaId + 1);
    lastQuotaId = quotaId;
    _quotaActivity._id = quotaId;
    showDesktopNotification(_quotaActivity);
    _activityModel->addNotificationToActivityList(_quotaActivity);
    _lastQuotaPercent = percent;
}

void User::slotCertificateMigrationChanged()
{
    const auto acc = account();
    Activity notice;
    notice._type = Activity::OpenSettingsNotificationType;
    notice._subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice._message = tr("Trigger the migration");
    const auto now = QDateTime::currentDateTime();
    notice._dateTime = now.addMSecs(-now.time().msec());
    notice._accountDisplayName = acc->displayName();
    notice._id = certificateMigrationNoticeId();

    // The earlier notice goes in either case. If migration is still needed, a fresh one takes its
    // place instead of adding to it; if not, the list is left without one.
    _activityModel->removeActivityFromActivityList(notice);
    if (acc->e2e() && acc->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

// Team folders

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (account() && account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    // The server no longer offers team folders, so what an earlier fetch brought is dropped.
    if (!_groupFolders.isEmpty()) {
        _groupFolders.clear();
        emit groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    const auto acc = account();
    if (!acc) {
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    auto url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/groupfolders/folders"));
    url.setQuery(query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto job = acc->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    if (!reply) {
        qCWarning(lcTrayUser) << "Team folders fetch error";
        return;
    }
    // The old list is kept for comparison while the member is rebuilt in place. After a failed
    // request or an unreadable answer the member stays empty, and the signal is sent only if it
    // held something before. A null reply has returned earlier and leaves the list as it was.
    const auto oldList = _groupFolders;
    _groupFolders.clear();
    const auto body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcTrayUser) << "Team folders fetch error" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (!oldList.isEmpty()) {
            emit groupFoldersChanged();
        }
        return;
    }
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcTrayUser) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!oldList.isEmpty()) {
            emit groupFoldersChanged();
        }
        return;
    }
    // A missing level reads as an empty object, so an answer of another shape ends as an empty
    // list rather than an error.
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    for (auto it = data.begin(); it != data.end(); ++it) {
        appendGroupFolder(it.value().toObject().value(QStringLiteral("mount_point")).toString());
    }
    // Sorting comes before the local folder is added, which keeps that one in front whatever its
    // path. It also gives the comparison by position below a fixed order to work on.
    std::sort(_groupFolders.begin(), _groupFolders.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    // The user's own folder is listed only beside team folders; without them the list stays empty.
    if (!_groupFolders.isEmpty() && hasLocalFolder()) {
        prependLocalFolder();
    }
    // A difference in size ends the loop before it starts, so at(i) stays within both lists. Kind
    // and full path are enough to compare, since the name and parent path of a team folder are
    // derived from its full path.
    bool changed = oldList.size() != _groupFolders.size();
    for (int i = 0; !changed && i < oldList.size(); ++i) {
        const auto before = oldList.at(i).value<TrayFolderInfo>();
        const auto after = _groupFolders.at(i).value<TrayFolderInfo>();
        changed = before.folderType != after.folderType || before.fullPath != after.fullPath;
    }
    if (changed) {
        emit groupFoldersChanged();
    }
}

void User::appendGroupFolder(const QString &mountPoint)
{
    if (mountPoint.isEmpty()) {
        return;
    }
    auto path = mountPoint;
    // Double slashes become single: "Team//Design" is stored with the path "Team/Design", the name
    // "Design" and the parent "Team".
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    auto parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A mount point of slashes alone has no name to show and is left out.
    if (parts.isEmpty()) {
        return;
    }
    const auto name = parts.takeLast();
    _groupFolders.append(QVariant::fromValue(TrayFolderInfo(name, parts.join(QLatin1Char('/')), path, TrayFolderInfo::GroupFolder)));
}

void User::prependLocalFolder()
{
    // A first entry that is not a team folder is the local one, already in place; the test keeps a
    // second from being added.
    if (!_groupFolders.isEmpty() && !_groupFolders.first().value<TrayFolderInfo>().isGroupFolder()) {
        return;
    }
    const auto folder = getFolder();
    if (!folder) {
        return;
    }
    auto parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        parts.removeLast();
    }
    // A folder directly below the root, such as /Sync/, has no parts left after its own name is
    // removed and gets "/" as its parent.
    const auto parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(QVariant::fromValue(TrayFolderInfo(folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::OwnSyncFolder)));
}

// Actions

void User::forceSyncNow() const
{
    if (const auto folder = getFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
        return;
    }
    qCWarning(lcTrayUser) << "forceSyncNow: no folder and no file provider domain to sync for"
                          << (account() ? account()->displayName() : QStringLiteral("<no account>"));
}

void User::openServer() const
{
    auto text = server(false);
    // The text may come without a web scheme; https is then assumed, so that the desktop takes it
    // for a web address.
    if (!text.startsWith(QStringLiteral("http://")) && !text.startsWith(QStringLiteral("https://"))) {
        text.prepend(QStringLiteral("https://"));
    }
    QDesktopServices::openUrl(QUrl(text, QUrl::TolerantMode));
}

void User::openLocalFolder()
{
    if (const auto folder = getFolder()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
    }
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    const auto folder = getFolder();
    if (!folder) {
        return;
    }
    auto relative = folder->remotePath() == QStringLiteral("/") ? fullRemotePath
                                                                : fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    if (relative.startsWith(QLatin1Char('/'))) {
        relative.remove(0, 1);
    }
    SyncJournalFileRecord record;
    // A record for the folder root itself (an empty path) is never opened: the
    // path must name something inside the folder.
    if (!relative.isEmpty() && folder->journalDb()->getFileRecord(relative, &record) && record.isValid()) {
        // cleanPath() resolves any ".." before the prefix is tested: in /data/Sync/ a record path
        // of "../x" becomes /data/x, fails the test and falls through to the browser.
        const auto localPath = QDir::cleanPath(folder->path() + record.path());
        if (localPath.startsWith(folder->path())) {
            // A file record opens the file itself, asking first if it would run.
            qCInfo(lcTrayUser) << "Opening locally" << fullRemotePath;
            RunnableFile::openLocal(localPath);
            return;
        }
    }
    // Reached when the path is the folder root, has no valid record in the journal or failed the
    // prefix test. The server is given the full remote path, not the one relative to the sync
    // folder.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    auto url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // An account URL without a web scheme gets https, as in openServer().
    if (!url.scheme().startsWith(QStringLiteral("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcTrayUser) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

}
