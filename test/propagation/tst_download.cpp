/*
 * Downloads files from a real test server into a scratch folder and checks three things after each
 * run: the local file, the journal, and leftover temporary files. A typical test puts a file on
 * the server, builds an item from the server's tree, adds a fault that spoils the reply, and runs
 * the item through the folder's propagator. The item carries the outcome back in its status and
 * error text. Tests that need a second run build a fresh item but keep the folder, since its
 * journal holds what the first run left.
 */
#include "propagationfixture.h"
#include "testserver.h"
#include "testutils.h"

#include "excludebuiltins.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QPointer>
#include <QRandomGenerator>

using namespace VRN;

// One server serves nearly all tests, and files written to it stay there. Tests therefore use file
// names of their own, so that fault patterns and request log searches match no other test's
// traffic. A new test should pick an unused name too.
class TestDownload : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    // Each call makes a new account object and a new folder with its own journal, so no resume
    // record, blacklist entry or file record carries over between tests. Only the server side is
    // shared.
    Test::PropagationFolder newFolder()
    {
        const auto user = _server.user();
        return Test::PropagationFolder(Test::makeAccount(_server.url(), user.name, user.password));
    }

    // A download item for a file the server has.
    SyncFileItemPtr serverItem(const QString &path, DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_NEW)
    {
        const auto node = _server.tree(_server.user().name).value(path).toObject();
        auto item = Test::makeItem(path, instruction);
        item->_etag = node.value(QStringLiteral("etag")).toString().toUtf8();
        item->_size = node.value(QStringLiteral("size")).toInteger();
        item->_modtime = node.value(QStringLiteral("mtime")).toInteger();
        return item;
    }

    static QByteArray randomBytes(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        // The size is the seed, so a given size yields the same bytes in every run and a failure
        // can be reproduced. Two calls with the same size return equal data; contents that must
        // differ need different sizes.
        QRandomGenerator gen(size);
        for (auto &c : data) {
            c = char(gen.generate());
        }
        return data;
    }

    // Hidden temporary download files left in the folder.
    static QStringList temporaryFiles(const QString &dir)
    {
        QStringList found;
        // Temporary names start with a dot, so without the Hidden flag the iterator would pass
        // over them on Unix and the emptiness checks would prove nothing. Subdirectories are
        // included because a temporary file lies beside its target.
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const auto name = QFileInfo(it.next()).fileName();
            if (name.contains(QLatin1String(".~"))) {
                found.append(name);
            }
        }
        return found;
    }

    // Makes a local file that the journal knows in the state discovery saw.
    static void makeLocal(Test::PropagationFolder &folder, const SyncFileItemPtr &item, const QByteArray &contents)
    {
        QVERIFY(Test::writeFile(folder.path(item->_file), contents));
        // The time is set after writing, since writing would move it to now. File and item then
        // agree on size and time, which makes the local file look unchanged since discovery. A
        // failed check in this helper only leaves the helper; the calling test goes on.
        FileSystem::setModTime(folder.path(item->_file), 1600000000);
        item->_previousSize = contents.size();
        item->_previousModtime = 1600000000;
    }

    // Keeps the GET entries whose path ends with the given name, in log order. Taking lastLogSeq()
    // just before a run and passing it here limits the result to that run, so requests of earlier
    // runs for the same file are not counted.
    QJsonArray getRequests(const QString &fileName, int since)
    {
        QJsonArray result;
        for (const auto &entry : _server.requestLog(since)) {
            const auto obj = entry.toObject();
            if (obj.value(QStringLiteral("method")).toString() == QLatin1String("GET")
                && obj.value(QStringLiteral("path")).toString().endsWith(fileName)) {
                result.append(obj);
            }
        }
        return result;
    }

    // The sequence number of the newest log entry, or 0 while the log is empty. Zero also serves
    // as the starting point for reading the whole log.
    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

