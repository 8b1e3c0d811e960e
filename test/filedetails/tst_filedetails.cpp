// The header of the file-details window against the test server: the file's
// texts, lock and tags, the activity list of one file, and the date field.

#include "sharingfixture.h"

#include "activity/activitylistmodel.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace VRN;

// Puts tags and activities on the test server through its control interface, points the
// file-details classes at a synced file and waits for what they load. All tests share one fixture,
// so a test that changes the account's capabilities reads the real ones back before it ends. The
// tests of age texts, lock texts and the date field call their classes directly and depend on no
// server data.
class TestFileDetails : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;

    // The file's own tags are plain strings, while system tags are objects whose "can-assign" is
    // the text "true", not a boolean. The path has no leading slash here, although the tag model
    // reports it with one.
    void setTags(const QString &path, const QStringList &tags, const QStringList &systemTags)
    {
        QJsonArray system;
        for (const auto &tag : systemTags) {
            system.append(QJsonObject { { QStringLiteral("tag"), tag }, { QStringLiteral("can-assign"), QStringLiteral("true") } });
        }
        _fixture.server().control("POST", QStringLiteral("tags"), { { QStringLiteral("user"), QStringLiteral("alice") },
            { QStringLiteral("path"), path }, { QStringLiteral("tags"), QJsonArray::fromStringList(tags) }, { QStringLiteral("system_tags"), system } });
    }

    // Takes the display text of the first column, in row order, so both order and content can be
    // compared at once.
    static QStringList rows(const QAbstractItemModel &model)
    {
        QStringList result;
        for (int i = 0; i < model.rowCount(); ++i) {
            result << model.index(i, 0).data().toString();
        }
        return result;
    }

