/*
 * Carries a remote wipe from the server's order to its confirmation. An app password triggers the
 * "check" request; a positive answer emits authorized, and the account is deleted either at once
 * or, when a FolderMan exists, after wipeDone reports its data gone. The removal of the account
 * then leads to the "success" request, which reuses the same app password. Two flags guard that
 * last step, the wipe request on the account and _wipeSucceeded, and both must be set before the
 * account is deleted. The object deletes itself once released and without a running request.
 */
#include "remotewipe.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folders/folderman.h"
#include "replylimiter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcRemoteWipe, "brightmere.gui.remotewipe", QtInfoMsg)

namespace {
    // The reply's JSON object, or a warning text (empty when none applies)
    // describing why the reply cannot be used.
    QJsonObject readReply(QNetworkReply *reply, const QString &endpoint, QString *problem)
    {
        QJsonParseError parseError;
        // The body is parsed even when the request failed, because a server may explain the
        // failure in its "error" field. Unparsable text or a non-object gives an empty object.
        const auto json = QJsonDocument::fromJson(reply->readAll(), &parseError).object();
        const auto errorText = json.value(QStringLiteral("error")).toString();
        // `problem` is left untouched on success; callers pass an empty string and test whether it
        // is still empty.
        if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError) {
            return json;
        }
        // The server's own words come first, then the network error, then the parse error. A
        // failed request with the body {} has no error text and so reports the network error. Text
        // from the server is escaped because it is placed inside markup.
        if (!errorText.isEmpty()) {
            *problem = QStringLiteral("Error returned from the server: <em>%1</em>").arg(errorText.toHtmlEscaped());
        } else if (reply->error() != QNetworkReply::NoError) {
            *problem = QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                           .arg(endpoint, reply->errorString().toHtmlEscaped());
        } else if (parseError.error != QJsonParseError::NoError) {
            *problem = QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
                           .arg(parseError.errorString());
        } else {
            *problem = QStringLiteral("The reply from the server did not contain all expected fields");
        }
        return json;
    }
}

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _networkManager(new QNetworkAccessManager(this))
{
    // This signal comes for every account, so the slot has to compare the account itself.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &RemoteWipe::slotAccountRemoved);
    // Only an existing FolderMan is used. Without one there is nobody to answer authorized with
    // wipeDone, and slotCheckJob deletes the account directly.
    if (auto folderMan = FolderMan::existingInstance()) {
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        _cleanUpLocalDataFirst = true;
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
}

QNetworkReply *RemoteWipe::post(const QString &endpoint)
{
    QUrl url = _account->url();
    // Keeps the path of a server in a subfolder: "/cloud" with "check" becomes
    // "/cloud/index.php/core/wipe/check".
    url.setPath(url.path() + QStringLiteral("/index.php/core/wipe/") + endpoint);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    // The body carries the app password: it never follows a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QUrlQuery body;
    body.addQueryItem(QStringLiteral("token"), _appPassword);
    auto reply = _networkManager->post(request, body.query(QUrl::FullyEncoded).toLatin1());
    ReplyLimiter::limit(reply, ReplyLimits::small());
    return reply;
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &password)
{
    if (password.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    // Kept for the confirmation, which is sent when the account is already being removed.
    _appPassword = password;
    _networkReplyCheck = post(QStringLiteral("check"));
    // The manager serves every request of this object and this method can run again, so the
    // connection is made unique.
    connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors,
        Qt::UniqueConnection);
    connect(_networkReplyCheck, &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

// Decides on the answer to the check: wipe, or ordinary handling of invalid credentials. A failed
// request, a missing "wipe" field and one that is not a boolean all count as no wipe, so data is
// only touched on an explicit true.
void RemoteWipe::slotCheckJob()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    QString problem;
    const auto json = readReply(reply, QStringLiteral("token"), &problem);
    bool wipe = false;
    if (!problem.isEmpty()) {
        // The check endpoint's own error text stands alone.
        qCWarning(lcRemoteWipe) << problem;
    } else {
        wipe = json.value(QStringLiteral("wipe")).toBool(false);
    }

    // Several accounts may share a display name: the state is the one of
    // this very account.
    AccountStatePtr accountState;
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (state->account() == _account) {
            accountState = state;
            break;
        }
    }

    // The account may have been removed while the request was running; then there is nothing left
    // to wipe or to sign in again.
    if (!accountState) {
        qCWarning(lcRemoteWipe) << "No account state for" << _account->displayName() << "any more";
    } else if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        // Set before anything is deleted, because slotAccountRemoved confirms the wipe only when
        // it finds this mark.
        _account->setRemoteWipeRequested_HACK();
        emit authorized(accountState.data());
        // With a FolderMan the deletion is left to slotWipeDone, so that the account does not
        // vanish before its folders are wiped.
        if (!_cleanUpLocalDataFirst) {
            qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
            // Must precede deleteAccount: slotAccountRemoved reads it when the removal is
            // announced.
            _wipeSucceeded = true;
            AccountManager::instance()->deleteAccount(accountState.data());
            AccountManager::instance()->save();
        }
    } else {
        accountState->handleInvalidCredentials();
    }
    reply->deleteLater();
    // The reply just handled is finished and no longer holds the object back, but a confirmation
    // started by the deletion above does.
    deleteIfReleased();
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    // Every account's wipe handler hears this signal, and the first one may have
    // deleted the account already: look the pointer up before using it.
    bool isCurrentAccount = false;
    // Compares addresses only and dereferences just the entry found in the list, so a pointer to a
    // deleted state does no harm here.
    for (const auto &known : AccountManager::instance()->accounts()) {
        if (known.data() == accountState) {
            isCurrentAccount = known->account() == _account;
            break;
        }
    }
    // When the data could not be wiped the account stays and the server gets no confirmation; only
    // the warning below is logged.
    if (dataWiped && isCurrentAccount) {
        qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
        _wipeSucceeded = true;
        AccountManager::instance()->deleteAccount(accountState);
        AccountManager::instance()->save();
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::slotAccountRemoved(AccountState *accountState)
{
    // Only a wipe that really happened is confirmed: an account whose folders
    // could not be wiped and that the user removes later was not wiped.
    if (accountState && accountState->account() == _account && _account->isRemoteWipeRequested_HACK() && _wipeSucceeded) {
        notifyServerSuccess();
    }
}

// Works although the account is leaving the manager: _account shares ownership, and the app
// password was stored by the check.
void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(QStringLiteral("success"));
    connect(_networkReplySuccess, &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

// A failed confirmation is only logged; it is not sent again from here.
void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    QString problem;
    readReply(reply, QStringLiteral("success"), &problem);
    if (!problem.isEmpty()) {
        qCWarning(lcRemoteWipe) << problem;
    }
    reply->deleteLater();
    deleteIfReleased();
}

// Deletes the object now if it is idle; otherwise the slot of the last finishing request does it
// through deleteIfReleased.
void RemoteWipe::releaseWhenIdle()
{
    _released = true;
    deleteIfReleased();
}

void RemoteWipe::deleteIfReleased()
{
    // A null pointer means the request was never sent or its reply is already deleted; both count
    // as idle.
    const auto running = [](const QPointer<QNetworkReply> &reply) { return reply && reply->isRunning(); };
    if (_released && !running(_networkReplyCheck) && !running(_networkReplySuccess)) {
        // Deferred, because this is reached from slots of the object itself.
        deleteLater();
    }
}

}
