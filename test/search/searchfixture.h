/*
 * Runs a test server for the search tests and registers accounts that talk to it. A test calls
 * start() first, then addAccount(), scripts the server's answers with setProviders() and reads
 * back through searchRequests() what the client asked. The free functions build the JSON that
 * setProviders() sends.
 */
#pragma once

// An account of the account manager on an own test server, connected
// without the connection check, for the unified search tests.

#include "../libsync/testcredentials.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace VRN::Test {

class SearchServerFixture
{
public:
    bool start()
    {
        ConfigFile::setConfDir(_config.path());
        // Off before addAccount() makes a state, since that sets Connected by hand.
        AccountState::setAutomaticChecksEnabled(false);
        TestServer::Options options;
        options.extraArguments = { QStringLiteral("--no-push") };
        return _server.start(options);
    }

    TestServer &server() { return _server; }

    // Needs a started server, which supplies the URL and the user's name and password.
    AccountState *addAccount(int userIndex = 0)
    {
        const auto user = _server.user(userIndex);
        auto account = AccountManager::createAccount();
        account->setUrl(_server.url());
        account->setDavUser(user.name);
        account->setCredentials(new TestCredentials(user.name, user.password));
        auto state = AccountManager::instance()->addAccount(account);
        state->setState(AccountState::Connected);
        return state;
    }

    // The providers the server offers from now on.
    bool setProviders(const QJsonArray &providers)
    {
        // Success is judged by the reply: one without a "providers" key gives false.
        return _server.control("POST", QStringLiteral("unified-search"), { { QStringLiteral("providers"), providers } })
                   .contains(QStringLiteral("providers"));
    }

    // The searches the server answered: provider, term, cursor and raw path.
    QJsonArray searchRequests()
    {
        // A reply without "requests" gives an empty array, the same as no searches.
        return _server.control("GET", QStringLiteral("unified-search")).value(QStringLiteral("requests")).toArray();
    }

private:
    // Declared before the server, so the directory is removed only after the server is destroyed.
    QTemporaryDir _config;
    TestServer _server;
};

inline QJsonObject searchEntry(const QString &title, const QString &subline = QString(), const QString &resourceUrl = QString())
{
    return { { QStringLiteral("title"), title }, { QStringLiteral("subline"), subline },
        { QStringLiteral("resourceUrl"), resourceUrl } };
}

inline QJsonObject searchProvider(const QString &id, const QString &name, const QJsonArray &entries, int order = -1, int delayMs = 0)
{
    QJsonObject provider { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("entries"), entries },
        { QStringLiteral("delayMs"), delayMs } };
    // Order 0 is sent as a value; the default -1 leaves the key out, so a test can offer a
    // provider without an order.
    if (order >= 0) {
        provider.insert(QStringLiteral("order"), order);
    }
    return provider;
}

}
