/*
 * Table-driven test of how ServerContentGuard changes a list of sync items so that content to be
 * kept on the server is not removed, replaced or overwritten. Each data row writes its items as
 * short text, which item() turns into SyncFileItems. The test hands the row's kept paths, held
 * folders and local-folder check to the guard before calling apply(). It then compares apply()'s
 * return value and reads the instructions back from the same vector, finding each item by its
 * source path.
 */
#include "servercontentguard.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

namespace {

// "instruction direction type path[>target][!]": r remove, n new, t type
// change, s sync, m rename, i skipped after an earlier error; u up, d down;
// f file, D folder; "!" marks a restoration.
SyncFileItemPtr item(const QString &text)
{
    // Fields are split at single spaces, so a path in a row cannot contain one, and all four
    // fields must be present.
    const auto parts = text.split(QLatin1Char(' '));
    auto result = SyncFileItemPtr::create();
    static const QHash<QString, DorvEnums::SyncInstructions> instructions { { "r", DorvEnums::DORV_INSTRUCTION_REMOVE },
        { "n", DorvEnums::DORV_INSTRUCTION_NEW }, { "t", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE },
        { "s", DorvEnums::DORV_INSTRUCTION_SYNC }, { "m", DorvEnums::DORV_INSTRUCTION_RENAME },
        { "i", DorvEnums::DORV_INSTRUCTION_IGNORE }, { "-", DorvEnums::DORV_INSTRUCTION_NONE } };
    // A letter missing from the table is not reported: value() falls back to a value-initialised
    // instruction.
    result->_instruction = instructions.value(parts.at(0));
    if (parts.at(0) == QLatin1String("i")) {
        result->_status = SyncFileItem::BlacklistedError;
    }
    result->_direction = parts.at(1) == QLatin1String("u") ? SyncFileItem::Up : SyncFileItem::Down;
    result->_type = parts.at(2) == QLatin1String("D") ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    QString path = parts.at(3);
    // The mark is cut off before the arrow is looked for, so it never ends up in a path: "n d f
    // Proj/a.bin!" gives the file "Proj/a.bin" with _isRestoration set.
    if (path.endsWith(QLatin1Char('!'))) {
        path.chop(1);
        result->_isRestoration = true;
    }
    const auto arrow = path.indexOf(QLatin1Char('>'));
    // "m u f Old/x>New/x" gives _file "Old/x" and _renameTarget "New/x". Without an arrow the
    // whole text is the file and the rename target is left untouched.
    result->_file = arrow < 0 ? path : path.left(arrow);
    if (arrow >= 0) {
        result->_renameTarget = path.mid(arrow + 1);
    }
    result->_originalFile = result->_file;
    return result;
}

// Lists the whole vector for failure messages, because one item's instruction can depend on the
// others.
QString describe(const SyncFileItemVector &items)
{
    QStringList lines;
    for (const auto &i : items) {
        lines.append(QStringLiteral("%1 %2 %3").arg(i->_file).arg(i->_instruction).arg(i->_direction));
    }
    return lines.join(QLatin1String("; "));
}

}

// Q_OBJECT in a .cpp file needs the matching .moc include at the end of the file, or the class
// does not link.
class TestServerContentGuard : public QObject
{
    Q_OBJECT

private slots:
    void holdsWhatWouldTakeKeptContent_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("heldFolders");
        QTest::addColumn<QStringList>("localFolders");
        // path -> instruction after the guard, for the items that matter.
        QTest::addColumn<QStringList>("expected");
        // The expected return value of apply(). It is true for a changed instruction of either
        // kind, also when a removal turns into a restoration instead of being dropped.
        QTest::addColumn<bool>("held");

