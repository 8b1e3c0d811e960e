// The OCS requests of sharing against the test server: the job base's wire
// format and envelope, the share API job, the share objects with their
// confirmed updates, and the share manager.

#include "sharingfixture.h"

#include "app/ocsnavigationappsjob.h"
#include "fakenetwork.h"
#include "filedetails/ocssharejob.h"
#include "filedetails/ocsshareejob.h"
#include "filedetails/sharemanager.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "../libsync/testcredentials.h"
#include "testutils.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace VRN;

namespace {
// A job of the base with a verb and parameters of the test's choice.
class PlainOcsJob : public OcsJob
{
public:
    // The base takes the account by move, so after the initializer the parameter is empty and the
    // body uses nothing but the path. The using-declaration below makes start callable from
    // outside the class, which the lambdas handed to run() rely on.
    PlainOcsJob(AccountPtr account, const QString &path)
        : OcsJob(std::move(account))
    {
        setPath(path);
    }
    using OcsJob::start;
};

// What run() saw of a job. The defaults stand for "nothing arrived": status -1 differs from every
// status the tests expect, including 0, which means a failure without a usable server code.
struct JobOutcome
{
    bool finished = false;
    QJsonDocument reply;
    int status = -1;
    QString message;
    // Signals in the order they arrived, as "etag", "finished" and "error". Comparing the whole
    // list also catches a signal that came twice or that should not have come.
    QStringList order;
};

// Runs a job to its end and returns what it reported. The end is the job's destruction, not its
// result signal, so a second signal sent after the first is still recorded. The job has to delete
// itself, and callers must not touch the pointer afterwards.
JobOutcome run(OcsJob *job, const std::function<void()> &start)
{
    JobOutcome outcome;
    // The connections are made before start(), so a signal sent from within start() is recorded
    // too. They have no context object and last as long as the job does.
    QObject::connect(job, &OcsJob::jobFinished, [&outcome](const QJsonDocument &reply, int status) {
        outcome.finished = true;
        outcome.reply = reply;
        outcome.status = status;
        outcome.order << QStringLiteral("finished");
    });
    // The reply is not touched here, so after an error outcome.reply stays a null document; in the
    // same way message stays empty after a success.
    QObject::connect(job, &OcsJob::ocsError, [&outcome](int status, const QString &message) {
        outcome.status = status;
        outcome.message = message;
        outcome.order << QStringLiteral("error");
    });
    QObject::connect(job, &OcsJob::etagResponseHeaderReceived, [&outcome] { outcome.order << QStringLiteral("etag"); });
    QSignalSpy destroyed(job, &QObject::destroyed);
    start();
    // The result of the wait is not checked here. A job that reports nothing leaves the defaults
    // in place, and the comparisons in the calling test then fail.
    destroyed.wait(20000);
    return outcome;
}
}

