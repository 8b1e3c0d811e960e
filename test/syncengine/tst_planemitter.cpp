// The items, rows and trash orders a decided plan turns into, on plans made
// by hand.

#include "testutils.h"

#include "contentplan.h"
#include "planemitter.h"

#include <QTest>

using namespace VRN;

namespace {

// Ends in a slash because tests build absolute paths by plain concatenation: root plus "p.txt" is
// "/sync/p.txt", the key a trash order is looked up by.
const QString root = QStringLiteral("/sync/");

// A synced file recorded at "p.txt", here at `here`, on the server at
// "p.txt", with the item discovery made for it.
Content syncedFile(const QString &here, Change hereChange = Change::Unchanged, Change thereChange = Change::Unchanged)
{
    // The content and its item agree on id, type and journal name, and the item starts as SYNC,
    // Up. A test that expects anything else therefore proves the emitter rewrote it. The item's
    // _inode is left alone, so the 7 tests expect there has to come from content.id.
    Content content;
    content.id.fileId = "id-p";
    content.id.inode = 7;
    content.id.type = DorvEnums::ItemTypeFile;
    content.id.size = 5;
    content.id.modtime = 1700000000;
    // `here` sets only the local path and the item's _file. The journal and server paths stay at
    // "p.txt", so a test about another name has to override journalPath, and there.path where the
    // server's place matters.
    content.journalPath = QStringLiteral("p.txt");
    content.here = {here, hereChange};
    content.there = {QStringLiteral("p.txt"), thereChange};
    content.item = SyncFileItemPtr::create();
    content.item->_file = here;
    content.item->_originalFile = QStringLiteral("p.txt");
    content.item->_type = DorvEnums::ItemTypeFile;
    content.item->_fileId = "id-p";
    content.item->_etag = "etag-p";
    content.item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;
    content.item->_direction = SyncFileItem::Up;
    return content;
}

// An empty `row` asks for no row, and an empty `to` means the step has no destination of its own.
// The trash order is no parameter: a test that wants one sets `trash.reason` on the returned step.
PlannedStep step(int content, Step kind, const QString &from, const QString &to = QString(), const QString &row = QString())
{
    PlannedStep planned;
    planned.content = content;
    planned.step = kind;
    planned.from = from;
    planned.to = to;
    planned.row = row;
    return planned;
}

}

