#include "lockfiledetection.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN::FileSystem;
using Type = FileLockingInfo::Type;

class TestLockFileDetection : public QObject
{
    Q_OBJECT

    QTemporaryDir _tmp;
    int _round = 0;
    QString _dir;

    QString touch(const QString &name)
    {
        const QString path = _dir + QLatin1Char('/') + name;
        if (!VRN::Test::writeFile(path, "x")) {
            return QString();
        }
        return path;
    }

    FileLockingInfo target(const QString &lockPath)
    {
        return lockFileTargetFilePath(lockPath, filePathLockFilePatternMatch(lockPath));
    }

private Q_SLOTS:
    void init()
    {
        _dir = _tmp.filePath(QStringLiteral("d%1").arg(++_round));
        QVERIFY(QDir().mkpath(_dir));
    }

    void testPatternMatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("document") << "D:/docs/Report.docx" << QString();
        QTest::newRow("office prefix") << "D:/docs/~$notes.txt" << "~$";
        QTest::newRow("libre prefix") << "D:/docs/.~lock.Sheet.ods#" << ".~lock.";
        QTest::newRow("affinity") << "D:/art/Poster.afdesign~lock~" << "~lock~";
        QTest::newRow("autocad upper case") << "D:/cad/Plan.DWL" << ".dwl";
        QTest::newRow("autocad 2") << "D:/cad/Plan.dwl2" << ".dwl2";
        QTest::newRow("premiere") << "D:/video/Cut.prlock" << ".prlock";
        QTest::newRow("indesign") << "D:/layout/~Book~x1(.idlk" << ".idlk";
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("only slashes") << "//" << QString();
    }

    void testPatternMatch()
    {
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        const QString result = filePathLockFilePatternMatch(path);
        QCOMPARE(result, pattern);
        QCOMPARE(result.isNull(), pattern.isNull());
    }

    void testOfficeLockFile()
    {
        const QString document = touch(QStringLiteral("Report.docx"));
        const QString lock = touch(QStringLiteral("~$Report.docx"));
        auto info = target(lock);
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, Type::Locked);
        QVERIFY(QFile::remove(lock));
        info = target(lock);
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, Type::Unlocked);
    }

    void testShortenedOfficeName()
    {
        touch(QStringLiteral("BReport.docx"));
        const QString first = touch(QStringLiteral("AReport.docx"));
        const QString lock = touch(QStringLiteral("~$port.docx"));
        QCOMPARE(target(lock).path, first);

        // A file of exactly the assumed name wins over longer ones.
        const QString exact = touch(QStringLiteral("port.docx"));
        QCOMPARE(target(lock).path, exact);
    }

    void testLibreOfficeLockFile()
    {
        const QString document = touch(QStringLiteral("Sheet.ods"));
        const QString lock = touch(QStringLiteral(".~lock.Sheet.ods#"));
        const auto info = target(lock);
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, Type::Locked);
    }

    void testNoDocument()
    {
        const QString lock = touch(QStringLiteral("~$Gone.docx"));
        auto info = target(lock);
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, Type::Undefined);

        touch(QStringLiteral("Gone.docx"));
        info = lockFileTargetFilePath(lock, QString());
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, Type::Undefined);

        // Paths with backslashes are not split into folder and name.
        const QString backslashed = QString(lock).replace(QLatin1Char('/'), QLatin1Char('\\'));
        QVERIFY(lockFileTargetFilePath(backslashed, QStringLiteral("~$")).path.isEmpty());
    }

    void testAffinity()
    {
        const QString document = touch(QStringLiteral("Poster.afdesign"));
        const QString lock = touch(QStringLiteral("Poster.afdesign~lock~"));
        auto info = target(lock);
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, Type::Locked);
        QVERIFY(QFile::remove(lock));
        QCOMPARE(target(lock).type, Type::Unlocked);

        info = target(touch(QStringLiteral("~lock~")));
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, Type::Undefined);
        QVERIFY(target(touch(QStringLiteral("Missing.afphoto~lock~"))).path.isEmpty());
    }

    void testAutoCAD()
    {
        const QString drawing = touch(QStringLiteral("Plan.dwg"));
        const QString lock = touch(QStringLiteral("Plan.dwl"));
        const QString lock2 = touch(QStringLiteral("Plan.dwl2"));
        QCOMPARE(target(lock).path, drawing);
        QCOMPARE(target(lock).type, Type::Locked);
        QVERIFY(QFile::remove(lock));
        // The other lock file is still there: no statement.
        QCOMPARE(target(lock).path, drawing);
        QCOMPARE(target(lock).type, Type::Undefined);
        QVERIFY(QFile::remove(lock2));
        QCOMPARE(target(lock).type, Type::Unlocked);
    }

    void testAdobe()
    {
        const QString project = touch(QStringLiteral("Cut.prproj"));
        const QString prlock = touch(QStringLiteral("Cut.prlock"));
        QCOMPARE(target(prlock).path, project);
        QCOMPARE(target(prlock).type, Type::Locked);

        const QString icml = touch(QStringLiteral("Book.icml"));
        const QString idlk = touch(QStringLiteral("~Book~x1(.idlk"));
        QCOMPARE(target(idlk).path, icml);
        const QString indd = touch(QStringLiteral("Book.indd"));
        QCOMPARE(target(idlk).path, indd);

        const auto noParenthesis = target(touch(QStringLiteral("~Book~x1.idlk")));
        QVERIFY(noParenthesis.path.isEmpty());
        QCOMPARE(noParenthesis.type, Type::Undefined);
    }

    void testFindAllLockFiles()
    {
        touch(QStringLiteral("Report.docx"));
        const QStringList locks = { touch(QStringLiteral("~$Report.docx")), touch(QStringLiteral(".~lock.Sheet.ods#")),
            touch(QStringLiteral("Plan.dwl")) };
        QStringList found = findAllLockFilesInDir(_dir);
        found.sort();
        QStringList expected = locks;
        expected.sort();
        QCOMPARE(found, expected);
    }

    void testDocumentTests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        QTest::addColumn<bool>("adobe");
        QTest::addColumn<bool>("affinity");
        QTest::addColumn<bool>("autocad");

        QTest::newRow("docx") << "D:/a/Report.docx" << true << false << false << false;
        QTest::newRow("upper DOC") << "D:/a/Book.DOC" << false << false << false << false;
        QTest::newRow("no dot") << "README" << false << false << false << false;
        QTest::newRow("upper INDD") << "D:/a/Book.INDD" << false << true << false << false;
        QTest::newRow("prproj") << "Cut.prproj" << false << true << false << false;
        QTest::newRow("affinity") << "Poster.AFdesign" << false << false << true << false;
        QTest::newRow("dwg") << "Plan.DWG" << false << false << false << true;
    }

    void testDocumentTests()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QFETCH(bool, adobe);
        QFETCH(bool, affinity);
        QFETCH(bool, autocad);
        QCOMPARE(isMatchingOfficeFileExtension(path), office);
        QCOMPARE(isMatchingAdobeDocumentExtension(path), adobe);
        QCOMPARE(isMatchingAffinityDocumentExtension(path), affinity);
        QCOMPARE(isMatchingAutoCADDocumentExtension(path), autocad);
    }
};

QUILLMOOR_TEST_MAIN(TestLockFileDetection)
#include "tst_lockfiledetection.moc"
