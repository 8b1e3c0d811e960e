#pragma once

#include "creds/flow2auth.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace VRN {

class Account;

// The logic of the re-authentication window: runs the browser login flow
// for an existing account and hands back the new login name and app
// password, or reports that the user gave up. Once finished, it ignores
// everything. GUI thread only.
class BrowserReAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
public:
    BrowserReAuthController(Account *account, QObject *parent = nullptr);

    bool busy() const { return _busy; }
    bool authPolling() const { return _authPolling; }
    bool finished() const { return _finished; }
    QString errorText() const { return _errorText; }
    QString infoText() const { return _infoText; }
    QUrl loginUrl() const { return _loginUrl; }

    void setInfoText(const QString &text);
    void startFlow();
    // The running flow, for tests; null before startFlow() and after cancel().
    Flow2Auth *flow() const { return _flow2Auth; }

    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void cancel();

signals:
    void busyChanged();
    void authPollingChanged();
    void finishedChanged();
    void errorTextChanged();
    void infoTextChanged();
    void loginUrlChanged();
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private slots:
    void slotStatusChanged(VRN::Flow2Auth::PollStatus status, int secondsLeft);
    void slotAuthResult(VRN::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);

private:
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setFinished(bool finished);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);

    QPointer<Account> _account;
    QPointer<Flow2Auth> _flow2Auth;
    bool _busy = false;
    bool _authPolling = false;
    bool _finished = false;
    QString _errorText;
    QString _infoText;
    QUrl _loginUrl;
};

}
