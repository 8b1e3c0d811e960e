/*
 * Carries one account from command line values to a saved account with a sync folder, as a chain
 * of asynchronous steps. handleAccountSetupFromCommandLine() checks the local conditions, then the
 * user name is fetched and a PROPFIND tests the login, following suitable redirects. The success
 * handler adds the account and waits for the keychain before setupLocalSyncFolder() makes the
 * folder. The steps share _account, and a path that gives up or finishes goes through
 * printAccountSetupFromCommandLineStatusAndExit(), which also deletes the job.
 */
#include "accountsetupfromcommandlinejob.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "filesystem.h"
#include "folders/folderman.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace VRN {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "brightmere.gui.accountsetupcommandlinejob", QtInfoMsg)

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId,
    const QUrl &serverUrl, const QString &localDirPath, bool isVfsEnabled, const QString &remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(appPassword)
    , _userId(userId)
    , _serverUrl(serverUrl)
    , _localDirPath(localDirPath)
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(remoteDirPath)
{
}

// True means that the set-up was started, not that it succeeded: the outcome comes later as the
// printed line and the exit status. On false the failure is already printed and the exit is
// already queued, so the caller has nothing left to report.
bool AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    // Accounts are looked up by user id and host name joined with an at sign; the port and the
    // path of the server address play no part in the comparison.
    const auto accountId = QStringLiteral("%1@%2").arg(_userId, _serverUrl.host(QUrl::FullyDecoded));
    if (AccountManager::instance()->accountFromUserId(accountId)) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(_userId)), true);
        return false;
    }
    if (_localDirPath.isEmpty()) {
        _localDirPath = defaultLocalFolderPath();
        // Still empty when neither the settings nor the theme name a folder, or when no suitable
        // path was found.
        if (_localDirPath.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Could not determine a local folder to sync into. Please pass one with --localdirpath."), true);
            return false;
        }
    }
    const QDir localDir(_localDirPath);
    // An existing folder is accepted if it is empty. Without NoDotAndDotDot the entries "." and
    // ".." would count, and no existing folder would pass as empty.
    if (localDir.exists() && !localDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)), true);
        return false;
    }
    // A sync folder inside or around another one, or in a place that cannot
    // hold one, is refused as the folder wizard refuses it.
    auto url = _serverUrl;
    // The user name goes into a copy, so that _serverUrl, which becomes the account's address
    // below, stays without it.
    url.setUserName(_userId);
    const auto validity = FolderMan::instance()->checkPathValidityForNewFolder(_localDirPath, url);
    if (!validity.second.isEmpty()) {
        printAccountSetupFromCommandLineStatusAndExit(validity.second, true);
        return false;
    }

    auto credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);

    // Without an app password there is nothing to test against the server: the given user id
    // serves as the DAV user and the flow goes straight to adding the account. With one, the
    // server is asked for the user's id first.
    if (_appPassword.isEmpty()) {
        _account->setDavUser(_userId);
        accountSetupFromCommandLinePropfindHandleSuccess();
    } else {
        fetchUserName();
    }
    return true;
}

// Picks the folder used when --localdirpath is not given. A folder from the settings wins over the
// theme's default name, and FolderMan then turns the candidate into a path that suits a new sync
// folder. An empty result means that there is no default, which the caller reports as a failure.
QString AccountSetupFromCommandLineJob::defaultLocalFolderPath() const
{
    ConfigFile cfg;
    auto folder = cfg.overrideLocalDir();
    const bool overridden = !folder.isEmpty();
    if (!overridden) {
        folder = Theme::instance()->defaultClientFolder();
        if (folder.isEmpty()) {
            return {};
        }
        // A bare name is placed in the home directory: "Files" becomes the home path followed by
        // "/Files". An absolute path is taken as it is.
        if (QDir::isRelativePath(folder)) {
            folder = QDir::homePath() + QLatin1Char('/') + folder;
        }
    }
    auto url = _serverUrl;
    url.setUserName(_userId);
    // The folder the settings name may exist already; one that is or holds
    // a sync folder is not taken, a free name beside it is.
    return FolderMan::instance()->findGoodPathForNewSyncFolder(folder, url, overridden ? 1 : 0);
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // This is the status inside the OCS answer, not the HTTP status: version 1 of that
        // interface reports success as 100, so an HTTP 200 alone would prove nothing.
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        _account->setDavUser(data.value(QStringLiteral("id")).toString());
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        // Started from inside the callback, so that the request goes out with the DAV user already
        // set on the account.
        checkLastModifiedWithPropfind();
    });
    job->start();
}

