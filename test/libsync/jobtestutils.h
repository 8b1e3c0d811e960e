#pragma once

// Accounts and helpers for the request-job tests.

#include "account.h"

#include "fakenetwork.h"
#include "testcredentials.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

namespace VRN::Test {

inline AccountPtr makeAccount(const QUrl &url, TestCredentials *credentials, const QString &davUser = QString())
{
    auto account = Account::create();
    account->setUrl(url);
    account->setCredentials(credentials);
    if (!davUser.isEmpty()) {
        account->setDavUser(davUser);
    }
    return account;
}

// An account of the server's first user (password login).
inline AccountPtr serverAccount(TestServer &server, int user = 0)
{
    const auto u = server.user(user);
    return makeAccount(server.url(), new TestCredentials(u.name, u.password), u.name);
}

// An account whose requests are answered by `handler`.
inline AccountPtr fakeAccount(FakeAccessManager::Handler handler, const QUrl &url = QUrl(QStringLiteral("https://fake.example/")))
{
    return makeAccount(url, new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret"), [handler] {
        auto qnam = new FakeAccessManager;
        qnam->setHandler(handler);
        return qnam;
    }), QStringLiteral("alice"));
}

// Writes a file on the server, creating its parent folders.
inline bool putFile(TestServer &server, const QString &user, const QString &path, const QByteArray &contents)
{
    const auto segments = path.split(QLatin1Char('/'));
    QString folder;
    for (int i = 0; i + 1 < segments.size(); ++i) {
        folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + segments.at(i);
        if (!server.tree(user).contains(folder)) {
            int status = 0;
            server.control("POST", QStringLiteral("fs"),
                { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user },
                    { QStringLiteral("path"), folder } },
                &status);
            if (status != 200) {
                return false;
            }
        }
    }
    return server.writeFile(user, path, contents);
}

// Waits for the first emission of a signal that may already have happened.
inline bool waitFor(QSignalSpy &spy, int timeoutMs = 20000)
{
    return !spy.isEmpty() || spy.wait(timeoutMs);
}

// The entries of the server's request log after `since` whose path matches.
inline QJsonArray loggedRequests(TestServer &server, const QString &pathPart, int since = 0)
{
    QJsonArray result;
    for (const auto &entry : server.requestLog(since)) {
        if (entry.toObject().value(QStringLiteral("path")).toString().contains(pathPart)) {
            result.append(entry);
        }
    }
    return result;
}

inline int lastLogSeq(TestServer &server)
{
    const auto log = server.requestLog();
    return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
}

}
