/*
 * Keeps a user record current through a chain of requests: slotFetchInfo sends a job,
 * slotUpdateLastInfo takes the reply and starts the single-shot timer, and the timer calls
 * slotFetchInfo again. canGetInfo guards both the state changes and the fetch, so the chain stops
 * once its conditions no longer hold. The object starts out inactive, so nothing is fetched before
 * setActive(true).
 */
#include "userinfo.h"

#include "account.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcUserInfo, "brightmere.gui.userinfo", QtInfoMsg)

namespace {
    constexpr int defaultIntervalMs = 30000;
    constexpr int failIntervalMs = 5000;
    constexpr int requestTimeoutMs = 20000;
    constexpr int avatarSize = 128;
}

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    }
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

// The pointer tests come first because the later ones dereference them. A disconnected account
// passes only if the constructor allowed it, and even then its credentials must be ready.
bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active) {
        return false;
    }
    const auto account = _accountState->account();
    if (!account || account->isPublicShareLink()) {
        return false;
    }
    return (_accountState->isConnected() || _allowDisconnectedAccountState) && account->credentials()
        && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    // Keeps the rhythm of the last reply instead of fetching on every change: 12 s after it, the
    // timer gets 30000 - 12000 = 18000 ms. With no reply so far, or a clock that was set back,
    // elapsed is negative and the fetch starts at once.
    const auto elapsed = _lastInfoReceived.isValid() ? _lastInfoReceived.msecsTo(QDateTime::currentDateTime()) : -1;
    if (elapsed < 0 || elapsed >= defaultIntervalMs) {
        slotFetchInfo();
    } else {
        _jobRestartTimer.start(defaultIntervalMs - elapsed);
    }
}

void UserInfo::slotRequestFailed()
{
    // The zeros are stored without quotaUpdated. A later reply with the same nonzero figures as
    // before then differs from them and is announced again.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(failIntervalMs);
}

void UserInfo::slotFetchInfo()
{
    // The state may have changed while the timer ran, and this slot is public, so the conditions
    // are tested again here.
    if (!canGetInfo()) {
        return;
    }
    // _job is a QPointer and reads null once the earlier job is gone. One that still exists is
    // discarded before the new one takes its place.
    if (_job) {
        _job->deleteLater();
    }
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(requestTimeoutMs);
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    const auto account = _accountState->account();
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();

    const auto id = data.value(QStringLiteral("id")).toString();
    if (!id.isEmpty()) {
        // Case is ignored, so "Alice" matches "alice" and the account then takes the server's
        // spelling. On a mismatch the return skips the quota, the timer and fetchedLastInfo, so
        // this reply schedules no further fetch.
        if (id.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCInfo(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
            if (auto creds = account->credentials()) {
                creds->askFromUser();
            }
            emit wrongUser();
            return;
        }
        account->setDavUser(id);
    }
    const auto displayName = data.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty()) {
        account->setDavDisplayName(displayName);
    }

    const auto quota = data.value(QStringLiteral("quota")).toObject();
    const auto used = static_cast<qint64>(quota.value(QStringLiteral("used")).toDouble());
    const auto total = static_cast<qint64>(quota.value(QStringLiteral("quota")).toDouble());
    // The first reply is announced even when both numbers are 0, because _lastInfoReceived is
    // still null. That field must therefore be set after this test.
    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(defaultIntervalMs);
    _lastInfoReceived = QDateTime::currentDateTime();

    // When an avatar is requested, fetchedLastInfo is left to slotAvatarImage, so that listeners
    // find the image already stored in the account.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto job = new AvatarJob(account, account->davUser(), avatarSize, this);
        job->setTimeout(requestTimeoutMs);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState && _accountState->account()) {
        _accountState->account()->setAvatar(img);
    }
    emit fetchedLastInfo(this);
}

}
