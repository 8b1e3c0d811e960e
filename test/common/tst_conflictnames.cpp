/*
 * Pins down how conflict file names are built, recognised and turned back into the original path.
 * The main table runs a full round trip: makeConflictFileName() builds a name, isConflictFile()
 * must accept it and conflictFileBaseNameFromPattern() must return the starting path. Separate
 * tables feed hand-written names, including those of the older "_conflict-" scheme, to the last
 * two. Case clash names count as conflicts but have no base name to recover.
 */
#include "testutils.h"
#include "utility.h"

#include <QtTest>

using namespace VRN;

namespace {
// Fixed so that the expected names are constant: it appears as "2024-05-05 130501", with the
// seconds and minutes padded to two digits.
const QDateTime when(QDate(2024, 5, 5), QTime(13, 5, 1));
}

class TestConflictNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testMakeConflictFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        // Parentheses in the user name become underscores, since the marker itself is enclosed in
        // parentheses: "Ann (home)" gives "Ann _home_".
        QTest::newRow("with user") << "docs/plan.txt" << "Ann (home)" << "docs/plan (conflicted copy Ann _home_ 2024-05-05 130501).txt";
        QTest::newRow("no user") << "plan.txt" << "" << "plan (conflicted copy 2024-05-05 130501).txt";
        // These characters are dropped rather than replaced. The user part ends up empty but keeps
        // its separating space, hence the two spaces before the date.
        QTest::newRow("user of forbidden characters") << "a.txt" << ":/?" << "a (conflicted copy  2024-05-05 130501).txt";
        QTest::newRow("last dot only") << "a.tar.gz" << "" << "a.tar (conflicted copy 2024-05-05 130501).gz";
        QTest::newRow("no extension") << "Makefile" << "" << "Makefile (conflicted copy 2024-05-05 130501)";
        // A leading dot does not start an extension, so the marker goes to the end of the name.
        QTest::newRow("hidden file") << ".profile" << "" << ".profile (conflicted copy 2024-05-05 130501)";
        // Only dots after the last slash count. Otherwise the marker would land inside the folder
        // name.
        QTest::newRow("dot in folder") << "docs.old/readme" << "" << "docs.old/readme (conflicted copy 2024-05-05 130501)";
        QTest::newRow("hidden in folder") << "a/.env" << "" << "a/.env (conflicted copy 2024-05-05 130501)";
    }
    void testMakeConflictFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const QString name = Utility::makeConflictFileName(path, when, user);
        QCOMPARE(name, expected);
        QVERIFY(Utility::isConflictFile(name));
        // The base name must be recoverable without knowing the user or the time, whatever the
        // user part was turned into.
        QCOMPARE(QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(name.toUtf8())), path);
    }

    void testCaseClashName()
    {
        const QString name = Utility::makeCaseClashConflictFileName(QStringLiteral("Readme.md"), when);
        QCOMPARE(name, QStringLiteral("Readme (case clash from 2024-05-05 130501).md"));
        QVERIFY(Utility::isCaseClashConflictFile(name));
        QVERIFY(Utility::isConflictFile(name));
        // An empty result is how callers learn that no original can be derived from the name, even
        // though it is a conflict file.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name.toUtf8()), QByteArray());
        QCOMPARE(Utility::makeCaseClashConflictFileName(QStringLiteral("dir.x/Makefile"), when),
            QStringLiteral("dir.x/Makefile (case clash from 2024-05-05 130501)"));
    }

    void testIsConflictFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("plain") << "a/b.txt" << false;
        QTest::newRow("old scheme") << "a/b_conflict-20240505-130501.txt" << true;
        // Only the last path component decides, so ordinary files inside a conflict folder are not
        // conflicts themselves.
        QTest::newRow("marker in folder only") << "old (conflicted copy 2024-05-05 130501)/a.txt" << false;
        QTest::newRow("case sensitive") << "a (Conflicted Copy 2024).txt" << false;
        QTest::newRow("case clash") << "a (case clash from 2024-05-05 130501)" << true;
    }
    void testIsConflictFile()
    {
        QFETCH(QString, path);
        // QTEST compares with the named column of the current row, so it needs no QFETCH.
        QTEST(Utility::isConflictFile(path), "conflict");
    }

    void testBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflict");
        QTest::addColumn<QByteArray>("base");
        QTest::newRow("new scheme") << QByteArray("docs/plan (conflicted copy Ann _home_ 2024-05-05 130501).txt") << QByteArray("docs/plan.txt");
        QTest::newRow("old scheme") << QByteArray("plan_conflict-20240505-130501.txt") << QByteArray("plan.txt");
        QTest::newRow("no extension") << QByteArray("Makefile (conflicted copy 2024-05-05 130501)") << QByteArray("Makefile");
        QTest::newRow("no marker") << QByteArray("plan.txt") << QByteArray();
        // Unlike isConflictFile(), this works on the whole path: everything from the marker to the
        // last dot is cut, leaving "a" and ".txt".
        QTest::newRow("old marker in folder") << QByteArray("a_conflict-1/b.txt") << QByteArray("a.txt");
        // With both schemes in one path, the marker further right is cut, and the folder keeps its
        // own.
        QTest::newRow("later marker wins") << QByteArray("x (conflicted copy 1)/y_conflict-2.txt") << QByteArray("x (conflicted copy 1)/y.txt");
        QTest::newRow("later new marker wins") << QByteArray("x_conflict-1/y (conflicted copy 2).txt") << QByteArray("x_conflict-1/y.txt");
        // The end of the cut is the last dot, not the parenthesis, so a missing one changes
        // nothing.
        QTest::newRow("no closing paren") << QByteArray("a (conflicted copy 2024.txt") << QByteArray("a.txt");
        // Nothing stands before the marker, which leaves the extension alone.
        QTest::newRow("marker first") << QByteArray("(conflicted copy 1).txt") << QByteArray(".txt");
    }
    void testBaseName()
    {
        QFETCH(QByteArray, conflict);
        QTEST(Utility::conflictFileBaseNameFromPattern(conflict), "base");
    }
};

QUILLMOOR_TEST_MAIN(TestConflictNames)
#include "tst_conflictnames.moc"