// One fixture, with its server and account, serves the whole class, while init() resets the server
// before each test function and each data row. Tests therefore build their own shares and faults
// and count on none being left from the test before.
class TestSharingJobs : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;

    AccountPtr account() const { return _fixture.account(); }

    // Puts a share on the server through its control interface, so the client code under test has
    // no part in making it. The owner is set here and replaces one given by the caller. The server
    // answers with a numeric id; it is returned as text, the form the share jobs take. An answer
    // without an id would give "0".
    QString createShareOnServer(const QJsonObject &share)
    {
        auto spec = share;
        spec.insert(QStringLiteral("owner"), QStringLiteral("alice"));
        return QString::number(_fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"), spec } }).value(QStringLiteral("id")).toInt());
    }

private slots:
    // When this check fails, Qt Test runs none of the test functions, so they may take a started
    // server and a valid account for granted.
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }
    void cleanupTestCase() { _fixture.clear(); }
    // The files stay, which is why tests can name /Shared/report.txt without creating it. Shares
    // have to go: testManagerAnswers expects an empty list for that same path without deleting
    // anything first.
    void init() { QVERIFY(_fixture.server().control("POST", QStringLiteral("reset"), { { QStringLiteral("keep_files"), true } }).value(QStringLiteral("ok")).toBool()); }

    // Parameters travel percent-encoded, blanks as %20, in the query of a GET
    // and in the body of a PUT; a DELETE sends none; every request has the
    // OCS headers and asks for JSON.
    void testWireFormat()
    {
        // A mark limits a later requests() call to what was logged after it. It has to be taken
        // before the job starts, or the count of exactly one request below would mean nothing.
        const int mark = _fixture.logMark();
        auto search = new OcsShareeJob(account());
        run(search, [&] { search->getSharees(QStringLiteral("a &=+/"), QStringLiteral("file"), 1, 50, false); });
        auto requests = _fixture.requests(mark, QStringLiteral("/sharees"));
        QCOMPARE(requests.size(), 1);
        const auto target = requests.first().value(QStringLiteral("target")).toString();
        // Traced through: the blank becomes %20, & becomes %26, = becomes %3D, + becomes %2B and /
        // becomes %2F. Left bare, the & would end the parameter, and a + would be read as a blank
        // by a form decoder.
        QVERIFY2(target.contains(QStringLiteral("search=a%20%26%3D%2B%2F")), qPrintable(target));
        QVERIFY(target.contains(QStringLiteral("lookup=false")) && target.contains(QStringLiteral("perPage=50")));
        QVERIFY(target.endsWith(QStringLiteral("format=json")));
        const auto headers = requests.first().value(QStringLiteral("request_headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("Ocs-APIREQUEST")).toString(), QStringLiteral("true"));
        QCOMPARE(headers.value(QStringLiteral("Content-Type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));

        const auto id = createShareOnServer({ { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 3 },
            { QStringLiteral("token"), QStringLiteral("tok") } });
        auto note = new OcsShareJob(account());
        // The job's own signal carries a second value beside the reply: the value that was set.
        // The share objects need it to know what the server has just confirmed.
        QVariant handedBack;
        connect(note, &OcsShareJob::shareJobFinished, this, [&](const QJsonDocument &, const QVariant &value) { handedBack = value; });
        const auto outcome = run(note, [&] { note->setNote(id, QStringLiteral("a &=+ b")); });
        QVERIFY(outcome.finished);
        QCOMPARE(handedBack.toString(), QStringLiteral("a &=+ b"));
        // Reading the note back from the server shows that the encoded body decodes to the same
        // text there; the value handed back above never left the client.
        QCOMPARE(_fixture.share(id).value(QStringLiteral("note")).toString(), QStringLiteral("a &=+ b"));

        const int deleteMark = _fixture.logMark();
        auto removal = new OcsShareJob(account());
        run(removal, [&] { removal->deleteShare(id); });
        requests = _fixture.requests(deleteMark, QStringLiteral("/shares/"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        // The complete target is compared, so a parameter other than format=json in the query of a
        // DELETE would fail here, just as a body would fail the byte count below.
        QCOMPARE(requests.first().value(QStringLiteral("target")).toString(),
            QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/%1?format=json").arg(id));
        QCOMPARE(requests.first().value(QStringLiteral("request_body_bytes")).toInt(), 0);
        QVERIFY(_fixture.shares().isEmpty());
    }

    // A share id from the server names one item of the shares API, however
    // it reads: a permission change and "Unshare" stay under that path.
    void testShareIdIsOnePathSegment_data()
    {
        // "id" is what the server called the share, "segment" its encoded form in the path. An
        // empty segment marks the rows in which no request may leave the client.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        // Dots need no escape, but both slashes turn into %2F, so 7/../.. stays one segment. With
        // bare slashes the path would climb from shares/7 to the level above shares.
        QTest::newRow("dot segments") << QStringLiteral("7/../..") << QStringLiteral("7%2F..%2F..");
        // Dots alone cannot be one segment (a URL folds %2E back): nothing is sent.
        QTest::newRow("parent alone") << QStringLiteral("..") << QString();
        // Without an id the path would end at shares/ and name the collection instead of one
        // share, which must not happen for a change or a deletion.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("query and fragment") << QStringLiteral("a b?c#d") << QStringLiteral("a%20b%3Fc%23d");
    }

    void testShareIdIsOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        // The share is built by hand and is not known to the server, so both requests are expected
        // to fail. That gives every row a serverError to wait for, whether the server or the
        // client turned the call down.
        Share share(account(), id, {}, {}, {}, QStringLiteral("/Shared/report.txt"), Share::TypeUser, false, Share::Permissions(1), {});
        QSignalSpy errors(&share, &Share::serverError);
        const int mark = _fixture.logMark();
        share.setPermissions(Share::Permissions(3));
        // QSignalSpy::wait() counts only signals that arrive while it waits. In the rows that send
        // nothing the error must therefore come later through the event loop, not from inside the
        // call. Waiting here before the deletion also fixes the order of PUT and DELETE checked at
        // the end.
        QVERIFY(errors.wait(20000));
        share.deleteShare();
        QVERIFY(errors.wait(20000));
        QStringList sent;
        for (const auto &request : _fixture.requests(mark, QStringLiteral("/files_sharing/"))) {
            sent << request.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + request.value(QStringLiteral("target")).toString();
        }
        if (segment.isEmpty()) {
            QVERIFY2(sent.isEmpty(), qPrintable(sent.join(QLatin1Char('\n'))));
            // Status 0 tells the caller that no server code stands behind the error; here no
            // request was made at all.
            QCOMPARE(errors.first().first().toInt(), 0);
            return;
        }
        const auto target = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/") + segment + QStringLiteral("?format=json");
        // Comparing the whole list proves two things at once: both requests went to the encoded
        // item, and no further request reached the sharing API.
        QCOMPARE(sent, (QStringList { QStringLiteral("PUT ") + target, QStringLiteral("DELETE ") + target }));
    }

    // A recipient search answered with far more than a page (here 1.5 MiB)
    // is broken off unread and reported, not taken as an empty answer; the
    // reply it stopped is not read again.
    void testOversizedShareeReply()
    {
        // Set before the job starts, because a second read of the closed reply shows up as nothing
        // but this Qt warning. A matching message from here on fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        // Some 70 bytes an entry: 24,000 of them make 1.6 MiB.
        QJsonArray users;
        for (int i = 0; i < 24000; ++i) {
            users.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("User %1").arg(i) },
                { QStringLiteral("value"), QJsonObject { { QStringLiteral("shareType"), 0 }, { QStringLiteral("shareWith"), QStringLiteral("user-%1").arg(i) } } } });
        }
        const QJsonObject reply { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } },
                                                               { QStringLiteral("data"), QJsonObject { { QStringLiteral("users"), users } } } } } };
        const auto body = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        // Guards the test's own premise: 1536 * 1024 is 1,572,864 bytes. The size is counted in
        // characters, which equals bytes here because the generated JSON is plain ASCII.
        QVERIFY(body.size() > 1536 * 1024);
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/sharees") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("content_type"), QStringLiteral("application/json") }, { QStringLiteral("body"), body } }) >= 0);
        auto job = new OcsShareeJob(account());
        bool answered = false;
        connect(job, &OcsShareeJob::shareeJobFinished, this, [&answered] { answered = true; });
        const auto outcome = run(job, [job] { job->getSharees(QStringLiteral("user"), QStringLiteral("file"), 1, 50, false); });
        QVERIFY(!answered);
        // The fault answers with HTTP 200 and a well-formed envelope, so the size alone makes this
        // an error. One "error" and no "finished" shows that the job reported once, and status 0
        // shows that the 200 was not passed on.
        QCOMPARE(outcome.order, QStringList { QStringLiteral("error") });
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.message.contains(QLatin1String("larger than")), qPrintable(outcome.message));
    }

    // The envelope decides, not the HTTP status; the pass list holds 100,
    // 200 and 304; a reply that is no JSON is judged by its HTTP status.
    void testEnvelope_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Builds a fault for the navigation path with a given HTTP status and body. The number of
        // times is left at 0, and testEnvelope clears the faults itself once its request is done.
        const auto rule = [](int status, const QString &body) {
            return QJsonObject { { QStringLiteral("path"), QStringLiteral("navigation/apps") }, { QStringLiteral("status"), status },
                { QStringLiteral("body"), body }, { QStringLiteral("times"), 0 } };
        };
        // HTTP says 500, the envelope says 200: the job finishes with 200. The expected message is
        // empty although the envelope holds "ok", because run() takes a message from ocsError
        // alone.
        QTest::newRow("json 500 with envelope 200") << rule(500, QStringLiteral(R"({"ocs":{"meta":{"statuscode":200,"message":"ok"},"data":[]}})"))
                                                     << true << 200 << QString();
        QTest::newRow("envelope 404") << rule(200, QStringLiteral(R"({"ocs":{"meta":{"statuscode":404,"message":"gone"},"data":[]}})"))
                                      << false << 404 << QStringLiteral("gone");
        // A status code has to be a JSON number. The text "200" is not converted and counts as 0,
        // which is not on the pass list, while the message beside it is still reported.
        QTest::newRow("status as text") << rule(200, QStringLiteral(R"({"ocs":{"meta":{"statuscode":"200","message":"odd"}}})"))
                                        << false << 0 << QStringLiteral("odd");
        // Valid JSON without the "ocs" object has no status code to read, so it fails with 0 even
        // though HTTP said 200. The two rows after this one differ because their bodies are no
        // JSON at all.
        QTest::newRow("no envelope") << rule(200, QStringLiteral(R"({"other":1})")) << false << 0 << QString();
        QTest::newRow("text 200") << rule(200, QStringLiteral("plain")) << true << 200 << QString();
        QTest::newRow("text 500") << rule(500, QStringLiteral("<html>")) << false << 500 << QString();
    }

    void testEnvelope()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, finished);
        QFETCH(int, status);
        QFETCH(QString, message);
        const auto faultId = _fixture.server().addFault(fault);
        QVERIFY(faultId >= 0);
        auto job = new PlainOcsJob(account(), QStringLiteral("ocs/v2.php/core/navigation/apps"));
        job->setVerb("GET");
        const auto outcome = run(job, [job] { job->start(); });
        // The faults are removed before the comparisons, since a failed QCOMPARE returns from the
        // function at once and would skip the clean-up.
        _fixture.server().clearFaults();
        QCOMPARE(outcome.finished, finished);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.message, message);
        // Exactly one signal: a job either finishes or fails, not both, and these replies are
        // expected to bring no ETag.
        QCOMPARE(outcome.order.size(), 1);
    }

    // An ETag comes before the result; a network failure is status 0.
    void testEtagAndNetworkFailure()
    {
        // This rule adds a header and sets neither status nor body, so the server's ordinary
        // answer stays and the job finishes normally after announcing the ETag.
        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("navigation/apps") },
            { QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("ETag"), QStringLiteral("\"e1\"") } } } });
        auto job = new PlainOcsJob(account(), QStringLiteral("ocs/v2.php/core/navigation/apps"));
        job->setVerb("GET");
        auto outcome = run(job, [job] { job->start(); });
        QCOMPARE(outcome.order, (QStringList { QStringLiteral("etag"), QStringLiteral("finished") }));

        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("navigation/apps") }, { QStringLiteral("drop"), QStringLiteral("before") }, { QStringLiteral("times"), 0 } });
        // A second job is needed because the first one destroyed itself at the end of run(); the
        // pointer is reused, the object is not.
        job = new PlainOcsJob(account(), QStringLiteral("ocs/v2.php/core/navigation/apps"));
        job->setVerb("GET");
        outcome = run(job, [job] { job->start(); });
        _fixture.server().clearFaults();
        // Neither "etag" nor "finished" may appear, since the connection is dropped and there is
        // no reply to take them from.
        QVERIFY2(outcome.order == QStringList { QStringLiteral("error") }, qPrintable(outcome.order.join(QLatin1Char(','))));
        QCOMPARE(outcome.status, 0);
    }

    // The navigation menu as a conditional request: the ETag first, then the
    // apps; an unchanged menu is a 304 without a body.
    void testNavigationApps()
    {
        _fixture.server().control("POST", QStringLiteral("apps"),
            { { QStringLiteral("apps"), QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") }, { QStringLiteral("name"), QStringLiteral("Files") },
                { QStringLiteral("href"), QStringLiteral("/apps/files") }, { QStringLiteral("icon"), QStringLiteral("/files.svg") } } } } });
        const int mark = _fixture.logMark();
        auto job = new OcsNavigationAppsJob(account());
        QStringList order;
        // Kept across both halves of the test: the first reply fills it, and the second request
        // sends it back as If-None-Match.
        QByteArray etag;
        int status = -1;
        QJsonDocument apps;
        connect(job, &OcsJob::etagResponseHeaderReceived, this, [&](const QByteArray &value) { etag = value; order << QStringLiteral("etag"); });
        connect(job, &OcsNavigationAppsJob::appsJobFinished, this, [&](const QJsonDocument &reply, int code) {
            apps = reply;
            status = code;
            order << QStringLiteral("apps");
        });
        // run() is not used here because the result is read from appsJobFinished, a signal of the
        // derived job. The wait for destruction follows the same idea, but this time its result is
        // checked.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->getNavigationApps();
        QVERIFY(destroyed.wait(20000));
        QCOMPARE(order, (QStringList { QStringLiteral("etag"), QStringLiteral("apps") }));
        QCOMPARE(status, 200);
        QCOMPARE(apps.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size(), 1);
        QVERIFY(_fixture.requests(mark, QStringLiteral("/navigation/apps")).first().value(QStringLiteral("target")).toString().contains(QStringLiteral("absolute=true")));

        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("navigation/apps") }, { QStringLiteral("status"), 304 }, { QStringLiteral("body"), QString() } });
        const int second = _fixture.logMark();
        job = new OcsNavigationAppsJob(account());
        // Headers have to be added before getNavigationApps(), which sends the request.
        job->addRawHeader("If-None-Match", etag);
        connect(job, &OcsNavigationAppsJob::appsJobFinished, this, [&](const QJsonDocument &reply, int code) {
            apps = reply;
            status = code;
        });
        QSignalSpy destroyedAgain(job, &QObject::destroyed);
        job->getNavigationApps();
        QVERIFY(destroyedAgain.wait(20000));
        QCOMPARE(status, 304);
        // The first request left a filled document in apps and 200 in status. A null document and
        // 304 therefore prove that the handler ran again and that an unchanged menu counts as a
        // success with an empty result, not as an error.
        QVERIFY(apps.isNull());
        // The value must return exactly as it was received, quotation marks included, because a
        // server compares entity tags as they stand.
        QCOMPARE(_fixture.requests(second, QStringLiteral("/navigation/apps")).first().value(QStringLiteral("request_headers")).toObject()
                     .value(QStringLiteral("If-None-Match")).toString(), QString::fromLatin1(etag));
    }

    // The readers: which kind of share a record becomes and how its fields read.
    void testReaders()
    {
        // Only the parser is exercised, on a reply written out below. The account matters for the
        // addresses of the links, which are built from its URL.
        ShareManager manager(account());
        const auto reply = QJsonDocument::fromJson(R"({"ocs":{"data":[
            {"id":42,"share_type":3,"uid_owner":7,"path":"/a","token":"abc","permissions":5,"share_with":"hash",
             "expiration":"2024-05-01 00:00:00","note":"n","label":"L","hide_download":1},
            {"id":"2","share_type":0,"uid_owner":7,"uid_file_owner":"alice","path":"/a","share_with":"bob",
             "share_with_displayname":"Bob","permissions":17,"expiration":null,"note":3,"password":""},
            {"id":"3","share_type":7,"share_with":"team1","share_with_displayname":"Team","expiration":"2024-05-01 00:00:00"},
            {"id":"4","share_type":10,"share_with":"room","hide_download":true},
            {"id":"5","share_type":3,"token":"t5","share_with":null,"hide_download":"1"}]}})");
        const auto shares = manager.parseShares(reply);
        // Every record yields a share, in the order of the reply, so the checks below can go by
        // index.
        QCOMPARE(shares.size(), 5);
        const auto link = shares.at(0).objectCast<LinkShare>();
        QVERIFY(link);
        QCOMPARE(link->getId(), QStringLiteral("42"));
        // The numeric uid_owner 7 reads as empty for a link share, but as "7" for the user share
        // further down. The two kinds read this field differently, so a shared helper for both
        // would break one of these checks.
        QCOMPARE(link->getUidOwner(), QString());
        // For a link, share_with holds no recipient but a sign of the password: "hash" means one
        // is set, and the null in the last record means none.
        QVERIFY(link->isPasswordSet());
        QCOMPARE(link->getExpireDate(), QDate(2024, 5, 1));
        QVERIFY(link->getHideDownload());
        // Permissions 5 is read (1) plus create (4), so visitors may both list the folder and
        // upload into it.
        QVERIFY(link->getPublicCanUpload() && link->getPublicCanReadDirectory());
        QCOMPARE(link->getLink(), QUrl(account()->url().toString() + QStringLiteral("/index.php/s/abc")));
        QCOMPARE(link->getDirectDownloadLink().path(), account()->url().path() + QStringLiteral("/index.php/s/abc/download"));
        const auto user = shares.at(1).objectCast<UserGroupShare>();
        QVERIFY(user);
        QCOMPARE(user->getUidOwner(), QStringLiteral("7"));
        QCOMPARE(user->getShareWith()->format(), QStringLiteral("Bob"));
        // A note that is a number, here 3, is not turned into text but read as empty. An
        // expiration of null gives an invalid date, and an empty password counts as none.
        QCOMPARE(user->getNote(), QString());
        QVERIFY(!user->getExpireDate().isValid());
        QVERIFY(!user->isPasswordSet());
        // Type 7 becomes a plain Share, neither a link nor a user or group share. Code that casts
        // to one of those must expect a null pointer for it, while type 10 below does become a
        // UserGroupShare.
        QVERIFY(!shares.at(2).objectCast<UserGroupShare>() && !shares.at(2).objectCast<LinkShare>());
        QCOMPARE(shares.at(2)->getShareWith()->format(), QStringLiteral("Team (team)"));
        QVERIFY(shares.at(3).objectCast<UserGroupShare>());
        const auto noPassword = shares.at(4).objectCast<LinkShare>();
        QVERIFY(!noPassword->isPasswordSet());
        // The number 1 in the first record hides the download, the text "1" in this one does not:
        // the flag is not read from a string.
        QVERIFY(!noPassword->getHideDownload());
    }

    // Every update is confirmed by the server before the share shows it;
    // a failure changes nothing and reports the server's code.
    void testConfirmedUpdates()
    {
        const auto id = createShareOnServer({ { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 3 },
            { QStringLiteral("token"), QStringLiteral("tok") }, { QStringLiteral("permissions"), 1 } });
        ShareManager manager(account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Shared/report.txt"));
        QVERIFY(fetched.wait(20000));
        // The shared pointer is copied out of the signal's arguments and keeps the share alive for
        // the rest of the test. The cast gives null for another kind of share, hence the check
        // that follows.
        auto link = fetched.first().first().value<QList<SharePtr>>().first().objectCast<LinkShare>();
        QVERIFY(link);

        QSignalSpy labelSet(link.data(), &LinkShare::labelSet);
        link->setLabel(QStringLiteral("press"));
        // No event loop has run since setLabel(), so the server's answer cannot have been handled
        // yet, and the old, empty label must still show.
        QCOMPARE(link->getLabel(), QString());
        QVERIFY(labelSet.wait(20000));
        QCOMPARE(link->getLabel(), QStringLiteral("press"));
        QSignalSpy expiry(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate(2031, 2, 3));
        QVERIFY(expiry.wait(20000));
        QCOMPARE(link->getExpireDate(), QDate(2031, 2, 3));
        QCOMPARE(_fixture.share(id).value(QStringLiteral("expiration")).toString(), QStringLiteral("2031-02-03"));
        // An invalid date removes the expiry; the server is expected to store null. The same spy
        // serves again because wait() looks for a new signal, not for the one already recorded.
        link->setExpireDate(QDate());
        QVERIFY(expiry.wait(20000));
        QVERIFY(!link->getExpireDate().isValid());
        QVERIFY(_fixture.share(id).value(QStringLiteral("expiration")).isNull());
        QSignalSpy hidden(link.data(), &Share::hideDownloadSet);
        link->setHideDownload(true);
        QVERIFY(hidden.wait(20000));
        QVERIFY(link->getHideDownload());
        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        link->setPassword(QStringLiteral("pw"));
        QVERIFY(passwordSet.wait(20000));
        QVERIFY(link->isPasswordSet());
        // An empty password takes the protection away, and isPasswordSet() follows once the server
        // has confirmed it.
        link->setPassword(QString());
        QVERIFY(passwordSet.wait(20000));
        QVERIFY(!link->isPasswordSet());

        // The rule is limited to PUT, so it meets the permission change but not the DELETE at the
        // end of the test.
        _fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
            { QStringLiteral("status"), 400 }, { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":400,"message":"no"}}})") } });
        QSignalSpy error(link.data(), &Share::serverError);
        link->setPermissions(Share::Permissions(SharePermissionCreate));
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().at(0).toInt(), 400);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("no"));
        // The link was created with permission 1, read. After the refused change it must still
        // show that, not the create permission that was asked for.
        QCOMPARE(link->getPermissions(), Share::Permissions(SharePermissionRead));

        QSignalSpy deleted(link.data(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait(20000));
        QVERIFY(_fixture.shares().isEmpty());
    }

    // A user or group share's expiry: the same date sends nothing.
    void testUserShareExpiryUnchanged()
    {
        // The share has a made-up id and never touches the server: a request for it would show up
        // in the log, which has to stay empty.
        UserGroupShare share(account(), QStringLiteral("99"), {}, {}, {}, QStringLiteral("/x"), Share::TypeUser, false, {}, {}, QDate(2030, 1, 1), {});
        QSignalSpy set(&share, &UserGroupShare::expireDateSet);
        const int mark = _fixture.logMark();
        share.setExpireDate(QDate(2030, 1, 1));
        // There is no wait before this check: with nothing to ask the server, expireDateSet comes
        // from within the call. A caller waiting for the confirmation gets it either way.
        QCOMPARE(set.size(), 1);
        QVERIFY(_fixture.requests(mark, QStringLiteral("/shares")).isEmpty());
    }

    // A reshare asks for no more than the user was given; 31 means no limit.
    void testCreateShareNarrowsReshares()
    {
        auto bobFolder = QStringLiteral("/Shared/Project");
        // The folder belongs to bob and is shared with alice with 17, read (1) plus share (16).
        // That is the most she may pass on.
        _fixture.server().control("POST", QStringLiteral("sharing"),
            { { QStringLiteral("share"), QJsonObject { { QStringLiteral("owner"), QStringLiteral("bob") }, { QStringLiteral("path"), QStringLiteral("/") },
                { QStringLiteral("target"), bobFolder }, { QStringLiteral("share_type"), 0 }, { QStringLiteral("share_with"), QStringLiteral("alice") },
                { QStringLiteral("permissions"), 17 } } } });
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(bobFolder, Share::TypeGroup, QStringLiteral("staff"), Share::Permissions(31));
        QVERIFY(created.wait(20000));
        // All five permissions, 31, were asked for; 31 & 17 leaves 17. The next request asks for
        // 3, read plus update, and 3 & 17 leaves 1.
        QCOMPARE(created.first().first().value<SharePtr>()->getPermissions().toInt(), 17);
        manager.createShare(bobFolder, Share::TypeUser, QStringLiteral("bob"), Share::Permissions(3));
        QVERIFY(created.wait(20000));
        QCOMPARE(created.last().first().value<SharePtr>()->getPermissions().toInt(), 1);
        manager.createShare(QStringLiteral("/Shared/report.txt"), Share::TypeUser, QStringLiteral("bob"), Share::Permissions(3));
        QVERIFY(created.wait(20000));
        // The counterpart: report.txt lies outside the folder received from bob, so the 3 that was
        // asked for comes back unchanged.
        QCOMPARE(created.last().first().value<SharePtr>()->getPermissions().toInt(), 3);
    }

    // A path without shares is an empty list; a server that wants a link's
    // password says so and nothing is made; a failure reaches serverError.
    void testManagerAnswers()
    {
        ShareManager manager(account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Shared/report.txt"));
        QVERIFY(fetched.wait(20000));
        QVERIFY(fetched.first().first().value<QList<SharePtr>>().isEmpty());
        // This second way to fetch hands over the raw JSON array instead of share objects, and it
        // too must answer "none" with an empty list rather than an error.
        QSignalSpy records(&manager, &ShareManager::shareRecordsFetched);
        manager.fetchShareRecords(QStringLiteral("/Shared/report.txt"));
        QVERIFY(records.wait(20000));
        QVERIFY(records.first().first().toJsonArray().isEmpty());

        // From here on the server demands a password for public links, so the first call below,
        // made without one, has to be turned down.
        _fixture.server().setConfig({ { QStringLiteral("capabilities"),
            QJsonObject { { QStringLiteral("files_sharing"),
                QJsonObject { { QStringLiteral("public"), QJsonObject { { QStringLiteral("password"), QJsonObject { { QStringLiteral("enforced"), true } } } } } } } } } });
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QString());
        QVERIFY(needsPassword.wait(20000));
        // The text comes from the server's refusal and is passed on through its own signal, so the
        // caller can ask for a password and call again, as the next lines do.
        QCOMPARE(needsPassword.first().first().toString(), QStringLiteral("Passwords are enforced for link and mail shares"));
        QVERIFY(_fixture.shares().isEmpty());
        manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QStringLiteral("Secret-1"));
        QVERIFY(linkCreated.wait(20000));
        QVERIFY(linkCreated.first().first().value<QSharedPointer<LinkShare>>()->isPasswordSet());

        QSignalSpy error(&manager, &ShareManager::serverError);
        // The group does not exist on the server; its 404 reaches the caller unchanged.
        manager.createShare(QStringLiteral("/Shared/report.txt"), Share::TypeGroup, QStringLiteral("nobody"), Share::Permissions(1));
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().first().toInt(), 404);
    }

    void testEndlessAnswer_data()
    {
        QTest::addColumn<bool>("list");
        QTest::newRow("create link share") << false;
        // The share list is taken in parts as it arrives and parsed off the
        // GUI thread: the cap still holds.
        QTest::newRow("share list") << true;
    }

    // A server that answers without end: the request stops at its cap,
    // memory stays bounded, the failure says why, and the stopped reply is
    // not read again.
    void testEndlessAnswer()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        QFETCH(bool, list);
        // The server gives up after 512 MiB, so that a client without the
        // cap fails the memory check without taking the machine's memory.
        QVERIFY(_fixture.server().addFault({ { "method", list ? "GET" : "POST" }, { "path", "files_sharing/api/v1/shares" },
                    { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "max_bytes", 512 * 1024 * 1024 } } } })
            >= 0);
        // A guard instead of a plain call at the end, because each failed check returns early and
        // would otherwise leave the endless answer in place for the tests that follow.
        const auto clearFaults = qScopeGuard([this] { _fixture.server().clearFaults(); });
        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        // Both branches build the spy in place. QSignalSpy cannot be copied, so choosing the
        // signal this way relies on guaranteed copy elision.
        QSignalSpy answered = list ? QSignalSpy(&manager, &ShareManager::shareRecordsFetched)
                                   : QSignalSpy(&manager, &ShareManager::linkShareCreated);
        // The peak is reset first and then read as the baseline, so that a high mark left by an
        // earlier test does not hide growth in this one.
        Test::resetPeakMemory();
        const auto peakBefore = Test::peakMemory();
        if (list) {
            manager.fetchShareRecords(QStringLiteral("/Shared/report.txt"));
        } else {
            manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QStringLiteral("Secret-1"));
        }
        QVERIFY(error.wait(60000));
        QCOMPARE(answered.count(), 0);
        // Status 0 is required of the list alone; for the new link the test checks the message and
        // leaves the code open.
        if (list) {
            QCOMPARE(error.first().at(0).toInt(), 0);
        }
        QVERIFY2(error.first().at(1).toString().contains(QStringLiteral("The server's answer was larger than 16 MB")),
            qPrintable(error.first().at(1).toString()));
        const auto grown = Test::peakMemory() - peakBefore;
        // The limit of 128 MiB lies well between the 16 MB cap, with room for buffers and parsing,
        // and the 512 MiB a client without a cap would take in.
        QVERIFY2(grown < 128 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    }

    // A reply cut off (stopped at its size cap, its connection lost) after a
    // whole document of its own is a failure all the same: neither "no
    // shares" nor a new share.
    void testCutOffReplyFails_data()
    {
        QTest::addColumn<bool>("list");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        // The 404 comes with a complete envelope that could pass for "no shares" if the network
        // error were not looked at first. The other two rows do the same with a plain success.
        QTest::newRow("share list stopped at its cap") << true << 404 << int(QNetworkReply::OperationCanceledError);
        QTest::newRow("share list, connection lost") << true << 200 << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("new link share, connection lost") << false << 200 << int(QNetworkReply::RemoteHostClosedError);
    }

    void testCutOffReplyFails()
    {
        QFETCH(bool, list);
        QFETCH(int, status);
        QFETCH(int, error);
        // The data fits the request: an empty list for the fetch, a full link share for the
        // creation. Each would be accepted if the reply had not been cut off.
        const auto data = list ? QJsonValue(QJsonArray()) : QJsonValue(QJsonObject { { "id", "7" }, { "share_type", 3 }, { "token", "tok" } });
        const auto document = QJsonDocument(QJsonObject { { "ocs",
            QJsonObject { { "meta", QJsonObject { { "status", status == 200 ? "ok" : "failure" }, { "statuscode", status }, { "message", "" } } },
                { "data", data } } } });
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://fake.example/")));
        // The lambdas hold status, error and document by reference. These are declared before the
        // account, and so outlive it and the manager that uses it.
        account->setCredentials(new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret"), [&] {
            auto qnam = new Test::FakeAccessManager;
            qnam->setHandler([&](const Test::FakeAccessManager::Request &) {
                Test::FakeResponse response(status, { { "Content-Type", "application/json" } }, document.toJson(QJsonDocument::Compact));
                // The test column holds a plain int, which is turned back into the Qt error here.
                // The reply thus has a good body and an error at the same time.
                response.error = QNetworkReply::NetworkError(error);
                response.errorText = QStringLiteral("cut off");
                return response;
            });
            return qnam;
        }));
        account->setDavUser(QStringLiteral("alice"));
        ShareManager manager(account);
        QSignalSpy failed(&manager, &ShareManager::serverError);
        QSignalSpy answered = list ? QSignalSpy(&manager, &ShareManager::shareRecordsFetched)
                                   : QSignalSpy(&manager, &ShareManager::linkShareCreated);
        if (list) {
            manager.fetchShareRecords(QStringLiteral("/Shared/report.txt"));
        } else {
            manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QStringLiteral("Secret-1"));
        }
        // Waiting for either signal means that a reply wrongly taken as good ends the wait at once
        // and is then named by the count below, instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || !answered.isEmpty(), 20000);
        QCOMPARE(answered.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(0).toInt(), 0);
    }

    // An encrypted share needs the sync folder that holds the path: none of
    // this account there means no request.
    void testEncryptedShareNeedsItsFolder()
    {
        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        const int mark = _fixture.logMark();
        manager.createE2eeShareJob(QStringLiteral("/Elsewhere/secret"), ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User),
            Share::Permissions(31));
        // The refusal comes from within the call, before any event loop runs, so the signal is
        // already there without a wait.
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().at(0).toInt(), 0);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Failed creating share"));
        // The folder's own sync may run meanwhile: only the sharing and
        // encryption requests count.
        QVERIFY(_fixture.requests(mark, QStringLiteral("end_to_end_encryption")).isEmpty());
        QVERIFY(_fixture.requests(mark, QStringLiteral("/shares")).isEmpty());
    }

    // Passwords, link tokens and recipients' addresses stay out of the log.
    void testSecretsStayOutOfTheLog()
    {
        Test::LogCapture log;
        qSetMessagePattern(QString());
        // Debug output is switched on so that the check below covers the most talkative lines as
        // well, not just warnings.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\ncom.brightmere.*=true"));
        ShareManager manager(account());
        QSignalSpy linkCreated(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QStringLiteral("Pw-unique-77"));
        QVERIFY(linkCreated.wait(20000));
        // The server picks the token, so it has to be read from the new share before the log can
        // be searched for it.
        const auto token = linkCreated.first().first().value<QSharedPointer<LinkShare>>()->getToken();
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(QStringLiteral("/Shared/report.txt"), Share::TypeEmail, QStringLiteral("carol.unique@example.org"), Share::Permissions(1));
        QVERIFY(created.wait(20000));
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Shared/report.txt"));
        QVERIFY(fetched.wait(20000));
        // This body is no JSON and repeats both secrets. The job will complain that it cannot
        // parse the reply, and that complaint must not quote the body.
        _fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/shares") }, { QStringLiteral("status"), 500 },
            { QStringLiteral("body"), QStringLiteral("<html>Pw-unique-77 %1</html>").arg(token) } });
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createLinkShare(QStringLiteral("/Shared/report.txt"), QString(), QStringLiteral("Pw-unique-77"));
        QVERIFY(error.wait(20000));
        // The filter rules are global to the process, so they are put back before the checks,
        // which return at the first failure.
        QLoggingCategory::setFilterRules(QString());
        // Shows that the capture was working and that the parse failure was really logged; with an
        // empty log the loop below would pass without proving anything.
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Could not parse reply to")));
        for (const auto &line : log.lines()) {
            QVERIFY2(!line.message.contains(QStringLiteral("Pw-unique-77")), qPrintable(line.message));
            QVERIFY2(!line.message.contains(token), qPrintable(line.message));
            // The part before the @ is enough and is the better thing to look for, since the @
            // itself might be logged percent-encoded.
            QVERIFY2(!line.message.contains(QStringLiteral("carol.unique")), qPrintable(line.message));
        }
    }
};

// The test class is declared in a source file, so the include after this line has to bring in its
// generated meta-object code; without it the program would not link.
QUILLMOOR_GUI_TEST_MAIN(TestSharingJobs)
#include "tst_sharingjobs.moc"
