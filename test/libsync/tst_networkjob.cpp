/*
 * Exercises network jobs and reply limits against three kinds of peer: a fake access manager that
 * answers from a lambda, a test server that misbehaves through faults added at run time, and an
 * Apache instance whose redirect rules are written before it starts. Most tests build an account,
 * start a job on it, let the event loop run until the job reports, and then check the outcome the
 * job recorded along with what reached the server. The servers live as long as the test object, so
 * faults added by one test stay in force for later ones until they are cleared. Static time-out
 * settings are shared in the same way and are put back after use.
 */
#include "abstractnetworkjob.h"
#include "account.h"
#include "avatarjob.h"
#include "checkserverjob.h"
#include "getfilejob.h"
#include "jsonapijob.h"
#include "lscoljob.h"
#include "replyerrors.h"
#include "replylimiter.h"
#include "requestetagjob.h"
#include "utility.h"

#include "apacheserver.h"
#include "fakenetwork.h"
#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <memory>

#include <sys/stat.h>

using namespace VRN;
using Test::FakeAccessManager;
using Test::FakeResponse;

namespace {

// A job for an arbitrary verb, URL and body that copies the outcome of its reply into plain
// fields. The tests compare these fields after the run, when the reply may no longer be there to
// ask.
class TestJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // The base class receives the path alone, while the whole URL is kept for sending. A job can
    // therefore be aimed at a host other than the account's, which credentialsStayWithTheOrigin()
    // does with localhost against 127.0.0.1.
    TestJob(const AccountPtr &account, const QUrl &url, const QByteArray &verb = "GET", const QByteArray &body = {})
        : AbstractNetworkJob(account, url.path())
        , _url(url)
        , _verb(verb)
        , _body(body)
    {
    }

    void start() override
    {
        // The choice is made once, at the start, so bodyDevice has to be set, opened and
        // positioned before start() is called.
        if (bodyDevice) {
            sendRequest(_verb, _url, QNetworkRequest(), bodyDevice);
        } else {
            // An empty _body takes this path too, so a plain GET also goes through the overload
            // with bytes. The MOVE row of endlessRepliesToRequestsWithABody() uses this to send a
            // body that is given but empty.
            sendRequest(_verb, _url, QNetworkRequest(), _body);
        }
        AbstractNetworkJob::start();
    }

    // Sent instead of the byte body when set.
    QIODevice *bodyDevice = nullptr;

    // Stays at -1 until finished() runs. A reply that ended without an HTTP status gives 0
    // instead, because the attribute is then an invalid variant and toInt() turns that into 0.
    int status = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // The request ID of the first hop, filled in by runJob() at the first redirect; it stays empty
    // for a job that is not redirected. finalRequestId is taken at the end, so the two can be
    // compared to see whether each hop got its own ID.
    QByteArray firstRequestId;
    QByteArray finalRequestId;
    // Counts redirects that were followed, through the redirected signal connected in runJob(). A
    // refused redirect leaves it unchanged, which is how the tests tell the two apart.
    int redirects = 0;

    using AbstractNetworkJob::errorStringParsingBody;

signals:
    // Emitted from within finished(), while the reply can still be read. A handler that needs the
    // body, as in errorTexts(), has to do its work during this signal.
    void done();

protected:
    bool finished() override
    {
        // Everything is copied before done() is emitted, so that handlers and the waiting test see
        // the complete result.
        status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = reply()->error();
        errorText = errorString();
        finalRequestId = requestId();
        emit done();
        return true;
    }

private:
    QUrl _url;
    QByteArray _verb;
    QByteArray _body;
};

// A body that can be read once: it cannot be moved back to its start.
class ForwardOnlyBody : public QBuffer
{
public:
    // QBuffer is a random-access device and still says so here, with a known size. That the body
    // cannot be rewound shows up only when seek() is called and returns false, so a sender has to
    // heed that result.
    explicit ForwardOnlyBody(const QByteArray &data)
    {
        // The data goes in first because QBuffer ignores setData() on a device that is already
        // open.
        setData(data);
        open(QIODevice::ReadOnly);
    }
    bool seek(qint64) override { return false; }
};

// Runs a job to its end; the job deletes itself afterwards.
bool runJob(TestJob *job)
{
    // The spy has to be in place before start(), or a job that ends at once would go unnoticed.
    // Callers read the job's fields right after this returns, before the event loop runs again,
    // because the job then disposes of itself.
    QSignalSpy done(job, &TestJob::done);
    QObject::connect(job, &TestJob::redirected, job, [job](QNetworkReply *reply, const QUrl &, int) {
        // The counter goes up with each redirect, but the ID is taken at the first one alone, when
        // it still belongs to the request the test made.
        if (job->redirects++ == 0) {
            job->firstRequestId = reply->request().rawHeader("X-Request-ID");
        }
    });
    job->start();
    // wait() looks for a further emission, so a done() that already came during start() has to be
    // checked first; otherwise the wait would last its full 20 seconds and report a failure.
    return done.count() == 1 || done.wait(20000);
}

// Sets the address and the credentials and nothing else. Tests whose jobs build paths from the
// user's DAV name call setDavUser() on the result themselves.
AccountPtr makeAccount(const QUrl &url, Test::TestCredentials *creds)
{
    auto account = Account::create();
    account->setUrl(url);
    account->setCredentials(creds);
    return account;
}

}

