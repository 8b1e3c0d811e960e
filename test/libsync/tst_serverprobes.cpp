// Probes made before an account is used: the status document, the redirect
// probe and the authentication type.

#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "determineauthtypejob.h"

#include "apacheserver.h"
#include "jobtestutils.h"
#include "testutils.h"

#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace VRN;
using Test::FakeAccessManager;
using Test::FakeResponse;

namespace {

// What a CheckServerJob reported. The counter is separate from the signal name so that a second
// report is noticed even when it has the same name as the first.
struct CheckOutcome
{
    QString signal; // "found", "notFound", "timeout" or "" for none
    QUrl url;
    QJsonObject info;
    // Stays -1 unless instanceNotFound fires; a reply without an HTTP status would give 0 instead.
    int status = -1;
    int reports = 0;
};

// Runs one check to its end and returns what it reported. It waits for the job to be destroyed
// rather than for a signal, so that late or repeated signals are counted too. The job is not
// deleted here; it is expected to delete itself when done.
CheckOutcome runCheck(const AccountPtr &account, int timeoutMsec = 0)
{
    CheckOutcome outcome;
    auto job = new CheckServerJob(account);
    QObject::connect(job, &CheckServerJob::instanceFound, [&outcome](const QUrl &url, const QJsonObject &info) {
        outcome.signal = "found";
        outcome.url = url;
        outcome.info = info;
        ++outcome.reports;
    });
    QObject::connect(job, &CheckServerJob::instanceNotFound, [&outcome](QNetworkReply *reply) {
        outcome.signal = "notFound";
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ++outcome.reports;
    });
    QObject::connect(job, &CheckServerJob::timeout, [&outcome](const QUrl &url) {
        outcome.signal = "timeout";
        outcome.url = url;
        ++outcome.reports;
    });
    // Created before start(), so that the job's destruction cannot be missed.
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->start();
    // Zero leaves the job's own time-out in place.
    if (timeoutMsec) {
        job->setTimeout(timeoutMsec);
    }
    // The result of the wait is not checked: a job that reported nothing leaves an empty signal
    // and zero reports, which the callers' comparisons reject.
    destroyed.wait(20000);
    return outcome;
}

// Collects the reports in the order they arrive, statuses as text and time-outs as "timeout", so
// that one list comparison checks content, number and order.
QStringList runRedirectProbe(const AccountPtr &account, int timeoutMsec = 0)
{
    QStringList reports;
    auto job = new CheckRedirectCostFreeUrlJob(account);
    QObject::connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, [&reports](int status) { reports << QString::number(status); });
    QObject::connect(job, &CheckRedirectCostFreeUrlJob::timeout, [&reports](const QUrl &) { reports << "timeout"; });
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->start();
    if (timeoutMsec) {
        job->setTimeout(timeoutMsec);
    }
    destroyed.wait(20000);
    return reports;
}

// Returns the type the job announced. NoAuthType stands for a failed run, either no signal or a
// job not seen destroyed within five seconds, and as no test expects that value, it makes the
// comparison fail.
DetermineAuthTypeJob::AuthType runDetermine(const AccountPtr &account)
{
    auto job = new DetermineAuthTypeJob(account);
    QSignalSpy result(job, &DetermineAuthTypeJob::authType);
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->start();
    if (!Test::waitFor(result) || !destroyed.wait(5000)) {
        return DetermineAuthTypeJob::NoAuthType;
    }
    return result.at(0).at(0).value<DetermineAuthTypeJob::AuthType>();
}

// A reply to be combined with a short time-out, so that the time-out and not an answer ends the
// request.
FakeResponse hanging()
{
    FakeResponse response;
    response.hang = true;
    return response;
}

}

class TestServerProbes : public QObject
{
    Q_OBJECT

private slots:
    void statusOfTestServer()
    {
        Test::TestServer server;
        Test::TestServer::Options options;
        options.tls = true;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        const auto account = Test::serverAccount(server);
        // Starts from the default configuration and replaces only the CA list with the test
        // server's own. It must be in the account before the check runs, or the server's
        // certificate would not be accepted.
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(server.caCertificates());
        account->setSslConfiguration(ssl);

        const auto outcome = runCheck(account);
        QCOMPARE(outcome.signal, QStringLiteral("found"));
        QCOMPARE(outcome.url, server.url());
        QVERIFY(CheckServerJob::installed(outcome.info));
        QCOMPARE(CheckServerJob::version(outcome.info), QStringLiteral("31.0.2.1"));
        QVERIFY(!CheckServerJob::versionString(outcome.info).isEmpty());
        // The TLS details of the connection are kept in the account.
        QVERIFY(!account->_peerCertificateChain.isEmpty());
        QVERIFY(!account->_sessionCipher.isNull());

        // The same account reaches a real server here, which answers the probe with 204;
        // redirectProbe() covers the redirected case.
        QCOMPARE(runRedirectProbe(account), QStringList { "204" });
    }

