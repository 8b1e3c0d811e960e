#pragma once

#include "abstractcredentials.h"

#include <QString>

namespace QKeychain {
class Job;
}

namespace VRN {

// The credentials of an account that logs in with an app password: user
// name and app password sent as Basic authorization. The app password lives
// in the keychain under the user name (service: the application's name).
//
// Asking the user for a new app password is the browser login's business;
// until a window for that exists, askFromUser() answers at once with the
// credentials as they are.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password);

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return _ready; }
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    QString fetchUser();

private slots:
    void slotReadPasswordJobDone(QKeychain::Job *job);
    void slotWriteJobDone(QKeychain::Job *job);
    void slotFinished(QNetworkReply *reply);

private:
    QString passwordKey(const QString &appName, bool legacy) const;
    void readPassword();

    QString _user;
    QString _password;
    bool _ready = false;
    bool _legacyKeychainKeys = false;
    QString _keychainAppName;
};

}
