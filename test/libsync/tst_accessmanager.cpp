/*
 * Runs AccessManager against a local test server and checks what reaches the wire or ends up on
 * the reply: default headers, the content type of a PROPFIND, HTTP/2 and redirect attributes, the
 * read-ahead bound and request ids. One server, started in initTestCase before the other slots
 * run, is shared, so its request log and its faults carry over from one test function to the next.
 * finish blocks until a reply is done, and seenHeaders then reads what the server logged for it.
 * The replies belong to the test functions, which delete them.
 */
#include "accessmanager.h"
#include "cookiejar.h"
#include "replyreadbuffer.h"
#include "utility.h"

#include "testserver.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>

using namespace VRN;

class TestAccessManager : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    // Hands the same reply back so that the call can be wrapped around get() or put inside a
    // delete. After ten seconds it returns even an unfinished reply, so a timeout only shows in
    // the caller's own checks.
    QNetworkReply *finish(QNetworkReply *reply)
    {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        // A finished reply does not emit the signal again; waiting for it would use up the whole
        // ten seconds.
        if (!reply->isFinished()) {
            spy.wait(10000);
        }
        return reply;
    }

    // The request headers the server saw for the last request to `path`.
    QJsonObject seenHeaders(const QString &path)
    {
        const auto log = _server.requestLog();
        // Goes from the newest entry backwards, because stampsRequests asks for the same path
        // twice and needs the headers of the later request.
        for (auto i = log.size() - 1; i >= 0; --i) {
            const auto entry = log.at(i).toObject();
            if (entry.value(QStringLiteral("path")).toString().endsWith(path)) {
                return entry.value(QStringLiteral("request_headers")).toObject();
            }
        }
        return {};
    }

    // HTTP header names ignore case but QJsonObject keys do not, so a direct lookup could miss a
    // header that the server logged in another spelling.
    static QString header(const QJsonObject &headers, const QString &name)
    {
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
                return it.value().toString();
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void stampsRequests()
    {
        AccessManager manager;
        QVERIFY(qobject_cast<CookieJar *>(manager.cookieJar()));
        QVERIFY(manager.isStrictTransportSecurityEnabled());

        QNetworkRequest plain(_server.url().resolved(QUrl("status.php")));
        plain.setRawHeader("Accept", "text/html");
        auto reply = finish(manager.get(plain));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        auto headers = seenHeaders(QStringLiteral("status.php"));
        QCOMPARE(header(headers, "User-Agent"), QString::fromUtf8(Utility::userAgentString()));
        QCOMPARE(header(headers, "Accept"), QStringLiteral("*/*"));
        const auto firstId = header(headers, "X-Request-ID");
        // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters in all.
        QCOMPARE(firstId.size(), 36);
        // The id on the reply's request must be the one that went over the wire, not a second one
        // made on the way.
        QCOMPARE(reply->request().rawHeader("X-Request-ID"), firstId.toUtf8());
        QCOMPARE(reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::ManualRedirectPolicy));
        delete reply;

        // Sends the same request object again, now with a user agent of its own. The new id shows
        // that ids are made per request and not per manager.
        plain.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Caller/1.0"));
        reply = finish(manager.get(plain));
        headers = seenHeaders(QStringLiteral("status.php"));
        QCOMPARE(header(headers, "User-Agent"), QStringLiteral("Caller/1.0"));
        QVERIFY(header(headers, "X-Request-ID") != firstId);
        delete reply;
    }

    void propfindContentType()
    {
        AccessManager manager;
        QNetworkRequest request(_server.davUrl(QStringLiteral("alice")));
        // A type that PROPFIND would not normally use makes it visible whether the manager
        // replaced the value or left it alone.
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-foo"));
        auto reply = manager.sendCustomRequest(request, "PROPFIND", QByteArray());
        QCOMPARE(reply->request().header(QNetworkRequest::ContentTypeHeader).toString(),
            QStringLiteral("text/xml; charset=utf-8"));
        delete finish(reply);

        // The verb is matched with its case: "PROPFIND" gets the XML content type, while
        // "propfind" counts as some other verb and keeps the caller's type.
        reply = manager.sendCustomRequest(request, "propfind", QByteArray());
        QCOMPARE(reply->request().header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/x-foo"));
        delete finish(reply);
    }

    void http2AndRedirectPolicy()
    {
        // HARROWFIELD_HTTP2_ENABLED is unset for this test.
        AccessManager manager;
        // Nothing has to answer on port 1. The checks only read attributes of the reply's request,
        // which are settled once get() returns.
        QNetworkRequest https(QUrl("https://127.0.0.1:1/"));
        https.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        https.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        auto reply = manager.get(https);
        // The caller's true is turned into false for https here, while the plain http request
        // below keeps its true.
        QCOMPARE(reply->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
        QCOMPARE(reply->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::NoLessSafeRedirectPolicy));
        delete finish(reply);

        QNetworkRequest http(QUrl("http://127.0.0.1:1/"));
        http.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        reply = manager.get(http);
        QCOMPARE(reply->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);
        delete finish(reply);
    }

    void unansweredChallenge()
    {
        AccessManager manager;
        // Has to be registered before the request is sent. QtTest also fails the function if the
        // message never appears, so this line is a check as well.
        QTest::ignoreMessage(QtWarningMsg, "Server requested authentication and we didn't provide a user");
        auto reply = finish(manager.get(QNetworkRequest(_server.davUrl(QStringLiteral("alice")))));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        delete reply;
    }

    // Qt's network thread starts a request before its read buffer size can
    // reach it. With this thread held up right then, an endless answer is
    // still read no further ahead than the size asked for with the request,
    // from its first byte on; a plain connection and a chunked answer let
    // Qt read on without pause while the sender keeps ahead.
    void readBoundHoldsFromTheFirstByte_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("GET") << QByteArray("GET") << false;
        QTest::newRow("custom verb without a body") << QByteArray("REPORT") << false;
        // Started on a later turn of the event loop.
        QTest::newRow("empty body") << QByteArray("PROPFIND") << true;
    }

    void readBoundHoldsFromTheFirstByte()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, withBody);
        constexpr qint64 bound = 64 * 1024;
        // The path is a regular expression, hence the escaped dot. A negative return value would
        // mean that the fault was not added.
        QVERIFY(_server.addFault({ { "path", "status\\.php$" }, { "endless", true } }) >= 0);
        AccessManager manager;
        manager.setAfterStartForTest([] { QThread::msleep(300); });
        QNetworkRequest request(_server.url().resolved(QUrl("status.php")));
        // The size travels with the request. Calling setReadBufferSize on the reply would come too
        // late for the first bytes.
        ReplyReadBuffer::setSizeFor(request, bound);
        std::unique_ptr<QNetworkReply> reply(withBody ? manager.sendCustomRequest(request, verb, QByteArray())
                                                      : manager.sendCustomRequest(request, verb));
        QSignalSpy readyRead(reply.get(), &QIODevice::readyRead);
        // Waits for the first data only, as this answer never finishes by itself.
        QVERIFY(readyRead.wait(10000));
        // All that Qt's network thread handed over before this thread looked.
        QVERIFY2(reply->bytesAvailable() <= bound, qPrintable(QString::number(reply->bytesAvailable())));
        QCOMPARE(reply->readBufferSize(), bound);
        // Aborting is what ends the endless answer. The fault must go too, since a later request
        // for status.php on the shared server would otherwise run into it.
        reply->abort();
        QVERIFY(_server.clearFaults());
    }

    void requestIds()
    {
        const auto a = AccessManager::generateRequestId();
        const auto b = AccessManager::generateRequestId();
        QVERIFY(a != b);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromLatin1(a))
                    .hasMatch());
    }
};

QUILLMOOR_TEST_MAIN(TestAccessManager)
#include "tst_accessmanager.moc"