// Tests the login with a small PROPFIND on the root. The value of the property is not used; what
// counts is which of the two signals arrives. It runs again with a new job after each redirect
// that the failure handler follows.
void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect must come back as a failure, because the handler decides whether its target may
    // become the account's address.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply)
{
    // sender() is set only while a signal is being delivered, so this method has to be reached
    // through the connection and not by a direct call.
    auto job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QString errorMessage;
    const auto redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Never from https to plain http: the password would travel in clear.
    if (!redirect.isEmpty() && AbstractNetworkJob::isDowngrade(reply->url(), reply->url().resolved(redirect))) {
        printAccountSetupFromCommandLineStatusAndExit(
            tr("The server redirected the secure connection to the insecure address \"%1\". The account is not set up there.")
                .arg(reply->url().resolved(redirect).toString()),
            true);
        return;
    }
    if (!redirect.isEmpty()) {
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << redirect;
        // The redirect may be a relative address; resolving it against the request's own address
        // gives a complete one with scheme and host.
        const auto target = reply->url().resolved(redirect);
        auto path = target.path(QUrl::FullyDecoded);
        // The DAV path begins with its own slash.
        const auto ending = _account->davPath();
        // Never from https to plain http: the app password would follow in clear.
        const bool downgrade = reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https");
        // A server that keeps sending the request on is not followed forever.
        if (path.endsWith(ending) && AbstractNetworkJob::isHttpUrl(target) && !downgrade && _redirectsFollowed < maxRedirects) {
            // With maxRedirects at 5, five redirects are followed and the sixth is reported as an
            // error.
            ++_redirectsFollowed;
            // What remains without the DAV path is the new base address: with a DAV path of
            // "/dav/x", a target path of "/cloud/dav/x" leaves "/cloud". A target that does not
            // end in the DAV path gives no such base and is refused.
            path.chop(ending.size());
            auto base = target;
            base.setPath(path);
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << base;
            _account->setUrl(base);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMessage = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                           .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // No WebDAV root there: the address is wrong, and an account on it
        // would never sync.
        errorMessage = tr("The server has no WebDAV folder for this user at %1. Please check the server address.")
                           .arg(Utility::escape(_account->davUrl().toString()));
    } else if (reply->error() != QNetworkReply::NoError) {
        // Separates a refused login from other errors: while the credentials still count as valid,
        // the message is taken from the server's answer.
        if (_account->credentials()->stillValid(reply)) {
            errorMessage = job->errorStringParsingBody();
        } else {
            errorMessage = tr("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click here</a> to access the service with your browser.")
                               .arg(Utility::escape(_account->url().toString()));
        }
    } else {
        // Reached when the request brought neither a redirect nor a network error and the job
        // still reported failure.
        errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorMessage), true);
}

