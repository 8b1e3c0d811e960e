/*
 * Checks the listing of a remote folder that the account delivers through a caller's promise.
 * Files and permissions are set up on the test server and one file is entered in the journal; the
 * listing then has to leave out what is known, unreadable or badly named, and give paths relative
 * to the sync folder. The caller owns the promise and passes a raw pointer, so it must stay alive
 * until the future is finished. Errors, cancellation, a lost request and missing credentials
 * therefore all have to finish it too, usually with no results.
 */
#include "abstractnetworkjob.h"
#include "account.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "logcapture.h"
#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QFuture>
#include <QJsonArray>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

using namespace VRN;

namespace {

class NotReadyCredentials : public Test::TestCredentials
{
public:
    using Test::TestCredentials::TestCredentials;
    bool ready() const override { return false; }
};

// "name|relative path|size|directory"
QStringList describe(const QList<PlaceholderCreateInfo> &results)
{
    QStringList out;
    for (const auto &info : results) {
        // The name travels in three places that must agree. A difference adds an extra entry,
        // which makes the comparison with the expected list fail.
        if (QString::fromStdWString(info.wideName) != info.name || info.remoteInfo.name != info.name) {
            out.append(QStringLiteral("names differ: ") + info.name);
        }
        out.append(QStringLiteral("%1|%2|%3|%4")
                       .arg(info.name, info.relativePath)
                       .arg(info.remoteInfo.size)
                       .arg(info.remoteInfo.isDirectory ? QStringLiteral("dir") : QStringLiteral("file")));
    }
    // Sorting makes the result independent of the server's order. It goes by character code, so
    // capitals come first: "Sub|..." stands before "a.txt|..." in the expected lists.
    out.sort();
    return out;
}

}

class TestAccountRemoteFolder : public QObject
{
    Q_OBJECT

    Test::TestServer _server;
    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _account;
    QString _user;

    QList<PlaceholderCreateInfo> list(const QString &remoteRoot, const QString &subPath, bool cancelFirst = false)
    {
        // The promise lives on this stack frame while the account works with its address, so the
        // method has to wait for the finish before it returns.
        QPromise<PlaceholderCreateInfo> promise;
        auto future = promise.future();
        // Cancelling before the call means the account receives a promise that is already
        // cancelled.
        if (cancelFirst) {
            future.cancel();
        }
        _account->listRemoteFolder(&promise, remoteRoot, subPath, _journal.get());
        // The lambda takes the macro's bare return, which wouldn't compile in a function that
        // returns a list.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000); }();
        // results() blocks until the future is finished, so after a time-out it must not be
        // called, or the test would hang.
        return future.isFinished() ? future.results() : QList<PlaceholderCreateInfo> {};
    }

    bool mkdir(const QString &path)
    {
        // Starting from 0 makes the result false unless the control call reports 200.
        int status = 0;
        _server.control("POST", QStringLiteral("fs"), QJsonObject { { "op", "mkdir" }, { "user", _user }, { "path", path } }, &status);
        return status == 200;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        const auto user = _server.user();
        _user = user.name;
        _account = Account::create();
        _account->setUrl(_server.url());
        _account->setCredentials(new Test::TestCredentials(user.name, user.appPassword));
        _account->setDavUser(user.name);

        // Parents stand before their children, as each step creates a single folder.
        for (const auto folder : { "Sync", "Sync/Docs", "Sync/Docs/Sub", "Sync/Empty", "Top" }) {
            QVERIFY(mkdir(QString::fromLatin1(folder)));
        }
        // The contents matter for their length: "hello" appears as size 5 in the listing, and "bb"
        // below as size 2.
        QVERIFY(_server.writeFile(_user, QStringLiteral("Sync/Docs/a.txt"), "hello"));
        QVERIFY(_server.writeFile(_user, QStringLiteral("Sync/Docs/known.txt"), "known"));
        QVERIFY(_server.writeFile(_user, QStringLiteral("Sync/Docs/Sub/inner.txt"), "inner contents"));
        QVERIFY(_server.writeFile(_user, QStringLiteral("Sync/Docs/secret.txt"), "secret"));
        QVERIFY(_server.writeFile(_user, QStringLiteral("Top/b.txt"), "bb"));
        // Readable only by someone else: no "G" among the permissions.
        int status = 0;
        _server.control("POST", QStringLiteral("node"),
            QJsonObject { { "user", _user }, { "path", "Sync/Docs/secret.txt" }, { "permissions", "WDNV" } }, &status);
        QCOMPARE(status, 200);

        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_000000000000.db")));
        SyncJournalFileRecord record;
        // Journal paths are relative to the sync folder: the server's Sync/Docs/known.txt is
        // Docs/known.txt here. With a "Sync/" in front, the listing wouldn't recognise the file as
        // known.
        record._path = "Docs/known.txt";
        record._type = DorvEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = "00000001";
        QVERIFY(_journal->setFileRecord(record));
    }