// Each test builds a ContentPlan by hand, passes it to emitSteps() with a list of steps, then
// reads the emitter's items, rows, trash orders, forgotten paths and follow-up flag. The emitter
// also writes items back into the plan, so tests look up a content's item with plan.at(index)
// after the call. Each test uses its own plan and emitter, so nothing carries over between rows.
class TestPlanEmitter : public QObject
{
    Q_OBJECT

private slots:
    // Each step kind gives the item whose job makes exactly that step, and
    // rewrites the content's own item rather than adding one.
    void eachStepGivesItsItem_data()
    {
        // Enums travel as int so that they need no metatype of their own; the test casts them
        // back. Each column's name and type must match its QFETCH.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("here");
        QTest::addColumn<int>("hereChange");
        QTest::addColumn<int>("thereChange");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");

        const QString p = QStringLiteral("p.txt");
        const QString q = QStringLiteral("q.txt");
        // The arguments up to `to` describe the content and its one step; the last four are what
        // the item must hold afterwards. The content's server and journal paths are "p.txt" in
        // each row, whatever the step's paths say.
        const auto row = [&](const char *name, Step kind, const QString &here, Change hereChange, Change thereChange, const QString &from,
                             const QString &to, DorvEnums::SyncInstructions instruction, SyncFileItem::Direction direction,
                             const QString &file, const QString &target) {
            QTest::newRow(name) << int(kind) << here << int(hereChange) << int(thereChange) << from << to << int(instruction)
                                << int(direction) << file << target;
        };
        using I = DorvEnums::SyncInstructions;
        const auto U = Change::Unchanged;
        // The step clears the instruction but leaves the direction: the expected Up is simply what
        // syncedFile() put in the item.
        row("nothing", Step::None, p, U, U, p, {}, I::DORV_INSTRUCTION_NONE, SyncFileItem::Up, p, {});
        row("upload over the server's", Step::Upload, p, Change::Changed, U, p, {}, I::DORV_INSTRUCTION_SYNC, SyncFileItem::Up, p, {});
        // Same step as the row above, but with nothing left on the server to replace, so the item
        // has to be NEW instead of SYNC. The other side's change picks between the two, for
        // downloads as well.
        row("upload of what the server removed", Step::Upload, p, Change::Changed, Change::Removed, p, {}, I::DORV_INSTRUCTION_NEW,
            SyncFileItem::Up, p, {});
        row("download over the one here", Step::Download, p, U, Change::Changed, p, {}, I::DORV_INSTRUCTION_SYNC, SyncFileItem::Down, p,
            {});
        // With `here` empty, syncedFile() leaves the item's _file empty too, so the expected
        // "p.txt" can only have been filled in by the emitter.
        row("download of what was removed here", Step::Download, {}, Change::Removed, Change::Changed, p, {}, I::DORV_INSTRUCTION_NEW,
            SyncFileItem::Down, p, {});
        row("conflict", Step::Conflict, p, Change::Changed, Change::Changed, p, {}, I::DORV_INSTRUCTION_CONFLICT, SyncFileItem::None, p,
            {});
        row("move here", Step::MoveHere, p, U, Change::Moved, p, QStringLiteral("r.txt"), I::DORV_INSTRUCTION_RENAME, SyncFileItem::Down,
            p, QStringLiteral("r.txt"));
        // Both ends of the step are "q.txt", as neither side has anything left to move. It still
        // has to be a rename, since the journal's record is at "p.txt" and must follow.
        row("moved on both sides", Step::MoveHere, q, Change::Moved, Change::Moved, q, q, I::DORV_INSTRUCTION_RENAME, SyncFileItem::Down,
            q, q);
        row("move there", Step::MoveThere, q, Change::Moved, U, p, q, I::DORV_INSTRUCTION_RENAME, SyncFileItem::Up, p, q);
        // The content is the same as in the row above, and only the step differs. Moving there
        // takes the server from "p.txt" to "q.txt" (Up); putting back takes the local file from
        // "q.txt" to "p.txt" (Down).
        row("put back", Step::PutBack, q, Change::Moved, U, q, p, I::DORV_INSTRUCTION_RENAME, SyncFileItem::Down, q, p);
        row("step aside", Step::StepAside, p, U, U, p, QStringLiteral("p (conflicted copy).txt"), I::DORV_INSTRUCTION_RENAME,
            SyncFileItem::None, p, QStringLiteral("p (conflicted copy).txt"));
        row("remove here", Step::RemoveHere, p, U, Change::Removed, p, {}, I::DORV_INSTRUCTION_REMOVE, SyncFileItem::Down, p, {});
        row("remove there", Step::RemoveThere, {}, Change::Removed, U, p, {}, I::DORV_INSTRUCTION_REMOVE, SyncFileItem::Up, p, {});
        // The content is still the plain file of syncedFile(), recorded at "p.txt". The step kind
        // alone has to make the item a directory, and the step's path "d" must not disturb
        // _originalFile.
        row("make folder here", Step::MakeFolderHere, {}, Change::Absent, Change::New, QStringLiteral("d"), {}, I::DORV_INSTRUCTION_NEW,
            SyncFileItem::Down, QStringLiteral("d"), {});
        row("make folder there", Step::MakeFolderThere, QStringLiteral("d"), Change::New, Change::Absent, QStringLiteral("d"), {},
            I::DORV_INSTRUCTION_NEW, SyncFileItem::Up, QStringLiteral("d"), {});
        row("forget", Step::Forget, {}, Change::Removed, Change::Removed, p, {}, I::DORV_INSTRUCTION_NONE, SyncFileItem::None, p, {});
        // The one row here whose item is not named by the step's `from`: it stands at "q.txt",
        // where the file is now, and gets no rename target because nothing moves.
        row("hold", Step::Hold, q, Change::Moved, Change::Unknown, p, q, I::DORV_INSTRUCTION_NONE, SyncFileItem::None, q, {});
    }