// Reached from the PROPFIND, or directly when there is no app password. The account is added
// first, then the signal and the timeout are connected, and persist() comes last: an answer given
// at once would otherwise find no listener. From here on, a failure has to remove the account
// again.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    auto accountState = AccountManager::instance()->addAccount(_account);
    auto timer = new QTimer(this);
    timer->setSingleShot(true);
    // The account state may be gone by the time the keychain answers; the QPointer is null then,
    // and the code below copes with that.
    const QPointer<AccountState> state = accountState;
    // Success only once the app password is really in the keychain: an
    // account without it would ask for a login at the next start.
    const auto fail = [this, state](const QString &reason) {
        if (state) {
            AccountManager::instance()->removeAccountState(state.data());
        }
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, the app password could not be stored in the keychain: %2")
                .arg(_account->displayName(), reason),
            true);
    };
    connect(_account->credentials(), &AbstractCredentials::credentialsPersisted, this, [this, timer, state, fail] {
        // The running timer doubles as the mark that the outcome is still open. The first answer
        // stops it and a timeout leaves it inactive, so a second or late signal cannot set up the
        // folder twice or after a reported failure.
        if (!timer->isActive()) {
            return;
        }
        timer->stop();
        const auto credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());
        if (credentials && !credentials->persistError().isEmpty()) {
            fail(credentials->persistError());
            return;
        }
        setupLocalSyncFolder(state.data());
    });
    connect(timer, &QTimer::timeout, this, [fail] {
        qCWarning(lcAccountSetupCommandLineJob) << "Timed out waiting for the credentials to be written to the keychain";
        fail(QStringLiteral("the keychain did not answer in time"));
    });
    // Thirty seconds for the keychain. The timer must run before persist() is called, as an answer
    // that finds it inactive is ignored.
    timer->start(30000);
    // This account alone: the other accounts' credentials were never read
    // from the keychain in this run, and saving them would wipe their secrets.
    AccountManager::instance()->saveAccount(_account);
    _account->credentials()->persist();
}

// Last step: makes the local folder if needed, registers it as a sync folder and reports the
// result. When the folder cannot be made or registered, the account added before is removed, so
// that a failed run leaves no account without its folder.
void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    if (!accountState) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()), true);
        return;
    }
    QDir localDir(_localDirPath);
    if (!localDir.exists()) {
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        // mkpath() with "." creates the folder itself together with missing parents.
        if (!localDir.mkpath(QStringLiteral("."))) {
            AccountManager::instance()->removeAccountState(accountState);
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    Utility::setupFavLink(_localDirPath);
    auto folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localDirPath);
    // Without --remotedirpath the root of the server's files is synced.
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.alias = QString::number(folderMan->map().size());
    if (folderMan->showInExplorerNavigationPane()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }
    // Switched off before the folder is added, so that no sync starts in a run that is about to
    // end; it is not switched on again here.
    folderMan->setSyncEnabled(false);
    auto folder = folderMan->addFolder(accountState, definition);
    if (!folder) {
        AccountManager::instance()->removeAccountState(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()), true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off) {
        // With virtual files, the content stays on the server until it is needed instead of being
        // downloaded as a whole.
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // Written to the folder's own journal database, so the entry outlasts this run.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, { QStringLiteral("/") });
    qCInfo(lcAccountSetupCommandLineJob) << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

// Prints the result, to stderr on failure and to stdout on success, and queues the end of the
// program. It returns normally, so a caller must return right after it or the set-up would go on
// after a reported failure. The job must not be reused afterwards.
void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure)
{
    const auto line = status.toUtf8() + '\n';
    if (isFailure) {
        qCWarning(lcAccountSetupCommandLineJob).noquote() << status;
        fwrite(line.constData(), 1, line.size(), stderr);
        // Flushed at once, so that a script reading the output has the line before the program
        // ends.
        fflush(stderr);
    } else {
        qCInfo(lcAccountSetupCommandLineJob).noquote() << status;
        fwrite(line.constData(), 1, line.size(), stdout);
        fflush(stdout);
    }
    // Queued because exit() has no effect while the event loop is not running, and the checks at
    // the start of the set-up may fail before it does. The zero timer fires once the loop turns.
    // quit() is the same as exit(0).
    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure) {
            QCoreApplication::exit(1);
        } else {
            QCoreApplication::quit();
        }
    });
}

}
