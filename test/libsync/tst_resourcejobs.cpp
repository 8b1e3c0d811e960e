// Generic file requests, the OCS delete, avatars and icons.

#include "avatarjob.h"
#include "deleteapijob.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "simplefilejob.h"
#include "utility.h"

#include "apacheserver.h"
#include "jobtestutils.h"
#include "testutils.h"

#include <QImage>
#include <QSignalSpy>

#include <QTemporaryDir>

#include <sys/stat.h>

using namespace VRN;

namespace {

// Result of one icon request. Either data or error is filled, depending on which signal the job
// sends; -1 is no QNetworkReply error code, and even NoError is 0.
struct IconOutcome
{
    QByteArray data;
    int error = -1; // -1: jobFinished
};

// Creates the job and waits until it is destroyed, by which time its signals have been delivered.
// No start call is made here. After a time-out the result is empty data with -1, which matches
// none of the cases in icons().
IconOutcome runIcon(const AccountPtr &account, const QUrl &url)
{
    IconOutcome outcome;
    auto job = new IconJob(account, url);
    QSignalSpy destroyed(job, &QObject::destroyed);
    QObject::connect(job, &IconJob::jobFinished, [&outcome](const QByteArray &data) { outcome.data = data; });
    QObject::connect(job, &IconJob::error, [&outcome](QNetworkReply::NetworkError error) { outcome.error = error; });
    destroyed.wait(20000);
    return outcome;
}

QImage runAvatar(const AccountPtr &account, const QString &user, int size)
{
    auto job = new AvatarJob(account, user, size);
    QSignalSpy done(job, &AvatarJob::avatarPixmap);
    job->start();
    // A null image is the expected result for an unknown user, so a time-out must not return one.
    // A 1x1 image is neither null nor of a requested size.
    if (!Test::waitFor(done)) {
        return QImage(1, 1, QImage::Format_Mono); // not what any case expects
    }
    return done.at(0).at(0).value<QImage>();
}

}

class TestResourceJobs : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // Shared by the tests of this class, so a server version set by one test stays in force for
    // those after it.
    AccountPtr _account;

