// Client-status reporting: the per-account store, the account's facade and
// the daily report against the test server's diagnostics endpoint.

#include "servicesfixture.h"

#include "logcapture.h"
#include "testutils.h"

#include "clientstatusreporting.h"
#include "clientstatusreportingcommon.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "configfile.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace VRN;
using Status = ClientStatusReportingStatus;

namespace {

// The name is always derived from the status, so the two agree in what is returned. A test that
// wants them to disagree has to change _status afterwards, as records() does.
ClientStatusReportingRecord makeRecord(Status status, quint64 time)
{
    ClientStatusReportingRecord record;
    record._status = status;
    record._name = clientStatusstatusStringFromNumber(status);
    record._lastOccurrence = time;
    return record;
}

// QDir::Hidden is needed because the names begin with a dot, and on Unix such files are left out
// of a listing without it. The entries are bare names, so a caller must put configPath() in front
// to reach a file.
QStringList userDataFiles()
{
    return QDir(ConfigFile().configPath()).entryList({ QStringLiteral(".userdata_*.db") }, QDir::Files | QDir::Hidden);
}

QVariantMap diagnosticsCapabilities()
{
    return { { QStringLiteral("security_guard"), QVariantMap { { QStringLiteral("diagnostics"), true } } } };
}

// Runs one statement on a file outside the store.
bool execOn(const QString &path, const QString &statement)
{
    bool ok = false;
    {
        // The inner block ends the life of the handle before removeDatabase() is called; Qt warns
        // about a connection still in use if a QSqlDatabase object for it is alive at that point.
        // The connection has its own name so that it does not replace one opened by the store.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-side"));
        db.setDatabaseName(path);
        // If the file cannot be opened the statement is not run and the result is false. The query
        // is a temporary, gone before close().
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-side"));
    return ok;
}

}

// The server is started once and reset before each test. The tests steer the classes under test
// through static members: the database path, which when empty leaves each account its own file in
// the configuration folder, and the timer interval. cleanup() puts these back, and Qt Test runs it
// after a failed test too.
class TestClientStatus : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // One folder serves the whole run, so each test, and each data row of reportRefused(), needs a
    // database name of its own. With a shared name the counts of one test would show up in the
    // next.
    QTemporaryDir _dir;

    QString dbPath(const QString &name) const { return _dir.filePath(name); }

    // Asks the server anew on each call, which lets the QTRY macros poll it. Reports are grouped
    // by user name; if the user has none, the missing key turns into an empty array rather than an
    // error.
    QJsonArray reports()
    {
        return _server.control("GET", QStringLiteral("diagnostics"))
            .value(QStringLiteral("reports")).toObject()
            .value(_server.user().name).toArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        QVERIFY(_dir.isValid());
    }

    void init()
    {
        QVERIFY(_server.reset());
        // Comes after reset(), so that the feature is on in the state the test starts from.
        QVERIFY(_server.setConfig({ { QStringLiteral("features"), QJsonObject { { QStringLiteral("diagnostics"), true } } } }));
        ClientStatusReportingDatabase::dbPathForTesting.clear();
    }

    void cleanup()
    {
        ClientStatusReportingDatabase::dbPathForTesting.clear();
        // The tests that send reports shorten this to 50 ms. As the member is static, the short
        // interval would otherwise carry over to every sender created later in the run.
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 120000;
        ClientStatusReportingNetwork::repordSendIntervalMs = 86400000;
    }

