// Discovery decisions on an in-process server: local state x server state x
// journal state -> instruction, direction, status and message.

#include "account.h"
#include "discoveryharness.h"
#include "discoveryphase.h"
#include "discoverysingledirectoryjob.h"
#include "fakeserver.h"
#include "filesystem.h"
#include "platform/fileattributes.h"
#include "platform/fileclock.h"
#include "processdirectoryjob.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace VRN;
using namespace VRN::Test;
using Instruction = DorvEnums::SyncInstructions;

namespace {

// One item that decisions() looks up by path in the result. An empty message or renameTarget means
// that part is not compared, so a row that leaves them out says nothing about them. The message is
// matched as a substring of the item's error string.
struct Expect
{
    QString file;
    Instruction instruction;
    SyncFileItem::Direction direction;
    QString message = {}; // part of the error string
    QString renameTarget = {};
};

// What the walk keeps at a name where a side differs from the journal:
// whether each side has an entry there, and whether the server's folder was
// listed or the journal stood in for it.
struct Seen
{
    // The key the walk keeps the entry under. The defaults below describe a name present on both
    // sides with its server folder listed, so a row such as {"A"} stands for a folder found here
    // and there.
    QString path;
    bool here = true;
    bool there = true;
    bool serverListed = true;
    // Set for a local entry that is kept but takes no part in the sync, such as the name with a
    // line break in "local rename to an excluded name". Such an entry needs no item.
    bool unsynced = false;
    // Whether the item kept there is one discovery reported: it drops a
    // removal a move took over, and what is below a refused folder.
    bool reported = true;
};

// One row of the decision table. The expects list may be partial, while the seen list must be
// complete: checkObservations() fails on a kept name that is missing from it.
struct Case
{
    const char *name;
    // Runs once the tree is in sync and before the run under test, so whatever it touches is the
    // whole difference that discovery has to explain.
    std::function<void(FakeServer &, DiscoveryHarness &)> change;
    QList<Expect> expects;
    // Every name kept, and nothing else.
    QList<Seen> seen;
    // Paths that must not get a removal on either side.
    QStringList keep = {};
    // The run must end in a fatal network error. decisions() returns right after checking that, so
    // expects, seen and keep are not read for such a row.
    bool fatal = false;
};

// The quota the journal keeps for a folder, as the last run recorded it.
void setJournalQuota(DiscoveryHarness &h, const QString &folder, qint64 bytesAvailable)
{
    // The record is read, changed in one field and written back, so that etag, file id and the
    // rest stay as the first sync stored them. The folder therefore has to be in the journal
    // already.
    SyncJournalFileRecord record;
    h.journal().getFileRecord(folder, &record);
    record._folderQuota.bytesAvailable = bytesAvailable;
    h.journal().setFileRecord(record);
}

void e2eCapabilities(DiscoveryHarness &h)
{
    // Announces end-to-end encryption to the account. It has to be called before the run that
    // meets an encrypted folder.
    h.account()->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
}

// The one identity question, on a file synced as inode 7 and a local entry
// that starts as that file.
struct IdentityCase
{
    // The name is the test row's label. The change edits a matching pair of observation and
    // record, so each row shows the effect of what it alters and nothing more.
    const char *name;
    std::function<void(LocalObservation &, SyncJournalFileRecord &)> change;
    bool isContent;
};

// In milliseconds, while modtimes are in seconds: 1700000500000 is 500 s after the record's time
// of 1700000000. The rows place births 1000 ms before or after this point.
constexpr qint64 lastRecordedMs = 1700000500000;

const QList<IdentityCase> &identityCases()
{
    using L = LocalObservation &;
    using R = SyncJournalFileRecord &;
    // Built once and returned by reference. The data function and the test both index this list,
    // so they agree on which row a number means.
    static const QList<IdentityCase> list = {
        {"the record's file", [](L, R) {}, true},
        {"made before the journal last recorded", [](L l, R) { l.birthMs = lastRecordedMs - 1000; }, true},
        {"same inode, another size", [](L l, R) { l.size = 65; }, false},
        {"same inode, another time", [](L l, R) { l.modtime += 1; }, false},
        {"another inode", [](L l, R) { l.inode = 8; }, false},
        {"a new file on the freed inode", [](L l, R) { l.birthMs = lastRecordedMs + 1000; }, false},
        {"a placeholder of the file, made since",
            [](L l, R) {
                // A size of 10 against the record's 64 and a birth 1 s after the last recording
                // would each rule out a plain file, as the rows above show. A placeholder on the
                // same inode still counts as the file, since its size and birth are its own and
                // not the content's.
                l.type = DorvEnums::ItemTypeVirtualFile;
                l.placeholder = true;
                l.size = 10;
                l.birthMs = lastRecordedMs + 1000;
            },
            true},
        {"a placeholder on another inode",
            [](L l, R) {
                // The allowance for placeholders ends at the inode: with 8 instead of 7 the entry
                // is not the record's file, even though size and time still agree.
                l.type = DorvEnums::ItemTypeVirtualFile;
                l.placeholder = true;
                l.inode = 8;
            },
            false},
        {"a folder on the file's inode", [](L l, R) { l.type = DorvEnums::ItemTypeDirectory; }, false},
        {"the record's folder, of another time",
            [](L l, R r) {
                // Here the record becomes a folder as well, which the row above leaves out. With
                // both types equal, a time 100 s off does not matter, so folders are matched
                // without their modtime.
                l.type = DorvEnums::ItemTypeDirectory;
                l.modtime += 100;
                r._type = DorvEnums::ItemTypeDirectory;
            },
            true},
        {"a symbolic link on the file's inode", [](L l, R) { l.type = DorvEnums::ItemTypeSoftLink; }, false},
        {"nothing there", [](L l, R) { l.present = false; }, false},
    };
    return list;
}

const QList<Case> &cases()
{
    using D = SyncFileItem::Direction;
    // Each row starts from the tree of setUpSyncedTree() and applies one situation. The list is
    // static, so decisions() may hold a reference into it for the whole test.
    static const QList<Case> list = {
        {"server changed", [](FakeServer &s, DiscoveryHarness &) { s.setContents("A/a1", 100, 'y'); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_SYNC, D::Down}, {"A", DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, D::Down}}, {{"A"}, {"A/a1"}}},
        {"server changed, deleted locally",
            [](FakeServer &s, DiscoveryHarness &h) {
                // A change on the server outweighs a local deletion: the file comes back as NEW
                // downwards instead of being removed on the server. The observation still shows it
                // absent here.
                s.setContents("A/a1", 100, 'y');
                h.removeLocal("A/a1");
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_NEW, D::Down}}, {{"A"}, {"A/a1", false}}},
        {"server new", [](FakeServer &s, DiscoveryHarness &) { s.insert("A/new.txt"); },
            {{"A/new.txt", DorvEnums::DORV_INSTRUCTION_NEW, D::Down}}, {{"A"}, {"A/new.txt", false}}},
        {"server deleted", [](FakeServer &s, DiscoveryHarness &) { s.remove("A/a1"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Down}}, {{"A"}, {"A/a1", true, false}}},
        {"server folder deleted", [](FakeServer &s, DiscoveryHarness &) { s.remove("B"); },
            {{"B", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Down}, {"B/b1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Down}}, {{"B", true, false}, {"B/b1", true, false}, {"B/b2", true, false}}},
        {"server time only",
            [](FakeServer &s, DiscoveryHarness &) {
                // This writes the entry's field directly and leaves all etags alone. A has to get
                // a new etag by hand, or discovery would take the folder as unchanged and never
                // list the new time.
                s.find("A/a1")->modtime += 500;
                s.touchEtag("A");
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, D::Down}}, {{"A"}, {"A/a1"}}},
        {"server file became folder",
            [](FakeServer &s, DiscoveryHarness &) {
                // Removing and creating at one path leaves the name in place with another type.
                // Discovery has to report a single TYPE_CHANGE there, not a removal and a new
                // item.
                s.remove("top.txt");
                s.mkdir("top.txt");
            },
            {{"top.txt", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE, D::Down}}, {{"top.txt"}}},
        {"server share forbids download",
            [](FakeServer &s, DiscoveryHarness &) {
                // The file stays on the server, so it is kept as present on both sides, yet the
                // local copy gets a removal. The permissions of A/a1 arrive with the listing of A,
                // hence the new etag for A.
                s.setPermissions("A/a1", "WDNV");
                s.touchEtag("A");
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Down}}, {{"A"}, {"A/a1"}}},
        {"local changed", [](FakeServer &, DiscoveryHarness &h) { h.writeLocalFile("A/a1", 100, 'z', 1700000100); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_SYNC, D::Up}}, {{"A"}, {"A/a1", true, true, false}}},
        {"local changed below a subfolder", [](FakeServer &, DiscoveryHarness &h) { h.writeLocalFile("A/sub/s1", 100, 'z', 1700000100); },
            {{"A/sub/s1", DorvEnums::DORV_INSTRUCTION_SYNC, D::Up}}, {{"A"}, {"A/sub", true, true, false}, {"A/sub/s1", true, true, false}}},
        {"local rename to an excluded name", [](FakeServer &, DiscoveryHarness &h) { h.renameLocal("A/a1", "A/a1\nold"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Up}},
            {{"A"}, {"A/a1", false, true, false}, {.path = "A/a1\nold", .there = false, .serverListed = false, .unsynced = true}}},
        {"local deleted", [](FakeServer &, DiscoveryHarness &h) { h.removeLocal("A/a1"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Up}}, {{"A"}, {"A/a1", false, true, false}}},
        {"local new", [](FakeServer &, DiscoveryHarness &h) { h.writeLocalFile("A/l.txt"); },
            {{"A/l.txt", DorvEnums::DORV_INSTRUCTION_NEW, D::Up}}, {{"A"}, {"A/l.txt", true, false, false}}},
        {"local new folder",
            [](FakeServer &, DiscoveryHarness &h) {
                // The listing of the root shows that the server has no D. Nothing below it comes
                // from the journal, so D and D/f both keep serverListed at true.
                h.mkdirLocal("D");
                h.writeLocalFile("D/f");
            },
            {{"D", DorvEnums::DORV_INSTRUCTION_NEW, D::Up}, {"D/f", DorvEnums::DORV_INSTRUCTION_NEW, D::Up}}, {{"D", true, false}, {"D/f", true, false}}},
        {"local folder became file",
            [](FakeServer &, DiscoveryHarness &h) {
                // The folder has to go first, because a file cannot be written at a path a folder
                // still holds.
                h.removeLocal("C");
                h.writeLocalFile("C");
            },
            {{"C", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE, D::Up}}, {{"C"}}},
        {"both changed",
            [](FakeServer &s, DiscoveryHarness &h) {
                // Sizes 100 and 120 and times 100 s apart leave no doubt that both sides changed.
                // The conflict has direction None, as neither side simply wins.
                s.setContents("A/a1", 100, 'y', 1700000200);
                h.writeLocalFile("A/a1", 120, 'z', 1700000300);
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_CONFLICT, D::None}}, {{"A"}, {"A/a1"}}},
        {"both new, same size and time",
            [](FakeServer &s, DiscoveryHarness &h) {
                // With no journal record for the name, equal size and time are enough to treat
                // both files as the same content. Only the record is filled in and nothing is
                // transferred.
                s.insert("A/n.txt", 64, 'x', 1700000000);
                h.writeLocalFile("A/n.txt", 64, 'x', 1700000000);
            },
            {{"A/n.txt", DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, D::Down}}, {{"A"}, {"A/n.txt"}}},
        {"both new, different",
            [](FakeServer &s, DiscoveryHarness &h) {
                // The counterpart of the row above: the times agree, and one byte more on the
                // local side is enough to turn the match into a conflict.
                s.insert("A/n.txt", 64, 'x', 1700000000);
                h.writeLocalFile("A/n.txt", 65, 'x', 1700000000);
            },
            {{"A/n.txt", DorvEnums::DORV_INSTRUCTION_CONFLICT, D::None}}, {{"A"}, {"A/n.txt"}}},
        {"server rename to a later name", [](FakeServer &s, DiscoveryHarness &) { s.rename("A/a1", "A/a1-moved"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_RENAME, D::Down, {}, "A/a1-moved"}}, {{"A"}, {"A/a1", true, false}, {"A/a1-moved", false}}, {"A/a1"}},
        {"server rename to an earlier name", [](FakeServer &s, DiscoveryHarness &) { s.rename("A/a2", "A/0a2"); },
            {{"A/a2", DorvEnums::DORV_INSTRUCTION_RENAME, D::Down, {}, "A/0a2"}}, {{"A"}, {"A/0a2", false}, {"A/a2", true, false}}, {"A/a2"}},
        {"server move into another folder", [](FakeServer &s, DiscoveryHarness &) { s.rename("A/a1", "B/a1"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_RENAME, D::Down, {}, "B/a1"}}, {{"A"}, {"A/a1", true, false}, {"B"}, {"B/a1", false}}, {"A/a1"}},
        {"local rename to a later name", [](FakeServer &, DiscoveryHarness &h) { h.renameLocal("A/a1", "A/z1"); },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_RENAME, D::Up, {}, "A/z1"}}, {{"A"}, {"A/a1", false, true, false}, {"A/z1", true, false, false}}, {"A/a1"}},
        {"local rename to an earlier name", [](FakeServer &, DiscoveryHarness &h) { h.renameLocal("A/a2", "A/0a2"); },
            {{"A/a2", DorvEnums::DORV_INSTRUCTION_RENAME, D::Up, {}, "A/0a2"}}, {{"A"}, {"A/0a2", true, false, false}, {"A/a2", false, true, false}}, {"A/a2"}},
        {"local folder rename", [](FakeServer &, DiscoveryHarness &h) { h.renameLocal("B", "B2"); },
            {{"B", DorvEnums::DORV_INSTRUCTION_RENAME, D::Up, {}, "B2"}, {"B2/b1", DorvEnums::DORV_INSTRUCTION_RENAME, D::Up, {}, "B2/b1"}},
            {{.path = "B", .here = false, .reported = false}, {"B2", true, false}}, {"B", "B/b1", "B/b2"}},
        {"local rename with changed size is no move",
            [](FakeServer &, DiscoveryHarness &h) {
                // The file is renamed first and then rewritten at its new name with 99 bytes. The
                // size no longer fits the record of A/a1, so the pair is an upload and a removal
                // instead of a rename.
                h.renameLocal("A/a1", "A/z1");
                h.writeLocalFile("A/z1", 99);
            },
            {{"A/z1", DorvEnums::DORV_INSTRUCTION_NEW, D::Up}, {"A/a1", DorvEnums::DORV_INSTRUCTION_REMOVE, D::Up}}, {{"A"}, {"A/a1", false, true, false}, {"A/z1", true, false, false}}},
        {"local rename refused by the server's permissions",
            [](FakeServer &s, DiscoveryHarness &h) {
                // The target folder refuses new files, so the rename cannot be carried out on the
                // server. The new name is ignored with a message, and A/a1 must keep its server
                // copy although it is gone locally.
                s.setPermissions("B", "RGDNV");
                h.renameLocal("A/a1", "B/a1");
            },
            {{"B/a1", DorvEnums::DORV_INSTRUCTION_IGNORE, D::Up, "add files"}}, {{"A"}, {"A/a1", false, true, false}, {"B"}, {"B/a1", true, false}}, {"A/a1"}},
        {"new file without add permission",
            [](FakeServer &s, DiscoveryHarness &h) {
                s.setPermissions("A", "RGDNV");
                h.writeLocalFile("A/l.txt");
            },
            {{"A/l.txt", DorvEnums::DORV_INSTRUCTION_IGNORE, D::Up, "Not allowed because you don't have permission to add files in that folder"}}, {{"A"}, {"A/l.txt", true, false}}},
        {"new folder without add permission",
            [](FakeServer &s, DiscoveryHarness &h) {
                // Unlike the row above, the permissions hold a C, and the new folder is still
                // refused with a message of its own: adding files and adding subfolders are judged
                // apart. A/dir/f is kept as seen, but discovery reports no item for it.
                s.setPermissions("A", "RGDNVC");
                h.mkdirLocal("A/dir");
                h.writeLocalFile("A/dir/f");
            },
            {{"A/dir", DorvEnums::DORV_INSTRUCTION_IGNORE, D::Up, "add subfolders"}}, {{"A"}, {"A/dir", true, false}, {.path = "A/dir/f", .there = false, .reported = false}}},
        {"upload of a read-only file",
            [](FakeServer &s, DiscoveryHarness &h) {
                // The local edit may not go up, so the server's version comes down as a conflict.
                // The direction is therefore Down, though the change was made locally.
                s.setPermissions("A/a1", "RGDNV");
                s.touchEtag("A");
                h.writeLocalFile("A/a1", 100, 'z', 1700000100);
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_CONFLICT, D::Down, "read-only on the server, restoring"}}, {{"A"}, {"A/a1"}}},
        {"local deletion without delete permission",
            [](FakeServer &s, DiscoveryHarness &h) {
                // These permissions lack the D that "RGDNV" has. The deletion is turned round: the
                // file is downloaded again as NEW, and the message tells the user why it came
                // back.
                s.setPermissions("A/a1", "RGNVW");
                s.touchEtag("A");
                h.removeLocal("A/a1");
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_NEW, D::Down, "Not allowed to remove, restoring"}}, {{"A"}, {"A/a1", false}}},
        {"quota exceeded",
            [](FakeServer &, DiscoveryHarness &h) {
                // 100 bytes do not fit into the 10 the journal holds. A is not listed in this run,
                // as serverListed false shows, so the recorded quota is the one that decides.
                setJournalQuota(h, QStringLiteral("A"), 10);
                h.writeLocalFile("A/big", 100);
            },
            {{"A/big", DorvEnums::DORV_INSTRUCTION_ERROR, D::Up, "of space left in folder A"}}, {{"A"}, {"A/big", true, false, false}}},
        // Errors on one side never delete on the other.
        {"server entry without size",
            [](FakeServer &s, DiscoveryHarness &) {
                // Without a size the entry cannot be compared or downloaded. It becomes an error
                // with direction None, and the local copy must survive, which the keep list
                // checks.
                s.setOmitSize("A/a1", true);
                s.touchEtag("A/a1");
            },
            {{"A/a1", DorvEnums::DORV_INSTRUCTION_ERROR, D::None, "File is not accessible on the server."}}, {{"A"}, {"A/a1"}}, {"A/a1"}},
        {"folder listing refused with 404",
            [](FakeServer &s, DiscoveryHarness &h) {
                // A 404 for a folder that its parent still lists could be mistaken for a deletion.
                // The row also deletes A/a1 locally, so it shows that a refused folder causes no
                // removal on the server either.
                s.touchEtag("A");
                s.addError("PROPFIND", "A", 404);
                h.removeLocal("A/a1");
            },
            {{"A", DorvEnums::DORV_INSTRUCTION_IGNORE, D::Down}}, {{"A"}}, {"A", "A/a1", "A/a2", "A/sub"}},
        {"folder listing refused with 503",
            [](FakeServer &s, DiscoveryHarness &) {
                // A temporary failure has to end as the 404 does: the folder is ignored for this
                // run, and neither it nor its content is removed.
                s.touchEtag("A");
                s.addError("PROPFIND", "A", 503);
            },
            {{"A", DorvEnums::DORV_INSTRUCTION_IGNORE, D::Down}}, {{"A"}}, {"A", "A/a1", "A/a2", "A/sub"}},
        {"root listing refused", [](FakeServer &s, DiscoveryHarness &) { s.addError("PROPFIND", "", 404); }, {}, {}, {}, true},
    };
    return list;
}

}

