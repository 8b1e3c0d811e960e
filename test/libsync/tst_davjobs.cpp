// Single-item WebDAV jobs: property reads and writes, private links, HEAD,
// MKCOL and ETag requests.

#include "entityexistsjob.h"
#include "mkcoljob.h"
#include "privatelink.h"
#include "propfindjob.h"
#include "proppatchjob.h"
#include "requestetagjob.h"

#include "jobtestutils.h"
#include "testutils.h"

#include <QSignalSpy>

#include <optional>

using namespace VRN;
using Test::FakeAccessManager;
using Test::FakeResponse;

namespace {

const QByteArray hf = "http://harrowfield.org/ns";
const QByteArray bm = "http://brightmere.org/ns";

FakeResponse xmlReply(int status, const QByteArray &body)
{
    return FakeResponse(status, { { "Content-Type", "application/xml; charset=utf-8" } }, body);
}

// Wraps the given properties in a multistatus body with one response and one propstat of status
// 200. The prefixes d, hf and bm are declared on the root, so rows can use them without more ado.
QByteArray propReply(const QByteArray &props)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"" + hf + "\" xmlns:bm=\"" + bm
        + "\"><d:response><d:href>/remote.php/dav/files/alice/f</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

// The two outcomes fill different fields: result() sets ok and values, finishedWithError() sets
// status. If neither signal comes, ok stays false and status stays -1, so a timeout cannot pass
// for an HTTP error.
struct PropfindOutcome
{
    bool ok = false;
    QVariantMap values;
    int status = -1;
};

// Turns the asynchronous job into a blocking call. It waits for the job to be destroyed, not for
// one of its signals, so the wait ends the same way after success and failure and also shows that
// the job deletes itself.
PropfindOutcome runPropfind(const AccountPtr &account, const QString &path, const QList<QByteArray> &properties)
{
    PropfindOutcome outcome;
    auto job = new PropfindJob(account, path);
    job->setProperties(properties);
    QSignalSpy destroyed(job, &QObject::destroyed);
    QObject::connect(job, &PropfindJob::result, [&outcome](const QVariantMap &values) {
        outcome.ok = true;
        outcome.values = values;
    });
    QObject::connect(job, &PropfindJob::finishedWithError, [&outcome](QNetworkReply *reply) {
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
    job->start();
    destroyed.wait(20000);
    return outcome;
}

// success() gives 1, finishedWithError() 0, nothing -1.
int runProppatch(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &properties)
{
    // Stays -1 if neither signal arrives within the time limit, so tests that expect a failure, 0,
    // do not pass on a timeout.
    int outcome = -1;
    auto job = new ProppatchJob(account, path);
    job->setProperties(properties);
    QSignalSpy destroyed(job, &QObject::destroyed);
    QObject::connect(job, &ProppatchJob::success, [&outcome] { outcome = 1; });
    QObject::connect(job, &ProppatchJob::finishedWithError, [&outcome] { outcome = 0; });
    job->start();
    destroyed.wait(20000);
    return outcome;
}

// Runs the job to its end and returns its result. Negative codes are made up here and cannot be
// mistaken for an HTTP status: -1 means that no result came or the job was not destroyed in time,
// -2 that the two signals disagreed. The time is written only if etagRetrieved() was emitted.
HttpResult<QByteArray> runEtag(const AccountPtr &account, const QString &path, QDateTime *time = nullptr)
{
    auto job = new RequestEtagJob(account, path);
    std::optional<HttpResult<QByteArray>> value;
    QObject::connect(job, &RequestEtagJob::finishedWithResult, [&value](const HttpResult<QByteArray> &result) {
        value.emplace(result);
    });
    // Both spies have to be in place before start(), or an early signal would be missed.
    QSignalSpy retrieved(job, &RequestEtagJob::etagRetrieved);
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->start();
    if (!destroyed.wait(20000) || !value) {
        return HttpError { -1, QStringLiteral("no result") };
    }
    if (time && !retrieved.isEmpty()) {
        *time = retrieved.at(0).at(1).toDateTime();
    }
    // etagRetrieved comes with every success and never with a failure.
    if (retrieved.size() != (*value ? 1 : 0)) {
        return HttpError { -2, QStringLiteral("etagRetrieved mismatch") };
    }
    return *value;
}

}

// Uses two kinds of account. The shared one talks to a running test server and covers round trips
// and real errors; fake accounts, made inside single tests, answer from a lambda and serve to
// inspect request bytes or to send replies with chosen contents. Server state carries over from
// test to test, so properties and folders written by one remain for the next.
class TestDavJobs : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    AccountPtr _account;

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _account = Test::serverAccount(_server);
        QVERIFY(Test::putFile(_server, "alice", "f.txt", "hello"));
        QVERIFY(Test::putFile(_server, "alice", "dir/g.txt", "g"));
        QVERIFY(_server.rescan() >= 0);
    }