    void records()
    {
        ClientStatusReportingDatabase::dbPathForTesting = dbPath(QStringLiteral("records.db"));
        const auto account = Account::create();
        // Has to exist before the store is constructed, because the warning counted below is
        // logged while the file is being opened.
        Test::LogCapture log;
        const ClientStatusReportingDatabase db(account.data());
        QVERIFY(db.isInitialized());
        // A new file has no fingerprint yet.
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Could not get status names hash:")), 1);
        // Without a stored time the getter gives 0, which reads as a report sent long ago. The
        // fingerprint, in contrast, is already there: opening the file has written it.
        QCOMPARE(db.getLastSentReportTimestamp(), quint64(0));
        QCOMPARE(db.getStatusNamesHash().size(), 32);

        QVERIFY(db.setClientStatusReportingRecord(makeRecord(Status::DownloadServerError, 1000)));
        auto second = makeRecord(Status::DownloadServerError, 2000);
        // Only the status changes, the name stays DownloadError.SERVER_ERROR. The record still
        // adds to the same row, which shows that rows are keyed by name. The writes at 1000, 2000
        // and 3000 end as one row with count 3 and last occurrence 3000; the E2EE record makes the
        // second row.
        second._status = Status::UploadServerError;
        QVERIFY(db.setClientStatusReportingRecord(second));
        QVERIFY(db.setClientStatusReportingRecord(makeRecord(Status::DownloadServerError, 3000)));
        QVERIFY(db.setClientStatusReportingRecord(makeRecord(Status::E2eeGeneralError, 4000)));

        auto rows = db.getClientStatusReportingRecords();
        QCOMPARE(rows.size(), 2);
        // Looks the row up by name because the test assumes nothing about the order in which the
        // store returns rows.
        const auto serverErrors = std::find_if(rows.cbegin(), rows.cend(), [](const auto &r) { return r._name == "DownloadError.SERVER_ERROR"; });
        QVERIFY(serverErrors != rows.cend());
        QCOMPARE(serverErrors->_count, quint64(3));
        QCOMPARE(serverErrors->_status, Status::DownloadServerError);
        QCOMPARE(serverErrors->_lastOccurrence, quint64(3000));

        // Three ways to be invalid: a status below the range, a default-constructed record, and a
        // proper status and name with the time 0. Each gives the same error text, and the row
        // count after the loop shows that none of them was stored.
        for (const auto &invalid : { makeRecord(static_cast<Status>(-1), 5), ClientStatusReportingRecord {}, makeRecord(Status::E2eeGeneralError, 0) }) {
            const auto result = db.setClientStatusReportingRecord(invalid);
            QVERIFY(!result);
            QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        }
        QCOMPARE(db.getClientStatusReportingRecords().size(), 2);

        db.setLastSentReportTimestamp(777);
        QCOMPARE(db.getLastSentReportTimestamp(), quint64(777));
        QVERIFY(db.deleteClientStatusReportingRecords());
        QVERIFY(db.getClientStatusReportingRecords().isEmpty());
        // Deleting the records must not touch the last-sent time. The interval to the next report
        // is counted from it, so losing it together with the sent records would let the next
        // report go out at once.
        QCOMPARE(db.getLastSentReportTimestamp(), quint64(777));
    }

    // Records counted under other names are dropped when the file is opened;
    // the time of the last report stays.
    void namesFingerprint()
    {
        const auto path = dbPath(QStringLiteral("fingerprint.db"));
        ClientStatusReportingDatabase::dbPathForTesting = path;
        const auto account = Account::create();
        {
            // Each store lives in a block of its own, so it is closed before the next step. The
            // fingerprint is compared on opening, which means that only a new store object on the
            // same path can show the effect.
            const ClientStatusReportingDatabase db(account.data());
            QVERIFY(db.setClientStatusReportingRecord(makeRecord(Status::UploadVirusDetected, 10)));
            db.setLastSentReportTimestamp(55);
        }
        {
            Test::LogCapture log;
            const ClientStatusReportingDatabase db(account.data());
            QVERIFY(db.isInitialized());
            QCOMPARE(db.getClientStatusReportingRecords().size(), 1);
            // Opening with an unchanged set of names is silent and keeps the row, unlike the very
            // first opening in records(), which logs one warning.
            QVERIFY(!log.contains(QtWarningMsg, QStringLiteral("status names hash")));
        }
        // Puts a fingerprint into the file that cannot match, as if the rows had been counted
        // under a different set of names.
        QVERIFY(execOn(path, QStringLiteral("UPDATE keyvalue SET value='0123' WHERE key='statusNamesHash'")));
        {
            const ClientStatusReportingDatabase db(account.data());
            QVERIFY(db.isInitialized());
            QVERIFY(db.getClientStatusReportingRecords().isEmpty());
            // The length is 32 again instead of the 4 characters written above, so the opening has
            // stored the current fingerprint as well as dropping the rows.
            QCOMPARE(db.getStatusNamesHash().size(), 32);
            QCOMPARE(db.getLastSentReportTimestamp(), quint64(55));
        }
    }

    void unusableFile()
    {
        // The path is a directory, which SQLite cannot open as a database. The facade must then
        // report itself as not initialized.
        ClientStatusReportingDatabase::dbPathForTesting = _dir.path();
        const auto account = Account::create();
        Test::LogCapture log;
        ClientStatusReporting reporting(account.data());
        QVERIFY(!reporting.isInitialized());
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Could not setup client")));
    }

