#pragma once

#include "syncfwd.h"
#include "termsofservicechecker.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QTimer;

#include <functional>

class QJsonDocument;
class QNetworkReply;

namespace VRN {

class AccountState;
class UserInfo;

// Decides whether an account can reach and use its server: proxy, redirect
// check, status document, authenticated PROPFIND, capabilities, terms of
// service, user information and the encryption set-up, in this order. One
// validator makes one check, reports it once through connectionResult() and
// deletes itself. Lives on the GUI thread.
class ConnectionValidator : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService,
    };
    Q_ENUM(Status)

    // The time-out of every request of a check, also of the terms check.
    static constexpr qint64 timeoutToUse = 57000;

    // (url, context, callback(accessDenied)): asked before a time-out or an
    // unreachable status document is reported.
    using LocalNetworkAccess = std::function<void(const QUrl &, QObject *, const std::function<void(bool)> &)>;

    ConnectionValidator(QExplicitlySharedDataPointer<AccountState> accountState, const QStringList &previousErrors,
        QObject *parent = nullptr);
    ~ConnectionValidator() override;

    // Tests shorten the request time-out and end a check that no request
    // of which is answered.
    static void setTimeoutForTest(qint64 msec);
    static qint64 requestTimeout();

    // Whether the server answered for another user than the account's.
    bool userMismatch() const { return _userMismatch; }

public slots:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void checkAuthentication();

signals:
    void connectionResult(VRN::ConnectionValidator::Status status, const QStringList &errors);

protected slots:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(VRN::UserInfo *userInfo);
    void termsOfServiceCheckDone();

protected:
    void reportResult(Status status);
    bool setAndCheckServerVersion(const QString &version);

private:
    void checkServerCapabilities();
    void fetchUser();
    void reportConnected();
    void slotUserInfoFailed();
    // Every stage restarts it; a stage without any answer ends the check.
    void armWatchdog();

    QStringList _previousErrors;
    QStringList _errors;
    QExplicitlySharedDataPointer<AccountState> _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    LocalNetworkAccess _requestLocalNetworkAccess;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    bool _userMismatch = false;
    QTimer *_watchdog = nullptr;
};

}
