// quillmoor-syncdriver against the test server: it syncs as a folder of the
// program does, with the program's exclude lists, and its result is the
// worst of its runs.

#include "../syncengine/driverfixture.h"

#include <QJsonObject>

using namespace VRN;
using Test::DriverFolder;
using Test::DriverRun;

class TestSyncDriver : public QObject
{
    Q_OBJECT

private:
    Test::TestServer _server;
    DriverFolder _folder;

    // The files on the server, folders left out.
    QStringList serverFiles() const
    {
        QStringList files;
        const auto tree = DriverFolder::tree(_folder.serverPath(), nullptr, true);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/'))) {
                files.append(it.key());
            }
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(DriverFolder::driverPath()), qPrintable(DriverFolder::driverPath()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init() { QVERIFY(_folder.reset(_server)); }

    // What the program leaves out stays here: the program's list, which
    // becomes the user's list in the settings folder, then a pattern the
    // user adds there, and one of the folder's own list.
    void excludeListsOfTheProgramApply()
    {
        _folder.writeLocal(QStringLiteral("kept.txt"), "kept\n");
        _folder.writeLocal(QStringLiteral("~$report.docx"), "an office lock file\n");
        _folder.writeLocal(QStringLiteral(".Trash-1000/files/old.txt"), "in a trash\n");
        _folder.writeLocal(QStringLiteral("sub/notes.txt~"), "an editor's backup\n");
        auto run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        QCOMPARE(serverFiles(), QStringList { QStringLiteral("kept.txt") });
        QVERIFY2(Test::readFile(_folder.confPath(QStringLiteral("sync-exclude.lst"))).contains("\n.Trash-*/\n"),
            "the user's list is no copy of the program's");

        QFile userList(_folder.confPath(QStringLiteral("sync-exclude.lst")));
        QVERIFY(userList.open(QIODevice::Append));
        QVERIFY(userList.write("*.private\n") > 0);
        userList.close();
        _folder.writeLocal(QStringLiteral("diary.private"), "mine only\n");
        _folder.writeLocal(QStringLiteral(".sync-exclude.lst"), "draft-*\n");
        _folder.writeLocal(QStringLiteral("sub/draft-1.txt"), "not yet\n");
        _folder.writeLocal(QStringLiteral("sub/final.txt"), "done\n");
        run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        const auto files = serverFiles();
        QVERIFY2(files.contains(QStringLiteral("sub/final.txt")), qPrintable(files.join(QLatin1Char(' '))));
        for (const auto &path : { QStringLiteral("diary.private"), QStringLiteral("sub/draft-1.txt"), QStringLiteral("~$report.docx"),
                 QStringLiteral(".Trash-1000/files/old.txt"), QStringLiteral("sub/notes.txt~") }) {
            QVERIFY2(!files.contains(path), qPrintable(path + QStringLiteral(" went to the server")));
            QVERIFY2(QFileInfo::exists(_folder.localPath(path)), qPrintable(path + QStringLiteral(" is gone here")));
        }
    }

    // The first run fails an item and asks for another, which succeeds: the
    // driver's result is the first run's.
    void resultIsTheWorstOfItsRuns()
    {
        _folder.writeServer(QStringLiteral("a.txt"), "a\n");
        QVERIFY(_folder.serverChanged());
        auto run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        QVERIFY(QFile::remove(_folder.localPath(QStringLiteral("a.txt"))));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") }, { QStringLiteral("path"), QStringLiteral("/a\\.txt$") },
                    { QStringLiteral("status"), 412 }, { QStringLiteral("times"), 1 } })
            >= 0);

        run = _folder.run({ QStringLiteral("--retry-delay"), QStringLiteral("0") });
        QVERIFY2(run.output.contains(QStringLiteral("Follow-up run")), qPrintable(run.describe()));
        QVERIFY2(run.count(QStringLiteral("errors")) > 0, qPrintable(run.describe()));
        QVERIFY2(run.output.contains(QStringLiteral("Result: failed")) && run.exitCode == 1, qPrintable(run.describe()));
    }
};

QUILLMOOR_TEST_MAIN(TestSyncDriver)
#include "tst_syncdriver.moc"
