/*
 * Drives a TestServer through its control calls and checks their effects mostly over real HTTP.
 * send() makes one blocking request as user 0 and returns status, body and error; the test slots
 * judge the server by those answers and by its tree and request log. Each slot sets up its own
 * server object, by start() or attachToFixture(), before the first request. In testOwnInstance()
 * the steps build on one another: the uploaded file is listed, hit by a fault, read back and
 * finally gone after the reset.
 */
#include "testserver.h"
#include "testutils.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

using VRN::Test::TestServer;

namespace {

struct Answer
{
    // Stays 0 when no HTTP response arrived, since the missing attribute converts to 0.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

Answer send(TestServer &server, const QByteArray &verb, const QString &path, const QByteArray &body = {},
    const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QUrl url = server.url();
    // Replaces the whole path of the base URL, so callers pass an absolute one.
    url.setPath(path);
    QNetworkRequest request(url);
    const VRN::Test::TestServerUser user = server.user(0);
    // Sent up front because nothing here answers an authentication challenge.
    request.setRawHeader("Authorization", "Basic " + (user.name + QLatin1Char(':') + user.password).toUtf8().toBase64());
    // Runs after the line above, so a caller's Authorization header would replace the default.
    for (const auto &header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    if (!server.caCertificatePath().isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the default CA list for this request, so the server's certificate must chain to
        // its own CA.
        ssl.setCaCertificates(server.caCertificates());
        request.setSslConfiguration(ssl);
    }
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 30 seconds, so a silent server fails the status check instead of hanging
    // the run.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    delete reply;
    return answer;
}

}

class TestTestServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testOwnInstance()
    {
        TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.url().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(server.users().size(), 2);
        const QString alice = server.user(0).name;

        const Answer put = send(server, "PUT", server.davUrl(alice).path() + QStringLiteral("hello.txt"), "hello");
        QCOMPARE(put.status, 201);
        const Answer listing = send(server, "PROPFIND", server.davUrl(alice).path(), {}, { { "Depth", "1" } });
        QCOMPARE(listing.status, 207);
        QVERIFY(listing.body.contains("hello.txt"));

        // A change behind the server's back, taken up by a rescan.
        QVERIFY(VRN::Test::writeFile(server.filesPath(alice, QStringLiteral("sub/direct.txt")), "direct"));
        QVERIFY(server.rescan() > 0);
        QVERIFY(server.tree(alice).contains(QStringLiteral("sub/direct.txt")));

        // The path is a regular expression. The first GET below gets 503 and the second 200, so a
        // fault given like this is used up by one match.
        const int fault = server.addFault({ { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("hello\\.txt$") }, { QStringLiteral("status"), 503 } });
        QVERIFY(fault > 0);
        QCOMPARE(send(server, "GET", server.davUrl(alice).path() + QStringLiteral("hello.txt")).status, 503);
        const Answer again = send(server, "GET", server.davUrl(alice).path() + QStringLiteral("hello.txt"));
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, QByteArray("hello"));
        const QJsonArray log = server.requestLog();
        // PUT, PROPFIND and two GETs make four; the last entry must be the GET answered with 200.
        QVERIFY(log.size() >= 4);
        QCOMPARE(log.last().toObject().value(QStringLiteral("status")).toInt(), 200);

        QVERIFY(server.reset());
        QVERIFY(!server.tree(alice).contains(QStringLiteral("hello.txt")));
        server.stop();
        QVERIFY(!server.isRunning());
    }

    void testTls()
    {
        TestServer server;
        TestServer::Options options;
        options.tls = true;
        // The third part, "dora-app", comes back as appPassword.
        options.users = QStringList { QStringLiteral("dora:secret:dora-app") };
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));
        QCOMPARE(server.user().appPassword, QStringLiteral("dora-app"));
        const Answer status = send(server, "GET", QStringLiteral("/status.php"));
        QCOMPARE(status.error, QNetworkReply::NoError);
        QVERIFY(status.body.contains("\"installed\":true"));
        QVERIFY(server.setConfig({ { QStringLiteral("maintenance"), true } }));
        // The changed setting must show in the next answer, without a restart.
        QVERIFY(send(server, "GET", QStringLiteral("/status.php")).body.contains("\"maintenance\":true"));
    }

    void testFixture()
    {
        TestServer server;
        QVERIFY2(server.attachToFixture(), qPrintable(server.errorString()));
        QVERIFY(server.port() > 0);
        QCOMPARE(send(server, "GET", QStringLiteral("/index.php/204")).status, 204);
        // send() signs in as user 0 but the path belongs to user 1, hence 403.
        QCOMPARE(send(server, "PROPFIND", server.davUrl(server.user(1).name).path(), {}, { { "Depth", "0" } }).status, 403);
    }
};

QUILLMOOR_TEST_MAIN(TestTestServer)
#include "tst_testserver.moc"
