#pragma once

// Accounts, scripted prompts and small waits for the end-to-end encryption
// tests.

#include "account.h"
#include "clientsideencryption.h"
#include "testcredentials.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace VRN::Test {

inline QVariantMap e2eCapabilities(const QString &apiVersion = QStringLiteral("2.0"))
{
    return {{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}};
}

inline AccountPtr makeE2eAccount(const QUrl &url, const QString &user, const QString &password, const QString &id)
{
    auto account = Account::create();
    account->setUrl(url);
    account->setCredentials(new TestCredentials(user, password));
    account->setProperty("id", id);
    account->setDavUser(user);
    account->setCapabilities(e2eCapabilities());
    return account;
}

// Answers the prompts from a script: each entry a text, or nothing for a
// cancel; an exhausted script cancels. Records what each prompt showed.
struct ScriptedPrompts
{
    QList<std::optional<QString>> answers;
    QStringList shownTexts;
    QStringList labels;
    int warnings = 0;
    // Called as each prompt is shown.
    std::function<void()> onPrompt;

    ClientSideEncryptionPrompts prompts()
    {
        ClientSideEncryptionPrompts result;
        const auto answer = [this](QWidget *, const QString &, const QString &label, const QString &text) {
            shownTexts.append(text);
            labels.append(label);
            if (onPrompt) {
                onPrompt();
            }
            return answers.isEmpty() ? std::optional<QString>() : answers.takeFirst();
        };
        result.passphrase = answer;
        result.tokenPin = answer;
        result.invalidTokenPin = [this](QWidget *, const QString &, const QString &) { ++warnings; };
        return result;
    }
};

// Waits until the spy has seen `count` signals.
inline bool waitForSignals(QSignalSpy &spy, int count = 1, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs) {
        spy.wait(static_cast<int>(qMax<qint64>(1, timeoutMs - timer.elapsed())));
    }
    return spy.count() >= count;
}

// Runs one set-up and returns its result, or nothing when none came.
inline std::optional<bool> runSetup(ClientSideEncryption *e2e)
{
    QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
    e2e->initialize(nullptr);
    if (!waitForSignals(finished)) {
        return {};
    }
    return finished.first().first().toBool();
}

// Runs an openssl command; its standard output, or nothing on failure.
inline std::optional<QByteArray> openssl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << "failed:" << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

// Whether the secret service holds the entry (QtKeychain's attributes).
inline bool keychainEntryExists(const QString &key)
{
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Quillmoor"), QStringLiteral("user"), key});
    return lookup.waitForFinished(10000) && lookup.exitCode() == 0 && !lookup.readAllStandardOutput().isEmpty();
}

inline QString e2eKeychainKey(const AccountPtr &account, const QString &suffix)
{
    return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user() + suffix,
        account->id());
}

}