private slots:
    // If this fails, Qt Test skips the test functions, so they can rely on a synced folder.
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }
    void cleanupTestCase() { _fixture.clear(); }

    // Name, size, icon and the file's tags, its own first, from the server.
    void testHeaderAndTags()
    {
        // The tags must be on the server before the path is set below, because setting it creates
        // the model that loads them.
        setTags(QStringLiteral("Shared/report.txt"), { QStringLiteral("urgent"), QStringLiteral("q3") },
            { QStringLiteral("finance"), QStringLiteral("audit"), QStringLiteral("2026") });
        FileDetails details;
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(_fixture.file());
        QCOMPARE(details.name(), QStringLiteral("report.txt"));
        // "quarterly report" and its newline make 17 bytes.
        QCOMPARE(details.sizeString(), QLocale().formattedDataSize(17, 2, QLocale::DataSizeIecFormat));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + _fixture.file());
        QVERIFY(details.sharingAvailable());
        QVERIFY(!details.isFolder());
        QCOMPARE(details.lockExpireString(), QString());
        QCOMPARE(tagModelChanged.size(), 1);
        auto tags = details.fileTagModel();
        QVERIFY(tags);
        // Checks the model's consistency at each change and reports a violation as a test failure.
        // The model is its parent, so it is deleted together with it.
        new QAbstractItemModelTester(tags, QAbstractItemModelTester::FailureReportingMode::QtTest, tags);
        QCOMPARE(tags->serverRelativePath(), QStringLiteral("/Shared/report.txt"));
        // Two own tags and three system tags; they arrive asynchronously.
        QTRY_COMPARE_WITH_TIMEOUT(tags->totalTags(), 5, 20000);
        QCOMPARE(rows(*tags), (QStringList { QStringLiteral("urgent"), QStringLiteral("q3"), QStringLiteral("finance"), QStringLiteral("audit"), QStringLiteral("2026") }));

        // The window shows three and tells the rest in the overflow text.
        tags->setMaxTags(3);
        QCOMPARE(tags->rowCount(), 3);
        // Of five tags the limit leaves urgent, q3 and finance as rows, and the remaining two are
        // joined in their order.
        QCOMPARE(tags->overflowTagsString(), QStringLiteral("audit, 2026"));
        QSignalSpy reset(tags, &QAbstractItemModel::modelReset);
        tags->setMaxTags(10);
        // Raising the limit brings two rows back without a model reset, so an attached view need
        // not start over. A limit above the total just shows everything.
        QCOMPARE(reset.size(), 0);
        QCOMPARE(tags->rowCount(), 5);
        QCOMPARE(tags->overflowTagsString(), QString());

        // Setting the path again loads a new tag model.
        details.setLocalPath(_fixture.file());
        // The same path is not skipped as unchanged: the model is replaced and the signal comes a
        // second time.
        QCOMPARE(tagModelChanged.size(), 2);
        details.setLocalPath(QString());
        // An empty path is ignored and the previous file stays.
        QCOMPARE(details.localPath(), _fixture.file());
    }

    // The server without the share API: no sharing tab after loading.
    void testSharingUnavailable()
    {
        const auto saved = _fixture.account()->capabilities().shareAPI();
        // Without the share API at the start, the check after the refresh would prove nothing.
        QVERIFY(saved);
        FileDetails details;
        // Before a path is set, sharing counts as available.
        QVERIFY(details.sharingAvailable());
        _fixture.account()->setCapabilities({ { QStringLiteral("files_sharing"), QVariantMap { { QStringLiteral("api_enabled"), false } } } });
        details.setLocalPath(_fixture.file());
        QVERIFY(!details.sharingAvailable());
        // Later tests use the same account, so the server's real capabilities are restored here.
        QVERIFY(_fixture.refreshCapabilities());
        QVERIFY(_fixture.account()->capabilities().shareAPI());
    }

    // A path outside every sync folder loads no file details.
    void testPathOutsideFolders()
    {
        QTemporaryDir elsewhere;
        const auto path = elsewhere.filePath(QStringLiteral("loose.txt"));
        QVERIFY(Test::FolderFixture::writeLocal(path, "x"));
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        details.setLocalPath(path);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!details.fileTagModel());
        // The name comes from the path alone, so it is set even though no file was loaded.
        QCOMPARE(details.name(), QStringLiteral("loose.txt"));
    }

    // The rows sit on the edges where the unit changes. Values are rounded down: 86399 seconds are
    // 23 full hours, and one second more is a day. A month counts as 30 days and a year as 360,
    // and a negative age stays in seconds.
    void testAgeTexts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("59 second(s) ago");
        QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 minute(s) ago");
        QTest::newRow("86399 s") << qint64(86399) << QStringLiteral("23 hour(s) ago");
        QTest::newRow("one day") << qint64(86400) << QStringLiteral("1 day(s) ago");
        QTest::newRow("30 days") << qint64(2592000) << QStringLiteral("1 month(s) ago");
        QTest::newRow("360 days") << qint64(31104000) << QStringLiteral("1 year(s) ago");
        QTest::newRow("future") << qint64(-5) << QStringLiteral("-5 second(s) ago");
    }

    void testAgeTexts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(FileDetails::ageText(seconds), text);
    }

    // The lock text counts whole minutes down, 0 once expired.
    void testLockText()
    {
        // 119 seconds hold one whole minute; the rest is dropped.
        QCOMPARE(FileDetails::lockText(QStringLiteral("Bob"), 119), QStringLiteral("Locked by Bob - Expires in 1 minute(s)"));
        QCOMPARE(FileDetails::lockText(QStringLiteral("Bob"), -30), QStringLiteral("Locked by Bob - Expires in 0 minute(s)"));
        // The name contains a placeholder of its own. If name and minutes were filled in by
        // successive arg() calls, the second would also replace the %2 in the name and give
        // "Locked by 10 Eve".
        QCOMPARE(FileDetails::lockText(QStringLiteral("%2 Eve"), 600), QStringLiteral("Locked by %2 Eve - Expires in 10 minute(s)"));
    }

    // The activities of one file, oldest first, in one request for its id;
    // a file the journal does not know asks for nothing, and forgets the
    // id it asked for before.
    void testFileActivities()
    {
        const auto fileId = QString::fromLatin1(_fixture.fileId(QStringLiteral("report.txt")));
        const auto numericId = _fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt();
        QJsonArray activities;
        // Activity 2 belongs to another object id and must not show up. The times run from 540
        // seconds ago for the first to 420 for the third, so oldest first means 1, then 3.
        for (int id = 1; id <= 3; ++id) {
            activities.append(QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("object_id"), id == 2 ? numericId + 1000 : numericId }, { QStringLiteral("object_name"), QStringLiteral("/Shared/report.txt") },
                { QStringLiteral("subject"), QStringLiteral("Change %1").arg(id) },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(id * 60 - 600).toString(Qt::ISODate) } });
        }
        _fixture.server().control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("activities"), activities } });

        FileActivityListModel model;
        new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest, &model);
        // Taken after the activities were posted and before the model can ask for anything, so the
        // log below holds the model's requests.
        const int mark = _fixture.logMark();
        model.setLocalPath(_fixture.file());
        // A path without an account sends nothing; the account state set next completes the pair
        // and starts the fetch.
        QVERIFY(_fixture.requests(mark, QStringLiteral("/activity/filter")).isEmpty());
        model.setAccountState(_fixture.accountState());
        QCOMPARE(model.fileId(), qint64(numericId));
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching() && model.rowCount() >= 2, 20000);
        const auto requests = _fixture.requests(mark, QStringLiteral("/activity/filter"));
        QCOMPARE(requests.size(), 1);
        // The query is part of "target" only. It must ask for ascending order and for this one
        // file.
        QVERIFY(requests.first().value(QStringLiteral("target")).toString().contains(
            QStringLiteral("sort=asc&object_type=files&object_id=%1").arg(numericId)));
        QStringList subjects;
        for (int i = 0; i < model.rowCount(); ++i) {
            const auto subject = model.index(i).data(ActivityListModel::ActionTextRole).toString();
            // The model may hold rows without an action text, which is why the wait above accepts
            // more than two rows. Such rows are left out of the comparison.
            if (!subject.isEmpty()) {
                subjects << subject;
            }
        }
        QCOMPARE(subjects, (QStringList { QStringLiteral("Change 1"), QStringLiteral("Change 3") }));
        Q_UNUSED(fileId)

        const auto unsynced = _fixture.localDir() + QStringLiteral("/not-yet-synced.txt");
        // The file exists on disk but was written only now, after the fixture's sync, so the
        // journal has no record of it. The id must become -1 and not keep the one of report.txt.
        QVERIFY(Test::FolderFixture::writeLocal(unsynced, "new"));
        model.setLocalPath(unsynced);
        QCOMPARE(model.fileId(), qint64(-1));
    }

    // Dates as milliseconds of their day's start in UTC, limits inclusive.
    void testDateField()
    {
        Quick::DateFieldBackend field;
        // Computed in UTC, so the expected value does not depend on the time zone of the machine.
        const auto march5 = QDate(2025, 3, 5).startOfDay(Qt::UTC).toMSecsSinceEpoch();
        field.setDateMsecs(march5);
        QCOMPARE(field.date(), QDate(2025, 3, 5));
        QCOMPARE(field.dateMsecs(), march5);
        field.setMinimumDateMsecs(QDate(2025, 3, 6).startOfDay(Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(field.minimumDate(), QDate(2025, 3, 6));
        // The date is one day before the minimum. The field keeps it and only reports it as
        // invalid.
        QVERIFY(!field.validDate());
        field.setDate(QDate(2025, 3, 6));
        QVERIFY(field.validDate());
        field.setMaximumDate(QDate(2025, 3, 6));
        // Minimum and maximum are now the same day, which leaves exactly one valid date.
        QVERIFY(field.validDate());
        field.setDate(QDate(2025, 3, 7));
        QVERIFY(!field.validDate());
        QSignalSpy changed(&field, &Quick::DateFieldBackend::dateChanged);
        field.setDate(QDate(2025, 3, 7));
        // Setting the same date again must not emit a change.
        QCOMPARE(changed.size(), 0);

        // The two helpers widen separate parts of a format: first yy to yyyy, then a single M to
        // MM. The day part keeps its single d.
        QCOMPARE(Quick::DateFieldBackend::fourDigitYearFormat(QStringLiteral("M/d/yy")), QStringLiteral("M/d/yyyy"));
        QCOMPARE(Quick::DateFieldBackend::leadingZeroMonthFormat(QStringLiteral("M/d/yyyy")), QStringLiteral("MM/d/yyyy"));
        QCOMPARE(Quick::DateFieldBackend::fourDigitYearFormat(QStringLiteral("dd.MM.yy")), QStringLiteral("dd.MM.yyyy"));
        // A month that already has two letters stays as it is and does not grow to MMMM.
        QCOMPARE(Quick::DateFieldBackend::leadingZeroMonthFormat(QStringLiteral("dd.MM.yyyy")), QStringLiteral("dd.MM.yyyy"));

        field.setDate(QDate(2025, 3, 6));
        // The field must be able to parse its own text, whatever format the locale gives it.
        field.setDateString(field.dateString());
        QCOMPARE(field.date(), QDate(2025, 3, 6));
        field.setDateString(QStringLiteral("not a date"));
        // Text that cannot be parsed clears the date instead of keeping the last one. A cleared
        // date has an empty text and is not valid, although limits are still set.
        QVERIFY(!field.date().isValid());
        QCOMPARE(field.dateString(), QString());
        QVERIFY(!field.validDate());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestFileDetails)
#include "tst_filedetails.moc"