    // One file per user and server; the account reports only while the
    // server asks for diagnostics.
    void accountsKeepTheirOwnFiles()
    {
        // The configuration folder has to be free of such files at the start, as the counts below
        // are absolute. The loop at the end of the test removes them again for the next run.
        QVERIFY(userDataFiles().isEmpty());
        const auto alice = Test::serverAccount(_server, 0);
        const auto bob = Test::serverAccount(_server, 1);
        alice->reportClientStatus(Status::DownloadConflictCaseClash);
        QVERIFY(userDataFiles().isEmpty());

        // Setting the capabilities is what creates the file: the status reported before this point
        // was ignored and left nothing on disk.
        alice->setCapabilities(diagnosticsCapabilities());
        bob->setCapabilities(diagnosticsCapabilities());
        QCOMPARE(userDataFiles().size(), 2);
        alice->reportClientStatus(Status::DownloadConflictCaseClash);
        alice->reportClientStatus(Status::DownloadConflictCaseClash);
        Test::LogCapture log;
        // 9 is not a valid status. It is logged and dropped, so the count checked below stays at
        // the two reports before it.
        alice->reportClientStatus(static_cast<Status>(9));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Trying to report invalid status:")));

        // Opens a second store for the account while the account's own may still be open. With no
        // path override both find the same file from the account, and the counts of all rows are
        // added up.
        const auto countIn = [](const AccountPtr &account) {
            const ClientStatusReportingDatabase db(account.data());
            quint64 count = 0;
            for (const auto &record : db.getClientStatusReportingRecords()) {
                count += record._count;
            }
            return count;
        };
        QCOMPARE(countIn(alice), quint64(2));
        QCOMPARE(countIn(bob), quint64(0));

        // Switched off: nothing is counted, the file stays.
        alice->setCapabilities({});
        alice->reportClientStatus(Status::DownloadConflictCaseClash);
        QCOMPARE(countIn(alice), quint64(2));
        QCOMPARE(userDataFiles().size(), 2);
        for (const auto &file : userDataFiles()) {
            // The list holds bare names, and the plain concatenation relies on configPath() ending
            // in a slash.
            QFile::remove(ConfigFile().configPath() + file);
        }
    }

