#include "httplogger.h"

#include "fakenetwork.h"
#include "testutils.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QSignalSpy>

using namespace VRN;
using VRN::Test::FakeReply;
using VRN::Test::FakeResponse;

namespace {

QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "sync.httplogger") == 0) {
        // The stream writes the line as one quoted string.
        auto text = message;
        if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
            text = text.mid(1, text.size() - 2);
            text.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        }
        captured.append(text);
        return;
    }
    previousHandler(type, context, message);
}

void enableLog(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("sync.httplogger.info=true") : QString());
}

}

class TestHttpLogger : public QObject
{
    Q_OBJECT

    // Logs the request, lets the reply finish and returns the two lines.
    QStringList run(const QNetworkRequest &request, const FakeResponse &response, QIODevice *body = nullptr,
        QNetworkAccessManager::Operation op = QNetworkAccessManager::PostOperation)
    {
        captured.clear();
        auto reply = new FakeReply(op, request, response, this);
        HttpLogger::logRequest(reply, op, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(2000);
        reply->deleteLater();
        return captured;
    }

private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(captureHandler); }
    void init() { enableLog(true); }

    void offMeansNothing()
    {
        enableLog(false);
        captured.clear();
        auto reply = new FakeReply(QNetworkAccessManager::GetOperation, QNetworkRequest(QUrl("http://h/a")), {}, this);
        HttpLogger::logRequest(reply, QNetworkAccessManager::GetOperation, nullptr);
        enableLog(true); // switched on before the response arrives
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(2000));
        QVERIFY(captured.isEmpty());
    }

    void requestAndResponseLines()
    {
        QNetworkRequest request(QUrl("https://host/remote.php/dav/files/u/a.txt"));
        request.setRawHeader("X-Request-ID", "id-1");
        request.setRawHeader("Depth", "1");
        const auto lines = run(request, { 207, { { "Content-Type", "text/plain" } }, "hello" }, nullptr,
            QNetworkAccessManager::GetOperation);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("id-1: Request: GET https://host/remote.php/dav/files/u/a.txt Header: { X-Request-ID: id-1, Depth: 1, } Data: []"));
        QCOMPARE(lines[1], QStringLiteral("id-1: Response: GET 207 https://host/remote.php/dav/files/u/a.txt Header: { Content-Type: text/plain, } Data: [hello]"));
    }

    void secretsAreRedacted_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer tok3n") << "Authorization: Bearer [redacted], ";
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic c2VjcmV0") << "Authorization: Basic [redacted], ";
        QTest::newRow("lower case") << QByteArray("authorization") << QByteArray("Basic c2VjcmV0") << "authorization: Basic [redacted], ";
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic c2VjcmV0") << "Proxy-Authorization: Basic [redacted], ";
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("session=s3cret") << "Cookie: [redacted], ";
        QTest::newRow("cookie upper") << QByteArray("COOKIE") << QByteArray("session=s3cret") << "COOKIE: [redacted], ";
        QTest::newRow("other") << QByteArray("X-Other") << QByteArray("plain") << "X-Other: plain, ";
    }
    void secretsAreRedacted()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QNetworkRequest request(QUrl("https://host/x"));
        request.setRawHeader(name, value);
        const auto lines = run(request, { 200, { { "set-cookie", "sid=s3cret; Path=/" } }, {} });
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(expected), qPrintable(lines[0]));
        QVERIFY(lines[1].contains(QStringLiteral("set-cookie: [redacted], ")));
        for (const auto &line : lines) {
            QVERIFY(!line.contains(QStringLiteral("s3cret")));
            QVERIFY(!line.contains(QStringLiteral("c2VjcmV0")));
            QVERIFY(!line.contains(QStringLiteral("tok3n")));
        }
    }

    void bodies_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("data");
        const QByteArray json("{\"a\":1}");
        const QString url("https://host/ocs/v2.php/cloud/user");
        QTest::newRow("json charset") << url << QByteArray("application/json; charset=utf-8") << json << "Data: [{\"a\":1}]";
        QTest::newRow("html") << url << QByteArray("text/html") << json << "Data: [{\"a\":1}]";
        QTest::newRow("form") << url << QByteArray("application/x-www-form-urlencoded") << json << "Data: [{\"a\":1}]";
        QTest::newRow("jsonx") << url << QByteArray("application/jsonx") << json << "Data: [7 bytes of application/jsonx data]";
        QTest::newRow("TEXT") << url << QByteArray("TEXT/plain") << json << "Data: [7 bytes of TEXT/plain data]";
        QTest::newRow("octets") << url << QByteArray("application/octet-stream") << json << "Data: [7 bytes of application/octet-stream data]";
        QTest::newRow("no type") << url << QByteArray() << json << "Data: [7 bytes of  data]";
        QTest::newRow("empty") << url << QByteArray("text/plain") << QByteArray() << "Data: []";
        QTest::newRow("login flow") << QString("https://host/index.php/login/v2/poll") << QByteArray("application/json") << json
                                    << "Data: [7 bytes of application/json data]";
        QTest::newRow("app password") << QString("https://host/ocs/v2.php/core/getapppassword") << QByteArray("application/json") << json
                                      << "Data: [7 bytes of application/json data]";
    }
    void bodies()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, data);
        QNetworkRequest request { QUrl(url) };
        if (!contentType.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        }
        QBuffer buffer(&body);
        FakeResponse response { 200, {}, body };
        if (!contentType.isEmpty()) {
            response.headers.append({ "Content-Type", contentType });
        }
        const auto lines = run(request, response, &buffer);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(data), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(data), qPrintable(lines[1]));
        // The reader of the reply still gets every byte.
        QCOMPARE(buffer.pos(), 0);
    }

    void longBodyIsCut()
    {
        QByteArray body(1048577, 'x');
        QBuffer buffer(&body);
        QNetworkRequest request(QUrl("https://host/x"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        const auto lines = run(request, { 204, {}, {} }, &buffer);
        QVERIFY(lines[0].endsWith(QString(1048576, 'x') + QStringLiteral("...(1bytes elided)]")));
    }

    void failureWithoutStatusAndId()
    {
        FakeResponse response;
        response.status = 0;
        response.error = QNetworkReply::ConnectionRefusedError;
        const auto lines = run(QNetworkRequest(QUrl("https://user:pw-s3cret@host/x")), response, nullptr,
            QNetworkAccessManager::GetOperation);
        QCOMPARE(lines.size(), 2);
        // No user information of the URL at all.
        QVERIFY(lines[0].startsWith(QStringLiteral(": Request: GET https://host/x Header: { } Data: [")));
        QVERIFY(lines[1].startsWith(QStringLiteral(": Response: GET 0 ")));
        QVERIFY(!lines.join(QString()).contains(QStringLiteral("pw-s3cret")));
    }

    void verbs()
    {
        QNetworkRequest request;
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::HeadOperation, request), QByteArray("HEAD"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::DeleteOperation, request), QByteArray("DELETE"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::CustomOperation, request), QByteArray());
        request.setAttribute(QNetworkRequest::CustomVerbAttribute, QByteArray("PROPFIND"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::CustomOperation, request), QByteArray("PROPFIND"));
    }
};

QUILLMOOR_TEST_MAIN(TestHttpLogger)
#include "tst_httplogger.moc"
