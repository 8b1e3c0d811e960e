/*
 * Checks how an account stores, reads and deletes its app password in the keychain and how it
 * revokes the password on the server. Writing, deleting and revoking are followed through the log:
 * LogCapture collects the lines, and the expected message marks the point where the work is done.
 * readAppPassword then asks for the stored value and waits for the answering signal. The keychain
 * session is shared and is started in failedWriteIsRetried, so that function has to stay first.
 */
#include "account.h"

#include "keychainsession.h"
#include "logcapture.h"
#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QLoggingCategory>
#include <QSignalSpy>

using namespace VRN;

namespace {

AccountPtr makeAccount(const QUrl &url, const QString &user, const QString &password, const QString &id = QStringLiteral("0"))
{
    auto account = Account::create();
    account->setUrl(url);
    // The id tells entries of the same user apart: writeReadDelete finds nothing under id 1 after
    // storing under id 0. With an empty id nothing is stored at all.
    account->setProperty("id", id);
    account->setCredentials(new Test::TestCredentials(user, password));
    return account;
}

// An empty result means that there is no entry. Silence for ten seconds, or more than one signal,
// gives "<no answer>" instead, so a missing reply cannot pass for a missing password.
QString readAppPassword(const AccountPtr &account)
{
    QSignalSpy spy(account.data(), &Account::appPasswordRetrieved);
    account->retrieveAppPassword();
    if (!spy.wait(10000) || spy.count() != 1) {
        return QStringLiteral("<no answer>");
    }
    return spy.at(0).at(0).toString();
}

}

class TestAccountAppPassword : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;

private slots:
    // A write that fails does not count: the next call writes. Runs first,
    // before anything in this process has connected to a session bus.
    void failedWriteIsRetried()
    {
        Test::LogCapture log;
        const auto account = makeAccount(QUrl("https://retry.example.org"), QStringLiteral("dave"), QStringLiteral("x"));

        // Points the session bus at a socket that does not exist, so the keychain cannot be
        // reached and the write fails.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus");
        account->writeAppPasswordOnce(QStringLiteral("first-try"));
        // The failure has to be reported before the keychain starts. Otherwise the first write
        // could still be under way when the second one is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtWarningMsg, QStringLiteral("Unable to store appPassword in keychain")), 30000);

        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        account->writeAppPasswordOnce(QStringLiteral("second-try"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, QStringLiteral("appPassword stored in keychain")), 10000);
        QCOMPARE(readAppPassword(account), QStringLiteral("second-try"));
    }

    // Written once, read back, kept until deleted, then written again; one
    // key for all three even when the user id differs from the login name.
    void writeReadDelete()
    {
        Test::LogCapture log;
        const auto account = makeAccount(QUrl("https://cloud.example.org"), QStringLiteral("login@example.org"), QStringLiteral("x"));
        account->setDavUser(QStringLiteral("uid-42"));
        // Characters outside ASCII show that the password survives encoding and decoding
        // unchanged.
        const auto password = QStringLiteral("äpp-pässwörd-€");

        QCOMPARE(readAppPassword(account), QString());

        account->writeAppPasswordOnce(password);
        QTRY_VERIFY(log.contains(QtInfoMsg, QStringLiteral("appPassword stored in keychain")));
        QCOMPARE(readAppPassword(account), password);

        // Later writes store nothing until the entry is deleted.
        account->writeAppPasswordOnce(QStringLiteral("another"));
        // Reading the first password back shows that "another" was not stored, and the count of 1
        // shows that no second write took place.
        QCOMPARE(readAppPassword(account), password);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("appPassword stored in keychain")), 1);

        account->deleteAppPassword();
        // Deleting takes a while; a read before this message could still find the old entry.
        QTRY_VERIFY(log.contains(QtInfoMsg, QStringLiteral("appPassword deleted from keychain")));
        QCOMPARE(readAppPassword(account), QString());

        account->writeAppPasswordOnce(QStringLiteral("second"));
        // Waits for a count of 2, because the message of the first write is still in the log and
        // contains() would be true at once.
        QTRY_COMPARE(log.count(QtInfoMsg, QStringLiteral("appPassword stored in keychain")), 2);
        QCOMPARE(readAppPassword(account), QStringLiteral("second"));

        // Another account of the same user keeps its own entry.
        const auto other = makeAccount(QUrl("https://cloud.example.org"), QStringLiteral("login@example.org"), QStringLiteral("x"),
            QStringLiteral("1"));
        QCOMPARE(readAppPassword(other), QString());

        // A stored password must not turn up in the log; "second" stands in for any of them here.
        for (const auto &line : log.lines()) {
            QVERIFY2(!line.message.contains(QStringLiteral("second")), qPrintable(line.message));
        }
    }

    void nothingToWrite_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty password") << QStringLiteral("0") << QString();
        QTest::newRow("no account id") << QString() << QStringLiteral("secret");
    }

    void nothingToWrite()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        Test::LogCapture log;
        const auto account = makeAccount(QUrl("https://empty.example.org"), QStringLiteral("carol"), QStringLiteral("x"), id);
        account->writeAppPasswordOnce(password);
        // The read also gives a write that was wrongly started time to finish and to leave its
        // message before the log is checked.
        QCOMPARE(readAppPassword(account), QString());
        QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("appPassword stored in keychain")));
        // Having nothing to write is no error: neither success nor failure may be reported.
        QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("Unable to store appPassword")));
    }

    void noUserStillAnswers()
    {
        const auto account = makeAccount(QUrl("https://nouser.example.org"), QString(), QString());
        QCOMPARE(readAppPassword(account), QString());

        // No key: nothing to delete.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.sync.account.debug=true"));
        Test::LogCapture log;
        account->deleteAppPassword();
        // Filter rules apply to the whole process. They are put back before the check, because a
        // failing QVERIFY leaves the function at once.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("appPassword is empty")));
    }

    // The account manager revokes the app password on the server.
    void deleteAppToken()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto user = server.user();
        // The account logs in with the app password itself, so revoking it also takes away the
        // account's own access.
        const auto account = makeAccount(server.url(), user.name, user.appPassword);

        Test::LogCapture log;
        account->deleteAppToken();
        QTRY_VERIFY(log.contains(QtInfoMsg, { QStringLiteral("AppToken for user:"), QStringLiteral("has been removed.") }));

        // Revoked: the same password is refused now, and revoking again fails.
        account->deleteAppToken();
        QTRY_VERIFY(log.contains(QtWarningMsg, { QStringLiteral("AppToken remove failed for user:"), QStringLiteral("401") }));
    }

    void deleteAppTokenOnlyTwoHundredCounts()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Makes the server answer the DELETE with 204. That is a success in HTTP terms, but the
        // account is expected to accept 200 alone and to report the removal as failed.
        QVERIFY(server.addFault(QJsonObject { { "method", "DELETE" }, { "path", "ocs/v2.php/core/apppassword" }, { "status", 204 } }) >= 0);
        const auto user = server.user();
        const auto account = makeAccount(server.url(), user.name, user.appPassword);

        Test::LogCapture log;
        account->deleteAppToken();
        QTRY_VERIFY(log.contains(QtWarningMsg, { QStringLiteral("AppToken remove failed for user:"), QStringLiteral("204") }));
    }
};

QUILLMOOR_TEST_MAIN(TestAccountAppPassword)
#include "tst_accountapppassword.moc"