class TestNetworkJob : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // Used for redirects and password-protected files, with rules fixed when it starts; _server
    // handles the cases where an answer is dropped, delayed or made endless by a fault.
    Test::ApacheServer _apache;
    // Holds the FIFO that the /tofile and /tofilehost rules point to. It is a member so that the
    // path exists for as long as those rules can be used.
    QTemporaryDir _fifoDir;

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        QString redirects;
        // Builds a chain in which /r1 leads to /r2 and so on up to /r10, which leads to /r11; the
        // rule for /r11 below ends it at a file. Entering at /rN thus takes 12 - N redirects: 9
        // from /r3 and 11 from /r1, one chain within the limit and one beyond it.
        for (int i = 1; i <= 10; ++i) {
            redirects += QStringLiteral("RedirectMatch 307 ^/r%1$ http://127.0.0.1:@PORT@/r%2\n").arg(i).arg(i + 1);
        }
        redirects += QStringLiteral("RedirectMatch 307 ^/r11$ http://127.0.0.1:@PORT@/htdocs/end.txt\n"
                                    "RedirectMatch 307 ^/self$ http://127.0.0.1:@PORT@/self\n"
                                    "RedirectMatch 307 ^/putme$ http://127.0.0.1:@PORT@/dav/put.txt\n"
                                    "RedirectMatch 307 ^/putelsewhere$ http://localhost:@PORT@/dav/elsewhere.txt\n"
                                    "RedirectMatch 307 ^/same$ http://127.0.0.1:@PORT@/htdocs/private/secret.txt\n"
                                    "RedirectMatch 307 ^/cross$ http://localhost:@PORT@/htdocs/private/secret.txt\n");
        // Opening a FIFO without a writer blocks: a followed redirect to it
        // would hang the test.
        const QString fifo = _fifoDir.filePath(QStringLiteral("fifo"));
        // encodeName() gives the path in the form the file system calls expect. The mode lets this
        // user alone open the FIFO.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The arg() call applies to this literal alone, not to the rules gathered before it, and
        // fills both places marked %1. The path is absolute, so the first rule gives a file URL
        // with an empty host and the second one that names localhost.
        redirects += QStringLiteral("RedirectMatch 302 ^/tofile$ file://%1\n"
                                    "RedirectMatch 302 ^/tofilehost$ file://localhost%1\n"
                                    "RedirectMatch 302 ^/todata$ data:text/plain,hello\n"
                                    "RedirectMatch 302 ^/toftp$ ftp://127.0.0.1:@PORT@/htdocs/end.txt\n")
                         .arg(fifo);
        Test::ApacheServer::Options options;
        options.extraConfig = redirects;
        QVERIFY2(_apache.start(options), qPrintable(_apache.errorString()));
        // Written after the start, once documentRoot() is there to ask. This directory is what the
        // server offers under /htdocs, so end.txt is the target at the end of the /r chain.
        QVERIFY(Test::writeFile(_apache.documentRoot() + QStringLiteral("/end.txt"), "the end"));
        QVERIFY(Test::writeFile(_apache.documentRoot() + QStringLiteral("/private/secret.txt"), "secret"));
    }

    // Checks how the setting becomes the time-out of a job: it is given in seconds and used in
    // milliseconds, so 20 becomes 20000, and 0 stands for the default of 300000, which is five
    // minutes. The jobs are asked without being started.
    void timeoutInterval()
    {
        const auto saved = AbstractNetworkJob::httpTimeout;
        auto account = Account::create();
        AbstractNetworkJob::httpTimeout = 0;
        QCOMPARE(TestJob(account, QUrl()).timeoutMsec(), 300000);
        AbstractNetworkJob::httpTimeout = 20;
        QCOMPARE(TestJob(account, QUrl()).timeoutMsec(), 20000);
        AbstractNetworkJob::httpTimeout = saved;
    }

    // The fake answer hangs, so nothing but the time-out can end this job. The abort shows as a
    // cancelled operation, which other aborts share; timedOut() and the error text are what tell a
    // time-out from those.
    void timeoutAbortsTheReply()
    {
        auto account = makeAccount(QUrl("https://fake.example"), new Test::TestCredentials(QString(), QString(), [] {
            auto qnam = new FakeAccessManager;
            qnam->setHandler([](const FakeAccessManager::Request &) {
                FakeResponse response;
                response.hang = true;
                return response;
            });
            return qnam;
        }));
        auto job = new TestJob(account, QUrl("https://fake.example/slow"));
        QSignalSpy done(job, &TestJob::done);
        job->start();
        // The message has to be announced before it is logged. It is also a check of its own: Qt
        // Test fails a test in which an announced message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Network job timeout"));
        job->setTimeout(50);
        QVERIFY(done.wait(5000));
        QVERIFY(job->timedOut());
        QCOMPARE(job->error, QNetworkReply::OperationCanceledError);
        QVERIFY(job->errorText.startsWith(QStringLiteral("The server took too long to respond.")));
    }

    // A large answer parsed in the background: the job's thread only hands
    // the body over and reports what `keep` left, the ETag first, as a job
    // that parses it at once does; a job deleted meanwhile reports nothing.
    void answerParsedInTheBackground()
    {
        // Each turn adds 8 bytes and a trailing comma, until the list alone reaches the size from
        // which parsing moves to the background. The 3 placed after it in the body closes the list
        // as valid JSON and marks the last element for the check further down.
        QByteArray numbers;
        while (numbers.size() < JsonApiJob::backgroundParseBytes) {
            numbers += "1234567,";
        }
        const QByteArray body = R"({"ocs":{"meta":{"statuscode":200},"data":[)" + numbers + "3]}}";
        auto account = makeAccount(QUrl("https://fake.example"), new Test::TestCredentials(QString(), QString(), [body] {
            auto qnam = new FakeAccessManager;
            qnam->setHandler([body](const FakeAccessManager::Request &) { return FakeResponse(200, {{"ETag", "\"e1\""}}, body); });
            return qnam;
        }));
        QThread *keptOn = nullptr;
        auto job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"));
        // Runs on a thread of the pool, so it notes the thread it was called on and touches
        // nothing else of the test. It cuts the long list down to its last element: receiving
        // exactly [3] proves that the job reported this result and not the whole document.
        job->setParseInBackground([&keptOn](const QJsonDocument &json) {
            keptOn = QThread::currentThread();
            auto ocs = json.object().value(QStringLiteral("ocs")).toObject();
            ocs.insert(QStringLiteral("data"), QJsonArray {json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().last()});
            return QJsonDocument(QJsonObject {{QStringLiteral("ocs"), ocs}});
        });
        QStringList order;
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &etag, int statusCode) {
            order.append(QStringLiteral("etag %1 %2").arg(QString::fromUtf8(etag)).arg(statusCode));
        });
        QJsonDocument received;
        connect(job, &JsonApiJob::jsonReceived, this, [&](const QJsonDocument &json, int statusCode) {
            // The callback above runs elsewhere, but the signal has to arrive on the thread of the
            // test object.
            QCOMPARE(QThread::currentThread(), thread());
            order.append(QStringLiteral("json %1").arg(statusCode));
            received = json;
        });
        QPointer<JsonApiJob> guard(job);
        job->start();
        // Waits for the job to delete itself, which comes after its last report. By then both
        // entries of `order` are in place, and keptOn is no longer being written by the worker.
        QTRY_VERIFY(!guard);
        QCOMPARE(order, (QStringList {QStringLiteral("etag \"e1\" 200"), QStringLiteral("json 200")}));
        QVERIFY(keptOn && keptOn != thread());
        QCOMPARE(received.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray(), QJsonArray {3});

        // Gone before the answer is parsed: nothing is reported.
        auto dropped = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"));
        // Two semaphores hold the worker at a known point: `parsing` tells that it has entered the
        // callback, and `release` keeps it there until the job has been deleted.
        QSemaphore parsing;
        QSemaphore release;
        // The parse goes on however the test ends.
        const auto releaseParse = qScopeGuard([&release] { release.release(); });
        dropped->setParseInBackground([&](const QJsonDocument &json) {
            parsing.release();
            release.acquire();
            return json;
        });
        QSignalSpy droppedJson(dropped, &JsonApiJob::jsonReceived);
        dropped->start();
        // Keeps the event loop running while it polls, which the fake answer needs in order to
        // reach the job at all.
        QTRY_VERIFY(parsing.available() > 0);
        // Deleted while the worker is certain to be inside the callback, so the result has nobody
        // left to go to once it is ready.
        delete dropped;
        release.release();
        // The order counts: first the worker has to finish, then processEvents() delivers whatever
        // it may have queued for this thread. Looking at the spy before both would pass even if a
        // report were still on its way. The wait also keeps the semaphores on this stack alive
        // until the worker is done with them.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        QCoreApplication::processEvents();
        QCOMPARE(droppedJson.size(), 0);
    }

    // Goes through the life of a job's timer: activity on the account restarts it, ReplyTimerPause
    // stops it for a scope, and with enableTimeout off its expiry has no effect. The answer hangs,
    // so the reply stays around for all of it.
    void timerRestartsAndPauses()
    {
        auto account = makeAccount(QUrl("https://fake.example"), new Test::TestCredentials(QString(), QString(), [] {
            auto qnam = new FakeAccessManager;
            qnam->setHandler([](const FakeAccessManager::Request &) {
                FakeResponse response;
                response.hang = true;
                return response;
            });
            return qnam;
        }));
        TestJob job(account, QUrl("https://fake.example/slow"));
        job.start();
        // The timer hangs on the reply as a dynamic property, which lets the test look at it
        // without access to the job's internals.
        const auto timer = job.reply()->property("timer").value<QTimer *>();
        QVERIFY(timer);
        // A coarse timer may be off by 5 %, which is 500 ms for the 10 seconds set next. That
        // would drown the 200 ms measured below.
        timer->setTimerType(Qt::PreciseTimer);
        job.setTimeout(10000);
        QTest::qWait(200);
        const auto before = timer->remainingTime();
        // After the wait about 9800 ms remain; a restart brings this back to nearly 10000. Asking
        // for a gain of more than 100 ms leaves half of the 200 ms as room for a slow machine.
        emit account->propagatorNetworkActivity();
        QVERIFY2(timer->remainingTime() > before + 100, qPrintable(QStringLiteral("%1 %2").arg(before).arg(timer->remainingTime())));
        {
            // The pause lasts as long as this scope. Afterwards the timer runs again with its
            // interval of 10 seconds intact.
            ReplyTimerPause pause(job.reply());
            QVERIFY(!timer->isActive());
        }
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 10000);
        // A static switch, so it affects the jobs of the whole process and is turned on again
        // below.
        AbstractNetworkJob::enableTimeout = false;
        job.setTimeout(1);
        // The timer runs out, and its expiry does nothing.
        QTRY_VERIFY(!timer->isActive());
        QVERIFY(!job.timedOut());
        AbstractNetworkJob::enableTimeout = true;
        // The job lives on the stack and its reply is still hanging, so the job lets go of the
        // reply before the end of the function destroys it.
        job.setReply(nullptr);
    }

    void remoteHostClosedIsRetriedOnceWithTheSameBody()
    {
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        // Drops the connection for one matching PUT, so the first attempt fails and the second
        // gets through. The file content and the logged body size then show that the second
        // attempt carried the whole body.
        QVERIFY(_server.addFault({ { "method", "PUT" }, { "path", "retry\\.txt$" }, { "drop", "before" }, { "times", 1 } }) >= 0);
        // The log goes on across tests, so entries are counted from here.
        const auto since = _server.requestLog().size();
        auto job = new TestJob(account, _server.davUrl(user.name).resolved(QUrl("retry.txt")), "PUT", "hello world");
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 201);
        QCOMPARE(Test::readFile(_server.filesPath(user.name, QStringLiteral("retry.txt"))), QByteArray("hello world"));
        QJsonArray puts;
        const auto log = _server.requestLog();
        for (auto i = since; i < log.size(); ++i) {
            if (log.at(i).toObject().value("method").toString() == QLatin1String("PUT")) {
                puts.append(log.at(i));
            }
        }
        QCOMPARE(puts.size(), 2);
        // Entries are logged as requests end: the dropped one may come last.
        const auto retried = puts.at(0).toObject().value("dropped").toBool() ? puts.at(1) : puts.at(0);
        // Exactly one of the two was dropped: comparing the flags for inequality rules out both
        // and neither.
        QVERIFY(puts.at(0).toObject().value("dropped").toBool() != puts.at(1).toObject().value("dropped").toBool());
        QCOMPARE(retried.toObject().value("status").toInt(), 201);
        // "hello world" is 11 bytes, so the retry sent the body from its start and not just a
        // remainder.
        QCOMPARE(retried.toObject().value("request_body_bytes").toInt(), 11);

        // This time the drop has to hit the retry as well. The job must then give up with the
        // error of the closed connection and report it once, not once for each attempt.
        QVERIFY(_server.addFault({ { "method", "PUT" }, { "path", "retry2\\.txt$" }, { "drop", "before" }, { "times", 0 } }) >= 0);
        job = new TestJob(account, _server.davUrl(user.name).resolved(QUrl("retry2.txt")), "PUT", "again");
        QSignalSpy networkError(job, &AbstractNetworkJob::networkError);
        QVERIFY(runJob(job));
        QCOMPARE(job->error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(networkError.count(), 1);
        QVERIFY(_server.clearFaults());
    }

    // An HTTP/2 connection can fail in a way that asks the client to send the request again. The
    // job should do so with the same verb and body, but a limited number of times.
    void http2ResendKeepsTheBody()
    {
        // Set by the factory when the account asks for its manager, so it can be used once a job
        // has run. Both jobs go through the same manager, and its list of requests keeps growing
        // across them.
        FakeAccessManager *qnam = nullptr;
        int failures = 1;
        auto account = makeAccount(QUrl("https://fake.example"), new Test::TestCredentials(QString(), QString(), [&] {
            qnam = new FakeAccessManager;
            qnam->setHandler([&](const FakeAccessManager::Request &) {
                // Counts down with each request: starting from 1, the first request fails and the
                // second gets 201. The value 100 set further down outlasts all resends.
                if (failures-- > 0) {
                    FakeResponse response(0);
                    response.error = QNetworkReply::ContentReSendError;
                    response.attributes.append({ QNetworkRequest::Http2WasUsedAttribute, true });
                    return response;
                }
                return FakeResponse(201);
            });
            return qnam;
        }));
        auto job = new TestJob(account, QUrl("https://fake.example/a.txt"), "PUT", "payload");
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 201);
        QCOMPARE(qnam->requests().size(), 2);
        QCOMPARE(qnam->requests().at(1).body, QByteArray("payload"));
        QCOMPARE(qnam->requests().at(1).verb, QByteArray("PUT"));

        failures = 100;
        job = new TestJob(account, QUrl("https://fake.example/b.txt"), "PUT", "payload");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not resending HTTP2 request, number of resends exhausted"));
        QVERIFY(runJob(job));
        QCOMPARE(job->error, QNetworkReply::ContentReSendError);
        // Two of these belong to the first job. The other four are the second job's first sending
        // and three resends, after which it stops.
        QCOMPARE(qnam->requests().size(), 6);
    }

    // A request whose body cannot be read from its start again is not sent
    // again with what is left of it: the job fails instead.
    void bodyThatCannotRewindIsNotSentAgain_data()
    {
        QTest::addColumn<QString>("resend");
        QTest::newRow("retry") << QStringLiteral("retry");
        QTest::newRow("redirect") << QStringLiteral("redirect");
        QTest::newRow("HTTP/2 re-send") << QStringLiteral("http2");
    }

    void bodyThatCannotRewindIsNotSentAgain()
    {
        QFETCH(QString, resend);
        const QByteArray body("the whole body");
        AccountPtr account;
        QUrl url;
        FakeAccessManager *qnam = nullptr;
        if (resend == QLatin1String("redirect")) {
            account = makeAccount(_apache.url(), new Test::TestCredentials);
            url = _apache.url().resolved(QUrl("/putme"));
            // redirectKeepsTheBody() writes the same file, so a leftover is removed here.
            // Otherwise the check at the end could not tell it from a body that was wrongly sent.
            QFile::remove(_apache.davRoot() + QStringLiteral("/put.txt"));
        } else {
            // The first answer asks for the request again; a second one would be taken.
            const bool http2 = resend == QLatin1String("http2");
            account = makeAccount(QUrl("https://fake.example"), new Test::TestCredentials(QString(), QString(), [&qnam, http2] {
                qnam = new FakeAccessManager;
                qnam->setHandler([qnam, http2](const FakeAccessManager::Request &) {
                    // The current request is already in the list when the handler runs: the first
                    // one finds a size of 1 and fails, while a second one would find 2 and
                    // succeed. A job that wrongly sends again would thus end without an error and
                    // be caught.
                    if (qnam->requests().size() > 1) {
                        return FakeResponse(201);
                    }
                    FakeResponse response(0);
                    response.error = http2 ? QNetworkReply::ContentReSendError : QNetworkReply::RemoteHostClosedError;
                    if (http2) {
                        response.attributes.append({ QNetworkRequest::Http2WasUsedAttribute, true });
                    }
                    return response;
                });
                return qnam;
            }));
            url = QUrl("https://fake.example/once.txt");
        }

        auto job = new TestJob(account, url, "PUT");
        job->bodyDevice = new ForwardOnlyBody(body);
        QVERIFY(runJob(job));
        // The same error is expected on all three ways, also where the first answer was a closed
        // connection: the job reports that it could not send the body again, not what made it try.
        QCOMPARE(job->error, QNetworkReply::ContentReSendError);
        // The manager exists only in the two fake cases, so a null pointer stands for the redirect
        // case, where the file on disk is looked at instead.
        if (qnam) {
            QCOMPARE(qnam->requests().size(), 1);
        } else {
            QVERIFY(!QFile::exists(_apache.davRoot() + QStringLiteral("/put.txt")));
        }
    }

    void redirectChain()
    {
        auto account = makeAccount(_apache.url(), new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("alice-password")));
        // 9 redirects from r3 to the file.
        auto job = new TestJob(account, _apache.url().resolved(QUrl("/r3")));
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 200);
        QCOMPARE(job->redirects, 9);
        QVERIFY(!job->firstRequestId.isEmpty());
        // Every hop must not share one ID, or the requests could not be told apart in a log; the
        // last one has to differ from the first.
        QVERIFY(job->finalRequestId != job->firstRequestId);

        // From r1 the tenth redirect is refused.
        job = new TestJob(account, _apache.url().resolved(QUrl("/r1")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Redirect loop detected!"));
        QVERIFY(runJob(job));
        // After 9 redirects from /r1 the job stands at /r10, whose answer asks for the tenth. That
        // answer is left as the final one, so the status is 307 and not an error of the target.
        QCOMPARE(job->status, 307);
        QCOMPARE(job->redirects, 9);

        job = new TestJob(account, _apache.url().resolved(QUrl("/self")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Redirect loop detected!"));
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 307);
        // A redirect to the very same URL is taken for a loop at once, without using up the limit.
        QCOMPARE(job->redirects, 0);

        job = new TestJob(account, _apache.url().resolved(QUrl("/r3")));
        job->setFollowRedirects(false);
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 307);

        job = new TestJob(account, _apache.url().resolved(QUrl("/r3")));
        // Switched off from within the signal of the first redirect. That one is still followed,
        // and the setting takes effect at the next answer.
        connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 307);
        QCOMPARE(job->redirects, 1);
    }

    // Redirects lead only to http and https: another scheme would read a
    // local path (a FIFO blocks for good) or data the server made up.
    void redirectsLeadOnlyToTheWeb_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("verb");
        // The file rules cover both an empty host and localhost. The PROPFIND row below makes sure
        // that the rule does not depend on the verb.
        for (const auto &path : {"/tofile", "/tofilehost", "/todata", "/toftp"}) {
            QTest::newRow(path) << QString::fromLatin1(path) << QByteArray("GET");
        }
        QTest::newRow("PROPFIND /tofile") << QStringLiteral("/tofile") << QByteArray("PROPFIND");
    }

    void redirectsLeadOnlyToTheWeb()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, verb);
        auto account = makeAccount(_apache.url(), new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("alice-password")));
        auto job = new TestJob(account, _apache.url().resolved(QUrl(path)), verb);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not following a redirect to the scheme"));
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 302);
        // The redirect was not even begun: the job ends with the 302 itself, and the FIFO is never
        // opened.
        QCOMPARE(job->redirects, 0);
        // The answer is no answer to the request: the job fails, saying why.
        QCOMPARE(job->error, QNetworkReply::InsecureRedirectError);
        QVERIFY2(job->errorText.contains(QStringLiteral("not a web address")), qPrintable(job->errorText));
    }

    // A reply that is read whole, or a listing read as it arrives, stops at
    // the cap of its kind, however long the server would go on; the job
    // fails saying so.
    void endlessRepliesStopAtTheirCap_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("cap");
        // Smallest first: the memory the process reached is compared per row.
        QTest::newRow("server status") << QStringLiteral("status") << ReplyLimits::small().maxBytes;
        QTest::newRow("OCS document") << QStringLiteral("ocs") << ReplyLimits::document().maxBytes;
        QTest::newRow("error document of a download") << QStringLiteral("download error") << ReplyLimits::document().maxBytes;
        QTest::newRow("raw reply of the account") << QStringLiteral("raw") << ReplyLimits::document().maxBytes;
        QTest::newRow("avatar") << QStringLiteral("avatar") << ReplyLimits::image().maxBytes;
        QTest::newRow("directory listing") << QStringLiteral("listing") << ReplyLimits::listing().maxBytes;
    }

    void endlessRepliesStopAtTheirCap()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, cap);
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        account->setDavUser(user.name);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("endless.txt"), "begins well"));
        // At about a gigabit link's speed: on loopback an unpaced server gets
        // ahead of this thread by whatever it sends while the machine is
        // busy elsewhere, which measures the machine, not the cap.
        auto fault = QJsonObject { { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "interval_ms", 1 } } } };
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        AbstractNetworkJob *job = nullptr;
        QNetworkReply *rawReply = nullptr;
        // Picks one job for each kind of limit and matches the fault to the path that job asks
        // for. For "raw" the job stays null, and the request is made further down without one.
        if (kind == QLatin1String("ocs")) {
            fault.insert("path", "cloud/capabilities");
            job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/cloud/capabilities"));
        } else if (kind == QLatin1String("status")) {
            fault.insert("path", "status\\.php");
            job = new CheckServerJob(account);
        } else if (kind == QLatin1String("avatar")) {
            fault.insert("path", "avatar");
            job = new AvatarJob(account, user.name, 64);
        } else if (kind == QLatin1String("listing")) {
            // A listing is read as it arrives: one that goes on without end,
            // well-formed all the way, as far as the cap.
            const auto base = _server.davUrl(user.name).path().toUtf8();
            // One complete entry of the listing. The answer opens with the folder itself and then
            // repeats the entry for "f" as filler, without closing the multistatus element. The
            // parser thus finds nothing wrong, and the cap is what has to stop it.
            const auto entry = [](const QByteArray &href) {
                return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
                                                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
            };
            fault.insert("method", "PROPFIND");
            fault.insert("status", 207);
            fault.insert("content_type", "application/xml; charset=utf-8");
            fault.insert("body", QString::fromUtf8("<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">" + entry(base)));
            fault.insert("endless", QJsonObject { { "chunk", 128 * 1024 }, { "interval_ms", 1 }, { "filler", QString::fromUtf8(entry(base + "f")) } });
            job = new LsColJob(account, QStringLiteral("/"));
        } else if (kind == QLatin1String("download error")) {
            fault.insert("path", "endless\\.txt");
            fault.insert("status", 404);
            // With status 404 the body is an error document and not the content of the file, so it
            // is read whole and the cap for documents applies. Compare downloadsGoPastTheCap(),
            // where the same kind of job succeeds without a cap.
            job = new GETFileJob(account, QStringLiteral("endless.txt"), &sink, {}, {}, 0);
        } else {
            fault.insert("path", "endless\\.txt");
        }
        QVERIFY(_server.addFault(fault) >= 0);

        QElapsedTimer elapsed;
        elapsed.start();
        // A high-water mark that is not reset in this test. What an earlier row reached stays in
        // it, which is why a larger cap has to come after the smaller ones.
        const auto peakBefore = Test::peakMemory();
        QString error;
        if (job) {
            QSignalSpy failed(job, &AbstractNetworkJob::networkError);
            // The text is fetched while the signal is being handled, because the job may be gone
            // by the time the wait returns.
            connect(job, &AbstractNetworkJob::networkError, this, [&error, job] { error = job->errorString(); });
            job->start();
            QVERIFY(failed.wait(120000));
        } else {
            rawReply = account->sendRawRequest("GET", _server.davUrl(user.name).resolved(QUrl("endless.txt")));
            QSignalSpy finished(rawReply, &QNetworkReply::finished);
            QVERIFY(finished.wait(120000));
            QCOMPARE(rawReply->error(), QNetworkReply::OperationCanceledError);
            error = networkReplyErrorString(*rawReply);
            delete rawReply;
        }
        // Finding the size of the cap in the message shows that the limit meant for this kind
        // stopped the reply, and not a different limit or a time-out.
        QVERIFY2(error.contains(Utility::octetsToString(cap)), qPrintable(error));
        QVERIFY2(elapsed.elapsed() < 120000, qPrintable(QString::number(elapsed.elapsed())));
        // Memory grows with the cap, not with what the server sends: Qt
        // holds the reply in its network thread and in this one.
        const auto grown = Test::peakMemory() - peakBefore;
        // Allows four times the cap for the copies held on the way, plus 64 MiB for everything
        // else. With a cap of 10 MiB, for example, that would be 104 MiB.
        QVERIFY2(grown < 4 * cap + 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
        QVERIFY(_server.clearFaults());
    }

    // A request that sends a body (even an empty one given as bytes) starts
    // on a later turn of the event loop than one without; its answer stops
    // at the cap all the same, from a server that sends as fast as loopback
    // allows.
    void endlessRepliesToRequestsWithABody_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("ETag PROPFIND") << QStringLiteral("etag") << QByteArray("PROPFIND") << ReplyLimits::document().maxBytes;
        QTest::newRow("OCS POST") << QStringLiteral("ocs") << QByteArray("POST") << ReplyLimits::document().maxBytes;
        for (const QByteArray verb : { "PUT", "PROPPATCH", "MOVE" }) {
            QTest::newRow(verb.constData()) << QStringLiteral("bytes") << verb << ReplyLimits::small().maxBytes;
        }
        QTest::newRow("POST of a body device") << QStringLiteral("device") << QByteArray("POST") << ReplyLimits::small().maxBytes;
    }

    // Unlike the paced test above, the server sends as fast as it can here, so the limit has to be
    // in force before the data can pile up. The fault matches by verb and path, where the path
    // covers both the DAV file and the sharing endpoint.
    void endlessRepliesToRequestsWithABody()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, verb);
        QFETCH(qint64, cap);
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        account->setDavUser(user.name);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("endless.txt"), "begins well"));
        // Unpaced. The server gives up after 512 MiB, so that a client
        // without the cap fails the memory check below without taking all
        // of the machine's memory.
        QVERIFY(_server.addFault({ { "method", QString::fromLatin1(verb) }, { "path", "endless\\.txt|files_sharing" },
                    { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "max_bytes", 512 * 1024 * 1024 } } } })
            >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });

        AbstractNetworkJob *job = nullptr;
        if (kind == QLatin1String("etag")) {
            job = new RequestEtagJob(account, QStringLiteral("endless.txt"));
        } else if (kind == QLatin1String("ocs")) {
            // As a new link share is asked for.
            auto ocs = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"));
            ocs->setVerb(SimpleApiJob::Verb::Post);
            ocs->setBody(QJsonDocument(QJsonObject { { "path", "/endless.txt" }, { "shareType", 3 } }));
            job = ocs;
        } else {
            // A PUT into a missing folder: the answer of a success has no body.
            const auto path = verb == "PUT" ? QStringLiteral("missing/endless.txt") : QStringLiteral("endless.txt");
            auto testJob = new TestJob(account, _server.davUrl(user.name).resolved(QUrl(path)), verb,
                verb == "MOVE" ? QByteArray() : QByteArray("a body"));
            if (kind == QLatin1String("device")) {
                // The device belongs to the job and goes away with it. Writing leaves the position
                // at the end, so it is moved back to the start; otherwise there would be nothing
                // left to send.
                testJob->bodyDevice = new QBuffer(testJob);
                testJob->bodyDevice->open(QIODevice::ReadWrite);
                testJob->bodyDevice->write("a body");
                testJob->bodyDevice->seek(0);
            }
            testJob->setReplyLimits(ReplyLimits::small());
            job = testJob;
        }

        // Sets the high-water mark back, so the order of the rows does not matter here and growth
        // from earlier tests cannot hide the growth of this one.
        Test::resetPeakMemory();
        const auto peakBefore = Test::peakMemory();
        QString error;
        QSignalSpy failed(job, &AbstractNetworkJob::networkError);
        connect(job, &AbstractNetworkJob::networkError, this, [&error, job] { error = job->errorString(); });
        job->start();
        QVERIFY(failed.wait(120000));
        QVERIFY2(error.contains(Utility::octetsToString(cap)), qPrintable(error));
        const auto grown = Test::peakMemory() - peakBefore;
        QVERIFY2(grown < 4 * cap + 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    }

    // The bound holds from the moment a request is sent: a thread held up
    // right then (a slow log write, a busy machine) does not let Qt's network
    // thread queue an endless answer for it. Nor after a redirect that Qt
    // follows, which sends a new request on a later turn.
    void endlessReplyWhileTheThreadIsHeldUp_data()
    {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("straight") << false;
        QTest::newRow("after a redirect") << true;
    }

    void endlessReplyWhileTheThreadIsHeldUp()
    {
        QFETCH(bool, redirected);
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        account->setDavUser(user.name);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("endless.txt"), "begins well"));
        const auto endlessUrl = _server.davUrl(user.name).resolved(QUrl(QStringLiteral("endless.txt")));
        QVERIFY(_server.addFault({ { "path", "endless\\.txt" },
                    { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "max_bytes", 512 * 1024 * 1024 } } } })
            >= 0);
        QVERIFY(_server.addFault({ { "path", "moved\\.txt" }, { "status", 302 },
                    { "set_headers", QJsonObject { { "Location", endlessUrl.toString() } } } })
            >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });

        Test::resetPeakMemory();
        const auto peakBefore = Test::peakMemory();
        // Straight from the manager, as every request leaves.
        QNetworkRequest request(redirected ? _server.davUrl(user.name).resolved(QUrl(QStringLiteral("moved.txt"))) : endlessUrl);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // No job and no call that sets limits are involved: the cap for documents has to come with
        // the account's own manager.
        QPointer<QNetworkReply> reply = account->sharedNetworkAccessManager()->get(request);
        QSignalSpy redirects(reply.data(), &QNetworkReply::redirected);
        if (redirected) {
            // Held up once the redirected request is on its way.
            connect(reply.data(), &QNetworkReply::redirected, this,
                [] { QMetaObject::invokeMethod(qApp, [] { QThread::msleep(1000); }, Qt::QueuedConnection); });
        } else {
            // Blocks before the event loop has had a turn since the request was made, so nothing
            // of the reply can be handled on this thread for a second, while Qt's network thread
            // goes on receiving.
            QThread::msleep(1000);
        }
        QSignalSpy finished(reply.data(), &QNetworkReply::finished);
        // isFinished() is asked first because the spy sees only what is emitted after it was made.
        QVERIFY(reply->isFinished() || finished.wait(60000));
        QCOMPARE(redirects.count(), redirected ? 1 : 0);
        const auto cap = ReplyLimits::document().maxBytes;
        const auto grown = Test::peakMemory() - peakBefore;
        QVERIFY2(grown < 4 * cap + 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY2(ReplyLimiter::errorOf(reply).contains(Utility::octetsToString(cap)), qPrintable(ReplyLimiter::errorOf(reply)));
        delete reply;
    }

    // A file's content is streamed, not read whole: no cap applies to it.
    void downloadsGoPastTheCap()
    {
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        account->setDavUser(user.name);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("long.txt"), "start"));
        // Lies 4 MiB above the cap for documents, so a cap wrongly applied to the content would
        // cut the download short.
        const auto size = ReplyLimits::document().maxBytes + 4 * 1024 * 1024;
        QVERIFY(_server.addFault({ { "path", "long\\.txt" }, { "endless", QJsonObject { { "max_bytes", size } } } }) >= 0);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(account, QStringLiteral("long.txt"), &sink, {}, {}, 0);
        QSignalSpy done(job, &GETFileJob::finishedSignal);
        // Starts out as an error, so that the comparison below fails if the handler did not run.
        auto error = QNetworkReply::UnknownNetworkError;
        connect(job, &GETFileJob::finishedSignal, this, [&error, job] { error = job->reply()->error(); });
        job->start();
        QVERIFY(done.wait(120000));
        QCOMPARE(error, QNetworkReply::NoError);
        // The endless part follows the file's own content, and "start" adds 5 bytes to it.
        QCOMPARE(sink.size(), size + 5);
    }

    // Data that keeps coming does not move the deadline of a reply, nor
    // does it hold the reply past a time-out of its job that is longer than
    // the deadline.
    void trickleStopsAtTheDeadline_data()
    {
        QTest::addColumn<qint64>("deadline");
        QTest::addColumn<qint64>("timeout");
        // In the first row a byte arrives every 20 ms and restarts the job's 300 ms timer each
        // time, so the deadline of 800 ms is what ends the reply. In the second row the deadline
        // of 100 ms gives way to the longer time-out, and the end comes at 800 ms again.
        QTest::newRow("deadline") << qint64(800) << qint64(300);
        QTest::newRow("longer time-out of the job") << qint64(100) << qint64(800);
    }

    void trickleStopsAtTheDeadline()
    {
        QFETCH(qint64, deadline);
        QFETCH(qint64, timeout);
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        QVERIFY(_server.writeFile(user.name, QStringLiteral("trickle.txt"), "{"));
        QVERIFY(_server.addFault({ { "path", "trickle\\.txt" }, { "endless", QJsonObject { { "chunk", 1 }, { "interval_ms", 20 } } } }) >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });
        auto job = new TestJob(account, _server.davUrl(user.name).resolved(QUrl("trickle.txt")));
        // The cap of 1 MiB plays no part: at one byte every 20 ms, about 40 bytes arrive within
        // 800 ms.
        job->setReplyLimits({ 1024 * 1024, deadline });
        job->setTimeout(timeout);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(runJob(job));
        QCOMPARE(job->error, QNetworkReply::OperationCanceledError);
        // The data kept the job's own timer from running out.
        QVERIFY(!job->timedOut());
        QVERIFY2(job->errorText.startsWith(QStringLiteral("The server did not finish its answer within")), qPrintable(job->errorText));
        // Not before the longer of the two. The job's deadline timer is a
        // coarse one, which may run out 5 % early, and both clocks count
        // whole milliseconds: 90 % leaves room for that, and still fails a
        // job that stops at the shorter of the two (an eighth or three
        // eighths of the longer here). A loaded machine only makes it later.
        const auto bound = qMax(deadline, timeout);
        // Both rows have a bound of 800 ms, so at least 720 ms must have passed.
        QVERIFY2(elapsed.elapsed() >= bound * 9 / 10, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // A slow answer is waited for as long as the time-out allows where that
    // is longer than the reply's deadline: the job's time-out given before
    // the request, one raised while the answer is awaited (as for the last
    // request of a large upload), and for a reply without a job the
    // configured one. The server answers after `delay`, the deadline is
    // shorter than that.
    void deadlineFollowsTheTimeout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("delay");
        QTest::newRow("time-out of the job") << QStringLiteral("job") << 600;
        // The raised time-out counts from when it was raised, as the job's
        // timer does: counted from the request it would end before the answer.
        QTest::newRow("time-out raised while waiting") << QStringLiteral("raised") << 1000;
        QTest::newRow("configured time-out of a raw reply") << QStringLiteral("raw") << 500;
    }

    void deadlineFollowsTheTimeout()
    {
        QFETCH(QString, kind);
        QFETCH(int, delay);
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        QVERIFY(_server.writeFile(user.name, QStringLiteral("slow.txt"), "slow"));
        QVERIFY(_server.addFault({ { "path", "slow\\.txt" }, { "delay_ms", delay } }) >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });
        const auto url = _server.davUrl(user.name).resolved(QUrl("slow.txt"));

        if (kind == QLatin1String("raw")) {
            const auto saved = AbstractNetworkJob::httpTimeout;
            const auto restore = qScopeGuard([saved] { AbstractNetworkJob::httpTimeout = saved; });
            // One second, which lies above the delay of 500 ms. The deadline of 200 ms set below
            // lies under it, so the answer arrives only if the configured time-out extends the
            // deadline.
            AbstractNetworkJob::httpTimeout = 1;
            std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url));
            ReplyLimiter::limit(reply.get(), { 1024 * 1024, 200 });
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(reply->isFinished() || finished.wait(20000));
            QVERIFY2(reply->error() == QNetworkReply::NoError, qPrintable(networkReplyErrorString(*reply)));
            QCOMPARE(reply->readAll(), QByteArray("slow"));
            return;
        }

        auto job = new TestJob(account, url);
        if (kind == QLatin1String("job")) {
            job->setReplyLimits({ 1024 * 1024, 200 });
            // The deadline of 200 ms would end the reply before the answer at 600 ms; the time-out
            // of 1200 ms has to carry it past that.
            job->setTimeout(1200);
        } else {
            job->setReplyLimits({ 1024 * 1024, 500 });
            job->setTimeout(500);
            // Raised at 400 ms, before the first 500 ms are over. Counted from then, the 800 ms
            // last until 1200 and cover the answer at 1000; counted from the request they would
            // end at 800, too early. The job is the timer's context, so nothing is called once it
            // is gone.
            QTimer::singleShot(400, job, [job] { job->setTimeout(800); });
        }
        QVERIFY(runJob(job));
        QVERIFY2(job->error == QNetworkReply::NoError, qPrintable(job->errorText));
        QCOMPARE(job->status, 200);
    }

    void redirectKeepsTheBody()
    {
        auto account = makeAccount(_apache.url(), new Test::TestCredentials);
        auto job = new TestJob(account, _apache.url().resolved(QUrl("/putme")), "PUT", "redirected body");
        QVERIFY(runJob(job));
        // Both are a success of a PUT: 201 when the file is new, 204 when it replaces one that an
        // earlier run left.
        QVERIFY2(job->status == 201 || job->status == 204, qPrintable(QString::number(job->status)));
        QCOMPARE(Test::readFile(_apache.davRoot() + QStringLiteral("/put.txt")), QByteArray("redirected body"));

        // A file's content never follows a redirect to a host the account
        // does not name.
        for (const QByteArray verb : {"PUT", "POST"}) {
            job = new TestJob(account, _apache.url().resolved(QUrl("/putelsewhere")), verb, "not for them");
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not redirecting a request with a body to another origin"));
            QVERIFY(runJob(job));
            QCOMPARE(job->status, 307);
            QCOMPARE(job->redirects, 0);
        }
        QVERIFY(!QFileInfo::exists(_apache.davRoot() + QStringLiteral("/elsewhere.txt")));
        // The disk alone would not tell a refused upload from one that was not tried. The access
        // log shows that no request for the target arrived at all.
        QVERIFY(_apache.accessLog().filter(QStringLiteral("/dav/elsewhere.txt")).isEmpty());
    }

    void credentialsStayWithTheOrigin()
    {
        auto account = makeAccount(_apache.url(), new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("alice-password")));
        auto job = new TestJob(account, _apache.url().resolved(QUrl("/same")));
        // The job then treats a 401 as an ordinary error and the account is not told that its
        // credentials are invalid; credentialFailures() checks that difference.
        job->setIgnoreCredentialFailure(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 200);

        job = new TestJob(account, _apache.url().resolved(QUrl("/cross")));
        job->setIgnoreCredentialFailure(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("redirect target mismatches origin, removing credentials"));
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 401);
        // The log shows that the redirect was followed and the target itself answered 401. The
        // status alone could also have come from a request refused earlier.
        QVERIFY(!_apache.accessLog().filter(QRegularExpression("^GET /htdocs/private/secret.txt 401 -")).isEmpty());

        // A request to another origin leaves without the account's credentials.
        job = new TestJob(account, QUrl(QStringLiteral("http://localhost:%1/htdocs/private/secret.txt").arg(_apache.port())));
        job->setIgnoreCredentialFailure(true);
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 401);
    }

    void downgradeIsRefused()
    {
        // Needs a server of its own, because _apache is started without TLS and the redirect has
        // to leave from an https address.
        Test::ApacheServer tls;
        Test::ApacheServer::Options options;
        options.tls = true;
        options.extraConfig = QStringLiteral("RedirectMatch 302 ^/down$ http://127.0.0.1:@PORT@/x\n");
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        auto account = makeAccount(tls.url(), new Test::TestCredentials);
        auto config = QSslConfiguration::defaultConfiguration();
        // Without the server's CA the handshake would fail, and the job would end before it ever
        // saw the redirect.
        config.setCaCertificates(tls.caCertificates());
        account->setSslConfiguration(config);
        auto job = new TestJob(account, tls.url().resolved(QUrl("/down")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("HTTPS->HTTP downgrade detected!"));
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 302);
    }

    // A rejected password reaches the account as invalidCredentials, which asks for new ones. With
    // setIgnoreCredentialFailure() the job reports a plain networkError instead, and the count on
    // the account stays at 1.
    void credentialFailures()
    {
        auto creds = new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
        auto account = makeAccount(_apache.url(), creds);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);

        auto job = new TestJob(account, _apache.url().resolved(QUrl("/htdocs/private/secret.txt")));
        QVERIFY(runJob(job));
        QCOMPARE(job->error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(invalid.count(), 1);

        job = new TestJob(account, _apache.url().resolved(QUrl("/htdocs/private/secret.txt")));
        job->setIgnoreCredentialFailure(true);
        QSignalSpy networkError(job, &AbstractNetworkJob::networkError);
        QVERIFY(runJob(job));
        QCOMPARE(networkError.count(), 1);
        QCOMPARE(invalid.count(), 1);
    }

    void errorTexts()
    {
        const auto user = _server.user();
        auto account = makeAccount(_server.url(), new Test::TestCredentials(user.name, user.password));
        QVERIFY(_server.addFault({ { "path", "broken\\.txt$" }, { "status", 500 }, { "message", "Server broke" } }) >= 0);
        auto job = new TestJob(account, _server.davUrl(user.name).resolved(QUrl("broken.txt")));
        QString parsed;
        // Parsed during done(), while the body can still be read from the reply.
        connect(job, &TestJob::done, job, [&] { parsed = job->errorStringParsingBody(); });
        QVERIFY(runJob(job));
        QCOMPARE(job->status, 500);
        // errorString() works from the kind of error and gives a general sentence, while
        // errorStringParsingBody() finds the message the server put into the body. The same answer
        // therefore yields two different texts.
        QVERIFY(job->errorText.startsWith(QStringLiteral("Something went wrong on the server.")));
        QCOMPARE(parsed, QStringLiteral("Server broke"));

        // With an HF-ErrorString header both ways give the header's text: it goes before the
        // general sentence as well as before the message in the body.
        QVERIFY(_server.addFault({ { "path", "custom\\.txt$" }, { "status", 500 }, { "message", "Server broke" },
                    { "set_headers", QJsonObject { { "HF-ErrorString", "Custom text" } } } }) >= 0);
        job = new TestJob(account, _server.davUrl(user.name).resolved(QUrl("custom.txt")));
        connect(job, &TestJob::done, job, [&] { parsed = job->errorStringParsingBody(); });
        QVERIFY(runJob(job));
        QCOMPARE(job->errorText, QStringLiteral("Custom text"));
        QCOMPARE(parsed, QStringLiteral("Custom text"));
    }

    void etags_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");
        // The same version of a file can come with a weak mark or with a gzip suffix inside or
        // outside the quotes. All of them have to come down to abc, or an unchanged file would
        // look changed.
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("gzip inside") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("gzip outside") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        // A single quote is no pair around a value, so it is kept as it is and not stripped to
        // nothing.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
    }
    void etags()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(parseEtag(header.constData()), etag);
        // A null pointer, as for a header that is not there, gives an empty tag.
        QCOMPARE(parseEtag(nullptr), QByteArray());
    }
};

// The classes with Q_OBJECT are defined in this source file and not in a header, so the code moc
// generates for them has to be included after the definitions.
QUILLMOOR_TEST_MAIN(TestNetworkJob)
#include "tst_networkjob.moc"