    // The report after the interval: categories summed, problems by name,
    // empty categories present; then the records are gone.
    void reportAccepted()
    {
        ClientStatusReportingDatabase::dbPathForTesting = dbPath(QStringLiteral("accepted.db"));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 50;
        // The message about the skipped report is a debug message, so its category must be enabled
        // for the check near the end. The empty rule string on the last line of the test takes
        // this back.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.sync.clientstatusreportingnetwork.debug=true"));
        const auto account = Test::serverAccount(_server);
        // Shared with the sender, so the test sees the same store that the sender reads and
        // empties.
        const auto db = QSharedPointer<ClientStatusReportingDatabase>::create(account.data());
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::DownloadConflictCaseClash, 100)));
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::DownloadConflictInvalidCharacters, 200)));
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::DownloadConflictCaseClash, 300)));
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::DownloadServerError, 400)));
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::DownloadVirtualFileHydrationFailure, 500)));

        // A slow reply spans many ticks: still one report.
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("diagnostics") },
                    { QStringLiteral("delay_ms"), 400 } })
            >= 0);
        Test::LogCapture log;
        // Taken before the sender exists, which makes it a lower bound for the last-sent time.
        const auto before = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
        // The reply takes 400 ms and the timer fires every 50 ms, so about eight ticks pass while
        // the first request is still open. None of them may start another.
        ClientStatusReportingNetwork sender(account.data(), db);
        QVERIFY(sender.isInitialized());
        QTRY_COMPARE(reports().size(), 1);
        // Polled separately from the report count: the server may already have the report while
        // the client is still waiting for the reply, and the records go only after that reply.
        QTRY_VERIFY(db->getClientStatusReportingRecords().isEmpty());
        QVERIFY(db->getLastSentReportTimestamp() >= before);

        const auto report = reports().at(0).toObject();
        // QJsonObject returns its keys in sorted order, so the expected list is alphabetical and
        // says nothing about the order in which the categories were written.
        QCOMPARE(report.keys(), QStringList({ "e2ee_errors", "problems", "sync_conflicts", "virus_detected" }));
        // Two case clashes and one name with invalid characters, 2 + 1 = 3: this category adds up
        // different names, whereas the problems below keep one entry per name.
        QCOMPARE(report.value(QStringLiteral("sync_conflicts")).toObject().value(QStringLiteral("count")).toInteger(), 3);
        QVERIFY(report.value(QStringLiteral("e2ee_errors")).toObject().isEmpty());
        QVERIFY(report.value(QStringLiteral("virus_detected")).toObject().isEmpty());
        const auto problems = report.value(QStringLiteral("problems")).toObject();
        QCOMPARE(problems.keys(), QStringList({ "DownloadError.SERVER_ERROR", "DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE" }));
        QCOMPARE(problems.value(QStringLiteral("DownloadError.SERVER_ERROR")).toObject().value(QStringLiteral("count")).toInteger(), 1);
        QCOMPARE(problems.value(QStringLiteral("DownloadError.SERVER_ERROR")).toObject().value(QStringLiteral("oldest")).toInteger(), 400);

        // Within a day nothing more goes out, also with new records.
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::E2eeGeneralError, 600)));
        // Drops what was logged so far, so that the message must come from a tick after the new
        // record was added.
        log.clear();
        QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("Skipped sending client status report because interval is not met")));
        QCOMPARE(reports().size(), 1);
        QLoggingCategory::setFilterRules(QString());
    }

    void reportRefused_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // Whether the sender logs a warning. It is expected in the three rows where no status can
        // be read from an answer: no reply, an empty body, and a body without the status.
        QTest::addColumn<bool>("warning");

        QTest::newRow("forbidden") << QJsonObject { { "status", 403 } } << false;
        QTest::newRow("server error") << QJsonObject { { "status", 500 } } << false;
        // The job reports the body's status: refused without a word.
        QTest::newRow("ocs error in a 200") << QJsonObject { { "status", 200 }, { "content_type", "application/json" },
            { "body", "{\"ocs\":{\"meta\":{\"statuscode\":403},\"data\":[]}}" } } << false;
        QTest::newRow("no reply") << QJsonObject { { "drop", "before" } } << true;
        QTest::newRow("empty reply") << QJsonObject { { "status", 200 }, { "content_type", "application/json" }, { "body", "" } } << true;
        QTest::newRow("reply without status") << QJsonObject { { "status", 200 }, { "content_type", "application/json" }, { "body", "{}" } } << true;
    }

    // Whatever keeps the server from accepting the report keeps the records
    // and the last-sent time for the next try.
    void reportRefused()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, warning);

        ClientStatusReportingDatabase::dbPathForTesting = dbPath(QStringLiteral("refused-%1.db").arg(QTest::currentDataTag()));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 50;
        auto rule = fault;
        rule.insert(QStringLiteral("method"), QStringLiteral("PUT"));
        rule.insert(QStringLiteral("path"), QStringLiteral("security_guard/diagnostics"));
        // The rule has to outlast the first request, as the test waits for two refused tries.
        // clearFaults() removes it at the end.
        rule.insert(QStringLiteral("times"), 0);
        QVERIFY(_server.addFault(rule) >= 0);

        const auto account = Test::serverAccount(_server);
        const auto db = QSharedPointer<ClientStatusReportingDatabase>::create(account.data());
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::UploadVirusDetected, 100)));
        // Creating the account may have caused requests of its own, so the two tries are counted
        // from here. The second one also shows that the timer goes on after a refusal.
        const auto seqBefore = _server.requestLog().size();
        Test::LogCapture log;
        ClientStatusReportingNetwork sender(account.data(), db);
        // Two tries, both refused.
        QTRY_VERIFY(_server.requestLog().size() >= seqBefore + 2);
        QCOMPARE(db->getClientStatusReportingRecords().size(), 1);
        QCOMPARE(db->getLastSentReportTimestamp(), quint64(0));
        QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Received error when sending client status report statusCode:")), warning);
        QVERIFY(reports().isEmpty());
        _server.clearFaults();
    }

    // A last-sent time ahead of the clock counts as long ago.
    void clockSetBack()
    {
        ClientStatusReportingDatabase::dbPathForTesting = dbPath(QStringLiteral("clock.db"));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 50;
        const auto account = Test::serverAccount(_server);
        const auto db = QSharedPointer<ClientStatusReportingDatabase>::create(account.data());
        // One hour ahead. Taken at face value, the next report would be due in 25 hours (3600000 +
        // 86400000 ms), far beyond what QTRY_COMPARE waits for.
        db->setLastSentReportTimestamp(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) + 3600000);
        QVERIFY(db->setClientStatusReportingRecord(makeRecord(Status::E2eeGeneralError, 100)));
        ClientStatusReportingNetwork sender(account.data(), db);
        QTRY_COMPARE(reports().size(), 1);
        QCOMPARE(reports().at(0).toObject().value(QStringLiteral("e2ee_errors")).toObject().value(QStringLiteral("count")).toInteger(), 1);
    }

    void classification()
    {
        QCOMPARE(ClientStatusReportingNetwork::classifyStatus(Status::UploadServerError), QByteArray("problems"));
        QCOMPARE(ClientStatusReportingNetwork::classifyStatus(Status::UploadVirusDetected), QByteArray("virus_detected"));
        Test::LogCapture log;
        // StatusCount is the end of the range and not a status. This lookup and the one for the
        // name of 12 each log one warning, which makes the two counted below.
        QVERIFY(ClientStatusReportingNetwork::classifyStatus(Status::StatusCount).isEmpty());
        QVERIFY(clientStatusstatusStringFromNumber(static_cast<Status>(12)).isEmpty());
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Invalid status:")), 2);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included here,
// after the class.
QUILLMOOR_TEST_MAIN(TestClientStatus)
#include "tst_clientstatus.moc"