        QTest::newRow("nothing kept, nothing held")
            << QStringList { "r u D Proj", "s u f Note.txt" } << QStringList() << QStringList() << QStringList()
            << QStringList { "Proj r", "Note.txt s" } << false;
        // Proj is listed as a local folder, so its removal ends as none, while Proj/c.txt, which
        // is not kept, is still removed. In the next row no such folder exists and the removal of
        // Proj ends as new.
        QTest::newRow("the folder of a refused move's old place, back on disk")
            << QStringList { "r u D Proj", "r u f Proj/c.txt", "n d f Proj/a.bin!" } << QStringList { "Proj/a.bin" } << QStringList()
            << QStringList { "Proj" } << QStringList { "Proj -", "Proj/c.txt r", "Proj/a.bin n" } << true;
        QTest::newRow("a removed folder with a restoration below is restored")
            << QStringList { "r u D Proj", "n d f Proj/a.bin!" } << QStringList() << QStringList() << QStringList()
            << QStringList { "Proj n" } << true;
        // The waits form a chain: Note.txt must first become a folder, so the move of a.bin into
        // it waits. Proj therefore still contains a.bin and must not be replaced by a file yet.
        QTest::newRow("moves into a folder replacing a file wait, so does their old folder")
            << QStringList { "t u D Note.txt", "m u f Proj/a.bin>Note.txt/a.bin", "n u f Note.txt/mine.txt", "t u f Proj" }
            << QStringList() << QStringList() << QStringList()
            << QStringList { "Note.txt t", "Proj/a.bin -", "Note.txt/mine.txt -", "Proj -" } << true;
        QTest::newRow("a held folder holds what is below it, and the old places of moves into it")
            << QStringList { "- u D New", "m u f Old/x>New/x", "r u D Old" } << QStringList() << QStringList { "New" } << QStringList()
            << QStringList { "Old/x -", "Old -" } << true;
        // Unlike a held folder, a skipped one stops only what would arrive from outside: New/a is
        // renamed within New and New/c is new there, and both go ahead.
        QTest::newRow("a move into a folder skipped after an earlier error waits, not what is in it already")
            << QStringList { "i u D New", "m u f Old/x>New/x", "m u f New/a>New/b", "n u f New/c" } << QStringList() << QStringList()
            << QStringList() << QStringList { "Old/x -", "New/a m", "New/c n" } << true;
        QTest::newRow("a placeholder's content source is neither replaced nor overwritten")
            << QStringList { "t u D Note.txt", "s u f Other.txt" } << QStringList { "Note.txt", "Other.txt" } << QStringList()
            << QStringList() << QStringList { "Note.txt -", "Other.txt -" } << true;
        // Matching goes by whole path components: "Proj-old/a" begins with "Proj" but is not below
        // it, so only Proj-old is held.
        QTest::newRow("a sibling sharing a name's start is left alone")
            << QStringList { "r u D Proj", "r u D Proj-old" } << QStringList { "Proj-old/a" } << QStringList() << QStringList()
            << QStringList { "Proj r", "Proj-old -" } << true;
        QTest::newRow("a move onto a kept file waits")
            << QStringList { "m u f Other/shared.txt>Proj/a.bin" } << QStringList { "Proj/a.bin" } << QStringList() << QStringList()
            << QStringList { "Other/shared.txt -" } << true;
        // The kept file's own move comes second in the list, yet it frees the place for the first,
        // so the order of the items must not decide the outcome.
        QTest::newRow("a move onto a kept file that moves away too goes ahead")
            << QStringList { "m u f Other/shared.txt>Proj/a.bin", "m u f Proj/a.bin>Other/a.bin" } << QStringList { "Proj/a.bin" }
            << QStringList() << QStringList() << QStringList { "Other/shared.txt m", "Proj/a.bin m" } << false;
        // Other/a.bin is kept too, so the second move waits. That leaves Proj/a.bin occupied, and
        // the hold has to reach back to the first item.
        QTest::newRow("a move onto a kept file whose own move waits, waits")
            << QStringList { "m u f Other/shared.txt>Proj/a.bin", "m u f Proj/a.bin>Other/a.bin" } << QStringList { "Proj/a.bin", "Other/a.bin" }
            << QStringList() << QStringList() << QStringList { "Other/shared.txt -", "Proj/a.bin -" } << true;
        // The kept path is given as Proj/a.bin, but the folder's move takes it to
        // Archive/Proj/a.bin, and the move of shared.txt has to be checked against that new place.
        QTest::newRow("a kept file moves with its folder; a move onto it there waits")
            << QStringList { "m u D Proj>Archive/Proj", "m u f Proj/a.bin>Archive/Proj/a.bin", "m u f Other/shared.txt>Archive/Proj/a.bin" }
            << QStringList { "Proj/a.bin" } << QStringList() << QStringList()
            << QStringList { "Proj m", "Proj/a.bin m", "Other/shared.txt -" } << true;
        QTest::newRow("a move onto a folder holding kept content waits")
            << QStringList { "m u f Other/e.txt>Proj/sub" } << QStringList { "Proj/sub/d.txt" } << QStringList() << QStringList()
            << QStringList { "Other/e.txt -" } << true;
        QTest::newRow("a move onto a folder holding kept content that moves away too goes ahead")
            << QStringList { "m u f Other/e.txt>Proj/sub", "m u D Proj/sub>Other/sub" } << QStringList { "Proj/sub/d.txt" }
            << QStringList() << QStringList() << QStringList { "Other/e.txt m", "Proj/sub m" } << false;
        // Both items hit kept paths and still pass unchanged, since their direction is down.
        QTest::newRow("downloads are never held")
            << QStringList { "r d D Proj", "n d f Note.txt" } << QStringList { "Proj", "Note.txt" } << QStringList() << QStringList()
            << QStringList { "Proj r", "Note.txt n" } << false;
    }
    void holdsWhatWouldTakeKeptContent()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, heldFolders);
        QFETCH(QStringList, localFolders);
        QFETCH(QStringList, expected);
        QFETCH(bool, held);

        SyncFileItemVector vector;
        for (const auto &text : items) {
            vector.append(item(text));
        }
        ServerContentGuard guard;
        for (const auto &path : kept) {
            guard.keep(path);
        }
        for (const auto &path : heldFolders) {
            guard.holdFolder(path);
        }
        // Answers from the row's list, so no real folder is needed on disk.
        guard.setLocalFolderCheck([&](const QString &path) { return localFolders.contains(path); });
        QCOMPARE(guard.apply(vector), held);

        static const QHash<QString, DorvEnums::SyncInstructions> instructions { { "r", DorvEnums::DORV_INSTRUCTION_REMOVE },
            { "n", DorvEnums::DORV_INSTRUCTION_NEW }, { "t", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE },
            { "s", DorvEnums::DORV_INSTRUCTION_SYNC }, { "m", DorvEnums::DORV_INSTRUCTION_RENAME }, { "-", DorvEnums::DORV_INSTRUCTION_NONE } };
        // Only items named in the row are checked, so a row may leave out an item such as the held
        // folder New itself.
        for (const auto &line : expected) {
            const auto path = line.section(QLatin1Char(' '), 0, 0);
            const auto instruction = instructions.value(line.section(QLatin1Char(' '), 1, 1));
            const auto found = std::find_if(vector.cbegin(), vector.cend(), [&](const SyncFileItemPtr &i) { return i->_file == path; });
            // A failed QVERIFY2 returns from the test, so the next line never dereferences the end
            // iterator.
            QVERIFY2(found != vector.cend(), qPrintable(path));
            QVERIFY2((*found)->_instruction == instruction, qPrintable(line + QStringLiteral(" | ") + describe(vector)));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestServerContentGuard)
#include "tst_servercontentguard.moc"