private slots:
    // When this fails, Qt Test runs none of the test functions, so they can rely on a running
    // server.
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    // Runs before each test function and each data row. Faults live in the shared server, so one
    // that was not used up, or that a failed test left behind, would otherwise spoil the replies
    // of the next test.
    void init() { QVERIFY(_server.clearFaults()); }

    void downloadsAndRecords()
    {
        const auto contents = randomBytes(150000);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("a.bin"), contents));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("a.bin"));
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("a.bin"))), contents);
        QCOMPARE(FileSystem::getModTime(folder.path(QStringLiteral("a.bin"))), item->_modtime);

        SyncJournalFileRecord record;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("a.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, item->_etag);
        QCOMPARE(record._fileSize, qint64(contents.size()));
        // The journal stores the type and the lowercase hex digest joined by a colon. The expected
        // value is computed from the bytes written to the server, so it does not depend on what
        // the reply announced.
        QCOMPARE(record._checksumHeader, "SHA1:" + QCryptographicHash::hash(contents, QCryptographicHash::Sha1).toHex());
        // The resume record and the temporary file belong to an unfinished download. After success
        // both must be gone, or a later download of the path could try to continue from data that
        // was already moved into place.
        QVERIFY(!folder.journal()->getDownloadInfo(QStringLiteral("a.bin"))._valid);
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
        QVERIFY(!FileSystem::isFileHidden(folder.path(QStringLiteral("a.bin"))));
    }

    // The recorded content checksum has the account's preferred type,
    // whichever type the server announced for the download, if any.
    void recordsPreferredContentChecksum_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced type") << QStringLiteral("SHA1") << true;
        QTest::newRow("other type announced") << QStringLiteral("SHA256") << true;
        QTest::newRow("none announced") << QStringLiteral("SHA256") << false;
    }

    void recordsPreferredContentChecksum()
    {
        QFETCH(QString, preferred);
        QFETCH(bool, announced);
        const auto contents = randomBytes(70000);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("pref.bin"), contents));
        if (!announced) {
            // Without the header the client has no announced checksum to copy into the record, so
            // it must compute one from the data. The row with SHA256 and the header in place
            // covers the other case, where the announced type is not the one to be recorded.
            QVERIFY(_server.addFault({{"method", "GET"}, {"path", "pref\\.bin$"}, {"remove_headers", QJsonArray{"HF-Checksum"}}}) >= 0);
        }
        auto folder = newFolder();
        // The capabilities are replaced before the run, and the preferred type is listed as
        // supported as well. Each row thus has exactly one type that the journal may end up with.
        folder.account()->setCapabilities({{QStringLiteral("checksums"),
            QVariantMap{{QStringLiteral("supportedTypes"), QStringList{preferred}}, {QStringLiteral("preferredUploadType"), preferred}}}});
        auto item = serverItem(QStringLiteral("pref.bin"));
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("pref.bin"))), contents);
        const auto algorithm = preferred == QLatin1String("SHA1") ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
        SyncJournalFileRecord record;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("pref.bin"), &record));
        QCOMPARE(record._checksumHeader, preferred.toLatin1() + ':' + QCryptographicHash::hash(contents, algorithm).toHex());
    }

    void droppedConnectionResumesFromStoredOffset()
    {
        const auto contents = randomBytes(600000);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("resume.bin"), contents));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("resume.bin"), DorvEnums::DORV_INSTRUCTION_SYNC);
        // With an older local version in place, the test can also see that a broken download
        // leaves the user's file alone: new bytes go to a temporary file first.
        makeLocal(folder, item, "the good old version");

        // The connection breaks midway, also on the one automatic retry.
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "resume\\.bin$"}, {"truncate", 250000}, {"times", 2}}) >= 0);
        QCOMPARE(folder.run({item}), SyncFileItem::NormalError);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("resume.bin"))), QByteArray("the good old version"));

        const auto info = folder.journal()->getDownloadInfo(QStringLiteral("resume.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._etag, item->_etag);
        // The size on disk is read rather than assumed to be 250000, because the client may have
        // stored less than the server sent before the break. It is the offset the next request has
        // to name.
        const auto partialSize = QFileInfo(folder.path(info._tmpfile)).size();
        QVERIFY(partialSize > 0);
        QVERIFY(partialSize <= 250000);

        // Taken after the failed run, so its two broken GETs stay out of the count below and
        // exactly one request must remain.
        const int since = lastLogSeq();
        auto again = serverItem(QStringLiteral("resume.bin"), DorvEnums::DORV_INSTRUCTION_SYNC);
        // serverItem() fills in only the server's side. The local file is still the old one, so
        // the size and time that makeLocal() noted are carried over to the new item.
        again->_previousSize = item->_previousSize;
        again->_previousModtime = item->_previousModtime;
        QCOMPARE(folder.run({again}), SyncFileItem::Success);
        const auto requests = getRequests(QStringLiteral("resume.bin"), since);
        QCOMPARE(requests.size(), 1);
        // The range starts at the first byte not yet on disk. If 250000 bytes were kept, offsets 0
        // to 249999 are there and the header reads "bytes=250000-", which leaves 350000 of the
        // 600000 bytes to fetch. The content check below would catch an offset that is wrong by
        // even one byte.
        QCOMPARE(requests.first().toObject().value(QStringLiteral("request_headers")).toObject().value(QStringLiteral("Range")).toString(),
            QStringLiteral("bytes=%1-").arg(partialSize));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("resume.bin"))), contents);
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
    }

    // A small download's resume record goes with the journal's next batch:
    // a kill during the download leaves its partial file without one. The
    // next download of the path starts afresh and leaves nothing behind.
    void smallPartialFileWithoutRecordIsReplaced()
    {
        const auto contents = randomBytes(20000);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("small.bin"), contents));
        auto folder = newFolder();
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "small\\.bin$"}, {"truncate", 5000}, {"times", 2}}) >= 0);
        QCOMPARE(folder.run({serverItem(QStringLiteral("small.bin"))}), SyncFileItem::NormalError);
        QCOMPARE(temporaryFiles(folder.localPath()).size(), 1);
        // What a kill leaves: the record never reached the disk.
        folder.journal()->setDownloadInfo(QStringLiteral("small.bin"), SyncJournalDb::DownloadInfo());

        const int since = lastLogSeq();
        QCOMPARE(folder.run({serverItem(QStringLiteral("small.bin"))}), SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("small.bin"))), contents);
        const auto requests = getRequests(QStringLiteral("small.bin"), since);
        QCOMPARE(requests.size(), 1);
        // With no record there is no etag to tell which version the partial bytes came from, so
        // the request must ask for the whole file instead of a range.
        QVERIFY(!requests.first().toObject().value(QStringLiteral("request_headers")).toObject().contains(QStringLiteral("Range")));
        // The old partial file must not survive under another name either. Small downloads use the
        // stable temporary name that tmpFileNames() checks, so a new attempt meets the file of the
        // last one.
        QVERIFY2(temporaryFiles(folder.localPath()).isEmpty(), qPrintable(temporaryFiles(folder.localPath()).join(QLatin1Char(' '))));
    }

    void changedServerVersionDropsPartialFile()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("changing.bin"), randomBytes(300000)));
        auto folder = newFolder();
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "changing\\.bin$"}, {"truncate", 100000}, {"times", 2}}) >= 0);
        QCOMPARE(folder.run({serverItem(QStringLiteral("changing.bin"))}), SyncFileItem::NormalError);
        // The name is noted now because the second run gives up this record, and with it the only
        // link to the partial file.
        const auto oldTmp = folder.journal()->getDownloadInfo(QStringLiteral("changing.bin"))._tmpfile;
        QVERIFY(QFileInfo::exists(folder.path(oldTmp)));

        // The new version is much shorter than the 100000 bytes at which the first download was
        // cut. Continuing from the old offset would start past its end or mix two versions, so the
        // partial file has to go and the download begins at zero.
        const auto newContents = randomBytes(1000);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("changing.bin"), newContents));
        QCOMPARE(folder.run({serverItem(QStringLiteral("changing.bin"))}), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(folder.path(oldTmp)));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("changing.bin"))), newContents);
    }

    void checksumMismatchKeepsOldFile()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("sum.txt"), "new server content"));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("sum.txt"), DorvEnums::DORV_INSTRUCTION_SYNC);
        makeLocal(folder, item, "old local content");
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "sum\\.txt$"}, {"wrong_checksum", true}}) >= 0);
        // A mismatch counts as a soft error and asks for another sync, so the file is tried again.
        // Unlike a dropped connection, it leaves no partial file: the bytes are complete but
        // wrong, and resuming from them could not help.
        QCOMPARE(folder.run({item}), SyncFileItem::SoftError);
        QVERIFY(item->_errorString.contains(QLatin1String("checksum"), Qt::CaseInsensitive));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("sum.txt"))), QByteArray("old local content"));
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
        QVERIFY(folder.propagator()->_anotherSyncNeeded);
    }

    void checksumMismatchConfirmedByServerRecalculation()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("recalc.txt"), "content"));
        auto folder = newFolder();
        // The reply has the same wrong checksum as in checksumMismatchKeepsOldFile(), but with
        // this server version the client asks the server to work out the checksum again before it
        // gives up. The answer confirms the downloaded bytes, so the run succeeds.
        folder.account()->setServerVersion(QStringLiteral("31.0.2"));
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "recalc\\.txt$"}, {"wrong_checksum", true}}) >= 0);
        const int since = lastLogSeq();
        QCOMPARE(folder.run({serverItem(QStringLiteral("recalc.txt"))}), SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("recalc.txt"))), QByteArray("content"));
        // getRequests() returns only GETs, so the log is searched directly. Without this check the
        // test would also pass if the client had simply ignored the wrong checksum.
        bool patched = false;
        for (const auto &entry : _server.requestLog(since)) {
            patched = patched || entry.toObject().value(QStringLiteral("method")).toString() == QLatin1String("PATCH");
        }
        QVERIFY(patched);
    }

    // Replies that must never replace the local file: part of the file
    // where the whole was asked for, or bytes that do not match the
    // content checksum of the listing when the reply names none.
    void untrustworthyBodyKeepsLocalFile_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("listedChecksum");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The 7 bytes of "partial" fit the announced range 0-6 exactly, so the reply is consistent
        // in itself. It is wrong only because the client asked for no range, and the total of 100
        // shows that most of the file is absent.
        QTest::newRow("206 without range") << QJsonObject{{"status", 206}, {"body", "partial"},
            {"set_headers", QJsonObject{{"ETag", "\"e\""}, {"Content-Range", "bytes 0-6/100"}}}}
                                           << QByteArray() << int(SyncFileItem::NormalError)
                                           << QStringLiteral("The server sent only part of the file.");
        QTest::newRow("206 without content range") << QJsonObject{{"status", 206}, {"body", "partial"},
            {"set_headers", QJsonObject{{"ETag", "\"e\""}}}}
                                                   << QByteArray() << int(SyncFileItem::NormalError)
                                                   << QStringLiteral("The server sent only part of the file.");
        // The listed value has the 40 hex digits of a SHA1, so it is well formed and differs from
        // the content's digest only in value. Removing the reply's header leaves it as the only
        // checksum to compare with.
        QTest::newRow("listing checksum differs") << QJsonObject{{"remove_headers", QJsonArray{"HF-Checksum"}}}
                                                  << QByteArray("SHA1:0123456789012345678901234567890123456789")
                                                  << int(SyncFileItem::SoftError) << QStringLiteral("does not match the checksum");
    }

    void untrustworthyBodyKeepsLocalFile()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, listedChecksum);
        QFETCH(int, status);
        QFETCH(QString, error);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("whole.txt"), "the whole new server content"));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("whole.txt"), DorvEnums::DORV_INSTRUCTION_SYNC);
        item->_checksumHeader = listedChecksum;
        makeLocal(folder, item, "the local file");
        // The rows give only what differs between the replies; the method and path are the same
        // for all and are added here.
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), QStringLiteral("whole\\.txt$"));
        QVERIFY(_server.addFault(fault) >= 0);
        QCOMPARE(int(folder.run({item})), status);
        QVERIFY2(item->_errorString.contains(error), qPrintable(item->_errorString));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("whole.txt"))), QByteArray("the local file"));
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());

        // With the listing's checksum right, the same reply is taken.
        if (!listedChecksum.isEmpty()) {
            // The first fault is removed before the same one is added again, so exactly one is in
            // force. Only the listed checksum has changed, which shows that it alone decided the
            // refusal above.
            QVERIFY(_server.clearFaults());
            QVERIFY(_server.addFault(fault) >= 0);
            auto again = serverItem(QStringLiteral("whole.txt"), DorvEnums::DORV_INSTRUCTION_SYNC);
            again->_checksumHeader = "SHA1:" + QCryptographicHash::hash("the whole new server content", QCryptographicHash::Sha1).toHex();
            makeLocal(folder, again, "the local file");
            QCOMPARE(folder.run({again}), SyncFileItem::Success);
            QCOMPARE(Test::readFile(folder.path(QStringLiteral("whole.txt"))), QByteArray("the whole new server content"));
        }
    }

    // A compressed body far larger than the file ends that download at
    // once; the rest of the run goes on.
    void expandingCompressedBodyEndsOneDownload()
    {
        // The file is put straight into the server's storage, and the rescan makes it known to the
        // tree that serverItem() reads. 48 MiB of zeros shrink to very little under gzip, so a
        // small transfer unpacks to over 50 million bytes.
        QVERIFY(Test::writeFile(_server.filesPath(_server.user().name, QStringLiteral("bomb.bin")), QByteArray(48 * 1024 * 1024, '\0')));
        QVERIFY(_server.rescan() > 0);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("fine.txt"), "fine"));
        auto folder = newFolder();
        auto bomb = serverItem(QStringLiteral("bomb.bin"));
        // The unpacked size is judged against the item's size, so that is set far below the real
        // one. With the true size the same body would be an ordinary compressed download.
        bomb->_size = 1000; // what the listing said
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "bomb\\.bin$"}, {"gzip", true}}) >= 0);
        auto fine = serverItem(QStringLiteral("fine.txt"));
        // The run reports the failure of one item although the other succeeded, so the statuses
        // are checked separately. An error that stopped the whole run would leave fine.txt without
        // success.
        QCOMPARE(folder.run({bomb, fine}), SyncFileItem::NormalError);
        QCOMPARE(bomb->_status, SyncFileItem::NormalError);
        QCOMPARE(bomb->_errorString, QStringLiteral("The server sent compressed data that unpacks to far more than the file's size."));
        QCOMPARE(fine->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("bomb.bin"))));
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
        // No resume record may remain, or the next run would continue with data that was already
        // refused.
        QVERIFY(!folder.journal()->getDownloadInfo(QStringLiteral("bomb.bin"))._valid);
    }

    void conflictMovesLocalFileAside()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("report.txt"), "server edit"));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("report.txt"), DorvEnums::DORV_INSTRUCTION_CONFLICT);
        makeLocal(folder, item, "local edit");
        // A conflict copy is no failure of the run.
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Conflict);
        // The copy is named after the local file's own time, not the time of the run, so the name
        // can be predicted. It is formatted in local time: in UTC, 1600000000 gives "report
        // (conflicted copy 2020-09-13 122640).txt". The time has no colons, which some file
        // systems refuse in names.
        const auto copyName = QStringLiteral("report (conflicted copy %1).txt")
                                  .arg(QDateTime::fromSecsSinceEpoch(1600000000).toString(QStringLiteral("yyyy-MM-dd hhmmss")));
        QCOMPARE(Test::readFile(folder.path(copyName)), QByteArray("local edit"));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("report.txt"))), QByteArray("server edit"));
        // The conflict record is looked up by the copy's path and leads back to the original file
        // and its time.
        const auto record = folder.journal()->conflictRecord(copyName.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("report.txt"));
        QCOMPARE(record._baseModtime, qint64(1600000000));
    }

    void conflictWithEqualContentNeedsNoCopy()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("same.txt"), "same words"));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("same.txt"), DorvEnums::DORV_INSTRUCTION_CONFLICT);
        makeLocal(folder, item, "same words");
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        // Only one visible file may remain: same.txt itself. A conflicted copy would be the
        // second. Hidden files are not counted by this filter.
        QCOMPARE(QDir(folder.localPath()).entryList(QDir::Files).size(), 1);
    }

    // A download the server sends on to a local path is not followed, and
    // fails saying so rather than as an empty file.
    void redirectToLocalPathFailsWithItsReason()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("away.txt"), "content"));
        auto folder = newFolder();
        QVERIFY(_server.addFault({ { "method", "GET" }, { "path", "away\\.txt$" }, { "status", 302 }, { "body", "" },
                    { "set_headers", QJsonObject { { "Location", "file:///etc/hostname" } } } })
            >= 0);
        // The item is new and nothing exists locally, so a file at this path after the run could
        // only come from the redirect's body or its target.
        auto item = serverItem(QStringLiteral("away.txt"));
        QVERIFY(folder.run({ item }) != SyncFileItem::Success);
        QVERIFY2(item->_errorString.contains(QLatin1String("not a web address")), qPrintable(item->_errorString));
        QVERIFY(!item->_errorString.contains(QLatin1String("empty")));
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("away.txt"))));
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
    }

    void serverErrorBlacklistsPath()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("bl.txt"), "x"));
        auto folder = newFolder();
        // This fault has to last through both failing runs, including any retries within them, so
        // it is lifted by hand before the third.
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "bl\\.txt$"}, {"status", 500}, {"times", 0}}) >= 0);
        auto first = serverItem(QStringLiteral("bl.txt"));
        QCOMPARE(folder.run({first}), SyncFileItem::NormalError);
        auto entry = folder.journal()->errorBlacklistEntry(QStringLiteral("bl.txt"));
        QVERIFY(entry.isValid());
        QCOMPARE(entry._ignoreDuration, qint64(25));
        QCOMPARE(entry._retryCount, 1);

        auto second = serverItem(QStringLiteral("bl.txt"));
        // Items from serverItem() do not know about the journal's blacklist, so the flag is set by
        // hand. It tells the propagator that an earlier failure is on record.
        second->_hasBlacklistEntry = true;
        folder.run({second});
        QCOMPARE(second->_status, SyncFileItem::BlacklistedError);
        entry = folder.journal()->errorBlacklistEntry(QStringLiteral("bl.txt"));
        // The second failure in a row multiplies the waiting time by five, from 25 to 125 seconds.
        QCOMPARE(entry._ignoreDuration, qint64(125));
        QVERIFY(entry._lastTryTime + entry._ignoreDuration > QDateTime::currentSecsSinceEpoch());

        QVERIFY(_server.clearFaults());
        auto third = serverItem(QStringLiteral("bl.txt"));
        third->_hasBlacklistEntry = true;
        // This run follows at once, well inside the 125 seconds: the propagator tries an item it
        // is given and does not enforce the wait itself. Success removes the entry, so a later
        // failure would start again without the earlier count.
        QCOMPARE(folder.run({third}), SyncFileItem::Success);
        QVERIFY(!folder.journal()->errorBlacklistEntry(QStringLiteral("bl.txt")).isValid());
    }

    void deletedOnServer()
    {
        auto folder = newFolder();
        // serverItem() would find nothing for this path, so the etag and size are made up. They
        // only make the item look like a file that was still there when it was listed.
        auto item = Test::makeItem(QStringLiteral("gone.txt"), DorvEnums::DORV_INSTRUCTION_NEW);
        item->_etag = "whatever";
        item->_size = 10;
        QCOMPARE(folder.run({item}), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File was deleted from server"));
        QVERIFY(temporaryFiles(folder.localPath()).isEmpty());
        QVERIFY(!folder.journal()->getDownloadInfo(QStringLiteral("gone.txt"))._valid);
    }

    void directDownloadLinkOnlyToAccountHost_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("plain http") << QStringLiteral("http://%1/remote.php/dav/files/%2/elsewhere.txt?token=secret");
        QTest::newRow("other host") << QStringLiteral("https://other.invalid/remote.php/dav/files/%2/elsewhere.txt?token=secret");
    }

    void directDownloadLinkOnlyToAccountHost()
    {
        QFETCH(QString, link);
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("direct.txt"), "through webdav"));
        // In the plain http row the link leads to this second file on the same server. If it were
        // followed, both the downloaded text and the request log would give it away.
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("elsewhere.txt"), "wrong file"));
        auto folder = newFolder();
        auto item = serverItem(QStringLiteral("direct.txt"));
        item->_directDownloadUrl = link.arg(_server.url().authority(), _server.user().name);
        item->_directDownloadCookies = QStringLiteral("session=secret");
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("direct.txt"))), QByteArray("through webdav"));
        QVERIFY(getRequests(QStringLiteral("elsewhere.txt"), since).isEmpty());
        const auto requests = getRequests(QStringLiteral("direct.txt"), since);
        // One GET for the real path and none for the link means that the link was dropped before
        // use, not tried and then replaced. The cookie belongs to the link, so it must not go
        // along with the ordinary request.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().toObject().value(QStringLiteral("request_headers")).toObject().contains(QStringLiteral("Cookie")));
    }

    void downloadIntoReadOnlyFolder()
    {
        const auto serverPath = _server.filesPath(_server.user().name, QStringLiteral("locked/in.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(serverPath).path()));
        QVERIFY(Test::writeFile(serverPath, "inside"));
        QVERIFY(_server.rescan() > 0);
        auto folder = newFolder();
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("locked"))));
        // Without write permission no file can be created in the folder, neither the temporary one
        // nor the final one. The download must therefore open the folder for the write and restore
        // the permissions when it is done.
        QVERIFY(FileSystem::setFolderPermissions(folder.path(QStringLiteral("locked")), FileSystem::FolderPermissions::ReadOnly));
        auto *p = folder.newPropagator();
        QSignalSpy touched(p, &HarrowfieldPropagator::touchedFile);
        auto item = serverItem(QStringLiteral("locked/in.txt"));
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("locked/in.txt"))), QByteArray("inside"));
        // The folder is read-only again afterwards.
        QVERIFY(!(QFileInfo(folder.path(QStringLiteral("locked"))).permissions() & QFileDevice::WriteOwner));
        QVERIFY(FileSystem::isFolderReadOnly(folder.path(QStringLiteral("locked")).toStdString()));
        // Write permission is given back so that the file inside can be deleted when the scratch
        // folder is cleaned up.
        FileSystem::setFolderPermissions(folder.path(QStringLiteral("locked")), FileSystem::FolderPermissions::ReadWrite);
    }

    void propagatorDroppedMidRun()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("slow.txt"), "slow"));
        auto folder = newFolder();
        QDir().mkpath(folder.path(QStringLiteral("sub")));
        // The delay keeps the reply away long enough for the run to be replaced while the request
        // is still open.
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "slow\\.txt$"}, {"delay_ms", 1000}}) >= 0);
        auto *p = folder.newPropagator();
        auto dir = Test::makeItem(QStringLiteral("sub"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        // The folder and its child give the propagator further work besides the download, so it is
        // dropped with more than a single job to take care of.
        p->start({serverItem(QStringLiteral("slow.txt")), dir, Test::makeItem(QStringLiteral("sub/x"), DorvEnums::DORV_INSTRUCTION_IGNORE)});
        QTRY_VERIFY(!p->_activeJobList.isEmpty());
        // QPointer turns null when its object is destroyed. It is checked right after the
        // replacement, with no event loop in between, so a job that was merely scheduled for later
        // deletion would fail the test. From then on p must not be used.
        const QPointer<PropagateItemJob> download(p->_activeJobList.first());
        // A new run replaces this one while its download is in flight: the
        // job goes with it, so that its answer has nobody left to write it.
        folder.newPropagator();
        QVERIFY(!download);
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("slow.txt"))));
    }

    void failedDirectDownloadFallsBackToWebDav()
    {
        Test::TestServer tlsServer;
        Test::TestServer::Options options;
        // Plain http links are not followed, as directDownloadLinkOnlyToAccountHost() shows, so
        // reaching the fallback takes a server with TLS.
        options.tls = true;
        QVERIFY2(tlsServer.start(options), qPrintable(tlsServer.errorString()));
        const auto user = tlsServer.user();
        QVERIFY(tlsServer.writeFile(user.name, QStringLiteral("d.txt"), "through webdav"));
        const auto node = tlsServer.tree(user.name).value(QStringLiteral("d.txt")).toObject();

        auto account = Test::makeAccount(tlsServer.url(), user.name, user.password);
        auto ssl = account->getOrCreateSslConfig();
        // The test server's certificate is not issued by an authority the system knows. Its CA is
        // added to the account's configuration, without which the connection would fail before any
        // request was made.
        ssl.addCaCertificates(tlsServer.caCertificates());
        account->setSslConfiguration(ssl);
        Test::PropagationFolder folder(account);
        auto item = Test::makeItem(QStringLiteral("d.txt"), DorvEnums::DORV_INSTRUCTION_NEW);
        item->_etag = node.value(QStringLiteral("etag")).toString().toUtf8();
        item->_size = node.value(QStringLiteral("size")).toInteger();
        // The link is sent without the account's credentials and refused.
        QUrl link = tlsServer.davUrl(user.name);
        link.setPath(link.path() + QStringLiteral("d.txt"));
        link.setQuery(QStringLiteral("token=secret"));
        item->_directDownloadUrl = link.toString();
        item->_directDownloadCookies = QStringLiteral("session=abc");
        // Neither the link nor its cookie may reach the log.
        static QStringList logged;
        logged.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const auto previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            logged.append(message);
        });
        const auto status = folder.run({item});
        // The handler and filter rules are global to the process. They are put back before the
        // first check on the run, because a failing check returns from the function at once and
        // would leave the handler in place for the tests that follow.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(status, SyncFileItem::Success);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("d.txt"))), QByteArray("through webdav"));
        // An empty log would pass the loop below without checking a single line, so there has to
        // be some output.
        QVERIFY(!logged.isEmpty());
        for (const auto &line : std::as_const(logged)) {
            QVERIFY2(!line.contains(QLatin1String("token=secret")) && !line.contains(QLatin1String("session=abc")), qPrintable(line));
        }

        // getRequests() reads the shared server's log, so the requests of this one are collected
        // here. The server is new, so starting at 0 brings in nothing from other tests.
        QList<QJsonObject> gets;
        for (const auto &entry : tlsServer.requestLog(0)) {
            if (entry.toObject().value(QStringLiteral("method")).toString() == QLatin1String("GET")) {
                gets.append(entry.toObject().value(QStringLiteral("request_headers")).toObject());
            }
        }
        QVERIFY(gets.size() >= 2);
        // The first GET is the direct link: it carries its cookie but not the account's
        // credentials. The last is the fallback: it carries the credentials but not the cookie.
        // Mixing them would hand one side's secret to the other. The number of tries in between is
        // left open.
        QVERIFY(!gets.first().contains(QStringLiteral("Authorization")));
        QVERIFY(gets.first().contains(QStringLiteral("Cookie")));
        QVERIFY(gets.last().contains(QStringLiteral("Authorization")));
        QVERIFY(!gets.last().contains(QStringLiteral("Cookie")));
    }

    void abortEndsRunPromptly()
    {
        QVERIFY(_server.writeFile(_server.user().name, QStringLiteral("stuck.txt"), "stuck"));
        auto folder = newFolder();
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("stuck.txt")), "good"));
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "stuck\\.txt$"}, {"delay_ms", 3000}}) >= 0);
        auto *p = folder.newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        auto item = serverItem(QStringLiteral("stuck.txt"), DorvEnums::DORV_INSTRUCTION_SYNC);
        // The length of "good", so that the local file is not taken for one that was edited after
        // discovery.
        item->_previousSize = 4;
        p->start({item});
        QTRY_VERIFY(!p->_activeJobList.isEmpty());
        QElapsedTimer timer;
        timer.start();
        p->abort();
        // The second call must have no effect: the spy may count only one finished signal.
        p->abort();
        // wait() sees only signals that arrive while it runs, so finished must come through the
        // event loop after abort() has returned. The wait allows for the server's 3000 ms, while
        // the 2500 ms limit below fails a run that merely sat out the late reply.
        QVERIFY(finished.wait(6000));
        QVERIFY(timer.elapsed() < 2500);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("stuck.txt"))), QByteArray("good"));
    }

    void tmpFileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("top") << QStringLiteral("a.txt") << QStringLiteral(".a.txt.~");
        QTest::newRow("nested") << QStringLiteral("Docs/report.pdf") << QStringLiteral("Docs/.report.pdf.~");
        // 242 characters are the most that are kept. With the leading dot, the ".~" and up to 8
        // hex digits this makes 1 + 242 + 2 + 8 = 253, just under the usual limit of 255. The
        // 300-character name is cut to the same prefix.
        QTest::newRow("242 stays") << QString(242, QLatin1Char('n')) << (QLatin1Char('.') + QString(242, QLatin1Char('n')) + QStringLiteral(".~"));
        QTest::newRow("300 cut") << QString(300, QLatin1Char('n')) << (QLatin1Char('.') + QString(242, QLatin1Char('n')) + QStringLiteral(".~"));
    }

    void tmpFileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        // A small download's name is the same for every download of the path.
        QCOMPARE(createStableDownloadTmpFileName(path), createStableDownloadTmpFileName(path));
        // Both kinds of name share the prefix and differ only in how the suffix is chosen. In a
        // nested path the dot goes before the file name, not before the folder, so the temporary
        // file stays in the target's folder.
        for (const auto &name : {createDownloadTmpFileName(path), createStableDownloadTmpFileName(path)}) {
            QVERIFY2(name.startsWith(prefix), qPrintable(name));
            const auto suffix = name.mid(prefix.size());
            QVERIFY(!suffix.isEmpty() && suffix.size() <= 8);
            bool ok = false;
            // Base 16 makes the conversion fail on anything but hex digits. At most 8 of them fit
            // easily into 64 bits, so a failure cannot come from overflow.
            suffix.toULongLong(&ok, 16);
            QVERIFY(ok);
            // Discovery never takes what an interrupted download left for a
            // file of the user's.
            QCOMPARE(dorv_builtin_exclude_type(name, true), DORV_EXCLUDE_SILENT);
        }
    }
};

QUILLMOOR_TEST_MAIN(TestDownload)
#include "tst_download.moc"