    void propfindRequestBody()
    {
        QByteArray body;
        QByteArray depth;
        // The handler keeps body and depth for the comparison below and answers with a valid
        // reply, so that the job can finish normally.
        const auto account = Test::fakeAccount([&](const FakeAccessManager::Request &request) {
            body = request.body;
            depth = request.request.rawHeader("Depth");
            return xmlReply(207, propReply("<hf:fileid>5</hf:fileid>"));
        });
        // One name has a namespace and one has not. The first is written with its own xmlns
        // attribute, the plain "getetag" ends up in the DAV: namespace with the prefix d.
        const auto outcome = runPropfind(account, "f", { hf + ":fileid", "getetag" });
        QVERIFY(outcome.ok);
        QCOMPARE(depth, QByteArray("0"));
        QCOMPARE(body, QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                  "    <fileid xmlns=\"" + hf + "\" />\n    <d:getetag />\n  </d:prop>\n</d:propfind>\n"));
    }

    void propfindReadsServerProperties()
    {
        const auto outcome = runPropfind(_account, "f.txt", { hf + ":fileid", hf + ":privatelink", "getetag", hf + ":nosuch" });
        QVERIFY(outcome.ok);
        const auto node = _server.tree("alice").value("f.txt").toObject();
        QCOMPARE(outcome.values.value("fileid").toString(), QString::number(node.value("fileid").toInt()));
        // The job passes the property on as the server sent it, with quotes, while the server tree
        // holds the bare value. RequestEtagJob, tested further down, strips them.
        QCOMPARE(outcome.values.value("getetag").toString(), "\"" + node.value("etag").toString() + "\"");
        QVERIFY(outcome.values.value("privatelink").toString().endsWith("/index.php/f/" + outcome.values.value("fileid").toString()));
        // A property the server does not know is there, empty.
        QVERIFY(outcome.values.contains("nosuch"));
        QCOMPARE(outcome.values.value("nosuch").toString(), QString());
    }

    void propfindTags()
    {
        // Plants the properties on the server's node as raw XML, keyed by "{namespace}name", so
        // the reply contains nested elements for the job to parse.
        const auto reply = _server.control("POST", "node",
            { { "user", "alice" }, { "path", "f.txt" },
                { "props", QJsonObject { { "{" + bm + "}tags", "<bm:tag>red</bm:tag><bm:tag>blue</bm:tag>" },
                               { "{" + bm + "}system-tags",
                                   "<bm:system-tag bm:can-assign=\"true\" bm:id=\"3\">approved</bm:system-tag>"
                                   "<bm:system-tag bm:id=\"4\" bm:tag=\"override\">x</bm:system-tag>" } } } });
        QVERIFY(!reply.isEmpty());
        const auto outcome = runPropfind(_account, "f.txt", { bm + ":tags", bm + ":system-tags" });
        QVERIFY(outcome.ok);
        // Plain tags become a string list. System tags become a list of maps, with the element
        // text under "tag" and each attribute under its name without the prefix.
        QCOMPARE(outcome.values.value("tags").toStringList(), (QStringList { "red", "blue" }));
        const auto systemTags = outcome.values.value("system-tags").toList();
        QCOMPARE(systemTags.size(), 2);
        QCOMPARE(systemTags.at(0).toMap(), (QVariantMap { { "tag", "approved" }, { "can-assign", "true" }, { "id", "3" } }));
        // An attribute called "tag" wins over the text.
        QCOMPARE(systemTags.at(1).toMap().value("tag").toString(), QStringLiteral("override"));

        const auto plain = runPropfind(_account, "dir/g.txt", { "getetag" });
        QVERIFY(plain.ok);
        // Properties that were not asked for leave no key at all, not an empty list.
        QVERIFY(!plain.values.contains("tags"));
    }

    void propfindErrors_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // An empty fault means that the server gives its own answer, here for a path that does not
        // exist.
        QTest::newRow("missing item") << QJsonObject() << "nothing.txt" << 404;
        // The root element is not closed. The HTTP status is a success, but the body cannot be
        // parsed, so the job has to report an error, and the status seen there is still 207.
        QTest::newRow("malformed 207") << QJsonObject { { "method", "PROPFIND" }, { "status", 207 }, { "body", "<d:multistatus xmlns:d='DAV:'>" },
                                              { "content_type", "application/xml; charset=utf-8" } }
                                       << "f.txt" << 207;
        QTest::newRow("server error") << QJsonObject { { "method", "PROPFIND" }, { "status", 500 } } << "f.txt" << 500;
    }

    void propfindErrors()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, path);
        QFETCH(int, status);
        if (!fault.isEmpty()) {
            // The fault has to be in place before the request goes out. Later tests send PROPFIND
            // to the same server and expect real answers.
            QVERIFY(_server.addFault(fault) > 0);
        }
        const auto outcome = runPropfind(_account, path, { "getetag" });
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.status, status);
    }

    void proppatchRequestBody()
    {
        QByteArray body;
        const auto account = Test::fakeAccount([&](const FakeAccessManager::Request &request) {
            body = request.body;
            return xmlReply(207, propReply("<plain/>"));
        });
        // The map is sorted by key, so the namespaced name, starting with "http", comes before
        // "plain" in the body whatever the order here.
        QCOMPARE(runProppatch(account, "f", { { "plain", "1" }, { bm + ":note", "a<b & \"c\"" } }), 1);
        // The value is escaped: "a<b" turns into "a&lt;b", and the ampersand and quotes become
        // entities too. A name without a namespace gets no prefix here, unlike in a PROPFIND body,
        // where it is put under d.
        QCOMPARE(body, QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                                  "    <note xmlns=\"" + bm + "\" >a&lt;b &amp; &quot;c&quot;</note>\n"
                                  "    <plain>1</plain>\n  </d:prop></d:set>\n</d:propertyupdate>\n"));
    }

    void proppatchRoundTrip()
    {
        // The text looks like markup and holds a character outside ASCII. It must come back as the
        // same text, neither parsed as elements nor escaped twice.
        const QByteArray text = "<b>bold</b> & \"quoted\" ä";
        QCOMPARE(runProppatch(_account, "f.txt", { { bm + ":note2", text } }), 1);
        const auto outcome = runPropfind(_account, "f.txt", { bm + ":note2" });
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.values.value("note2").toString(), QString::fromUtf8(text));
    }

    void proppatchFailures()
    {
        // A protected property: the server answers 207 with 403 for it (and
        // 424 for the rest), which is a failure.
        QCOMPARE(runProppatch(_account, "f.txt", { { hf + ":fileid", "1" }, { bm + ":note3", "x" } }), 0);
        // The allowed property was sent together with the protected one and must not have been
        // stored alone. A name used in no other test keeps an earlier write from confusing the
        // check.
        QVERIFY(!runPropfind(_account, "f.txt", { bm + ":note3" }).values.value("note3").toString().contains("x"));
        QCOMPARE(runProppatch(_account, "nothing.txt", { { bm + ":note", "x" } }), 0);
        // The reply has status 207 but breaks off inside its first tag. A write whose outcome
        // cannot be read counts as failed.
        QVERIFY(_server.addFault({ { "method", "PROPPATCH" }, { "status", 207 }, { "body", "<d:multistatus xmlns:d='DAV:'" },
                    { "content_type", "application/xml; charset=utf-8" } })
            > 0);
        QCOMPARE(runProppatch(_account, "f.txt", { { bm + ":note", "x" } }), 0);
    }

    void privateLink_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: 404
        QTest::addColumn<QByteArray>("localId");
        QTest::addColumn<QString>("expected");
        // The rows walk down the order of preference: a link from the server, then one built from
        // the server's file id, then one built from the local id, and an empty string if there is
        // none of these.
        QTest::newRow("server link") << propReply("<hf:fileid>9</hf:fileid><hf:privatelink>https://s/l/9</hf:privatelink>")
                                     << QByteArray("1") << "https://s/l/9";
        QTest::newRow("server file id") << propReply("<hf:fileid>9</hf:fileid>") << QByteArray("1")
                                        << "https://fake.example/index.php/f/9";
        QTest::newRow("nothing from the server") << propReply("") << QByteArray("1") << "https://fake.example/index.php/f/1";
        // A 404 is handled like a reply without properties as long as a local id is known.
        QTest::newRow("error with local id") << QByteArray() << QByteArray("1") << "https://fake.example/index.php/f/1";
        QTest::newRow("error without local id") << QByteArray() << QByteArray() << "";
    }

    void privateLink()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, localId);
        QFETCH(QString, expected);
        const auto account = Test::fakeAccount([body](const FakeAccessManager::Request &) {
            return body.isEmpty() ? FakeResponse(404) : xmlReply(207, body);
        });
        QObject target;
        QStringList calls;
        fetchPrivateLinkUrl(account, "f", localId, &target, [&calls](const QString &url) { calls << url; });
        // The link arrives through the callback once the reply is in, so the test has to run the
        // event loop until then.
        QTRY_COMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0), expected);
    }

    void privateLinkFromServer()
    {
        QObject target;
        QStringList calls;
        // With an empty local id there is nothing to fall back on, so a link that is not empty
        // must rest on the server's answer.
        fetchPrivateLinkUrl(_account, "f.txt", QByteArray(), &target, [&calls](const QString &url) { calls << url; });
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 10000);
        QVERIFY(calls.at(0).startsWith(_server.url().toString()));
        QVERIFY(calls.at(0).contains("/index.php/f/"));
    }

    void privateLinkWithoutTarget()
    {
        const auto account = Test::fakeAccount([](const FakeAccessManager::Request &) { return FakeResponse(404); });
        int calls = 0;
        auto target = new QObject;
        fetchPrivateLinkUrl(account, "f", "1", target, [&calls](const QString &) { ++calls; });
        // The target goes away while the request is still under way. The callback is tied to its
        // lifetime and must not run afterwards, even though the local id would give a link.
        delete target;
        // The answer has come and gone.
        QVERIFY(Test::settle(account->networkAccessManager()));
        QCOMPARE(calls, 0);
    }

    void entityExists()
    {
        // Returns the HTTP status seen in exists(). That signal also comes for a 404, so receivers
        // have to look at the reply to learn whether the item is there.
        const auto check = [this](const QString &path) {
            auto job = new EntityExistsJob(_account, path);
            int status = -1;
            connect(job, &EntityExistsJob::exists, this, [&status](QNetworkReply *reply) {
                status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
            QSignalSpy destroyed(job, &QObject::destroyed);
            job->start();
            destroyed.wait(20000);
            return status;
        };
        // Paths for this job start at the server root and include the DAV prefix; the other jobs
        // here take paths relative to the user's files.
        QCOMPARE(check("remote.php/dav/files/alice/f.txt"), 200);
        QCOMPARE(check("remote.php/dav/files/alice/none.txt"), 404);
    }

    void mkcol()
    {
        // finishedWithoutError() is not asked for a status, so 201 merely stands for success here.
        // On an error the number is the real HTTP status, and -1 means that no signal came.
        const auto run = [](MkColJob *job) {
            int result = -1;
            connect(job, &MkColJob::finishedWithoutError, job, [&result] { result = 201; });
            connect(job, &MkColJob::finishedWithError, job, [&result](QNetworkReply *reply) {
                result = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
            QSignalSpy destroyed(job, &QObject::destroyed);
            job->start();
            destroyed.wait(20000);
            return result;
        };
        QCOMPARE(run(new MkColJob(_account, "made")), 201);
        QVERIFY(_server.tree("alice").value("made").toObject().value("is_dir").toBool());
        // WebDAV answers MKCOL with 405 if the folder already exists, and with 409, below, if its
        // parent is missing.
        QCOMPARE(run(new MkColJob(_account, "made")), 405);
        QCOMPARE(run(new MkColJob(_account, "no/parent")), 409);

        // Taken before the request, so that the log search below starts after the earlier MKCOL
        // requests.
        const auto since = Test::lastLogSeq(_server);
        QUrl url = _server.url();
        // A job made from a URL uses the path as given, so the DAV prefix and the user name have
        // to be written out.
        url.setPath("/remote.php/dav/files/alice/absolute");
        QCOMPARE(run(new MkColJob(_account, url, { { "X-Extra", "1" } })), 201);
        const auto logged = Test::loggedRequests(_server, "/absolute", since);
        // Exactly one entry shows that the request was sent once and reached the full path.
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.at(0).toObject().value("request_headers").toObject().value("X-Extra").toString(), QStringLiteral("1"));
    }

    void mkcolHeaders()
    {
        QList<QNetworkRequest> requests;
        const auto account = Test::fakeAccount([&](const FakeAccessManager::Request &request) {
            requests << request.request;
            return FakeResponse(201);
        });
        // The first round passes no headers and expects a Content-Length of 0 from the job itself.
        // The second passes 7, which must win over that default; the fake account does not mind
        // that no body follows.
        for (const auto &headers : { QMap<QByteArray, QByteArray>(), QMap<QByteArray, QByteArray> { { "Content-Length", "7" } } }) {
            auto job = new MkColJob(account, "x", headers);
            QSignalSpy done(job, &MkColJob::finishedWithoutError);
            job->start();
            QVERIFY(Test::waitFor(done));
        }
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).url().toString(), QStringLiteral("https://fake.example/remote.php/dav/files/alice/x"));
        QCOMPARE(requests.at(0).rawHeader("Content-Length"), QByteArray("0"));
        QCOMPARE(requests.at(1).rawHeader("Content-Length"), QByteArray("7"));
    }

    void etagFromServer()
    {
        QDateTime time;
        const auto result = runEtag(_account, "dir", &time);
        QVERIFY(result);
        // The ETag comes back without quotes, in the same form as in the server tree.
        QCOMPARE(QString::fromUtf8(*result), _server.tree("alice").value("dir").toObject().value("etag").toString());
        QVERIFY(time.isValid());
        // The time belongs to the server's answer, so two minutes of leeway are given in both
        // directions for clock differences and slow runs.
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 120);

        const auto missing = runEtag(_account, "nothing");
        QVERIFY(!missing);
        QCOMPARE(missing.error().code, 404);
        QVERIFY(!missing.error().message.isEmpty());
    }

    void etagReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag"); // empty: an error is expected
        // The first four rows reduce to the same "abc": quotes, the weak prefix W/ and a "-gzip"
        // suffix are removed, whether the suffix is inside or after the quotes.
        QTest::newRow("quoted") << 207 << propReply("<d:getetag>\"abc\"</d:getetag>") << QByteArray("abc");
        QTest::newRow("weak") << 207 << propReply("<d:getetag>W/\"abc\"</d:getetag>") << QByteArray("abc");
        QTest::newRow("gzip inside quotes") << 207 << propReply("<d:getetag>\"abc-gzip\"</d:getetag>") << QByteArray("abc");
        QTest::newRow("gzip after quotes") << 207 << propReply("<d:getetag>\"abc\"-gzip</d:getetag>") << QByteArray("abc");
        QTest::newRow("no getetag") << 207 << propReply("<d:getlastmodified>x</d:getlastmodified>") << QByteArray();
        QTest::newRow("empty getetag") << 207 << propReply("<d:getetag></d:getetag>") << QByteArray();
        // Cutting 20 characters removes the closing multistatus tag, 16 characters long, and the
        // last 4 of the closing response tag. The ETag itself is still complete in the body, yet
        // the reply must be refused as a whole.
        QTest::newRow("malformed") << 207 << propReply("<d:getetag>\"abc\"</d:getetag>").chopped(20) << QByteArray();
        QTest::newRow("not xml") << 207 << QByteArray("abc") << QByteArray();
        QTest::newRow("403") << 403 << QByteArray() << QByteArray();
    }

    void etagReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        const auto account = Test::fakeAccount([&](const FakeAccessManager::Request &) { return xmlReply(status, body); });
        const auto result = runEtag(account, "dir");
        if (etag.isEmpty()) {
            QVERIFY(!result);
            // The error code is the HTTP status even if the request itself succeeded: a 207
            // without a usable ETag gives an error with code 207, so callers cannot tell success
            // from the code alone.
            QCOMPARE(result.error().code, status);
        } else {
            QVERIFY(result);
            QCOMPARE(*result, etag);
        }
    }
};

QUILLMOOR_TEST_MAIN(TestDavJobs)
#include "tst_davjobs.moc"
