/*
 * Supplies proxy credentials for one proxy at a time, keyed by host and port. A request first uses
 * the credentials in memory, then the keychain, then the dialog, and what the dialog yields is
 * saved to the keychain. Because the waits run nested event loops, a second request can enter the
 * handler while the first still waits; the two waiting counters let it join the running wait
 * instead of starting another. A refused dialog or an explicitly configured proxy blocks further
 * answers until another proxy asks.
 */
#include "proxyauthhandler.h"

#include "account.h"
#include "settings/proxyauthdialog.h"
#include "theme.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcProxyAuth, "brightmere.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    // Lives until the process ends; its dialog must not outlive the application object.
    static auto handler = new ProxyAuthHandler;
    return handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog)
    , _settings(std::make_unique<QSettings>(_configFile.configFile(), QSettings::IniFormat))
{
    // Both groups stay open for the life of the object, so every key below is relative to
    // Proxy/Credentials.
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthDialog *ProxyAuthHandler::dialog() const
{
    return _dialog;
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The dialog has no parent to delete it. If it is gone already the QPointer is null, and
    // deleting null does nothing.
    delete _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog) {
        return;
    }
    // Null when the signal does not come from an Account; then only the general configuration
    // decides about explicit proxies.
    const auto account = qobject_cast<Account *>(sender());
    // Host "proxy" with port 3128 gives "proxy:3128", which is also the prefix of the stored keys.
    const auto key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());

    // A different proxy starts afresh: old credentials, the block and the list of answered
    // managers all belong to the previous one.
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();
        const auto isExplicit = [](int type) { return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy; };
        if ((account && isExplicit(account->proxyType())) || isExplicit(_configFile.proxyType())) {
            _blocked = true;
        }
    }
    if (_blocked) {
        return;
    }

    // A QPointer, because the manager may be destroyed while the nested loops below run.
    QPointer<QNetworkAccessManager> sendingManager;
    if (account && account->sharedNetworkAccessManager()) {
        sendingManager = account->sharedNetworkAccessManager().data();
    }
    if (!sendingManager) {
        qCWarning(lcProxyAuth) << "Could not get the sending QNAM for" << sender();
    }
    qCInfo(lcProxyAuth) << "Proxy auth required for" << key << proxy.type();

    bool invalidated = false;
    // A user name already in the authenticator, or a manager answered before, means the proxy
    // turned the credentials down. During a wait this test is skipped, or a nested request would
    // clear credentials that are still being fetched.
    if (!_waitingForDialog && !_waitingForKeychain
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager)))) {
        qCInfo(lcProxyAuth) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // The keychain path sets the user name before the password has arrived, so a filled name alone
    // does not prove the pair complete while a read is running.
    if (_username.isEmpty() || _waitingForKeychain) {
        // After a rejection the keychain is passed over, since it could return the same password
        // again.
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxyAuth) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager);
        // The same manager can be answered again after a rejection; the unique connection keeps
        // its slot from being connected twice.
        connect(sendingManager, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    // Only the address is used. Removing it keeps a later manager at the same address from looking
    // like one already answered.
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // Only the first request opens the dialog; a nested one just waits for the same answer.
    if (!_waitingForDialog) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
        emit dialogOpened();
    }
    // Socket notifiers are left out, so this loop does not process network traffic while the user
    // types.
    execAwait(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);
    if (!_dialog || _dialog->result() != QDialog::Accepted) {
        return false;
    }
    qCInfo(lcProxyAuth) << "got creds for" << _proxy << "from dialog";
    _username = _dialog->username();
    _password = _dialog->password();
    return true;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // An open dialog means the keychain had nothing usable or its password was rejected, so a
    // nested request goes on to wait for the dialog.
    if (_waitingForDialog) {
        return false;
    }
    qCDebug(lcProxyAuth) << "trying to load" << _proxy;
    if (!_waitingForKeychain) {
        // The user name lies in the settings and only the password in the keychain. Without a
        // stored name there is nothing to look up.
        _username = _settings->value(_proxy + QStringLiteral("/username")).toString();
        if (_username.isEmpty()) {
            return false;
        }
        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJob->setSettings(_settings.get());
        // Without this the library could fall back to keeping the password in the settings file.
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(_proxy + QStringLiteral("/password"));
        // The result is read after finished(), so the job must not delete itself; the unique_ptr
        // owns it.
        _readPasswordJob->setAutoDelete(false);
        _readPasswordJob->start();
    }
    execAwait(_readPasswordJob.get(), &QKeychain::Job::finished, _waitingForKeychain);
    if (_readPasswordJob->error() == QKeychain::NoError) {
        qCInfo(lcProxyAuth) << "got creds for" << _proxy << "from keychain";
        _password = _readPasswordJob->textData();
        return true;
    }
    // A name without its password must not remain, or the next request would take it for a
    // complete pair.
    _username.clear();
    if (_readPasswordJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcProxyAuth) << "ReadPasswordJob failed with" << _readPasswordJob->errorString();
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain) {
        return;
    }
    qCInfo(lcProxyAuth) << "storing" << _proxy;
    _settings->setValue(_proxy + QStringLiteral("/username"), _username);
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(_proxy + QStringLiteral("/password"));
    job->setTextData(_password);
    job->setAutoDelete(false);
    job->start();
    execAwait(job, &QKeychain::Job::finished, _waitingForKeychain);
    // Deletion happens only when control is back in the event loop, so the error can still be read
    // below.
    job->deleteLater();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcProxyAuth) << "WritePasswordJob failed with" << job->errorString();
    }
}

// Blocks in a local event loop until the signal arrives, which must therefore still be to come.
// The counter is a number rather than a flag because waits nest: with two waiting it goes from 2
// to 1 when the inner one ends, and the outer one still counts as waiting.
template <class T, typename PointerToMemberFunction>
void ProxyAuthHandler::execAwait(const T *sender, PointerToMemberFunction signal, int &counter,
    QEventLoop::ProcessEventsFlags flags)
{
    if (!sender) {
        return;
    }
    QEventLoop waitLoop;
    connect(sender, signal, &waitLoop, &QEventLoop::quit);
    ++counter;
    waitLoop.exec(flags);
    --counter;
}

}