    void statusDocuments_data()
    {
        QTest::addColumn<QString>("accountPath");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("serverUrl"); // relative to the server; "@other" for localhost

        QTest::newRow("found") << "/plain" << "found" << "/plain";
        // The document exists only at /sub/brightmere/status.php, but the URL reported is still
        // the account's /sub, without the folder it was found in.
        QTest::newRow("sub-folder fallback") << "/sub" << "found" << "/sub";
        QTest::newRow("not found twice") << "/none" << "notFound" << "";
        // A permanent redirect changes the reported URL to the target without its status.php:
        // /moved/status.php leads to localhost's /x/status.php, so the result is /x on localhost.
        QTest::newRow("301 to another host") << "/moved" << "found" << "@other/x";
        QTest::newRow("308") << "/perm308" << "found" << "/x";
        QTest::newRow("307 is not permanent") << "/temp" << "found" << "/temp";
        // The way is /chain, then /b by 302, then /c by 301. Once a temporary redirect has been
        // passed, the later permanent one no longer changes the URL.
        QTest::newRow("302 then 301") << "/chain" << "found" << "/chain";
        // The 301 leads to info.json, which is read, but since the target does not end in
        // status.php the account's own URL is kept.
        QTest::newRow("301 to another document") << "/other-doc" << "found" << "/other-doc";
        // The presence of the "installed" key decides between found and not found, not its value;
        // compare the next row, which lacks the key.
        QTest::newRow("installed false") << "/uninstalled" << "found" << "/uninstalled";
        QTest::newRow("no installed key") << "/nokey" << "notFound" << "";
        QTest::newRow("empty body") << "/empty" << "notFound" << "";
        QTest::newRow("not json") << "/html" << "notFound" << "";
        // The body is valid JSON with "installed" set to true, so its length alone, over 5000
        // bytes, makes it count as not found.
        QTest::newRow("longer than 4096 bytes") << "/long" << "notFound" << "";
    }

