// The tray's two requests against the test server: a notification's action
// (accepting or declining a pending share) and a reply into a chat
// conversation; both only where they belong and with their data intact.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "tray/notificationconfirmjob.h"
#include "tray/voclereply.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace VRN;
using VRN::Test::TestServer;

// All tests share one server and one connected account, and the server's request log keeps
// growing. Tests that examine requests therefore note its length first and read only the entries
// after it.
class TestTrayNetworkJobs : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    // Set once in initTestCase() from the fixture and not deleted here; the tests and helpers use
    // it without a check of their own.
    AccountState *_account = nullptr;

    // Drops a final slash, so that callers can append "/ocs/..." without doubling it, or "@host"
    // directly behind the port.
    QString serverUrl() const
    {
        auto url = _account->account()->url().toString();
        if (url.endsWith(QLatin1Char('/'))) {
            url.chop(1);
        }
        return url;
    }

    // Creates a fresh share waiting for alice's answer and returns its id. A reply without an id
    // turns into 0, which is why a caller checks for a value above 0.
    int pendingShare()
    {
        return _fixture.server()
            .control("POST", QStringLiteral("remote-shares"), { { QStringLiteral("user"), QStringLiteral("alice") } })
            .value(QStringLiteral("id"))
            .toInt();
    }

    // Filters the log by a part of the path, so that other requests the connected account may make
    // meanwhile do not disturb the counts.
    QJsonArray entriesFor(const QString &pathPart, int since)
    {
        QJsonArray result;
        for (const auto &entry : _fixture.server().requestLog(since)) {
            if (entry.toObject().value(QStringLiteral("path")).toString().contains(pathPart)) {
                result.append(entry);
            }
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _account = _fixture.connectedAccount();
        QVERIFY(_account);
    }

    void cleanupTestCase() { _fixture.clear(); }

    void testNotificationAction_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("api"); // with %1 for the share's id
        QTest::addColumn<int>("replyCode");
        QTest::addColumn<QString>("state");
        QTest::newRow("accept") << "POST" << "ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/%1" << 200 << "accepted";
        // Version 1 of the OCS API reports success as 100 and version 2 as 200, so the expected
        // code depends on the address.
        QTest::newRow("decline, old API") << "DELETE" << "ocs/v1.php/apps/files_sharing/api/v1/remote_shares/pending/%1" << 100 << "declined";
        // The 9 goes in front of the real id: for share 3 the request names 93, which does not
        // exist, so share 3 itself must stay pending.
        QTest::newRow("unknown share") << "POST" << "ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/9%1" << 404 << "pending";
        // The action succeeds on the server, but the code stays 0 because it is not read from
        // JSON.
        QTest::newRow("JSON answer") << "POST" << "ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/%1?format=json" << 0 << "accepted";
    }

    // The action's verb on its URL, with the credentials, the OCS header,
    // the form type and no body; the code comes from an XML answer only.
    void testNotificationAction()
    {
        QFETCH(QString, verb);
        QFETCH(QString, api);
        QFETCH(int, replyCode);
        QFETCH(QString, state);
        const auto id = pendingShare();
        QVERIFY(id > 0);
        const auto since = _fixture.server().requestLog().size();
        // The job deletes itself when done. The guarded pointer turns null at that moment, which
        // the QTRY_VERIFY below waits for, and a plain pointer would be left dangling.
        QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(_account->account());
        job->setLinkAndVerb(QUrl(serverUrl() + QLatin1Char('/') + api.arg(id)), verb.toLatin1());
        QSignalSpy finished(job.data(), &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toInt(), replyCode);
        QVERIFY(finished.first().at(0).toString().contains(QLatin1String("statuscode")));
        QTRY_VERIFY(!job);

        const auto shares = _fixture.server().control("GET", QStringLiteral("remote-shares")).value(QStringLiteral("shares")).toArray();
        // Ids count from 1 in the order of the list, so share 3 is found at index 2.
        QCOMPARE(shares.at(id - 1).toObject().value(QStringLiteral("state")).toString(), state);
        const auto log = entriesFor(QStringLiteral("remote_shares"), since);
        QCOMPARE(log.size(), 1);
        const auto request = log.first().toObject();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), verb);
        const auto headers = request.value(QStringLiteral("request_headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("Ocs-APIREQUEST")).toString(), QStringLiteral("true"));
        QCOMPARE(headers.value(QStringLiteral("Content-Type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(headers.value(QStringLiteral("Authorization")).toString(), QStringLiteral("Basic [redacted]"));
        // No body (the server counts a POST's query as its form).
        const auto query = QUrl(api).query().toUtf8();
        // For the JSON row the expected length is 11, the bytes of "format=json"; the other POST
        // rows have no query and expect 0. A missing header also counts as 0.
        QCOMPARE(headers.value(QStringLiteral("Content-Length")).toString(QStringLiteral("0")).toInt(), verb == QLatin1String("POST") ? query.size() : 0);
    }

    // A link that leaves the account's server is never requested: not by
    // another port, not behind user information that makes the text look
    // like the account's URL. Every refused job still ends: it reports no
    // answer and goes, so that its caller stops waiting for it.
    void testNotificationActionElsewhere()
    {
        TestServer other;
        QVERIFY2(other.start(), qPrintable(other.errorString()));
        const auto id = pendingShare();
        const auto path = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/%1").arg(id);
        const QStringList links { other.url().toString(QUrl::StripTrailingSlash) + path,
            serverUrl() + QStringLiteral("@127.0.0.1:%1").arg(other.port()) + path,
            QStringLiteral("https://127.0.0.1:%1").arg(_fixture.server().port()) + path };
        const auto refused = [this](const QString &link, const char *warning) {
            QPointer<NotificationConfirmJob> job = new NotificationConfirmJob(_account->account());
            job->setLinkAndVerb(QUrl(link), "POST");
            QSignalSpy finished(job.data(), &NotificationConfirmJob::jobFinished);
            // Has to come before start(). Besides hiding the warning it demands it: the test fails
            // if no message matches the pattern.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString::fromLatin1(warning)));
            job->start();
            // The signal must arrive after start() has returned; one sent from within start()
            // would be over before the wait begins, and the caller might not be ready for it
            // either.
            QVERIFY2(finished.wait(10000), qPrintable(link));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().at(0).toString(), QString());
            QCOMPARE(finished.first().at(1).toInt(), 0);
            QTRY_VERIFY(!job);
        };
        for (const auto &link : links) {
            refused(link, "^Refusing to trigger an action outside");
        }
        // The space in the host makes the URL invalid, which is refused with a warning of its own.
        refused(QStringLiteral("http://exa mple"), "^Attempt to trigger invalid URL: ");
        int otherRequests = 0;
        for (const auto &entry : other.requestLog()) {
            // Adds 1 for each matching path, as the comparison yields true or false.
            otherRequests += entry.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("remote_shares"));
        }
        QCOMPARE(otherRequests, 0);
        const auto shares = _fixture.server().control("GET", QStringLiteral("remote-shares")).value(QStringLiteral("shares")).toArray();
        // The https link points at the fixture's own port, which the other server's log cannot
        // show; the unchanged state covers that one.
        QCOMPARE(shares.at(id - 1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("pending"));
    }

    // The message row has characters with a meaning in forms and URLs, such as + and &. The token
    // row has slashes, dots, a question mark, a hash, a space and a percent sign, which unescaped
    // would lead to another path or cut it short.
    void testChatReply_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << "k8w3bq2t" << "See you at 10";
        QTest::newRow("special characters in the message") << "k8w3bq2t" << "1+1 = 2 & 50% done? #yes";
        QTest::newRow("token with separators") << "a/../b?c#d %e" << "hello";
    }

    // The reply reaches its own conversation, as one path segment, with its
    // text unchanged; the stored text comes back, although the server
    // answers 201.
    void testChatReply()
    {
        QFETCH(QString, token);
        QFETCH(QString, message);
        const auto since = _fixture.server().requestLog().size();
        // Still alive when the reply is seen to be gone, so the reply is shown to delete itself
        // and not to wait for its parent.
        QObject parent;
        QPointer<VocleReply> reply = new VocleReply(_account, &parent);
        QSignalSpy sent(reply.data(), &VocleReply::replyMessageSent);
        // Any status other than the expected one logs a warning, and 201 does too although the
        // message was stored. The text must match exactly.
        QTest::ignoreMessage(QtWarningMsg, "Status code 201");
        reply->sendReplyMessage(token, message, QStringLiteral("42"));
        QVERIFY(sent.wait(20000));
        QCOMPARE(sent.first().first().toString(), message);
        QTRY_VERIFY(!reply);

        const auto messages = _fixture.server().control("GET", QStringLiteral("chat")).value(QStringLiteral("messages")).toArray();
        // Messages of earlier data rows stay on the server, so the one just sent is the last.
        const auto stored = messages.last().toObject();
        QCOMPARE(stored.value(QStringLiteral("token")).toString(), token);
        QCOMPARE(stored.value(QStringLiteral("message")).toString(), message);
        QCOMPARE(stored.value(QStringLiteral("replyTo")).toString(), QStringLiteral("42"));
        const auto log = entriesFor(QStringLiteral("velspar"), since);
        QCOMPARE(log.size(), 1);
        const auto target = log.first().toObject().value(QStringLiteral("target")).toString();
        // The odd token has to arrive as a%2F..%2Fb%3Fc%23d%20%25e, with its slashes escaped so
        // that it remains one segment. Comparing the end of the target also rules out a query
        // behind it.
        QVERIFY2(target.endsWith(QLatin1String("/ocs/v2.php/apps/velspar/api/v1/chat/") + QString::fromLatin1(QUrl::toPercentEncoding(token))),
            qPrintable(target));
    }

    // A failed request still reports, with no text, and the object goes.
    void testChatReplyFailure()
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // The test counts on nothing listening on this local port: the connection fails without an
        // HTTP answer, and the status is 0.
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // Lives on the stack and is used by the reply, so the test waits for the reply to go
        // before this object leaves scope.
        AccountState state(account);
        QPointer<VocleReply> reply = new VocleReply(&state);
        QSignalSpy sent(reply.data(), &VocleReply::replyMessageSent);
        QTest::ignoreMessage(QtWarningMsg, "Status code 0");
        reply->sendReplyMessage(QStringLiteral("k8w3bq2t"), QStringLiteral("hello"), QString());
        QVERIFY(sent.wait(20000));
        QCOMPARE(sent.first().first().toString(), QString());
        QTRY_VERIFY(!reply);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestTrayNetworkJobs)
#include "tst_traynetworkjobs.moc"