// Qt Test runs the private slots one by one, and a slot whose name ends in _data supplies rows to
// the slot of the same name. The functions above that section are helpers. Each test that needs a
// server and a harness builds its own, so no state passes from one test to the next.
class TestDiscovery : public QObject
{
    Q_OBJECT

    // A tree in sync on both sides and in the journal.
    void setUpSyncedTree(FakeServer &server, DiscoveryHarness &harness)
    {
        // The harness has to know the server before syncDown() can bring the tree to disk and into
        // the journal. The rows depend on the names and sizes inserted here, so a change to this
        // tree changes what the whole table means.
        harness.useFakeServer(&server);
        server.mkdir("A");
        server.insert("A/a1");
        server.insert("A/a2", 80);
        server.mkdir("A/sub");
        server.insert("A/sub/s1");
        server.mkdir("B");
        server.insert("B/b1");
        server.insert("B/b2");
        server.mkdir("C");
        server.insert("top.txt");
        const auto first = harness.syncDown();
        QVERIFY2(first.finished, qPrintable(first.describe()));
        // One change for each server path shows that the first run took over the complete tree.
        // Otherwise a later test could mistake leftovers of this run for its own differences.
        QCOMPARE(first.changes().size(), server.paths().size());
        // Forgets the requests of the first sync, so that tests which count or inspect requests
        // see those of their own run.
        server.clearRequests();
    }