    void statusDocuments()
    {
        QFETCH(QString, accountPath);
        QFETCH(QString, signal);
        QFETCH(QString, serverUrl);

        const QByteArray status = "{\"installed\":true,\"version\":\"30.0.1.2\",\"versionstring\":\"30.0.1\"}";
        const auto root = _apache.documentRoot();
        // All files are written again for each row, so any row can be run on its own. /none gets
        // no file at all, and /chain and /temp get none because they are redirected.
        QVERIFY(Test::writeFile(root + "/plain/status.php", status));
        QVERIFY(Test::writeFile(root + "/sub/brightmere/status.php", status));
        QVERIFY(Test::writeFile(root + "/x/status.php", status));
        QVERIFY(Test::writeFile(root + "/c/status.php", status));
        QVERIFY(Test::writeFile(root + "/other-doc/info.json", status));
        QVERIFY(Test::writeFile(root + "/uninstalled/status.php", "{\"installed\":false}"));
        QVERIFY(Test::writeFile(root + "/nokey/status.php", "{\"version\":\"1\"}"));
        QVERIFY(Test::writeFile(root + "/empty/status.php", ""));
        QVERIFY(Test::writeFile(root + "/html/status.php", "<html>status</html>"));
        QVERIFY(Test::writeFile(root + "/long/status.php",
            "{\"installed\":true,\"padding\":\"" + QByteArray(5000, 'x') + "\"}"));

        const auto account = Test::makeAccount(_apache.url().resolved(QUrl(accountPath)), new Test::TestCredentials());
        // This also checks that a warning is logged, as Qt Test fails a function whose ignored
        // message never comes. It has to be set up before the job runs.
        if (signal == "notFound") {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("status.php replied|No proper answer"));
        }
        const auto outcome = runCheck(account);
        QCOMPARE(outcome.signal, signal);
        QCOMPARE(outcome.reports, 1);
        if (signal == "found") {
            auto expected = _apache.url();
            // "@other/x" becomes host localhost and path "/x": the six characters of the mark are
            // dropped, and the port stays as it is in the Apache URL.
            if (serverUrl.startsWith("@other")) {
                expected.setHost("localhost");
                serverUrl = serverUrl.mid(6);
            }
            expected.setPath(serverUrl);
            QCOMPARE(outcome.url, expected);
        }
        if (accountPath == "/uninstalled") {
            QVERIFY(!CheckServerJob::installed(outcome.info));
        }
    }

    // Covers a redirect from HTTPS to plain HTTP, which must be refused, and a server that never
    // answers.
    void statusDowngradeAndTimeout()
    {
        Test::ApacheServer tlsApache;
        Test::ApacheServer::Options options;
        options.tls = true;
        // The target is appended directly to the plain server's URL, so that URL has to end in a
        // slash.
        options.extraConfig = QStringLiteral("RedirectMatch 301 ^/down/status.php$ %1plain/status.php\n").arg(_apache.url().toString());
        QVERIFY2(tlsApache.start(options), qPrintable(tlsApache.errorString()));
        const auto account = Test::makeAccount(tlsApache.url().resolved(QUrl("/down")), new Test::TestCredentials());
        auto ssl = QSslConfiguration::defaultConfiguration();
        // With the CA known, the TLS connection itself succeeds, so the failure below comes from
        // the redirect and not from the certificate.
        ssl.setCaCertificates(tlsApache.caCertificates());
        account->setSslConfiguration(ssl);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("HTTPS->HTTP downgrade detected!"));
        auto outcome = runCheck(account);
        QCOMPARE(outcome.signal, QStringLiteral("notFound"));
        // The status is that of the redirect reply itself, which shows that the plain HTTP target
        // was not used.
        QCOMPARE(outcome.status, 301);

        // A time-out reports the URL once and nothing else.
        const auto slow = Test::fakeAccount([](const FakeAccessManager::Request &) { return hanging(); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("TIMEOUT"));
        outcome = runCheck(slow, 100);
        QCOMPARE(outcome.signal, QStringLiteral("timeout"));
        QCOMPARE(outcome.reports, 1);
        // A time-out reports the full address of the document requested, whereas instanceFound
        // reports the base URL without status.php.
        QCOMPARE(outcome.url, QUrl("https://fake.example/status.php"));
    }

    void redirectProbe()
    {
        const auto account = Test::makeAccount(_apache.url(), new Test::TestCredentials());
        // The server and its log are shared by the whole class, so only entries added from here on
        // may be counted.
        const auto before = _apache.accessLog().size();
        QCOMPARE(runRedirectProbe(account), QStringList { "302" });
        // One request means the redirect was reported and not followed; following it would have
        // added one for /htdocs/end.txt.
        QCOMPARE(_apache.accessLog().mid(before).size(), 1);

        const auto slow = Test::fakeAccount([](const FakeAccessManager::Request &) { return hanging(); });
        // After a time-out the job still finishes, with status 0 because no HTTP status arrived.
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(runRedirectProbe(slow, 100), (QStringList { "timeout", "0" }));
    }

    void authType_data()
    {
        // The status and challenge apply to the request that is not a PROPFIND; the PROPFIND gets
        // the same 401 in each row.
        QTest::addColumn<int>("getStatus");
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<DetermineAuthTypeJob::AuthType>("expected");

        const QString plain = QStringLiteral("https://fake.example/");
        QTest::newRow("401 basic") << 401 << QByteArray("Basic realm=\"x\"") << "25.0.0" << plain << DetermineAuthTypeJob::Basic;
        QTest::newRow("200") << 200 << QByteArray() << "25.0.0" << plain << DetermineAuthTypeJob::LoginFlowV2;
        // Basic is expected although the challenge names another scheme and the version is the
        // same as in the login flow row above.
        QTest::newRow("401 bearer") << 401 << QByteArray("Bearer") << "25.0.0" << plain << DetermineAuthTypeJob::Basic;
        QTest::newRow("401 lower-case basic") << 401 << QByteArray("basic realm=\"x\"") << "16.0.0" << plain
                                              << DetermineAuthTypeJob::LoginFlowV2;
        // Together with the row before, this pins the version limit between 15.0.2, which gets
        // Basic, and 16.0.0, which can get the login flow.
        QTest::newRow("old server") << 200 << QByteArray() << "15.0.2" << plain << DetermineAuthTypeJob::Basic;
        QTest::newRow("no version yet") << 500 << QByteArray() << "" << plain << DetermineAuthTypeJob::Basic;
        // Same replies and version as the "200" row; only the /s/ path of the URL turns the result
        // into Basic.
        QTest::newRow("public share link") << 200 << QByteArray() << "25.0.0" << "https://fake.example/s/token"
                                           << DetermineAuthTypeJob::Basic;
    }

    void authType()
    {
        QFETCH(int, getStatus);
        QFETCH(QByteArray, challenge);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(DetermineAuthTypeJob::AuthType, expected);

        // Declared before the account, whose handler appends to it by reference, so that it is
        // destroyed after the account variable.
        QList<FakeAccessManager::Request> requests;
        auto account = Test::fakeAccount(
            [&](const FakeAccessManager::Request &request) {
                requests << request;
                if (request.verb == "PROPFIND") {
                    FakeResponse response(401, { { "WWW-Authenticate", "Basic realm=\"dav\"" } });
                    // Status and network error are set separately on the fake, so both must be
                    // given to match what Qt reports for a real 401.
                    response.error = QNetworkReply::AuthenticationRequiredError;
                    return response;
                }
                FakeResponse response(getStatus);
                if (getStatus == 401) {
                    response.error = QNetworkReply::AuthenticationRequiredError;
                } else if (getStatus >= 500) {
                    response.error = QNetworkReply::InternalServerError;
                }
                if (!challenge.isEmpty()) {
                    response.headers << qMakePair(QByteArray("WWW-Authenticate"), challenge);
                }
                return response;
            },
            QUrl(url));
        account->setServerVersion(version);
        QCOMPARE(runDetermine(account), expected);
        // Both probes are sent in each row, even where the version or the URL would suggest the
        // answer.
        QCOMPARE(requests.size(), 2);
        for (const auto &request : requests) {
            QVERIFY(!request.request.hasRawHeader("Authorization"));
        }
    }

    void authTypeOfRealServers()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        auto account = Test::serverAccount(server);
        // No status check runs here to learn the version, so it is set by hand; without one, the
        // login flow would not be expected.
        account->setServerVersion("31.0.2");
        QCOMPARE(runDetermine(account), DetermineAuthTypeJob::LoginFlowV2);
        // The probes left without the account's password.
        for (const auto &entry : server.requestLog()) {
            QVERIFY(!entry.toObject().value("request_headers").toObject().contains("Authorization"));
        }

        auto apacheAccount = Test::makeAccount(_apache.url().resolved(QUrl("/private/")),
            new Test::TestCredentials("alice", "alice-password"));
        apacheAccount->setServerVersion("31.0.2");
        // The version is the same as for the first server, so the different result comes from how
        // this one answers for /private/.
        QCOMPARE(runDetermine(apacheAccount), DetermineAuthTypeJob::Basic);
    }

    // Qt Test calls this once before the test functions, wherever it is declared, and skips them
    // all if it fails.
    void initTestCase()
    {
        // The patterns are anchored at both ends, so only the named document is redirected and
        // other files in the same folder are served as usual. /b exists only as a hop between
        // /chain and /c, and the last rule is the one redirectProbe() meets. The tests rely on
        // @PORT@ becoming this server's own port.
        const QString redirects = QStringLiteral(
            "RedirectMatch 301 ^/moved/status.php$ http://localhost:@PORT@/x/status.php\n"
            "RedirectMatch 308 ^/perm308/status.php$ http://127.0.0.1:@PORT@/x/status.php\n"
            "RedirectMatch 307 ^/temp/status.php$ http://127.0.0.1:@PORT@/x/status.php\n"
            "RedirectMatch 302 ^/chain/status.php$ http://127.0.0.1:@PORT@/b/status.php\n"
            "RedirectMatch 301 ^/b/status.php$ http://127.0.0.1:@PORT@/c/status.php\n"
            "RedirectMatch 301 ^/other-doc/status.php$ http://127.0.0.1:@PORT@/other-doc/info.json\n"
            "RedirectMatch 302 ^/index.php/204$ http://127.0.0.1:@PORT@/htdocs/end.txt\n");
        Test::ApacheServer::Options options;
        options.extraConfig = redirects;
        QVERIFY2(_apache.start(options), qPrintable(_apache.errorString()));
    }

private:
    Test::ApacheServer _apache;
};

QUILLMOOR_TEST_MAIN(TestServerProbes)
#include "tst_serverprobes.moc"
