/*
 * Supplies a fixed login without touching a keychain or prompting anyone. The credentials object
 * hands out network managers, and its default manager adds the login to requests as they are
 * created. Fetching and asking only emit their signals, synchronously, so a listener must be
 * connected before the call.
 */
#pragma once

// Credentials for tests: basic authentication with a fixed user and
// password, or any access manager a test supplies.

#include "abstractcredentials.h"
#include "accessmanager.h"

#include <QNetworkReply>

#include <functional>

namespace VRN::Test {

class BasicAuthAccessManager : public VRN::AccessManager
{
public:
    BasicAuthAccessManager(const QString &user, const QString &password)
        : _user(user)
        , _password(password)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkRequest req(request);
        // A request flagged with the attribute goes out without the login, as does every request
        // when the user is empty, which is the default for TestCredentials.
        if (!req.attribute(VRN::AbstractCredentials::DontAddCredentialsAttribute).toBool() && !_user.isEmpty()) {
            // The pair is encoded as UTF-8 before base64: user "a" with password "b" gives "Basic
            // YTpi".
            req.setRawHeader("Authorization", "Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64());
        }
        return VRN::AccessManager::createRequest(op, req, outgoingData);
    }

private:
    QString _user;
    QString _password;
};

class TestCredentials : public VRN::AbstractCredentials
{
public:
    using Factory = std::function<QNetworkAccessManager *()>;

    TestCredentials(const QString &user = QString(), const QString &password = QString(), Factory factory = {})
        : _user(user)
        , _password(password)
        , _factory(std::move(factory))
    {
    }

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override
    {
        // A supplied factory replaces the default manager entirely, so user and password then add
        // no header here.
        return _factory ? _factory() : new BasicAuthAccessManager(_user, _password);
    }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString & = QString()) override
    {
        // Set before the signal, so directly connected slots already see the fetched state.
        _wasFetched = true;
        emit fetched();
    }
    void askFromUser() override { emit asked(); }
    bool stillValid(QNetworkReply *reply) override
    {
        // Counts every check, whatever its result; only a 401 reply makes the login invalid.
        ++stillValidCalls;
        return reply->error() != QNetworkReply::AuthenticationRequiredError;
    }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

    int stillValidCalls = 0;

private:
    QString _user;
    QString _password;
    Factory _factory;
};

}