    static QString describe(const ContentObservations &observed)
    {
        QStringList lines;
        for (const auto &o : observed.all()) {
            // All values go into a single arg() call, which replaces the markers in one pass. A
            // file name that contains something like %2 is therefore printed as it is.
            lines << QStringLiteral("%1 here %2 (%3) there %4 (%5)%6")
                         .arg(o.path, o.here.present ? QStringLiteral("present") : QStringLiteral("absent"), o.here.path,
                             o.there.present ? QStringLiteral("present") : QStringLiteral("absent"),
                             o.there.listed ? QStringLiteral("listed") : QStringLiteral("journal"),
                             o.here.unsynced ? QStringLiteral(" unsynced") : QString());
        }
        // Sorted, so that the text in a failure message does not depend on the order in which the
        // entries are stored.
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }

    void checkObservations(const Case &c, FakeServer &server, DiscoveryHarness &harness, const DiscoveryResult &result)
    {
        // Compares in both directions: the first loop demands every expected entry with its exact
        // state, the second rejects entries no row asked for. An entry too many is a failure just
        // like a missing one.
        const auto &observed = result.observed;
        const QString all = describe(observed);
        for (const auto &seen : c.seen) {
            const auto *o = observed.at(seen.path);
            QVERIFY2(o, qPrintable(QStringLiteral("nothing kept at %1, only\n%2").arg(seen.path, all)));
            // The flags are checked together so that a failure prints the full state of all
            // entries. No row describes a placeholder or an unlisted local folder, so those two
            // are fixed for the whole table.
            QVERIFY2(o->here.present == seen.here && o->there.present == seen.there && o->there.listed == seen.serverListed
                    && o->here.unsynced == seen.unsynced && o->here.listed && !o->here.placeholder,
                qPrintable(QStringLiteral("%1 kept as\n%2").arg(seen.path, all)));
            // The item is the one discovery reported, which the plan rewrites.
            QVERIFY2(o->item || seen.unsynced || !seen.here, qPrintable(QStringLiteral("no item kept at %1").arg(seen.path)));
            // If there is an item, it must be among the reported ones exactly when the row says
            // so. After the rename of B to B2, for example, an item kept at B must no longer be in
            // the result.
            QVERIFY2(!o->item || result.items.contains(o->item) == seen.reported, qPrintable(seen.path));
            // The inode is read from disk at the path the entry itself gives, not at its key,
            // because a side can be found under another name than the one it is kept at.
            if (seen.here) {
                quint64 inode = 0;
                QVERIFY(FileSystem::getInode(harness.localPath() + o->here.path, &inode));
                QCOMPARE(o->here.inode, inode);
            }
            if (seen.there) {
                const auto *entry = server.find(o->there.path);
                QVERIFY2(entry, qPrintable(o->there.path));
                // As the fake server lists its ids.
                QCOMPARE(o->there.fileId, entry->fileId.rightJustified(8, '0') + "ocfake");
            }
        }
        for (const auto &o : observed.all()) {
            QVERIFY2(std::any_of(c.seen.cbegin(), c.seen.cend(), [&o](const Seen &seen) { return seen.path == o.path; }),
                qPrintable(QStringLiteral("%1 kept, where nothing differs\n%2").arg(o.path, all)));
        }
    }

private slots:
    void unchangedTreeListsOnlyTheRoot()
    {
        // Declared before the harness and so destroyed after it. The harness is given a pointer to
        // this server, which has to stay valid for as long as the harness lives.
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        QVERIFY2(result.changes().isEmpty(), qPrintable(result.describe()));
        QVERIFY2(result.observed.all().isEmpty(), qPrintable(describe(result.observed)));
        // The root's listing already carries the etags of A, B and C. As they match the journal,
        // none of these folders needs a request of its own, and one PROPFIND of depth 1 covers the
        // tree.
        QCOMPARE(server.countRequests("PROPFIND"), 1);
        QCOMPARE(server.requests().first().depth, QByteArray("1"));
        QVERIFY(!result.rootEtag.isEmpty());
    }

