/*
 * Checks that PlanShadow::compare reports where a ContentPlan and a list of sync items would leave
 * content in different places. Both inputs are written as short text rows, which content() and
 * item() turn into real objects. The data-driven test feeds them to the comparison, turns each
 * difference back into text and compares the result with the expected lines. A row with nothing
 * expected states that the items carry out the plan exactly.
 */
#include "contentplan.h"
#include "planshadow.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

namespace {

// Turns "-" into a null QString, so that a missing place is an empty path. placeText() does the
// reverse for the output.
QString orNone(const QString &text)
{
    return text == QLatin1String("-") ? QString() : text;
}

// "type journal here there > finalHere finalThere": f file, D folder; "-"
// for no place.
Content content(const QString &text)
{
    // Splitting at every single space means that no path in a row may contain one. "f c.txt -
    // c.txt > - -" gives seven parts: a file known to the journal, gone here, still there, and
    // planned to end nowhere.
    const auto parts = text.split(QLatin1Char(' '));
    Q_ASSERT(parts.size() == 7 && parts.at(4) == QLatin1String(">"));
    Content result;
    result.id.type = parts.at(0) == QLatin1String("D") ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    result.journalPath = orNone(parts.at(1));
    result.here.path = orNone(parts.at(2));
    result.there.path = orNone(parts.at(3));
    result.finalHere = orNone(parts.at(5));
    result.finalThere = orNone(parts.at(6));
    return result;
}

// "instruction direction type path[>target]": r remove, n new, s sync, t
// type change, c conflict, m rename, - none; u up, d down; f file, D folder.
SyncFileItemPtr item(const QString &text)
{
    // A letter outside this table is not rejected, because value() then returns a
    // default-constructed instruction. New rows must keep to the letters listed.
    static const QHash<QString, DorvEnums::SyncInstructions> instructions{{"r", DorvEnums::DORV_INSTRUCTION_REMOVE},
        {"n", DorvEnums::DORV_INSTRUCTION_NEW}, {"s", DorvEnums::DORV_INSTRUCTION_SYNC}, {"t", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE},
        {"c", DorvEnums::DORV_INSTRUCTION_CONFLICT}, {"m", DorvEnums::DORV_INSTRUCTION_RENAME}, {"-", DorvEnums::DORV_INSTRUCTION_NONE}};
    const auto parts = text.split(QLatin1Char(' '));
    auto result = SyncFileItemPtr::create();
    result->_instruction = instructions.value(parts.at(0));
    result->_direction = parts.at(1) == QLatin1String("u") ? SyncFileItem::Up : SyncFileItem::Down;
    result->_type = parts.at(2) == QLatin1String("D") ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    // Only renames carry a target: "a.txt>b.txt" gives the file a.txt and the target b.txt.
    // Without an arrow indexOf() returns -1 and the target stays null.
    const auto arrow = parts.at(3).indexOf(QLatin1Char('>'));
    result->_file = arrow < 0 ? parts.at(3) : parts.at(3).left(arrow);
    result->_renameTarget = arrow < 0 ? QString() : parts.at(3).mid(arrow + 1);
    result->_originalFile = result->_file;
    return result;
}

QString placeText(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("-") : path;
}

}

class TestPlanShadow : public QObject
{
    Q_OBJECT

private slots:
    void tellsWhereThePlanAndTheItemsDiffer_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QStringList>("items");
        // "name: plan here there, items here there"
        QTest::addColumn<QStringList>("expected");