private slots:
    // QtTest runs this once before the tests, and skips them if it fails.
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _account = Test::serverAccount(_server);
    }

    void simpleFileJob()
    {
        QVERIFY(Test::putFile(_server, "alice", "del.txt", "x"));
        auto job = new SimpleFileJob(_account, "del.txt");
        int status = 0;
        QUrl url;
        // The values are copied while the signal is handled, as the reply need not outlive the job
        // whose destruction is awaited below.
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            url = reply->request().url();
        });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->startRequest("DELETE");
        QVERIFY(destroyed.wait(20000));
        QCOMPARE(status, 204);
        // The job was given only a relative name, so this checks that it is resolved below the
        // account's DAV URL.
        QCOMPARE(url, Utility::concatUrlPath(_account->davUrl(), "del.txt"));
        QVERIFY(!_server.tree("alice").contains("del.txt"));
    }

    void deleteApiJob_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::newRow("deleted") << true << 204 << QStringList { "result", "finishedSignal" };
        // A failed delete still reports its status through result, but finishedSignal is left out.
        // On success both come, with result first.
        QTest::newRow("missing") << false << 404 << QStringList { "result" };
    }

    void deleteApiJob()
    {
        QFETCH(bool, exists);
        QFETCH(int, status);
        QFETCH(QStringList, expectedSignals);
        if (exists) {
            QVERIFY(Test::putFile(_server, "alice", "api.txt", "x"));
        }
        // Taken after the file has been put there, so that only requests made by the job are
        // counted.
        const auto since = Test::lastLogSeq(_server);
        auto job = new DeleteApiJob(_account, "api.txt");
        QStringList seen;
        // Stays -1 if result is never emitted, which differs from both expected statuses.
        int code = -1;
        connect(job, &DeleteApiJob::result, this, [&](int httpCode) {
            seen << "result";
            code = httpCode;
        });
        connect(job, &DeleteApiJob::finishedSignal, this, [&](QNetworkReply *) { seen << "finishedSignal"; });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(20000));
        QCOMPARE(code, status);
        QCOMPARE(seen, expectedSignals);
        const auto logged = Test::loggedRequests(_server, "api.txt", since);
        // Exactly one request is allowed, so a repeated DELETE would fail here.
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.at(0).toObject().value("method").toString(), QStringLiteral("DELETE"));
        QCOMPARE(logged.at(0).toObject().value("request_headers").toObject().value("OCS-APIREQUEST").toString(),
            QStringLiteral("true"));
    }

    // A reply that cannot be read as JSON is logged by size, not by content:
    // such replies (app passwords, login tokens) can carry secrets.
    void invalidJsonIsNotLogged()
    {
        QVERIFY(_server.addFault({ { "path", "getapppassword" }, { "status", 200 }, { "body", "apppassword=s3cret-token" },
                    { "content_type", "text/plain" } })
            > 0);
        auto job = new JsonApiJob(_account, "ocs/v2.php/core/getapppassword");
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        // Has to be set before the job starts. The test also fails if the message never comes. The
        // body "apppassword=s3cret-token" is 12 + 12 = 24 bytes long.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^invalid JSON! 24 bytes"));
        job->start();
        QVERIFY(Test::waitFor(received));
        // The signal is emitted even for an unreadable reply, and the null document is how a
        // receiver notices the failure.
        QVERIFY(received.at(0).at(0).toJsonDocument().isNull());
    }

    void avatar_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::newRow("current server") << "31.0.2" << "alice" << 64 << "/remote.php/dav/avatars/alice/64.png" << true;
        // The server version picks the route: 9.1.0 uses index.php without a file extension, while
        // the 10.0.0 and 31.0.2 rows use the DAV path ending in .png.
        QTest::newRow("old server") << "9.1.0" << "bob" << 32 << "/index.php/avatar/bob/32" << true;
        QTest::newRow("unknown user") << "31.0.2" << "nobody" << 64 << "/remote.php/dav/avatars/nobody/64.png" << false;
        // Guards against filling the path with chained arg() calls. Once "x%2y" had been inserted,
        // the next call would take its "%2" for a placeholder and put the size there.
        QTest::newRow("literal %2 in the user id") << "10.0.0" << "x%2y" << 16 << "/remote.php/dav/avatars/x%2y/16.png" << false;
    }

    void avatar()
    {
        QFETCH(QString, version);
        QFETCH(QString, user);
        QFETCH(int, size);
        QFETCH(QString, path);
        QFETCH(bool, image);
        _account->setServerVersion(version);
        const auto since = Test::lastLogSeq(_server);
        const auto avatar = runAvatar(_account, user, size);
        QCOMPARE(avatar.isNull(), !image);
        if (image) {
            QCOMPARE(avatar.size(), QSize(size, size));
        }
        // The log is not filtered by path, so an additional request to the other avatar route
        // would be counted too.
        const auto logged = _server.requestLog(since);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.at(0).toObject().value("path").toString(), path);
    }

    void avatarNotAnImage()
    {
        // Set again because the account keeps the version of the last avatar row, and the fault
        // below matches only a path containing "avatars".
        _account->setServerVersion("31.0.2");
        QVERIFY(_server.addFault({ { "path", "avatars" }, { "status", 200 }, { "body", "not an image" } }) > 0);
        QVERIFY(runAvatar(_account, "alice", 64).isNull());
    }

    // A 64x32 picture gives a square of its longer side, 64. The point (32,48) lies inside the
    // circle, 16 pixels from the centre, but is transparent because the picture has only 32 rows.
    // The corners are about 45 pixels from the centre, beyond the radius of 32, and so are cut
    // off.
    void circularAvatar()
    {
        QImage input(64, 32, QImage::Format_RGB32);
        input.fill(Qt::red);
        const auto circle = AvatarJob::makeCircularAvatar(input);
        QCOMPARE(circle.size(), QSize(64, 64));
        QCOMPARE(circle.pixelColor(32, 16), QColor(Qt::red));
        QCOMPARE(circle.pixelColor(32, 48).alpha(), 0);
        QCOMPARE(circle.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(circle.pixelColor(63, 0).alpha(), 0);
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }

    void icons()
    {
        // Opening a FIFO without a writer blocks: a followed redirect to it
        // would hang the test.
        QTemporaryDir fifoDir;
        const QString fifo = fifoDir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        Test::ApacheServer apache;
        Test::ApacheServer::Options options;
        options.extraConfig = QStringLiteral("RedirectMatch 307 ^/moved$ http://127.0.0.1:@PORT@/htdocs/icon.svg\n"
                                             "RedirectMatch 307 ^/cross$ http://localhost:@PORT@/private/secret.txt\n"
                                             "RedirectMatch 307 ^/loop$ http://127.0.0.1:@PORT@/loop\n"
                                             "RedirectMatch 302 ^/tofile$ file://%1\n")
                                  .arg(fifo);
        QVERIFY2(apache.start(options), qPrintable(apache.errorString()));
        QVERIFY(Test::writeFile(apache.documentRoot() + "/icon.svg", "<svg/>"));
        QVERIFY(Test::writeFile(apache.documentRoot() + "/private/secret.txt", "secret"));
        const auto account = Test::makeAccount(apache.url(), new Test::TestCredentials("alice", "alice-password"));
        auto other = apache.url();
        other.setHost("localhost");

        // One icon request with its expected outcome. The log lists the requests in order as
        // method, path, status and authentication scheme, where "-" means that no credentials were
        // sent.
        struct Case
        {
            QUrl url;
            QByteArray data;
            int error;
            QStringList log;
        };
        const QList<Case> cases {
            // The account's own server gets the credentials...
            { apache.url().resolved(QUrl("/private/secret.txt")), "secret", -1, { "GET /private/secret.txt 200 Basic" } },
            { apache.url().resolved(QUrl("/moved")), "<svg/>", -1, { "GET /moved 307 Basic", "GET /htdocs/icon.svg 200 Basic" } },
            // ...another host never does, directly or through a redirect.
            { other.resolved(QUrl("/htdocs/icon.svg")), "<svg/>", -1, { "GET /htdocs/icon.svg 200 -" } },
            // (The challenge is answered with a random user name, hence a
            // second 401: the account's password would have given a 200.)
            { apache.url().resolved(QUrl("/cross")), "", QNetworkReply::AuthenticationRequiredError,
                { "GET /cross 307 Basic", "GET /private/secret.txt 401 -", "GET /private/secret.txt 401 Basic" } },
            { apache.url().resolved(QUrl("/none.svg")), "", QNetworkReply::ContentNotFoundError, { "GET /none.svg 404 Basic" } },
        };
        for (const auto &c : cases) {
            // The warning is expected for this case only, since ignoreMessage() makes a test fail
            // when the announced message does not appear.
            if (c.error == QNetworkReply::AuthenticationRequiredError) {
                QTest::ignoreMessage(QtWarningMsg, "Server requested authentication and we didn't provide a user");
            }
            // The access log keeps growing over the cases, so each one looks only at the lines
            // added after this point.
            const auto before = apache.accessLog().size();
            const auto outcome = runIcon(account, c.url);
            QCOMPARE(outcome.error, c.error);
            QCOMPARE(outcome.data, c.data);
            QStringList log = apache.accessLog().mid(before);
            for (auto &line : log) {
                // Keeps the first four fields of a line, for example "GET /moved 307 Basic", and
                // drops whatever follows.
                line = line.section(' ', 0, 3);
            }
            QCOMPARE(log, c.log);
        }

        // The address redirects to itself, so the job has to give up with an error instead of
        // following it forever.
        QCOMPARE(runIcon(account, apache.url().resolved(QUrl("/loop"))).error, int(QNetworkReply::TooManyRedirectsError));
        // A redirect from http to a local file must be refused before the file is opened.
        QCOMPARE(runIcon(account, apache.url().resolved(QUrl("/tofile"))).error, int(QNetworkReply::InsecureRedirectError));

        // The plain server keeps running beside this one, because /down points to it. Its address
        // goes into the configuration, so it has to be started first. "%1htdocs" relies on that
        // address ending in a slash.
        Test::ApacheServer tlsApache;
        Test::ApacheServer::Options tlsOptions;
        tlsOptions.tls = true;
        tlsOptions.extraConfig = QStringLiteral("RedirectMatch 301 ^/down$ %1htdocs/icon.svg\n"
                                                "RedirectMatch 301 ^/up$ https://127.0.0.1:@PORT@/htdocs/icon.svg\n")
                                     .arg(apache.url().toString());
        QVERIFY2(tlsApache.start(tlsOptions), qPrintable(tlsApache.errorString()));
        // The content differs from the "<svg/>" of the plain server, so the data shows which of
        // the two has answered.
        QVERIFY(Test::writeFile(tlsApache.documentRoot() + "/icon.svg", "<svg>tls</svg>"));
        const auto tlsAccount = Test::makeAccount(tlsApache.url(), new Test::TestCredentials());
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The test server's certificate comes from its own CA, which is made known to this account
        // only and not to the default configuration.
        ssl.setCaCertificates(tlsApache.caCertificates());
        tlsAccount->setSslConfiguration(ssl);
        QCOMPARE(runIcon(tlsAccount, tlsApache.url().resolved(QUrl("/up"))).data, QByteArray("<svg>tls</svg>"));
        // Moving from https down to http must fail without a request being sent. The unchanged
        // length of the plain server's log shows that the redirect was not followed at all.
        const auto plainBefore = apache.accessLog().size();
        QCOMPARE(runIcon(tlsAccount, tlsApache.url().resolved(QUrl("/down"))).error, int(QNetworkReply::InsecureRedirectError));
        QCOMPARE(apache.accessLog().size(), plainBefore);
    }
};

QUILLMOOR_TEST_MAIN(TestResourceJobs)
#include "tst_resourcejobs.moc"