    void decisions_data()
    {
        // A row carries just the position in the table. decisions() reads the case from the same
        // static list, so closures and lists need not pass through the test data.
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases().size(); ++i)
            QTest::newRow(cases().at(i).name) << i;
    }

    void decisions()
    {
        QFETCH(int, index);
        const auto &c = cases().at(index);
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        c.change(server, harness);

        const auto result = harness.run();
        // A fatal run leaves no complete set of items to compare, so the row ends here. The
        // category must be Network because the root listing itself was refused.
        if (c.fatal) {
            QVERIFY(!result.finished);
            QVERIFY(!result.fatalError.isEmpty());
            QCOMPARE(result.fatalCategory, ErrorCategory::Network);
            return;
        }
        QVERIFY2(result.finished, qPrintable(result.describe()));
        // Counts listings still running. A value other than 0 would mean that the phase reported
        // its end too early or lost track of a job.
        QCOMPARE(result.activeListingCount, 0);
        for (const auto &e : c.expects) {
            // A renamed entry is found under its old path, as A/a1 is when it moves to A/z1.
            // Entries below a renamed folder are found under the new one, which is why the table
            // asks for B2/b1.
            const auto item = result.item(e.file);
            QVERIFY2(item, qPrintable(QStringLiteral("no item for %1\n%2").arg(e.file, result.describe())));
            QVERIFY2(item->_instruction == e.instruction,
                qPrintable(QStringLiteral("%1: instruction %2\n%3").arg(e.file).arg(item->_instruction).arg(result.describe())));
            QCOMPARE(item->_direction, e.direction);
            // What a removal job logs of why the item goes (a rename may be
            // found where its new name is processed).
            const auto traced = [&item](const QString &path) {
                return item->_discoveryTrace.startsWith(QStringLiteral("Processing %1 | (db/local/remote) | valid: ").arg(path));
            };
            // For A/a2 renamed to A/0a2 the new name comes first in the walk, so the trace may
            // start with A/0a2. Either path is accepted, but an item with no trace at all fails.
            QVERIFY2(traced(item->_originalFile) || (!item->_renameTarget.isEmpty() && traced(item->_renameTarget)),
                qPrintable(item->_discoveryTrace));
            if (!e.message.isEmpty())
                QVERIFY2(item->_errorString.contains(e.message), qPrintable(item->_errorString));
            if (!e.renameTarget.isEmpty())
                QCOMPARE(item->_renameTarget, e.renameTarget);
        }
        // Goes through all reported items, not just the expected ones, so an unforeseen removal is
        // caught in either direction. The slash after the kept path covers what lies below it
        // without also matching a neighbour such as A/a1-moved.
        for (const auto &item : result.items) {
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_REMOVE)
                continue;
            for (const auto &kept : c.keep)
                QVERIFY2(item->_file != kept && !item->_file.startsWith(kept + QLatin1Char('/')),
                    qPrintable(QStringLiteral("%1 removed\n%2").arg(item->_file, result.describe())));
        }
        checkObservations(c, server, harness, result);
    }

    void isContentOfTellsTheRecordsContent_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < identityCases().size(); ++i)
            QTest::newRow(identityCases().at(i).name) << i;
    }

    void isContentOfTellsTheRecordsContent()
    {
        QFETCH(int, index);
        const auto &c = identityCases().at(index);
        // Record and observation start out equal in inode, type, size and time, so the first row
        // passes without a change. No birth time is set here; rows that depend on one set it
        // themselves.
        SyncJournalFileRecord record;
        record._path = "A/a1";
        record._inode = 7;
        record._type = DorvEnums::ItemTypeFile;
        record._fileSize = 64;
        record._modtime = 1700000000;
        record._fileId = "f1";
        LocalObservation here;
        here.present = true;
        here.inode = 7;
        here.type = DorvEnums::ItemTypeFile;
        here.size = 64;
        here.modtime = 1700000000;
        c.change(here, record);
        QCOMPARE(isContentOf(here, record, lastRecordedMs), c.isContent);
    }

    // The walk's own observations carry birth times: a file written anew at
    // a synced name, with the record's size and time and on whatever inode
    // it got, is not the record's content; a file changed in place was born
    // before the journal last recorded the disk.
    void observationsTellFilesMadeSince()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        // Without birth times a file written anew cannot be told from the recorded one when inode,
        // size and time agree, so the checks below would have nothing to test.
        if (!QFileInfo(harness.localPath() + QStringLiteral("A/a1")).birthTime().isValid())
            QSKIP("the file system keeps no birth times");
        // Has to be taken after the first sync and before the writes below. Files from the sync
        // are then born before the mark, and files created from here on at or after it.
        const qint64 mark = Platform::fileClockMarkMs();
        harness.configurePhase = [mark](DiscoveryPhase &phase) { phase._lastRecordedMs = mark; };
        // Deleting the file first makes the write create a new one, with a new birth time. A/a2 is
        // written in place instead, so it keeps its old birth and differs by size, 81 instead of
        // 80.
        harness.removeLocal(QStringLiteral("A/a1"));
        harness.writeLocalFile(QStringLiteral("A/a1"));
        harness.writeLocalFile(QStringLiteral("A/a2"), 81);
        harness.writeLocalFile(QStringLiteral("A/new"));

        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        const auto *renewed = result.observed.at(QStringLiteral("A/a1"));
        QVERIFY2(renewed, qPrintable(describe(result.observed)));
        QVERIFY(renewed->here.birthMs >= mark);
        // The name and its record still belong together, but the file was born after the mark.
        // Without the birth check, equal size and time could pass it off as the synced content.
        QVERIFY(!isContentOf(renewed->here, renewed->record, mark));
        const auto *added = result.observed.at(QStringLiteral("A/new"));
        QVERIFY(added && added->here.birthMs >= mark);
        const auto *changed = result.observed.at(QStringLiteral("A/a2"));
        // The test for more than 0 matters: a birth time that was never filled in would also be
        // below the mark and would let this check pass for the wrong reason.
        QVERIFY(changed && changed->here.birthMs > 0 && changed->here.birthMs < mark);
    }

    // One folder moved on both sides is reached at its old name by the
    // local walk and by the server walk: both places are kept, and found by
    // inode and by file id.
    void observationsKeepBothPlacesOfOneName()
    {
        ContentObservation local;
        // Both observations share the key Keep/deep, but each knows one side: this one where the
        // folder is now on disk, the other where it is on the server. Adding the second must fill
        // in the missing side and not replace the entry.
        local.path = QStringLiteral("Keep/deep");
        local.here.present = true;
        local.here.path = QStringLiteral("Keep/moved");
        local.here.inode = 7;
        ContentObservation server;
        server.path = local.path;
        server.there.present = true;
        server.there.path = QStringLiteral("Other/D3/deep");
        server.there.fileId = "f7";
        ContentObservations observed;
        observed.add(local);
        observed.add(server);
        QCOMPARE(observed.all().size(), 1);
        const auto *both = observed.at(local.path);
        // Comparing pointers shows that the lookups by path, inode and file id lead to one merged
        // entry and not to separate copies.
        QVERIFY(both && both == observed.hereWithInode(7) && both == observed.thereWithFileId("f7"));
        QCOMPARE(both->here.path, local.here.path);
        QCOMPARE(both->there.path, server.there.path);
        // Where both looks found a side, the later one holds.
        server.here = local.here;
        // Now the second observation holds both sides under the same key. The local path must move
        // on to Keep/later, while the server path, given again unchanged, stays.
        server.here.path = QStringLiteral("Keep/later");
        observed.add(server);
        QCOMPARE(observed.at(local.path)->here.path, server.here.path);
        QCOMPARE(observed.at(local.path)->there.path, server.there.path);
    }

    // An encrypted folder this client has no keys for is kept out of the
    // sync (and listed for restoring once keys are set up); nothing of it is
    // deleted on the server.
    void undecryptableFolderIsExcluded()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        e2eCapabilities(harness);
        // The mark on the folder and its new etag make discovery look at A again. As the harness
        // was given no keys, the folder cannot be read and has to be excluded.
        server.setEncrypted("A", true);
        server.touchEtag("A");
        harness.writeLocalFile("A/a2", 99, 'c', 1700000300);
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        bool ok = false;
        // Folders are stored in these lists with a trailing slash, so the lookup has to use "A/"
        // as well.
        QVERIFY(harness.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok).contains(QStringLiteral("A/")));
        QVERIFY(harness.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, &ok).contains(QStringLiteral("A/")));
        // Only removals towards the server are forbidden here. Removing unchanged local copies
        // would be allowed, because the folder is leaving the sync.
        for (const auto &item : result.items)
            QVERIFY2(!(item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up), qPrintable(item->_file));
        // A changed local file stays.
        QCOMPARE(result.item("A/a2")->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
    }

    void staleRecordIsDropped()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        server.remove("A/a2");
        // With the file gone on both sides there is nothing to transfer or delete. Only the
        // journal still knows it, so discovery has to drop the record itself and report no item.
        harness.removeLocal("A/a2");
        const auto result = harness.run();
        QVERIFY(result.finished);
        QVERIFY(!result.item("A/a2"));
        SyncJournalFileRecord record;
        // A lookup that finds nothing still succeeds. Whether there is a record shows in
        // isValid(), which is why both are checked.
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("A/a2"), &record));
        QVERIFY(!record.isValid());
    }

    void renameToLaterNameNeedsNoRequest()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        // A/z1 sorts after A/a1, so the old name has been dealt with when the new one is met.
        // Nothing is left to ask the server about the old path.
        harness.renameLocal("A/a1", "A/z1");
        server.touchEtag("A"); // the folder is listed either way
        server.clearRequests();
        const auto result = harness.run();
        QVERIFY(result.finished);
        QCOMPARE(result.item("A/a1")->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        // A request of depth 0 asks about a single entry, which is the form of the rename check.
        // Listings use depth 1 and are expected here.
        for (const auto &request : server.requests())
            QVERIFY2(request.depth != "0", qPrintable(request.path));
    }

    // Files moved one by one into the folder above them are met before
    // their old paths: each asks the server whether its old path is still
    // the same file. No more of those checks are in flight at a time than
    // the run's parallel network jobs, and every file is still a rename.
    void renameChecksInFlightAreBounded()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        // Far more files than the three parallel jobs allowed below, so the limit is under
        // pressure for most of the run.
        const int files = 40;
        server.mkdir(QStringLiteral("A"));
        server.mkdir(QStringLiteral("A/deep"));
        for (int i = 0; i < files; ++i)
            server.insert(QStringLiteral("A/deep/f%1").arg(i, 2, 10, QLatin1Char('0')));
        // Brings disk and journal level with the server, so that the renames below are the local
        // differences of this run.
        harness.mirrorFakeServer(server);
        for (int i = 0; i < files; ++i)
            harness.renameLocal(QStringLiteral("A/deep/f%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("A/f%1").arg(i, 2, 10, QLatin1Char('0')));
        server.touchEtag(QStringLiteral("A"));
        harness.options._parallelNetworkJobs = 3;

        // A check is a PROPFIND of depth 0; the log holds each request as
        // it is made, the access manager's signal its end.
        int inFlight = 0;
        int mostInFlight = 0;
        int checks = 0;
        // Used for counting alone: an empty return injects no response, so each request is
        // answered as usual. The request just made is the last one in the log.
        server.setErrorHook([&](const QByteArray &, const QString &) -> std::optional<FakeResponse> {
            if (server.requests().last().depth == "0") {
                ++checks;
                // The counter is raised before it is compared, so the request being made is
                // already part of the maximum.
                mostInFlight = std::max(mostInFlight, ++inFlight);
            }
            return std::nullopt;
        });
        // Listings end with the same signal, so the depth header has to be checked again.
        // Otherwise their ends would lower the count, and the peak would come out too small.
        connect(&server, &QNetworkAccessManager::finished, this, [&](QNetworkReply *reply) {
            if (reply->request().rawHeader("Depth") == "0")
                --inFlight;
        });
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        // Exactly one check for each moved file: none was skipped, and none was repeated after
        // waiting for a free place.
        QCOMPARE(checks, files);
        // Equality and not just an upper bound. A peak below 3 would mean that the checks wait for
        // each other although the run allows them to overlap.
        QCOMPARE(mostInFlight, 3);
        for (int i = 0; i < files; ++i) {
            const auto item = result.item(QStringLiteral("A/deep/f%1").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(item);
            QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
            QCOMPARE(item->_renameTarget, QStringLiteral("A/f%1").arg(i, 2, 10, QLatin1Char('0')));
        }
    }

    void quotaFailureAsksForFollowUp()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        // The same situation as the "quota exceeded" row, with 10 bytes left and 100 to upload.
        // This test looks at what the run asks for afterwards instead of at the item.
        setJournalQuota(harness, QStringLiteral("A"), 10);
        harness.writeLocalFile("A/big", 100);
        const auto result = harness.run();
        QVERIFY(result.needsFollowUpSync);
        // value() gives a default value for a path that is not there, so the comparison with 60
        // also proves that A/big was entered.
        QCOMPARE(result.delayedSyncPaths.value(QStringLiteral("A/big")), 60);
    }

    // Names with blanks, hidden files, forbidden names and case-clash copies.
    void exclusions()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        harness.writeLocalFile("A/t "); // renamed to "A/t"
        // The two files differ in length and letter, 10 times n and 20 times o. If the trimming of
        // "A/u " ever replaced "A/u", the content check below would show it.
        harness.writeLocalFile("A/u ", 10, 'n');
        harness.writeLocalFile("A/u", 20, 'o'); // the blank-free name is taken
        harness.writeLocalFile("A/.hidden");
        harness.writeLocalFile("A/marked"); // hidden by the platform's attribute
        QVERIFY(Platform::FileAttributes::set(harness.localPath() + "A/marked", Platform::FileAttributes::Hidden));
        harness.writeLocalFile("A/x.part");
        harness.writeLocalFile("A/a1 (case clash from 2024-01-01 120000)");
        harness.writeLocalFile("A/two\nlines");
        harness.mkdirLocal("A/bell\a");
        harness.writeLocalFile("A/.a1.~1f2e3d"); // a download an earlier run left
        // The hook sets up the phase for this run. Without these three settings the trailing
        // blanks, the hidden files and the extension would not be refused. The extension is given
        // without its dot.
        harness.configurePhase = [](DiscoveryPhase &phase) {
            phase._enforceWindowsNameRules = true;
            phase._skipHiddenFiles = true;
            phase._forbiddenExtensions = {QStringLiteral("part")};
        };
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));

        // The file is renamed on disk while discovery runs, but the item still carries the old
        // name with its blank. It is ignored in this run, and the local checks below prove that
        // the rename took place.
        auto item = result.item("A/t ");
        QVERIFY(item);
        QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, QStringLiteral("Filename contains trailing spaces."));
        QVERIFY(harness.localExists("A/t"));
        QVERIFY(!harness.localExists("A/t "));

        // The blank-free name is taken, so the file stays under its old name and the message says
        // that it can be neither renamed nor uploaded.
        item = result.item("A/u ");
        QCOMPARE(item->_errorString, QStringLiteral("Filename contains trailing spaces. Cannot be renamed or uploaded."));
        QVERIFY(harness.localExists("A/u "));
        QFile kept(harness.localPath() + "A/u");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray(20, 'o')); // never replaced

        item = result.item("A/.hidden");
        QCOMPARE(item->_errorString, QStringLiteral("File/Folder is ignored because it's hidden."));
        // Hidden by attribute with no leading dot in the name. The outcome has to be the same as
        // for A/.hidden, so both ways of hiding a file are covered.
        item = result.item("A/marked");
        QVERIFY(item);
        QCOMPARE(item->_errorString, QStringLiteral("File/Folder is ignored because it's hidden."));

        item = result.item("A/x.part");
        // A status of its own for names the server's rules refuse, as opposed to FileNameInvalid
        // for names that do not work on the local side.
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalidOnServer);
        QCOMPARE(item->_errorString,
            QStringLiteral("The filename is blacklisted on the server. Reason: the file has a forbidden extension (.part)."));

        item = result.item("A/two\nlines");
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString,
            QStringLiteral("File names containing a line break or another control character are not supported on this file system."));
        // The bell character is a control character like the line break, and the entry is a
        // folder, so the wording changes from "File names" to "Folder names".
        item = result.item("A/bell\a");
        QCOMPARE(item->_errorString,
            QStringLiteral("Folder names containing a line break or another control character are not supported on this file system."));

        // Partial downloads are the client's own: never reported, never uploaded.
        QVERIFY(!result.item("A/.a1.~1f2e3d"));

        // Without a journal record nobody knows the original: the copy stays.
        item = result.item("A/a1 (case clash from 2024-01-01 120000)");
        QVERIFY(item);
        QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::FileNameClash);
        QVERIFY(harness.localExists("A/a1 (case clash from 2024-01-01 120000)"));
    }

    void adjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("below a renamed folder") << QStringLiteral("A/B/c.txt") << QStringLiteral("X/B/c.txt");
        // Both renames apply to A/C/d.txt. The longer one, A/C to Y, has to win and gives Y/d.txt;
        // taking A to X first would give X/C/d.txt.
        QTest::newRow("the deepest rename wins") << QStringLiteral("A/C/d.txt") << QStringLiteral("Y/d.txt");
        // Only the folders above a path are looked up, so a renamed folder's own path comes back
        // unchanged. A caller that wants its new name has to look in the map itself.
        QTest::newRow("the folder itself") << QStringLiteral("A") << QStringLiteral("A");
        // AB merely begins with the letters of the renamed A. Matching has to go by whole path
        // components.
        QTest::newRow("unrelated") << QStringLiteral("AB/c.txt") << QStringLiteral("AB/c.txt");
        // The only slash is at the front, so there is no parent folder with a name, and the path
        // stays as it is.
        QTest::newRow("leading slash only") << QStringLiteral("/A") << QStringLiteral("/A");
    }

    void adjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QMap<QString, QString> renames {{QStringLiteral("A"), QStringLiteral("X")}, {QStringLiteral("A/C"), QStringLiteral("Y")}};
        // The namespace is needed here: inside this slot the plain name would find the slot
        // itself, which hides the function under test.
        QCOMPARE(VRN::adjustRenamedPath(renames, path), expected);
    }

    void phaseBookkeeping()
    {
        // A phase on its own, without server or journal. The calls below work on the deletion map
        // and the blacklist that the test fills in.
        DiscoveryPhase phase;
        auto removal = SyncFileItemPtr::create();
        removal->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        removal->_etag = "e1";
        phase._deletedItems.insert(QStringLiteral("A/B"), removal);
        // The path itself or one of its parents must be marked as deleted. A/B/c is covered by
        // A/B, while A/Bc shares only its first letters and is not.
        QVERIFY(phase.recursiveCheckForDeletedParents(QStringLiteral("A/B/c")));
        QVERIFY(phase.recursiveCheckForDeletedParents(QStringLiteral("A/B")));
        QVERIFY(!phase.recursiveCheckForDeletedParents(QStringLiteral("A/Bc")));

        // Used when a name thought deleted turns up elsewhere as a move. The call takes the entry
        // out of the map, hands back its etag and sets the shared item to NONE, so nobody carries
        // out the removal.
        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("A/B"));
        QVERIFY(found);
        QCOMPARE(etag, QByteArray("e1"));
        QCOMPARE(removal->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QVERIFY(phase._deletedItems.isEmpty());
        // The first call used up the entry, so a second one for the same path must not find it
        // again.
        QVERIFY(!phase.findAndCancelDeletedJob(QStringLiteral("A/B")).first);

        // Handed over out of order on purpose: B/x must be found although Z/ comes first. The
        // trailing slash keeps the entry B/ from also matching Bx.
        phase.setSelectiveSyncBlackList({QStringLiteral("Z/"), QStringLiteral("B/")});
        QVERIFY(phase.isSelectivelyExcluded(QStringLiteral("B/x")));
        QVERIFY(!phase.isSelectivelyExcluded(QStringLiteral("Bx")));
    }

    // New folders over the size limit wait for the user; smaller ones are
    // accepted and remembered.
    void bigFolders()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        server.mkdir("Big");
        server.insert("Big/f", 200);
        server.mkdir("Small");
        server.insert("Small/f", 50);
        // The limit lies between the two folders: Big holds 200 and has to wait, Small holds 50
        // and is taken at once.
        harness.options._newBigFolderSizeLimit = 100;
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        QCOMPARE(result.newBigFolders, QStringList {QStringLiteral("Big")});
        // A folder waiting for a decision yields no item, neither for itself nor for its content,
        // so nothing of it is downloaded in this run.
        QVERIFY(!result.item("Big"));
        QVERIFY(!result.item("Big/f"));
        QCOMPARE(result.item("Small")->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
        QCOMPARE(result.item("Small/f")->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
    }

    // Selectively excluded folders: unchanged local copies go, changed ones stay.
    void blackListedFolder()
    {
        FakeServer server;
        DiscoveryHarness harness;
        setUpSyncedTree(server, harness);
        // Discovery takes the blacklist from the journal, so it has to be stored before the run.
        // The local edit of B/b2 then gives the folder one changed file beside the unchanged B/b1.
        harness.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, {QStringLiteral("B/")});
        harness.writeLocalFile("B/b2", 99, 'c', 1700000300);
        const auto result = harness.run();
        QVERIFY2(result.finished, qPrintable(result.describe()));
        QCOMPARE(result.item("B/b1")->_instruction, DorvEnums::DORV_INSTRUCTION_REMOVE);
        // Down means that the local copy goes. The file on the server is not touched by leaving a
        // folder out of the sync.
        QCOMPARE(result.item("B/b1")->_direction, SyncFileItem::Down);
        QCOMPARE(result.item("B/b2")->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(result.item("B/b2")->_errorString, QStringLiteral("Ignored because of the \"choose what to sync\" blacklist"));
        // A folder that still holds an ignored entry is not removed.
        QCOMPARE(result.item("B")->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
    }

    void decryptedNamesAreChecked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("plain") << QStringLiteral("report.pdf") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dotdot") << QStringLiteral("..") << false;
        // A decrypted name has to be a single path component. A separator of either kind would let
        // it lead into another folder, so the slash and the backslash are both refused, on every
        // platform.
        QTest::newRow("slash") << QStringLiteral("../../etc/passwd") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        // A NUL ends the string for system calls that take C strings: the name a, NUL, b would be
        // used on disk as a.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
        // A dot at the front is fine. Only the names that consist of one or two dots have a
        // special meaning as folders.
        QTest::newRow("leading dot") << QStringLiteral(".profile") << true;
    }

    void decryptedNamesAreChecked()
    {
        QFETCH(QString, name);
        QFETCH(bool, acceptable);
        QCOMPARE(DiscoverySingleDirectoryJob::isAcceptableDecryptedName(name), acceptable);
    }
};

// Supplies the main function for this test class. The class is declared in a .cpp file, so the
// code moc generates for it has to be included below.
QUILLMOOR_TEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
