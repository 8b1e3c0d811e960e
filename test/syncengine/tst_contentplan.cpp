// The content plan's folder fate, its one place per name and side, and the
// check that nothing is lost with its one downgrade: pure, no server.

#include "contentplan.h"
#include "contenttable.h"
#include "folderfate.h"
#include "placeclash.h"
#include "planinvariant.h"
#include "planreplay.h"
#include "testutils.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

#include <functional>

using namespace VRN;

namespace {

constexpr auto File = DorvEnums::ItemTypeFile;
constexpr auto Folder = DorvEnums::ItemTypeDirectory;

Place at(const QString &path, Change change, bool placeholder = false)
{
    return { path, change, placeholder, false };
}

// A side without the content has an empty path. Contents with a journal path use Removed, the
// default; those without one pass Absent, because there was nothing on that side to remove.
Place gone(Change change = Change::Removed)
{
    return { QString(), change, false, false };
}

// A plan under construction with its steps. Contents are numbered in the order they are added,
// starting at 0, and steps name their content by that number, so the order of the add() calls in a
// case fixes the numbers its expectations use.
struct Fixture
{
    ContentPlan plan;
    PlannedSteps steps;

    int add(DorvEnums::ItemType type, const QString &journal, const Place &here, const Place &there, const QString &finalHere = {},
        const QString &finalThere = {})
    {
        Content content;
        // The number is taken before adding and makes the identity unique. A synced file added
        // third has n = 2 and gets id "id2", inode 1002, size 12 and modification time 1700000002.
        // A folder has size -1, a content that is not here has inode 0, and one with neither a
        // journal path nor a server place has no file id.
        const int n = plan.size();
        content.id.type = type;
        content.id.fileId = journal.isEmpty() && !PlanReplay::isPresent(there) ? QByteArray() : "id" + QByteArray::number(n);
        content.id.inode = PlanReplay::isPresent(here) ? quint64(1000 + n) : 0;
        content.id.size = type == File ? 10 + n : -1;
        content.id.modtime = 1700000000 + n;
        content.journalPath = journal;
        content.here = here;
        content.there = there;
        content.finalHere = finalHere;
        content.finalThere = finalThere;
        return plan.add(content);
    }

    void step(int content, Step kind, const QString &from, const QString &to = {})
    {
        // Row text and trash entry start empty, so whatever an expectation finds in them was put
        // there by the code under test.
        steps.append({ content, kind, from, to, QString(), {} });
    }

    const PlannedStep *find(int content, Step kind) const
    {
        // Returns the first match as a pointer into the step list, so it must not be kept across a
        // change to the steps. A null result is how the cases check that a content has no step of
        // that kind.
        for (const auto &step : steps) {
            if (step.content == content && step.step == kind) {
                return &step;
            }
        }
        return nullptr;
    }

    QString describe() const
    {
        QStringList lines;
        for (int i = 0; i < plan.size(); ++i) {
            const Content &c = plan.at(i);
            // J is the journal path, L the place here and S the place on the server, with the
            // change as its enum number in parentheses. The two final paths follow, here before
            // server.
            lines << QStringLiteral("  #%1 %2 J=%3 L=%4(%5%6) S=%7(%8) final %9 | %10")
                         .arg(i)
                         .arg(c.isFolder() ? "folder" : "file")
                         .arg(c.journalPath, c.here.path)
                         .arg(int(c.here.change))
                         .arg(c.here.placeholder ? ", placeholder" : "")
                         .arg(c.there.path)
                         .arg(int(c.there.change))
                         .arg(c.finalHere, c.finalThere);
        }
        for (int i = 0; i < steps.size(); ++i) {
            const auto &s = steps[i];
            lines << QStringLiteral("  step %1: #%2 kind %3 %4 -> %5%6")
                         .arg(i)
                         .arg(s.content)
                         .arg(int(s.step))
                         .arg(s.from, s.to)
                         .arg(PlanReplay::isTrashed(s) ? " (trash)" : "");
        }
        return lines.join(QLatin1Char('\n'));
    }
};

// Names each violation by content number and step index, the same numbers that Fixture::describe()
// prints, so the two texts can be read side by side.
QString describe(const QVector<PlanViolation> &violations)
{
    QStringList lines;
    for (const auto &v : violations) {
        lines << QStringLiteral("  content #%1 by step %2: %3").arg(v.content).arg(v.step).arg(v.reason);
    }
    return lines.join(QLatin1Char('\n'));
}

// One data row: build fills an empty fixture, then the test runs the code under test on it, then
// expect looks at the result. Being functions, they let each row carry its own plan and checks
// through a single column.
struct PlanCase
{
    std::function<void(Fixture &)> build;
    std::function<void(const Fixture &)> expect;
};

}

// Test data columns need their type registered as a metatype. The macro specializes a Qt template
// and so has to stand at global scope, which is why the unnamed namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(PlanCase)

namespace {

// The case's own expectations, then the invariant over what the plan became.
void expectLosingNothing(const PlanCase &plan, const Fixture &f)
{
    // A failing QVERIFY inside expect returns from that lambda alone. Without the check for a
    // failed test below, the invariant would still be tested on a plan already known to be wrong,
    // and the plan would not be printed.
    plan.expect(f);
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << f.describe();
        return;
    }
    // Plan and steps are checked together, because the code under test changes both: final paths
    // that no longer agree with the steps would mislead the check.
    const auto left = PlanInvariant::check(f.plan, f.steps);
    QVERIFY2(left.isEmpty(), qPrintable(describe(left) + "\n" + f.describe()));
}

