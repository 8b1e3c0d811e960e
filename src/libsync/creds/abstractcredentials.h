#pragma once

#include "quillmoorsynclib.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace VRN {

class AbstractNetworkJob;
class Account;

// The credentials of one account: who the user is and the secret, the
// access manager that puts them on requests, and how they are loaded from
// and stored in the keychain.
class QUILLMOORSYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    // A request carrying this attribute set to true leaves without the
    // account's credentials.
    static constexpr QNetworkRequest::Attribute DontAddCredentialsAttribute = QNetworkRequest::User;

    explicit AbstractCredentials(QObject *parent = nullptr);

    // Called once by the account that installs the credentials.
    virtual void setAccount(Account *account);

    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager; the caller owns it.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    virtual void askFromUser() = 0;
    // False when the finished reply shows that the server rejected the credentials.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    // Signing out: the secret goes, what identifies the user stays.
    virtual void forgetSensitiveData() = 0;
    // The account is removed: everything these credentials keep goes.
    virtual void forgetStoredData() { forgetSensitiveData(); }
    // True when the credentials restarted the job; its reply is then ignored.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    bool wasFetched() const { return _wasFetched; }

    // The key of a keychain entry: "<app>_<user>:<url ending in />[:<account id>]";
    // empty for an empty URL or user.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId,
        const QString &appName = QString());

signals:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

}