    void eachStepGivesItsItem()
    {
        QFETCH(int, kind);
        QFETCH(QString, here);
        QFETCH(int, hereChange);
        QFETCH(int, thereChange);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, file);
        QFETCH(QString, target);

        ContentPlan plan;
        const int index = plan.add(syncedFile(here, Change(hereChange), Change(thereChange)));
        // Taken before emitting, so that the comparison of items() below is one of pointers: it
        // fails if the emitter adds an item or swaps this one for a copy, even one with equal
        // fields.
        const auto discovered = plan.at(index).item;
        PlanEmitter emitter(root);
        // The step is given no row text and no trash reason. The checks for empty rows and trash
        // orders further down rest on that, for the remove-here row too.
        emitter.emitSteps(plan, {step(index, Step(kind), from, to)});

        QCOMPARE(emitter.items(), SyncFileItemVector{discovered});
        const auto &item = *discovered;
        QCOMPARE(int(item._instruction), instruction);
        QCOMPARE(int(item._direction), direction);
        QCOMPARE(item._file, file);
        QCOMPARE(item._renameTarget, target);
        // The jobs find the record where the journal has it.
        QCOMPARE(item._originalFile, QStringLiteral("p.txt"));
        QCOMPARE(item._inode, quint64(7));
        QCOMPARE(item._fileId, QByteArray("id-p"));
        // syncedFile() made the item a file, so this fails unless the emitter changes the type for
        // folder steps.
        if (Step(kind) == Step::MakeFolderHere || Step(kind) == Step::MakeFolderThere) {
            QVERIFY(item.isDirectory());
        }
        // Already there on both sides: its job moves the records only.
        QCOMPARE(bool(item._movedOnBothSides), item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME && file == target);
        // The forgotten path is the one in the journal, since it is the record there that has to
        // go.
        QCOMPARE(emitter.forgotten(), Step(kind) == Step::Forget ? QStringList{QStringLiteral("p.txt")} : QStringList());
        // Only a hold says so without being asked.
        QCOMPARE(emitter.rows().isEmpty(), Step(kind) != Step::Hold);
        QVERIFY(emitter.trashOrders().isEmpty());
        // One step per content leaves nothing over for a later run;
        // aChangeAfterAMoveWaitsForTheNextRun() covers the case that does.
        QVERIFY(!emitter.needsFollowUp());
    }

    // A step's row is a row of its own that stays until the entry settles;
    // the item itself carries no error, so that its job's success shows.
    void rowsStayBesideTheirItems()
    {
        ContentPlan plan;
        const int index = plan.add(syncedFile(QStringLiteral("q.txt"), Change::Moved));
        PlanEmitter emitter(root);
        const QString text = QStringLiteral("Moved back to \"p.txt\": the server does not allow moving it");
        emitter.emitSteps(plan, {step(index, Step::PutBack, QStringLiteral("q.txt"), QStringLiteral("p.txt"), text)});

        // One step with a text gives one item and one row, kept in separate lists, so the row does
        // not count as work to do.
        QCOMPARE(emitter.rows().size(), emitter.items().size());
        const auto &row = *emitter.rows().first();
        // The row names the step's `from`, "q.txt", and not the "p.txt" it is put back to.
        QCOMPARE(row._file, QStringLiteral("q.txt"));
        QCOMPARE(row._instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(row._status, SyncFileItem::SoftError);
        QCOMPARE(row._errorString, text);
        QVERIFY(row._rowStaysUntilSettled);
        QVERIFY(emitter.items().first()->_errorString.isEmpty());
    }

    // A local removal the downgrade sent to the trash carries its order,
    // by the entry's absolute path, with the inode the plan saw and a row
    // for the removal to write; a placeholder holds nothing and gets none.
    void removalsToTheTrashCarryTheirOrder_data()
    {
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("content") << false;
        QTest::newRow("placeholder") << true;
    }

    void removalsToTheTrashCarryTheirOrder()
    {
        QFETCH(bool, placeholder);

        ContentPlan plan;
        auto content = syncedFile(QStringLiteral("p.txt"), Change::Changed, Change::Removed);
        content.here.placeholder = placeholder;
        const int index = plan.add(content);
        auto removal = step(index, Step::RemoveHere, QStringLiteral("p.txt"));
        // Only the reason is given by hand. The inode and the row checked below have to be filled
        // in by the emitter, the inode from the content's id.
        removal.trash.reason = QStringLiteral("it was removed on the server");
        PlanEmitter emitter(root);
        emitter.emitSteps(plan, {removal});

        // Holds for both rows: a placeholder is removed just the same, only without a trash order.
        QCOMPARE(emitter.items().first()->_instruction, DorvEnums::DORV_INSTRUCTION_REMOVE);
        const auto order = emitter.trashOrders().constFind(root + QStringLiteral("p.txt"));
        QCOMPARE(order != emitter.trashOrders().cend(), !placeholder);
        // Without an order the iterator is cend() and must not be dereferenced.
        if (!placeholder) {
            QCOMPARE(order->inode, quint64(7));
            QCOMPARE(order->reason, removal.trash.reason);
            QVERIFY(order->row);
            QCOMPARE(order->row->_file, QStringLiteral("p.txt"));
        }
    }

    // A content's change after its move this run goes with the next run:
    // the jobs of one run would take the two at one name in no set order.
    void aChangeAfterAMoveWaitsForTheNextRun_data()
    {
        QTest::addColumn<int>("move");
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("movesWithServerChange");

        // The flag is expected only where the change left over is the server's, a download. Where
        // the leftover is an upload, the rename carries no such mark.
        QTest::newRow("moved there, changed on the server") << int(Step::MoveThere) << int(Step::Download) << true;
        QTest::newRow("moved here, changed here") << int(Step::MoveHere) << int(Step::Upload) << false;
        QTest::newRow("put back, changed here") << int(Step::PutBack) << int(Step::Upload) << false;
    }

    void aChangeAfterAMoveWaitsForTheNextRun()
    {
        QFETCH(int, move);
        QFETCH(int, change);
        QFETCH(bool, movesWithServerChange);

        ContentPlan plan;
        // All rows use this same content and the same two paths, so the differences in the result
        // come from the step kinds alone.
        const int index = plan.add(syncedFile(QStringLiteral("q.txt"), Change::MovedChanged));
        PlanEmitter emitter(root);
        // The second step begins at "p.txt", where the first one ends; both belong to one content,
        // which is what makes the emitter hold the second back.
        emitter.emitSteps(plan, {step(index, Step(move), QStringLiteral("q.txt"), QStringLiteral("p.txt")),
                                    step(index, Step(change), QStringLiteral("p.txt"))});

        QCOMPARE(emitter.items().size(), 1);
        QCOMPARE(emitter.items().first()->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        QCOMPARE(emitter.items().first()->_movesWithServerChange, movesWithServerChange);
        // The single item above shows that the second step was left out. This flag is what tells
        // the caller that a change is still to be made.
        QVERIFY(emitter.needsFollowUp());
    }

    // A folder's move is one rename: what it holds follows it, and only an
    // entry that goes elsewhere than the folder takes it has a rename of
    // its own.
    void aFolderMoveTakesWhatItHolds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("direction");
        QTest::newRow("put back") << int(Step::PutBack) << int(SyncFileItem::Down);
        QTest::newRow("moved here") << int(Step::MoveHere) << int(SyncFileItem::Down);
        QTest::newRow("moved there") << int(Step::MoveThere) << int(SyncFileItem::Up);
    }

    void aFolderMoveTakesWhatItHolds()
    {
        QFETCH(int, kind);
        QFETCH(int, direction);

        ContentPlan plan;
        auto folder = syncedFile(QStringLiteral("q"), Change::Moved);
        folder.id.type = DorvEnums::ItemTypeDirectory;
        folder.journalPath = QStringLiteral("p");
        const int f = plan.add(folder);
        // Its step goes from "q/x.txt" to "p/x.txt", just where the folder's own move from "q" to
        // "p" takes it. A rename of its own would look for a file that has already gone, so the
        // step must come to nothing.
        auto inside = syncedFile(QStringLiteral("q/x.txt"));
        inside.journalPath = QStringLiteral("p/x.txt");
        const int x = plan.add(inside);
        // The folder's move would bring it to "p/y.txt", but its step ends at "p/z.txt", so it
        // keeps a rename of its own.
        auto elsewhere = syncedFile(QStringLiteral("q/y.txt"), Change::Moved);
        elsewhere.journalPath = QStringLiteral("p/y.txt");
        const int y = plan.add(elsewhere);
        // No step of its own: its records go with the folder's.
        auto along = syncedFile(QStringLiteral("q/w.txt"));
        along.journalPath = QStringLiteral("p/w.txt");
        along.there.path = QStringLiteral("q/w.txt");
        // With no step to read a destination from, these final paths say where the content ends
        // up. Both sides have it at "q/w.txt" while they name "p/w.txt", and the rename expected
        // below joins the two.
        along.finalHere = along.finalThere = QStringLiteral("p/w.txt");
        const int w = plan.add(along);

        PlanEmitter emitter(root);
        emitter.emitSteps(plan,
            {step(f, Step(kind), QStringLiteral("q"), QStringLiteral("p")), step(x, Step(kind), QStringLiteral("q/x.txt"), QStringLiteral("p/x.txt")),
                step(y, Step(kind), QStringLiteral("q/y.txt"), QStringLiteral("p/z.txt"))});

        QCOMPARE(plan.at(f).item->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        QCOMPARE(int(plan.at(f).item->_direction), direction);
        QCOMPARE(plan.at(x).item->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        // syncedFile() set "q/x.txt"; the item has to name the place the file has once the folder
        // has moved.
        QCOMPARE(plan.at(x).item->_file, QStringLiteral("p/x.txt"));
        QCOMPARE(plan.at(y).item->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        QCOMPARE(plan.at(y).item->_renameTarget, QStringLiteral("p/z.txt"));
        QCOMPARE(plan.at(w).item->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        QCOMPARE(int(plan.at(w).item->_direction), direction);
        QCOMPARE(plan.at(w).item->_file, QStringLiteral("q/w.txt"));
        QCOMPARE(plan.at(w).item->_renameTarget, QStringLiteral("p/w.txt"));
    }

    // Discovery's one item for a name two contents were seen at: each gets
    // an item of its own, of its own type, file id and ETag. A server removal
    // where a move of the run arrives is left to that move; one in a folder
    // the run moves is where the table put it, where that move takes it.
    void contentsSeenAtOneName()
    {
        ContentPlan plan;
        const int replaced = plan.add(syncedFile(QStringLiteral("p.txt"), Change::Removed));
        auto folder = syncedFile(QStringLiteral("p.txt"), Change::Moved);
        folder.journalPath = QStringLiteral("q");
        folder.id.fileId = "id-q";
        folder.id.type = DorvEnums::ItemTypeDirectory;
        folder.there = {QStringLiteral("q"), Change::Unchanged, false, false, "etag-q"};
        // Puts both contents on one shared item, as discovery would. The emitter has to split
        // them, or the later step would overwrite the earlier one's item.
        folder.item = plan.at(replaced).item;
        const int moved = plan.add(folder);
        auto inside = syncedFile(QStringLiteral("p.txt/x.txt"), Change::Removed);
        inside.journalPath = QStringLiteral("q/x.txt");
        inside.id.fileId = "id-x";
        inside.there.path = QStringLiteral("q/x.txt");
        const int removed = plan.add(inside);

        PlanEmitter emitter(root);
        // The rename of "q" arrives at "p.txt", the very name the first step removes, so that
        // removal gets no REMOVE item. The third step's path is already below the new name,
        // although the server still has the file at "q/x.txt".
        emitter.emitSteps(plan,
            {step(replaced, Step::RemoveThere, QStringLiteral("p.txt")), step(moved, Step::MoveThere, QStringLiteral("q"), QStringLiteral("p.txt")),
                step(removed, Step::RemoveThere, QStringLiteral("p.txt/x.txt"))});

        // Each content keeps an item, including the replaced one, whose removal is dropped: one
        // rename, one removal and one that is neither.
        QCOMPARE(emitter.items().size(), 3);
        SyncFileItemPtr rename;
        SyncFileItemPtr removal;
        for (const auto &item : emitter.items()) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
                rename = item;
            } else if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
                // Fails on a second removal, which would mean that the one at "p.txt" was emitted
                // after all.
                QVERIFY(!removal);
                removal = item;
            }
        }
        QVERIFY(rename && removal);
        QVERIFY(rename->isDirectory());
        QCOMPARE(rename->_fileId, QByteArray("id-q"));
        // The shared item carries "etag-p", so "etag-q" shows that the split item took its ETag
        // from the content's server side.
        QCOMPARE(rename->_etag, QByteArray("etag-q"));
        QCOMPARE(removal->_file, QStringLiteral("p.txt/x.txt"));
        QCOMPARE(removal->_fileId, QByteArray("id-x"));
    }

    // Two contents that swap back are two renames, sorted as propagation
    // takes them; a content with no step and one discovery never saw get
    // their items too, and two steps of one content two items.
    void plansOfSeveralContents()
    {
        // `a` is recorded at "a.txt" and now stands at "b.txt"; `b` is the reverse. Each one's way
        // back ends at a name the other still holds.
        ContentPlan plan;
        auto a = syncedFile(QStringLiteral("b.txt"), Change::Moved);
        auto b = syncedFile(QStringLiteral("a.txt"), Change::Moved);
        b.journalPath = QStringLiteral("b.txt");
        b.id.fileId = "id-b";
        b.id.inode = 8;
        auto untouched = syncedFile(QStringLiteral("c.txt"));
        untouched.journalPath = QStringLiteral("c.txt");
        untouched.id.fileId = "id-c";
        untouched.id.inode = 9;
        untouched.item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        // Has no item at all, unlike the contents from syncedFile(). The emitter must create one
        // and store it in the plan, which is checked through plan.at(id) below.
        Content folderThere;
        folderThere.id.fileId = "id-d";
        folderThere.id.type = DorvEnums::ItemTypeDirectory;
        folderThere.there = {QStringLiteral("d"), Change::New};
        a.journalPath = QStringLiteral("a.txt");
        const int ia = plan.add(a);
        const int ib = plan.add(b);
        const int ic = plan.add(untouched);
        const int id = plan.add(folderThere);
        auto removedFolder = syncedFile(QStringLiteral("e"));
        removedFolder.journalPath = QStringLiteral("e");
        removedFolder.id.fileId = "id-e";
        removedFolder.id.inode = 10;
        const int ie = plan.add(removedFolder);
        // One file new on both sides, seen below a folder discovery took
        // for moved: its record is written where it is.
        auto same = syncedFile(QStringLiteral("f.txt"), Change::New, Change::New);
        // An empty journal path means that there is no record yet. The RENAME set below stands for
        // discovery's mistaken view, which the emitter has to turn into UPDATE_METADATA at
        // "f.txt".
        same.journalPath.clear();
        same.there.path = QStringLiteral("f.txt");
        same.id.fileId = "id-f";
        same.id.inode = 11;
        same.sameOnBothSides = true;
        same.item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
        plan.add(same);

        PlanEmitter emitter(root);
        // The step of `b` is given first, yet its item is expected second: items come out in the
        // order of their destinations, "a.txt" before "b.txt", and not in that of the steps. `e`
        // has two steps and so two items, told apart by direction.
        emitter.emitSteps(plan,
            {step(ib, Step::PutBack, QStringLiteral("a.txt"), QStringLiteral("b.txt")),
                step(ia, Step::PutBack, QStringLiteral("b.txt"), QStringLiteral("a.txt")), step(id, Step::MakeFolderHere, QStringLiteral("d")),
                step(ie, Step::RemoveHere, QStringLiteral("e")), step(ie, Step::RemoveThere, QStringLiteral("e"))});

        // Each item becomes one line of text, so a single comparison covers order, paths,
        // instruction and direction, and a failure shows readable values. An item without a rename
        // target has its own file as destination, as in "c.txt>c.txt".
        QStringList got;
        for (const auto &item : emitter.items()) {
            got.append(QStringLiteral("%1>%2 %3 %4").arg(item->_file, item->destination()).arg(int(item->_instruction)).arg(int(item->_direction)));
        }
        const auto line = [](const char *file, const char *destination, DorvEnums::SyncInstructions instruction, SyncFileItem::Direction direction) {
            return QStringLiteral("%1>%2 %3 %4").arg(QLatin1String(file), QLatin1String(destination)).arg(int(instruction)).arg(int(direction));
        };
        QCOMPARE(got,
            (QStringList{line("b.txt", "a.txt", DorvEnums::DORV_INSTRUCTION_RENAME, SyncFileItem::Down),
                line("a.txt", "b.txt", DorvEnums::DORV_INSTRUCTION_RENAME, SyncFileItem::Down),
                line("c.txt", "c.txt", DorvEnums::DORV_INSTRUCTION_NONE, SyncFileItem::Up),
                line("d", "d", DorvEnums::DORV_INSTRUCTION_NEW, SyncFileItem::Down),
                line("e", "e", DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Down),
                line("e", "e", DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Up),
                line("f.txt", "f.txt", DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down)}));
        QVERIFY(plan.at(id).item && plan.at(id).item->isDirectory());
        QCOMPARE(plan.at(id).item->_fileId, QByteArray("id-d"));
        // The inodes show that the swapped contents did not exchange items: `a`, now at "b.txt",
        // still has 7, and `b` has 8.
        QCOMPARE(plan.at(ia).item->_inode, quint64(7));
        QCOMPARE(plan.at(ib).item->_inode, quint64(8));
        // Discovery wrote that file's record already.
        QCOMPARE(plan.at(ic).item->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
    }

    // A folder the journal has and the file that took its name here were
    // seen at one name, with one item of discovery: each content's step
    // gets an item of its own, of its own kind.
    void contentsSeenAtOneNameGetAnItemEach()
    {
        ContentPlan plan;
        auto folder = syncedFile(QStringLiteral("k"), Change::Removed);
        folder.journalPath = QStringLiteral("k");
        folder.id.type = DorvEnums::ItemTypeDirectory;
        // The shared item starts out as a directory, so the file's step only passes if its item
        // takes its type from the content's id and not from what discovery left.
        folder.item->_type = DorvEnums::ItemTypeDirectory;
        Content file;
        file.id.inode = 11;
        file.id.type = DorvEnums::ItemTypeFile;
        file.here = {QStringLiteral("k"), Change::New};
        file.item = folder.item;
        const int f = plan.add(folder);
        const int n = plan.add(file);

        PlanEmitter emitter(root);
        // The file steps aside to "k (2)" first, which frees "k" for the folder. The folder step
        // names its path in `to` and leaves `from` empty, as nothing is there to start from; the
        // emitter has to accept that form too.
        emitter.emitSteps(plan, {step(n, Step::StepAside, QStringLiteral("k"), QStringLiteral("k (2)")), step(f, Step::MakeFolderHere, QString(), QStringLiteral("k"))});

        QCOMPARE(emitter.items().size(), 2);
        QVERIFY(plan.at(f).item != plan.at(n).item);
        QCOMPARE(plan.at(n).item->_instruction, DorvEnums::DORV_INSTRUCTION_RENAME);
        QCOMPARE(plan.at(n).item->_renameTarget, QStringLiteral("k (2)"));
        QCOMPARE(plan.at(n).item->_type, DorvEnums::ItemTypeFile);
        QCOMPARE(plan.at(f).item->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
        QVERIFY(plan.at(f).item->isDirectory());
    }
};

QUILLMOOR_TEST_MAIN(TestPlanEmitter)
#include "tst_planemitter.moc"