// Random plans may hold steps from the start, so the caller compares this count before and after a
// downgrade rather than asking whether there is a hold at all.
int holdsOf(const PlannedSteps &steps, int content)
{
    return int(std::count_if(steps.cbegin(), steps.cend(), [&](const PlannedStep &s) { return s.content == content && s.step == Step::Hold; }));
}

// A small random plan: folders and files with random places on each side,
// and random steps, folder removals and writes over other entries among them.
Fixture randomPlan(QRandomGenerator &random)
{
    // The two lists share no name, so the places and final paths drawn below never put a file
    // where a folder of the same plan is. Crossing the types is left to the step targets at the
    // end.
    static const QStringList folders = { "a", "b", "a/c", "b/d", "a/c/e" };
    static const QStringList files = { "x", "y", "a/x", "a/y", "b/x", "a/c/x", "a/c/y", "b/d/x", "a/c/e/x" };
    // Every draw comes from the one generator passed in. Adding, dropping or reordering a draw
    // therefore changes which plan a seed stands for, and a seed noted from an earlier failure no
    // longer replays it.
    const auto pick = [&](const QStringList &from) { return from.at(int(random.bounded(from.size()))); };
    const auto chance = [&](int percent) { return int(random.bounded(100)) < percent; };
    Fixture f;
    // Names in use: index 0 for this side, 1 for the server and 2 for the journal. A name may
    // occur once in each set, so two contents can share a name across sides but not on one side.
    QSet<QString> taken[3];
    // Gives 3 to 10 contents.
    const int count = 3 + int(random.bounded(8));
    for (int n = 0; n < count; ++n) {
        const bool folder = chance(40);
        const QStringList &pool = folder ? folders : files;
        QString journal;
        // About seven in ten contents get a journal path. If the drawn name is already another
        // content's, this one goes on as a content the journal does not know.
        if (chance(70)) {
            journal = pick(pool);
            if (taken[2].contains(journal)) {
                journal.clear();
            }
        }
        // Draws a place that fits the journal. Without a journal path the content is New or
        // Absent; with one it is Removed, Unchanged, Changed, Moved or MovedChanged, depending on
        // whether the drawn path equals the journal's and whether a file's contents changed. A
        // name already taken on this side counts as not being there, so start places never
        // collide.
        const auto side = [&](int which) {
            QString path = chance(50) && !journal.isEmpty() ? journal : pick(pool);
            if (taken[which].contains(path) || (!journal.isEmpty() && chance(20))) {
                return journal.isEmpty() ? gone(Change::Absent) : gone();
            }
            if (journal.isEmpty()) {
                return chance(70) ? at(path, Change::New) : gone(Change::Absent);
            }
            const bool changed = !folder && chance(30);
            if (path == journal) {
                return at(path, changed ? Change::Changed : Change::Unchanged);
            }
            return at(path, changed ? Change::MovedChanged : Change::Moved);
        };
        Place here = side(0);
        Place there = side(1);
        // Placeholders are limited to files present here whose contents did not change on this
        // side. The unsynced mark sits in the else branch, so no place gets both, but a folder can
        // get it.
        if (!folder && PlanReplay::isPresent(here) && here.change != Change::Changed && here.change != Change::MovedChanged && chance(25)) {
            here.placeholder = true;
        } else if (PlanReplay::isPresent(here) && chance(10)) {
            here.unsynced = true;
        }
        // Names are claimed for places that exist; a removed or absent side has no path to
        // reserve.
        for (const auto &[which, place] : { std::pair { 0, &here }, std::pair { 1, &there } }) {
            if (PlanReplay::isPresent(*place)) {
                taken[which].insert(place->path);
            }
        }
        if (!journal.isEmpty()) {
            taken[2].insert(journal);
        }
        // A quarter of the final paths are empty, meaning gone. For a content that has a place, 60
        // percent of the rest, 45 percent in total, stay there and 30 percent go to a name from
        // the list. These names are not checked against the taken ones, so two contents may want
        // to end at the same place.
        const auto final = [&](const Place &own) { return chance(25) ? QString() : (chance(60) && !own.path.isEmpty() ? own.path : pick(pool)); };
        f.add(folder ? Folder : File, journal, here, there, final(here), final(there));
    }
    static const Step kinds[] = { Step::Upload, Step::Download, Step::Conflict, Step::MoveHere, Step::MoveThere, Step::PutBack, Step::StepAside,
        Step::RemoveHere, Step::RemoveThere, Step::MakeFolderHere, Step::MakeFolderThere, Step::Forget, Step::Hold };
    // Gives 0 to 8 steps, and several may fall on the same content or contradict each other. Plans
    // without steps are part of the test as well.
    const int steps = int(random.bounded(9));
    for (int n = 0; n < steps; ++n) {
        const int content = int(random.bounded(f.plan.size()));
        const Step kind = kinds[random.bounded(int(std::size(kinds)))];
        const Content &c = f.plan.at(content);
        // Whether the step kind acts here or on the server decides which of the two places it
        // would start from. One time in five, or when there is no such place, another name of the
        // content's own type is taken, so steps with a wrong start occur too.
        const Place &own = PlanReplay::actsHere(kind) ? c.here : c.there;
        const QString from = own.path.isEmpty() || chance(20) ? pick(c.isFolder() ? folders : files) : own.path;
        // The comparison picks the other type's list seven times in ten: a folder then gets a
        // file's name, a file gets a folder's. This yields many steps that write over an entry of
        // the other type or into its subtree.
        f.step(content, kind, from, pick(chance(70) == c.isFolder() ? files : folders));
    }
    return f;
}

}

