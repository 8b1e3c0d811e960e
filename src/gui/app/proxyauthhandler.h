#pragma once

#include "configfile.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QSettings;

namespace QKeychain {
class ReadPasswordJob;
}

namespace VRN {

class ProxyAuthDialog;

// Answers proxies that ask for credentials: from the keychain when it can,
// else by asking the user, and remembers which access managers it answered
// so that a repeated request counts as a rejection. Proxies named in the
// program's own settings are left alone. GUI thread; the waits run nested
// event loops.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

    ProxyAuthDialog *dialog() const;

public slots:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void slotSenderDestroyed(QObject *object);

signals:
    // The dialog was opened (for tests, which answer it).
    void dialogOpened();

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    template <class T, typename PointerToMemberFunction>
    void execAwait(const T *sender, PointerToMemberFunction signal, int &counter,
        QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    ConfigFile _configFile;
    // Held as QObject: destroyed() hands over an object that is no longer a manager.
    QSet<QObject *> _gaveCredentialsTo;
};

}