    void init()
    {
        // Runs before each row as well, so a fault from one row can't affect the next.
        QVERIFY(_server.clearFaults());
    }

    void listing_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QStringList>("expected");

        // Known to the journal, unreadable and the folder itself are left out.
        QTest::newRow("sub-folder of the sync folder")
            << QStringLiteral("/Sync") << QStringLiteral("Sync/Docs")
            << QStringList { "Sub|Docs/Sub|0|dir", "a.txt|Docs/a.txt|5|file" };
        // Trailing slashes on root and sub-path must leave no trace. The entry Sync/Docs becomes
        // "Docs", without a slash in front and without a letter lost.
        QTest::newRow("sync folder root")
            << QStringLiteral("/Sync/") << QStringLiteral("Sync/")
            << QStringList { "Docs|Docs|0|dir", "Empty|Empty|0|dir" };
        // With "/" as root there is no folder name to cut off, so Top/b.txt keeps its first part.
        QTest::newRow("sync folder at the top level keeps the path whole")
            << QStringLiteral("/") << QStringLiteral("Top")
            << QStringList { "b.txt|Top/b.txt|2|file" };
        QTest::newRow("empty folder") << QStringLiteral("/Sync") << QStringLiteral("Sync/Empty") << QStringList {};
        // A missing folder looks the same to the caller as an empty one: a finished future without
        // results.
        QTest::newRow("missing folder") << QStringLiteral("/Sync") << QStringLiteral("Sync/Nothing") << QStringList {};
    }

    void listing()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, subPath);
        QFETCH(QStringList, expected);
        Test::LogCapture log;
        QCOMPARE(describe(list(remoteRoot, subPath)), expected);
        // Only this row lists the folder that directly holds known.txt and secret.txt, so only
        // here can both messages be expected.
        if (QByteArray(QTest::currentDataTag()).startsWith("sub-folder")) {
            QVERIFY(log.contains(QtWarningMsg, { QStringLiteral("skip existing item"), QStringLiteral("Docs/known.txt") }));
            QVERIFY(log.contains(QtWarningMsg, { QStringLiteral("skip non-readable item"), QStringLiteral("Docs/secret.txt") }));
        }
    }

    // Entry names from the server never leave the listed folder locally.
    void unsafeNamesAreRefused()
    {
        const auto base = QStringLiteral("/remote.php/dav/files/%1/Sync/Docs/").arg(_user);
        const auto entry = [](const QString &href, bool collection = false) {
            // Both values go through a single arg() call. Chained calls would take the "%2" in
            // "a%2Fb.txt" for a place marker and spoil the address. The length of 3 given here
            // returns as the size in the expected entry.
            return QStringLiteral("<d:response><d:href>%1</d:href><d:propstat><d:prop>"
                                  "<d:resourcetype>%2</d:resourcetype><d:getcontentlength>3</d:getcontentlength>"
                                  "<d:getetag>\"e\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
                .arg(href, collection ? QStringLiteral("<d:collection/>") : QString());
        };
        // The first entry is the listed folder itself and fine.txt is the one good name. The
        // others decode to a name with a slash, a backslash or a NUL character, or lie one level
        // deeper than the folder that was asked for.
        const auto body = QStringLiteral("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">")
            + entry(base, true) + entry(base + QStringLiteral("fine.txt"))
            + entry(base + QStringLiteral("a%2Fb.txt")) + entry(base + QStringLiteral("back%5Cslash.txt"))
            + entry(base + QStringLiteral("nul%00.txt")) + entry(base + QStringLiteral("Sub/deeper.txt"))
            + QStringLiteral("</d:multistatus>");
        QVERIFY(_server.addFault(QJsonObject { { "method", "PROPFIND" }, { "path", "Sync/Docs" }, { "status", 207 },
                    { "body", body }, { "content_type", "application/xml; charset=utf-8" } })
            >= 0);

        Test::LogCapture log;
        QCOMPARE(describe(list(QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"))), QStringList { "fine.txt|Docs/fine.txt|3|file" });
        // One warning is expected for each of the four refused entries; more are tolerated.
        QVERIFY(log.count(QtWarningMsg, QStringLiteral("skip item with an invalid name")) >= 4);
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("server error") << QJsonObject { { "method", "PROPFIND" }, { "status", 500 }, { "times", 0 } };
        QTest::newRow("dropped connection") << QJsonObject { { "method", "PROPFIND" }, { "drop", "before" }, { "times", 0 } };
        // The status is the right one for a listing, so the failure has to be noticed from the
        // content.
        QTest::newRow("not a listing") << QJsonObject { { "method", "PROPFIND" }, { "status", 207 }, { "body", "<html>" },
            { "content_type", "text/html" }, { "times", 0 } };
    }

    // A failed listing still finishes the promise.
    void failures()
    {
        QFETCH(QJsonObject, fault);
        QVERIFY(_server.addFault(fault) >= 0);
        Test::LogCapture log;
        // An empty list alone doesn't prove a finish, since list() returns one on a time-out too.
        // In that case its own wait has already marked the test as failed.
        QCOMPARE(list(QStringLiteral("/Sync"), QStringLiteral("Sync/Docs")).size(), 0);
        QVERIFY(log.contains(QtWarningMsg, { QStringLiteral("ls col job"), QStringLiteral("error") }));
    }

    // The request disappears with the account's access manager: the job
    // ends on its time-out without a report, and the listing ends with it.
    void lostRequestStillFinishes()
    {
        QVERIFY(_server.addFault(QJsonObject { { "method", "PROPFIND" }, { "delay_ms", 10000 }, { "times", 0 } }) >= 0);
        const auto previousTimeout = AbstractNetworkJob::httpTimeout;
        // The time-out is a static value shared by the network jobs. It is lowered just for the
        // call that starts the listing and put back straight after, so later jobs aren't affected.
        AbstractNetworkJob::httpTimeout = 1;
        QPromise<PlaceholderCreateInfo> promise;
        auto future = promise.future();
        _account->listRemoteFolder(&promise, QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"), _journal.get());
        AbstractNetworkJob::httpTimeout = previousTimeout;
        _account->resetNetworkAccessManager();
        // The wait of 5000 ms is shorter than the delay of 10000 ms set on the server, so a late
        // answer can't be what finishes the future.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 5000);
        QCOMPARE(future.resultCount(), 0);
    }

    void credentialsNotReady()
    {
        // A separate account keeps the unready credentials away from the one that the other tests
        // share.
        const auto account = Account::create();
        account->setUrl(_server.url());
        account->setCredentials(new NotReadyCredentials(_user, QStringLiteral("x")));
        QPromise<PlaceholderCreateInfo> promise;
        Test::LogCapture log;
        account->listRemoteFolder(&promise, QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"), _journal.get());
        // Checked without running the event loop: the promise must be finished by the time the
        // call returns.
        QVERIFY(promise.future().isFinished());
        QCOMPARE(promise.future().resultCount(), 0);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("credentials are not ready")));
    }

    void cancelledPromiseStillFinishes()
    {
        // Cancelling a future doesn't finish it. list() waits for the finish itself, so this fails
        // if the account just drops a cancelled promise.
        QCOMPARE(list(QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"), true).size(), 0);
    }

    // The way the virtual-files plug-in asks: from its own thread, through
    // the meta-object, waiting on the future.
    void fromAnotherThread()
    {
        QList<PlaceholderCreateInfo> results;
        bool invoked = false;
        const auto account = _account;
        const auto journal = _journal.get();
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // The promise is on the worker's stack while the account uses it from another thread,
            // so the worker may not leave this block before the account is done with it.
            QPromise<PlaceholderCreateInfo> promise;
            auto future = promise.future();
            invoked = QMetaObject::invokeMethod(account.data(), "listRemoteFolder", Qt::QueuedConnection,
                Q_ARG(QPromise<VRN::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, QStringLiteral("/")),
                Q_ARG(QString, QStringLiteral("Top")), Q_ARG(VRN::SyncJournalDb *, journal));
            // If the call couldn't be queued, nobody would finish the promise, and waiting would
            // block the worker for good.
            if (invoked) {
                future.waitForFinished();
                results = future.results();
                // The account's thread may still be inside finish().
                QMetaObject::invokeMethod(account.data(), [] {}, Qt::BlockingQueuedConnection);
            }
        }));
        thread->start();
        // The polling wait keeps this thread's event loop running, which both the queued listing
        // and the blocking call at the end of the worker need. A plain QThread::wait() here would
        // leave each thread waiting for the other.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        QVERIFY(invoked);
        // The results are read only after the worker has ended, so the two threads never use the
        // list at the same time.
        QCOMPARE(describe(results), QStringList { "b.txt|Top/b.txt|2|file" });
    }

    void cleanupTestCase()
    {
        // The account is released before the journal, whose raw pointer it was given for the
        // listings.
        _account.clear();
        _journal.reset();
    }
};

QUILLMOOR_TEST_MAIN(TestAccountRemoteFolder)
#include "tst_accountremotefolder.moc"