// Tests three levels: the folder and name passes on their own, the downgrade on its own, and both
// over random plans. A slot ending in _data supplies the rows for the slot of the same name, which
// runs once per row with a fresh fixture.
class TestContentPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Thousands of plans: their notes would only hide a failure's.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.sync.*.info=false"));
    }

    void foldersAndNames_data()
    {
        // In each row the first lambda builds the plan, including steps that the passes have to
        // correct, and the second checks the outcome. Numbers passed to find() and at() count the
        // add() calls from 0.
        QTest::addColumn<PlanCase>("plan");

        QTest::newRow("a new file in a folder the server removed brings it back")
            << PlanCase { [](Fixture &f) {
                             // The upload to "F/n" needs "F" on the server, where it is gone. The
                             // planned removal here must therefore turn into making the folder
                             // there, and the folder's final server path goes from empty to "F".
                             const int folder = f.add(Folder, "F", at("F", Change::Unchanged), gone());
                             const int file = f.add(File, QString(), at("F/n", Change::New), gone(Change::Absent), "F/n", "F/n");
                             f.step(folder, Step::RemoveHere, "F");
                             f.step(file, Step::Upload, "F/n", "F/n");
                         },
                   [](const Fixture &f) {
                       const auto *made = f.find(0, Step::MakeFolderThere);
                       QVERIFY(made);
                       QCOMPARE(made->to, QStringLiteral("F"));
                       QVERIFY2(made->row.startsWith("Made again on the server") && made->row.contains("\"F/n\""), qPrintable(made->row));
                       QVERIFY(!f.find(0, Step::RemoveHere));
                       QVERIFY(f.find(1, Step::Upload));
                       QCOMPARE(f.plan.at(0).finalThere, QStringLiteral("F"));
                   } };

        QTest::newRow("a file moved here into a folder the server removed brings it back holding the file")
            << PlanCase { [](Fixture &f) {
                             // A move into the folder counts like a new file: the server can only
                             // carry out x to F/x once F exists there. The unchanged F/u is no
                             // reason to keep anything and still goes.
                             const int folder = f.add(Folder, "F", at("F", Change::Unchanged), gone());
                             const int moved = f.add(File, "x", at("F/x", Change::Moved), at("x", Change::Unchanged), "F/x", "F/x");
                             const int unchanged = f.add(File, "F/u", at("F/u", Change::Unchanged), gone());
                             f.step(moved, Step::MoveThere, "x", "F/x");
                             f.step(unchanged, Step::RemoveHere, "F/u");
                             f.step(folder, Step::RemoveHere, "F");
                         },
                   [](const Fixture &f) {
                       const auto *made = f.find(0, Step::MakeFolderThere);
                       QVERIFY(made);
                       QVERIFY2(made->row.contains("\"F/x\""), qPrintable(made->row));
                       QVERIFY(f.find(1, Step::MoveThere));
                       QVERIFY(f.find(2, Step::RemoveHere));
                       QVERIFY(!f.find(0, Step::RemoveHere));
                   } };

        QTest::newRow("an unchanged file does not bring it back")
            << PlanCase { [](Fixture &f) {
                             const int folder = f.add(Folder, "F", at("F", Change::Unchanged), gone());
                             const int file = f.add(File, "F/u", at("F/u", Change::Unchanged), gone());
                             f.step(folder, Step::RemoveHere, "F");
                             f.step(file, Step::RemoveHere, "F/u");
                         },
                   [](const Fixture &f) {
                       QVERIFY(!f.find(0, Step::MakeFolderThere));
                       // The folder's removal was planned before the file's, yet it has to end up
                       // last, after what the folder holds is dealt with.
                       QCOMPARE(f.steps.last().content, 0);
                       QCOMPARE(f.steps.last().step, Step::RemoveHere);
                   } };

        QTest::newRow("a change on the server brings back a folder removed here, without its unchanged files")
            << PlanCase { [](Fixture &f) {
                             // The mirror image of the first rows: the folder is gone here, and
                             // the download to "F/x" needs it back on this side. F/u did not
                             // change on the server, so its removal there stands.
                             const int folder = f.add(Folder, "F", gone(), at("F", Change::Unchanged));
                             const int changed = f.add(File, "F/x", gone(), at("F/x", Change::Changed), "F/x", "F/x");
                             const int unchanged = f.add(File, "F/u", gone(), at("F/u", Change::Unchanged));
                             f.step(folder, Step::RemoveThere, "F");
                             f.step(changed, Step::Download, QString(), "F/x");
                             f.step(unchanged, Step::RemoveThere, "F/u");
                         },
                   [](const Fixture &f) {
                       const auto *made = f.find(0, Step::MakeFolderHere);
                       QVERIFY(made);
                       QCOMPARE(made->row, QStringLiteral("Brought back: another client changed \"F/x\" in it"));
                       QVERIFY(!f.find(0, Step::RemoveThere));
                       QVERIFY(f.find(2, Step::RemoveThere));
                   } };

        QTest::newRow("only the folders holding what changed come back")
            << PlanCase { [](Fixture &f) {
                             // F holds two subfolders, G with an unchanged file and H with a new
                             // one. F and F/H are needed for the upload to F/H/n, while F/G is
                             // not. The build gives no steps for G and H, so theirs come from the
                             // pass.
                             f.add(Folder, "F", at("F", Change::Unchanged), gone());
                             f.add(Folder, "F/G", at("F/G", Change::Unchanged), gone());
                             f.add(File, "F/G/u", at("F/G/u", Change::Unchanged), gone());
                             f.add(Folder, "F/H", at("F/H", Change::Unchanged), gone());
                             f.add(File, QString(), at("F/H/n", Change::New), gone(Change::Absent), "F/H/n", "F/H/n");
                             f.step(0, Step::RemoveHere, "F");
                             f.step(4, Step::Upload, "F/H/n", "F/H/n");
                         },
                   [](const Fixture &f) {
                       QVERIFY(f.find(0, Step::MakeFolderThere));
                       QVERIFY(f.find(3, Step::MakeFolderThere));
                       // The explaining row is on the topmost folder that comes back, F; the one
                       // below it is made without a second message.
                       QVERIFY(f.find(3, Step::MakeFolderThere)->row.isEmpty());
                       QVERIFY(!f.find(1, Step::MakeFolderThere));
                       QVERIFY(f.find(1, Step::RemoveHere));
                       QVERIFY(!f.find(0, Step::RemoveHere));
                   } };

        QTest::newRow("a folder the server removed where no folder may be added goes here too, what changed in it to the trash")
            << PlanCase { [](Fixture &f) {
                             const int parent = f.add(Folder, "P", at("P", Change::Unchanged), at("P", Change::Unchanged), "P", "P");
                             f.plan.at(parent).item = SyncFileItemPtr::create();
                             // Read is the one permission set on P, so P/F cannot be made there
                             // again. The other rows set no item on their folders and so do not
                             // restrict them.
                             f.plan.at(parent).item->_remotePerm.setPermission(RemotePermissions::ReadAllowed);
                             const int folder = f.add(Folder, "P/F", at("P/F", Change::Unchanged), gone());
                             const int file = f.add(File, QString(), at("P/F/n", Change::New), gone(Change::Absent), "P/F/n", "P/F/n");
                             const int unchanged = f.add(File, "P/F/u", at("P/F/u", Change::Unchanged), gone());
                             f.step(folder, Step::RemoveHere, "P/F");
                             f.step(file, Step::Upload, "P/F/n", "P/F/n");
                             f.step(unchanged, Step::RemoveHere, "P/F/u");
                         },
                   [](const Fixture &f) {
                       QVERIFY(!f.find(1, Step::MakeFolderThere));
                       QVERIFY(f.find(1, Step::RemoveHere));
                       QVERIFY(!f.find(2, Step::Upload));
                       const auto *trashed = f.find(2, Step::RemoveHere);
                       QVERIFY(trashed);
                       // P/F/n exists only here, so with its upload impossible it must be removed
                       // into the trash. For P/F/u, an unchanged file, the row merely asks for a
                       // removal.
                       QVERIFY(PlanReplay::isTrashed(*trashed));
                       QVERIFY(f.plan.at(2).finalThere.isEmpty());
                       QVERIFY(f.find(3, Step::RemoveHere));
                   } };

        // The build plans no step at all. Nothing is left to move or remove on either side, so the
        // pass has to add the step that drops the content from the journal.
        QTest::newRow("a folder removed on both sides is forgotten")
            << PlanCase { [](Fixture &f) { f.add(Folder, "F", gone(), gone()); },
                   [](const Fixture &f) {
                       QVERIFY(f.find(0, Step::Forget));
                       QVERIFY(f.plan.at(0).finalHere.isEmpty() && f.plan.at(0).finalThere.isEmpty());
                   } };

        QTest::newRow("of two contents at one name, the one here steps aside")
            << PlanCase { [](Fixture &f) {
                             // Both contents want to end at "a" on both sides. The server's keeps
                             // the name and the local one is renamed, so the upload's target and
                             // both final paths must follow the new name, or the upload would
                             // still go to "a".
                             const int server = f.add(File, QString(), gone(Change::Absent), at("a", Change::New), "a", "a");
                             const int local = f.add(File, QString(), at("a", Change::New), gone(Change::Absent), "a", "a");
                             f.step(server, Step::Download, QString(), "a");
                             f.step(local, Step::Upload, "a", "a");
                         },
                   [](const Fixture &f) {
                       const auto *aside = f.find(1, Step::StepAside);
                       QVERIFY(aside);
                       QCOMPARE(aside->from, QStringLiteral("a"));
                       QVERIFY2(aside->to.contains("conflicted copy"), qPrintable(aside->to));
                       QCOMPARE(f.find(1, Step::Upload)->to, aside->to);
                       QCOMPARE(f.plan.at(1).finalHere, aside->to);
                       QCOMPARE(f.plan.at(1).finalThere, aside->to);
                       QCOMPARE(f.plan.at(0).finalHere, QStringLiteral("a"));
                       QVERIFY(!f.find(0, Step::StepAside));
                   } };

        QTest::newRow("a folder here that steps aside takes what it holds along")
            << PlanCase { [](Fixture &f) {
                             const int server = f.add(File, QString(), gone(Change::Absent), at("a", Change::New), "a", "a");
                             const int folder = f.add(Folder, QString(), at("a", Change::New), gone(Change::Absent), "a", "a");
                             // Filled in by hand because add() does not set the parent folder's
                             // number, which this case depends on. Inode 2000 stays clear of the
                             // 1000 + n that add() hands out.
                             Content inside;
                             inside.id = { QByteArray(), 2000, File, 5, 1700000000 };
                             inside.here = at("a/f", Change::New);
                             inside.finalHere = inside.finalThere = QStringLiteral("a/f");
                             inside.folder = folder;
                             const int file = f.plan.add(inside);
                             f.step(server, Step::Download, QString(), "a");
                             f.step(folder, Step::MakeFolderThere, QString(), "a");
                             f.step(file, Step::Upload, "a/f", "a/f");
                         },
                   [](const Fixture &f) {
                       const auto *aside = f.find(1, Step::StepAside);
                       QVERIFY(aside);
                       QCOMPARE(f.find(1, Step::MakeFolderThere)->to, aside->to);
                       QCOMPARE(f.find(2, Step::Upload)->to, aside->to + "/f");
                       // The upload's source changes as well as its target: by the time the file
                       // is read, it has moved along with its folder.
                       QCOMPARE(f.find(2, Step::Upload)->from, aside->to + "/f");
                       QCOMPARE(f.plan.at(2).finalThere, aside->to + "/f");
                       QCOMPARE(f.plan.at(0).finalHere, QStringLiteral("a"));
                   } };

        QTest::newRow("a placeholder its folder carries into a folder the server removed stays on both sides")
            << PlanCase { [](Fixture &f) {
                             f.add(Folder, "Keep/deep", at("Keep/deep", Change::Unchanged), gone(), "Keep/deep", "Keep/deep");
                             const int proj = f.add(Folder, "Proj", at("Keep/deep/Proj", Change::Moved), at("Proj", Change::Unchanged),
                                 "Keep/deep/Proj", "Keep/deep/Proj");
                             // The file counts as Unchanged although its path here differs from
                             // the journal's, because its folder carried it. The move of Proj
                             // takes it along on the server too, so it must get neither a move of
                             // its own nor a removal.
                             f.add(File, "Proj/a.txt", at("Keep/deep/Proj/a.txt", Change::Unchanged, true), at("Proj/a.txt", Change::Unchanged),
                                 "Keep/deep/Proj/a.txt", "Keep/deep/Proj/a.txt");
                             f.step(proj, Step::MoveThere, "Proj", "Keep/deep/Proj");
                             f.step(0, Step::MakeFolderThere, QString(), "Keep/deep");
                         },
                   [](const Fixture &f) {
                       QVERIFY(f.find(0, Step::MakeFolderThere));
                       QVERIFY(f.find(1, Step::MoveThere));
                       QVERIFY(!f.find(2, Step::RemoveHere));
                       QVERIFY(!f.find(2, Step::MoveThere));
                       QCOMPARE(f.plan.at(2).finalHere, QStringLiteral("Keep/deep/Proj/a.txt"));
                       QCOMPARE(f.plan.at(2).finalThere, QStringLiteral("Keep/deep/Proj/a.txt"));
                   } };

        QTest::newRow("a folder moved here into a folder the server moved into it goes back")
            << PlanCase { [](Fixture &f) {
                             // Carrying out both moves would put each folder inside the other. The
                             // server's move wins: F goes back from G/F to F here, and G can then
                             // move to F/G.
                             const int moved = f.add(Folder, "F", at("G/F", Change::Moved), at("F", Change::Unchanged), "G/F", "G/F");
                             const int other = f.add(Folder, "G", at("G", Change::Unchanged), at("F/G", Change::Moved), "F/G", "F/G");
                             f.step(moved, Step::MoveThere, "F", "G/F");
                             f.step(other, Step::MoveHere, "G", "F/G");
                         },
                   [](const Fixture &f) {
                       const auto *back = f.find(0, Step::PutBack);
                       QVERIFY(back);
                       QCOMPARE(back->from, QStringLiteral("G/F"));
                       QCOMPARE(back->to, QStringLiteral("F"));
                       QVERIFY2(back->row.startsWith("Moved back to \"F\""), qPrintable(back->row));
                       QVERIFY(!f.find(0, Step::MoveThere));
                       QVERIFY(f.find(1, Step::MoveHere));
                       QCOMPARE(f.plan.at(0).finalHere, QStringLiteral("F"));
                       QVERIFY(!f.find(1, Step::PutBack));
                   } };

        // Propagation moves the file aside before the folder arrives.
        QTest::newRow("a folder and a placeholder's file that swap names on the server are both moved")
            << PlanCase { [](Fixture &f) {
                             // Both names have already been swapped here, while on the server each
                             // target is still held by the other content. That is no clash, since
                             // both holders leave, so neither move may be dropped or renamed.
                             const int archive = f.add(Folder, "Archive", at("Note.txt", Change::Moved), at("Archive", Change::Unchanged),
                                 "Note.txt", "Note.txt");
                             const int note = f.add(File, "Note.txt", at("Archive", Change::Moved, true), at("Note.txt", Change::Unchanged),
                                 "Archive", "Archive");
                             f.add(File, "Archive/old.txt", at("Note.txt/old.txt", Change::Unchanged, true),
                                 at("Archive/old.txt", Change::Unchanged), "Note.txt/old.txt", "Note.txt/old.txt");
                             f.step(archive, Step::MoveThere, "Archive", "Note.txt");
                             f.step(note, Step::MoveThere, "Note.txt", "Archive");
                         },
                   [](const Fixture &f) {
                       QVERIFY(f.find(0, Step::MoveThere) && f.find(1, Step::MoveThere));
                       QCOMPARE(f.plan.at(1).finalThere, QStringLiteral("Archive"));
                   } };

        QTest::newRow("two placeholders' files that swap names in a folder moved on the server are all moved")
            << PlanCase { [](Fixture &f) {
                             // The same swap one level down, with the parent moving as well. The
                             // file moves are planned from Proj/a and Proj/b, their server paths
                             // before the folder's move, and the three moves must all survive.
                             const int folder = f.add(Folder, "Proj", at("Archive/P", Change::Moved), at("Proj", Change::Unchanged),
                                 "Archive/P", "Archive/P");
                             const int a = f.add(File, "Proj/a", at("Archive/P/b", Change::Moved, true), at("Proj/a", Change::Unchanged),
                                 "Archive/P/b", "Archive/P/b");
                             const int b = f.add(File, "Proj/b", at("Archive/P/a", Change::Moved, true), at("Proj/b", Change::Unchanged),
                                 "Archive/P/a", "Archive/P/a");
                             f.step(folder, Step::MoveThere, "Proj", "Archive/P");
                             f.step(a, Step::MoveThere, "Proj/a", "Archive/P/b");
                             f.step(b, Step::MoveThere, "Proj/b", "Archive/P/a");
                         },
                   [](const Fixture &f) { QVERIFY(f.find(0, Step::MoveThere) && f.find(1, Step::MoveThere) && f.find(2, Step::MoveThere)); } };
    }

    void foldersAndNames()
    {
        QFETCH(PlanCase, plan);
        Fixture f;
        plan.build(f);
        // The name pass comes second and works on the final paths and steps that the folder pass
        // leaves. No downgrade runs here, so the invariant must already hold after these two.
        FolderFate::apply(f.plan, f.steps);
        PlaceClash::apply(f.plan, f.steps);
        expectLosingNothing(plan, f);
    }

    void downgrade_data()
    {
        // These rows plan a loss on purpose and skip the folder and name passes, so what the
        // expectations find comes from the downgrade alone.
        QTest::addColumn<PlanCase>("plan");

        QTest::newRow("a folder removed here with a new file in it: the file goes to the trash")
            << PlanCase { [](Fixture &f) {
                             // The new file has no step, yet the removal of its folder would take
                             // it along. The downgrade gives it a removal of its own with a trash
                             // entry and leaves the folder's removal in place.
                             const int folder = f.add(Folder, "F", at("F", Change::Unchanged), gone());
                             f.add(File, QString(), at("F/n", Change::New), gone(Change::Absent), "F/n", "F/n");
                             f.step(folder, Step::RemoveHere, "F");
                         },
                   [](const Fixture &f) {
                       const auto *trash = f.find(1, Step::RemoveHere);
                       QVERIFY(trash);
                       QCOMPARE(trash->from, QStringLiteral("F/n"));
                       // The trash entry identifies the file by its inode, 1001 for the content
                       // added second.
                       QCOMPARE(trash->trash.inode, f.plan.at(1).id.inode);
                       QCOMPARE(trash->trash.reason, QStringLiteral("it exists only on this computer, and it was removed on the server"));
                       QVERIFY(trash->trash.row);
                       QCOMPARE(trash->trash.row->_file, QStringLiteral("F/n"));
                       QVERIFY(f.find(0, Step::RemoveHere));
                   } };

        QTest::newRow("a folder removed on the server with a change in it: the rest goes, the change comes down")
            << PlanCase { [](Fixture &f) {
                             // Removing F on the server as a whole would also remove the changed
                             // F/x. The step becomes a hold, F/u gets its own removal, and F/x is
                             // downloaded, for which F has to be made here again.
                             const int folder = f.add(Folder, "F", gone(), at("F", Change::Unchanged));
                             f.add(File, "F/x", gone(), at("F/x", Change::Changed));
                             f.add(File, "F/u", gone(), at("F/u", Change::Unchanged));
                             f.step(folder, Step::RemoveThere, "F");
                         },
                   [](const Fixture &f) {
                       const auto *held = f.find(0, Step::Hold);
                       QVERIFY(held);
                       QCOMPARE(held->row, QStringLiteral("Not removed on the server: \"F/x\" in it is nowhere else"));
                       QVERIFY(!f.find(0, Step::RemoveThere));
                       QVERIFY(f.find(2, Step::RemoveThere) && f.find(1, Step::Download));
                       QCOMPARE(f.find(2, Step::RemoveThere)->from, QStringLiteral("F/u"));
                       QVERIFY(!f.find(1, Step::RemoveThere));
                       QCOMPARE(f.find(1, Step::Download)->to, QStringLiteral("F/x"));
                       QVERIFY(f.find(0, Step::MakeFolderHere));
                       QCOMPARE(f.plan.at(0).finalHere, QStringLiteral("F"));
                   } };

        QTest::newRow("a download over a file that exists only here takes that file to the trash")
            << PlanCase { [](Fixture &f) {
                             // Compare the row above where the local content steps aside: without
                             // the name pass the file here keeps its name, so the download itself
                             // has to carry the trash entry for the file it replaces.
                             const int server = f.add(File, QString(), gone(Change::Absent), at("a", Change::New), "a", "a");
                             f.add(File, QString(), at("a", Change::New), gone(Change::Absent), "a", "a");
                             f.step(server, Step::Download, QString(), "a");
                         },
                   [](const Fixture &f) {
                       const auto *down = f.find(0, Step::Download);
                       QVERIFY(down);
                       QCOMPARE(down->trash.inode, f.plan.at(1).id.inode);
                       QVERIFY(!down->trash.reason.isEmpty());
                   } };

        QTest::newRow("a server move over an entry that is nowhere else is not sent")
            << PlanCase { [](Fixture &f) {
                             // The move from x to y would write over a new file that no step
                             // brings here. It is held, so the content's final server path falls
                             // back from "y" to "x", where it still is.
                             const int moved = f.add(File, "x", at("y", Change::Moved), at("x", Change::Unchanged), "y", "y");
                             f.add(File, QString(), gone(Change::Absent), at("y", Change::New), "y", "y");
                             f.step(moved, Step::MoveThere, "x", "y");
                         },
                   [](const Fixture &f) {
                       const auto *held = f.find(0, Step::Hold);
                       QVERIFY(held);
                       QVERIFY2(held->row.startsWith("Not changed on the server"), qPrintable(held->row));
                       QCOMPARE(f.plan.at(0).finalThere, QStringLiteral("x"));
                       // Its name here is taken: the server's place is enough.
                       QVERIFY(!f.find(1, Step::Download));
                   } };

        // The file keeps its name on the server: the folder would write over it.
        QTest::newRow("a folder moved over a file the server keeps is not moved on the server, nor what was to end in it")
            << PlanCase { [](Fixture &f) {
                             // The folder took the file's name here, but the file has no move
                             // planned on the server and is to end as Note.txt. Sending the
                             // folder's move would write over it, so the folder stays Archive
                             // there and paths meant to lie below its new name must be changed
                             // back.
                             const int archive = f.add(Folder, "Archive", at("Note.txt", Change::Moved), at("Archive", Change::Unchanged),
                                 "Note.txt", "Note.txt");
                             f.add(File, "Note.txt", at("Archive", Change::Moved, true), at("Note.txt", Change::Unchanged), "Note.txt",
                                 "Note.txt");
                             const int keep = f.add(Folder, "Keep", at("Note.txt/Keep", Change::Moved), at("Keep", Change::Unchanged),
                                 "Note.txt/Keep", "Note.txt/Keep");
                             const int old = f.add(File, "Archive/old.txt", at("Note.txt/old.txt", Change::Unchanged),
                                 at("Archive/old.txt", Change::Changed), "Note.txt/old.txt", "Note.txt/old.txt");
                             f.step(archive, Step::MoveThere, "Archive", "Note.txt");
                             f.step(keep, Step::MoveThere, "Keep", "Note.txt/Keep");
                             f.step(old, Step::Download, "Note.txt/old.txt", "Note.txt/old.txt");
                         },
                   [](const Fixture &f) {
                       QVERIFY(!f.find(0, Step::MoveThere));
                       QCOMPARE(f.plan.at(0).finalThere, QStringLiteral("Archive"));
                       QVERIFY(f.find(2, Step::MoveThere) && f.find(3, Step::Download));
                       QCOMPARE(f.find(2, Step::MoveThere)->to, QStringLiteral("Archive/Keep"));
                       QCOMPARE(f.plan.at(2).finalThere, QStringLiteral("Archive/Keep"));
                       // The download was planned from the server path after the folder's move. As
                       // that move is not sent, the source becomes Archive/old.txt, while the
                       // target keeps the folder's name here, Note.txt.
                       QCOMPARE(f.find(3, Step::Download)->from, QStringLiteral("Archive/old.txt"));
                       QCOMPARE(f.find(3, Step::Download)->to, QStringLiteral("Note.txt/old.txt"));
                       QCOMPARE(f.plan.at(3).finalThere, QStringLiteral("Archive/old.txt"));
                   } };

        QTest::newRow("a server move into what is a file there is not sent")
            << PlanCase { [](Fixture &f) {
                             // N is a file on the server and cannot hold K. The move is held, and
                             // K stays at its old place there.
                             f.add(File, "N", at("N", Change::Unchanged), at("N", Change::Unchanged), "N", "N");
                             const int moved = f.add(Folder, "K", at("N/K", Change::Moved), at("K", Change::Unchanged), "N/K", "N/K");
                             f.step(moved, Step::MoveThere, "K", "N/K");
                         },
                   [](const Fixture &f) {
                       const auto *held = f.find(1, Step::Hold);
                       QVERIFY(held);
                       QCOMPARE(held->row, QStringLiteral("Not changed on the server: \"N\" there is a file, not a folder"));
                       QCOMPARE(f.plan.at(1).finalThere, QStringLiteral("K"));
                   } };

        QTest::newRow("a placeholder removed here while the server removes a version it changed")
            << PlanCase { [](Fixture &f) {
                             // Taken together, the two removals would lose the version changed on
                             // the server. The removal here stands, the one on the server becomes
                             // a hold, and a download brings the changed version to "p".
                             const int file = f.add(File, "p", at("p", Change::Unchanged, true), at("p", Change::Changed), "", "");
                             f.step(file, Step::RemoveHere, "p");
                             f.step(file, Step::RemoveThere, "p");
                         },
                   [](const Fixture &f) {
                       QVERIFY(f.find(0, Step::RemoveHere));
                       QVERIFY(!f.find(0, Step::RemoveThere));
                       QVERIFY(f.find(0, Step::Hold));
                       QVERIFY(f.find(0, Step::Download));
                       QCOMPARE(f.find(0, Step::Download)->to, QStringLiteral("p"));
                   } };
    }

    void downgrade()
    {
        QFETCH(PlanCase, plan);
        Fixture f;
        plan.build(f);
        const auto violations = PlanInvariant::check(f.plan, f.steps);
        // A row whose plan breaks no rule would pass without testing the downgrade, so a violation
        // is required first.
        QVERIFY2(!violations.isEmpty(), qPrintable(f.describe()));
        PlanInvariant::downgrade(f.plan, f.steps, violations);
        expectLosingNothing(plan, f);
    }

    // Replay one round with QUILLMOOR_CONTENTPLAN_SEED=<seed>; run more
    // with QUILLMOOR_CONTENTPLAN_ROUNDS=<count>.
    void randomPlansLoseNothing()
    {
        bool one = false;
        // The flag tells a set seed from an unset one, so seed 0 can be replayed too. A given seed
        // takes precedence over the number of rounds, and an unset or non-positive count falls
        // back to 4000.
        const int only = qEnvironmentVariableIntValue("QUILLMOOR_CONTENTPLAN_SEED", &one);
        const int asked = qEnvironmentVariableIntValue("QUILLMOOR_CONTENTPLAN_ROUNDS");
        const int rounds = one ? 1 : (asked > 0 ? asked : 4000);
        for (int round = 0; round < rounds; ++round) {
            const int seed = one ? only : round + 1;
            QRandomGenerator random { quint32(seed) };
            Fixture f = randomPlan(random);
            // Even seeds go through the folder and name passes first; odd ones hand the raw random
            // plan to the downgrade. The choice hangs on the seed and not on the round, so a
            // replayed seed takes the same path.
            if (seed % 2 == 0) {
                FolderFate::apply(f.plan, f.steps);
                PlaceClash::apply(f.plan, f.steps);
            }
            // Copied after the passes and before the downgrade, so the comparisons below measure
            // what the downgrade alone changed.
            const Fixture planned = f;
            const PlanReplay before(f.plan, f.steps);
            // A single downgrade has to suffice: the check that follows allows no violation to
            // remain.
            PlanInvariant::downgrade(f.plan, f.steps, PlanInvariant::check(f.plan, f.steps));
            const auto left = PlanInvariant::check(f.plan, f.steps);
            // Qt Test cuts long messages: the plans are printed before.
            const auto holds = [&](bool ok, int content, const char *what) {
                // Passes its condition through, so it can stand inside QVERIFY2 and print both
                // plans just before the test fails. Content -1 stands for the plan as a whole.
                if (!ok) {
                    qWarning().noquote() << "seed" << seed << "content" << content << what << "\nplanned:\n" << planned.describe()
                                         << "\ndowngraded:\n" << f.describe() << "\n" << describe(left);
                }
                return ok;
            };
            QVERIFY2(holds(left.isEmpty(), -1, "left lost"), qPrintable(QStringLiteral("seed %1").arg(seed)));
            const PlanReplay after(f.plan, f.steps);
            for (int i = 0; i < f.plan.size(); ++i) {
                const QByteArray where = QByteArray("seed ") + QByteArray::number(seed);
                // A content with a place here may lose it to the trash but not to nothing, and one
                // already bound for the trash must stay so. Holds are no excuse on this side.
                QVERIFY2(holds(!before.hasPlaceHere(i) || after.hasPlaceHere(i) || after.inTrash(i), i, "lost its place here"), where);
                QVERIFY2(holds(!before.inTrash(i) || after.inTrash(i), i, "left the trash"), where);
                // A step not sent leaves its own content where it was.
                const bool held = holdsOf(f.steps, i) > holdsOf(planned.steps, i);
                // A hold counts as an excuse when the downgrade added it, that is when the content
                // has more holds than planned. Random plans can contain holds of their own, so the
                // mere presence of one proves nothing.
                QVERIFY2(holds(!before.hasPlaceThere(i) || after.hasPlaceThere(i) || held, i, "lost its server place"), where);
                QVERIFY2(holds(!before.reachableAfter(i) || after.reachableAfter(i) || held, i, "lost its last place"), where);
            }
        }
    }
};

QUILLMOOR_TEST_MAIN(TestContentPlan)
#include "tst_contentplan.moc"