        // F/x has no item of its own because the rename of F to G carries it along. The move of
        // p.txt to q.txt is made as a removal plus an upload. A/x needs two steps: renaming A puts
        // it at B/x, so its own item starts from B/x and not from A/x.
        QTest::newRow("moves, removals, uploads and downloads the items make as planned")
            << QStringList{"f a.txt a.txt b.txt > b.txt b.txt", "f c.txt - c.txt > - -", "f - n.txt - > n.txt n.txt",
                   "f - - s.txt > s.txt s.txt", "D F F G > G G", "f F/x F/x G/x > G/x G/x", "f p.txt q.txt p.txt > q.txt q.txt",
                   "D A B A > B B", "f A/x B/y A/x > B/y B/y", "f e.txt e.txt e.txt > e.txt e.txt"}
            << QStringList{"m d f a.txt>b.txt", "r u f c.txt", "n u f n.txt", "n d f s.txt", "m d D F>G", "r u f p.txt", "n u f q.txt",
                   "m u D A>B", "m u f B/x>B/y", "c d f e.txt"}
            << QStringList();
        // The only item does nothing, so a.txt stays b.txt here and a.txt there, while the plan
        // wants a.txt on both sides. P and P/k have no items and are reported in the same way,
        // each under its journal path.
        QTest::newRow("a move the plan puts back, which the items leave where the user put it")
            << QStringList{"f a.txt b.txt a.txt > a.txt a.txt", "D P Q P > P P", "f P/k Q/k P/k > P/k P/k"}
            << QStringList{"- u f b.txt"} << QStringList{"a.txt: plan a.txt a.txt, items b.txt a.txt", "P: plan P P, items Q P",
                   "P/k: plan P/k P/k, items Q/k P/k"};
        // Removing F also removes F/k, as planned, and F/n, which the plan keeps and which is
        // therefore reported. F/x already lies at y.txt outside the folder, so the removal misses
        // it and the upload completes its move.
        QTest::newRow("a folder removal takes what stays below it, not what moved out of it")
            << QStringList{"D F F - > F F", "f F/k F/k - > - -", "f F/x y.txt - > y.txt y.txt", "f F/n F/n - > F/n F/n"}
            << QStringList{"r d D F", "n u f y.txt"}
            << QStringList{"F: plan F F, items - -", "F/n: plan F/n F/n, items - -"};
        // The folder takes the place of the local file p, whose content the plan wanted to keep as
        // p-copy. The folder itself ends at p on both sides as planned, so only the file is
        // reported.
        QTest::newRow("an entry of the other type written over a file")
            << QStringList{"f - p - > p-copy p-copy", "D - - p > p p"} << QStringList{"t d D p"}
            << QStringList{"p: plan p-copy p-copy, items - -"};
        // The type change sends the local file F over the server folder F. F/k has no item, yet it
        // must count as gone together with its folder.
        QTest::newRow("a folder replaced by a file takes what was below it")
            << QStringList{"D F - F > - -", "f F/k - F/k > - -", "f - F - > F F"} << QStringList{"t u f F"} << QStringList();
        QTest::newRow("a server removal the items send where the plan brings the content down")
            << QStringList{"f d.txt - d.txt > d.txt d.txt"} << QStringList{"r u f d.txt"}
            << QStringList{"d.txt: plan d.txt d.txt, items - -"};
    }

    void tellsWhereThePlanAndTheItemsDiffer()
    {
        QFETCH(QStringList, contents);
        QFETCH(QStringList, items);
        QFETCH(QStringList, expected);

        ContentPlan plan;
        for (const auto &text : std::as_const(contents)) {
            plan.add(content(text));
        }
        SyncFileItemVector runItems;
        for (const auto &text : std::as_const(items)) {
            runItems.append(item(text));
        }

        QStringList found;
        // The names and the order of the differences are part of what is checked, since each one
        // becomes a line in the sequence compare() returns.
        for (const auto &difference : PlanShadow::compare(plan, runItems)) {
            found.append(QStringLiteral("%1: plan %2 %3, items %4 %5")
                             .arg(difference.name, placeText(difference.plan.here), placeText(difference.plan.there),
                                 placeText(difference.items.here), placeText(difference.items.there)));
        }
        // Joined into one string, a failure prints both complete lists instead of the first
        // differing entry. Two empty lists join to equal empty strings.
        QCOMPARE(found.join(QLatin1String("; ")), expected.join(QLatin1String("; ")));
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included below
// it.
QUILLMOOR_TEST_MAIN(TestPlanShadow)
#include "tst_planshadow.moc"
