// Discovery end to end against the loopback test server.

#include "discoveryharness.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace VRN;
using namespace VRN::Test;

namespace {

// walk() spells out d03 to d11 and f001 to f007 by hand, so at least 12 folders and 8 files per
// folder must be made.
constexpr int folderCount = 25;
constexpr int filesPerFolder = 100;

// 3 gives "d03": decimal, zero-padded to two digits.
QString folderName(int i)
{
    return QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
}

// 7 gives "f007", the spelling walk() uses in its paths.
QString fileName(int i)
{
    return QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
}

}

class TestDiscoveryTestServer : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Taken from the server once it has started, so serverWrite() has a user to write for only
    // after that point of initTestCase().
    TestServerUser _user;

    // Writes straight into the user's directory on disk instead of sending a request, so callers
    // follow a batch of changes with rescan().
    bool serverWrite(const QString &path, const QByteArray &content)
    {
        const QString file = _server.filesPath(_user.name, path);
        // Writing a file does not create its folders, and "deep/a/b/c" or "d00" do not exist at
        // the first write.
        QDir().mkpath(QFileInfo(file).path());
        return writeFile(file, content);
    }

    // Sequence number of the newest log entry, 0 for an empty log. walk() takes it just before a
    // run and hands it to propfinds(), which keeps earlier traffic out of the count.
    int lastSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // PROPFIND requests since `since`, by depth.
    QMap<QString, int> propfinds(int since)
    {
        QMap<QString, int> counts;
        for (const auto &value : _server.requestLog(since)) {
            const auto entry = value.toObject();
            if (entry.value(QStringLiteral("method")).toString() != QLatin1String("PROPFIND"))
                continue;
            const auto headers = entry.value(QStringLiteral("request_headers")).toObject();
            // Header names are compared without regard to case, as HTTP treats them. A request
            // without the header is counted under an empty key.
            QString depth;
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                if (it.key().compare(QLatin1String("Depth"), Qt::CaseInsensitive) == 0)
                    depth = it.value().toString();
            }
            counts[depth]++;
        }
        return counts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _user = _server.user(0);
        for (int d = 0; d < folderCount; ++d) {
            // Sizes run from 16 to 115 bytes, so the files of one folder differ in length; f = 27
            // gives 43 bytes of 'b'.
            for (int f = 0; f < filesPerFolder; ++f)
                QVERIFY(serverWrite(folderName(d) + QLatin1Char('/') + fileName(f), QByteArray(16 + f, 'a' + f % 26)));
        }
        // Adds five entries: deep, deep/a, deep/a/b, deep/a/b/c and the leaf itself.
        QVERIFY(serverWrite(QStringLiteral("deep/a/b/c/leaf.txt"), "leaf"));
        QVERIFY(_server.rescan() >= 0);
    }

    void walk()
    {
        DiscoveryHarness harness;
        harness.useServer(_server.url(), _user.name, _user.password);

        const auto first = harness.run();
        QVERIFY2(first.finished, qPrintable(first.fatalError));
        // 25 * 101 + 5 = 2530: each folder counts itself and its 100 files, and the deep branch
        // adds 5.
        const int entries = folderCount * (filesPerFolder + 1) + 5;
        QCOMPARE(first.changes().size(), entries);
        for (const auto &item : first.items) {
            QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
            QCOMPARE(item->_direction, SyncFileItem::Down);
        }
        // Without this step the second run would find the same entries still missing locally and
        // report them as new again.
        harness.applyDownloads(first);

        // Nothing changed: one listing of the root, nothing else.
        int since = lastSeq();
        const auto second = harness.run();
        QVERIFY2(second.finished, qPrintable(second.fatalError));
        QVERIFY2(second.changes().isEmpty(), qPrintable(second.describe()));
        auto counts = propfinds(since);
        QCOMPARE(counts.value(QStringLiteral("1")), 1);
        QCOMPARE(counts.value(QStringLiteral("0")), 0);

        // Changes on both sides.
        QVERIFY(serverWrite(QStringLiteral("d03/f001"), "changed on the server"));
        QVERIFY(QFile::remove(_server.filesPath(_user.name, QStringLiteral("d04/f002"))));
        QVERIFY(serverWrite(QStringLiteral("d05/new.txt"), "new on the server"));
        QVERIFY(QFile::rename(_server.filesPath(_user.name, QStringLiteral("d06/f003")),
            _server.filesPath(_user.name, QStringLiteral("d06/f003-moved"))));
        QVERIFY(serverWrite(QStringLiteral("d11/f007"), "changed on the server"));
        // Must report more than zero, otherwise the edits made on disk above went unnoticed and
        // the third run would have no server changes to find.
        QVERIFY(_server.rescan() > 0);

        // The server's copy has 16 + 4 = 20 bytes, so 500 bytes make a clear local change.
        harness.writeLocalFile(QStringLiteral("d07/f004"), 500, 'l', 1700000100);
        harness.removeLocal(QStringLiteral("d08/f005"));
        harness.writeLocalFile(QStringLiteral("d09/local.txt"));
        harness.renameLocal(QStringLiteral("d10/f006"), QStringLiteral("d10/z006"));
        // The same file was changed on the server above, which makes this the one path edited on
        // both sides.
        harness.writeLocalFile(QStringLiteral("d11/f007"), 700, 'l', 1700000200);

        since = lastSeq();
        const auto third = harness.run();
        QVERIFY2(third.finished, qPrintable(third.fatalError));
        // The test macros return from the lambda alone, so a mismatch is recorded and the next
        // path is still checked. The full description is printed because a wrong instruction is
        // hard to explain from one path.
        const auto expect = [&](const QString &file, DorvEnums::SyncInstructions instruction, SyncFileItem::Direction direction) {
            const auto item = third.item(file);
            QVERIFY2(item, qPrintable(file + QLatin1Char('\n') + third.describe()));
            QVERIFY2(item->_instruction == instruction, qPrintable(file + QLatin1Char('\n') + third.describe()));
            QCOMPARE(item->_direction, direction);
        };
        expect(QStringLiteral("d03/f001"), DorvEnums::DORV_INSTRUCTION_SYNC, SyncFileItem::Down);
        expect(QStringLiteral("d04/f002"), DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Down);
        expect(QStringLiteral("d05/new.txt"), DorvEnums::DORV_INSTRUCTION_NEW, SyncFileItem::Down);
        // A rename is filed under the old path, with the new one in _renameTarget.
        expect(QStringLiteral("d06/f003"), DorvEnums::DORV_INSTRUCTION_RENAME, SyncFileItem::Down);
        QCOMPARE(third.item(QStringLiteral("d06/f003"))->_renameTarget, QStringLiteral("d06/f003-moved"));
        expect(QStringLiteral("d07/f004"), DorvEnums::DORV_INSTRUCTION_SYNC, SyncFileItem::Up);
        expect(QStringLiteral("d08/f005"), DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Up);
        expect(QStringLiteral("d09/local.txt"), DorvEnums::DORV_INSTRUCTION_NEW, SyncFileItem::Up);
        expect(QStringLiteral("d10/f006"), DorvEnums::DORV_INSTRUCTION_RENAME, SyncFileItem::Up);
        QCOMPARE(third.item(QStringLiteral("d10/f006"))->_renameTarget, QStringLiteral("d10/z006"));
        expect(QStringLiteral("d11/f007"), DorvEnums::DORV_INSTRUCTION_CONFLICT, SyncFileItem::None);

        // Only the root and the folders that changed on the server are listed.
        counts = propfinds(since);
        // The root plus d03, d04, d05, d06 and d11. The folders d07 to d10 changed only locally
        // and cost no listing.
        QCOMPARE(counts.value(QStringLiteral("1")), 1 + 5);
        QCOMPARE(counts.value(QStringLiteral("0")), 0);
    }
};

QUILLMOOR_TEST_MAIN(TestDiscoveryTestServer)
#include "tst_discoverytestserver.moc"
