/*
 * Builds a local and a server tree that differ in a chosen way, lets the sync driver process loose
 * on them and checks its exit code, its output and the two trees. One test server is started for
 * the whole class, while the folder pair and the driver's environment are set up anew before each
 * test. A test writes into the trees directly, calls serverChanged() after edits on the server
 * side, and only then runs the driver. Faults, locks and permissions are set through the server
 * object, and two tests edit the sync journal between runs. Most tests end with settled(), and
 * cleanup() compares the trees once more.
 */
#include "driverfixture.h"

#include "syncjournaldb.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace VRN;
using Test::DriverFolder;
using Test::DriverRun;

// Whole sync runs of quillmoor-syncdriver against the test server over
// HTTP; after every test both trees hold the same bytes.
class TestSyncEnd2End : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase() and shared by all tests, so its request log and its faults
    // are not tied to one test. Tests that swap one fault for another call clearFaults() in
    // between.
    Test::TestServer _server;
    // The pair of local and server trees plus the driver's arguments and environment; init()
    // resets it, so no test may build on the files of an earlier one.
    DriverFolder _folder;

    // A run that must succeed.
    bool sync(const QStringList &extra = {})
    {
        // Returns the result instead of checking it here: a QVERIFY in a helper would leave only
        // the helper, while QVERIFY(sync()) ends the test itself. The run's description goes to
        // the log first, as the caller's check would show just the expression.
        const auto run = _folder.run(extra);
        if (!run.succeeded()) {
            qWarning().noquote() << run.describe();
        }
        return run.succeeded();
    }

    // Runs again; there must be nothing left to do but unresolved conflicts.
    bool settled(int conflicts = 0)
    {
        // Compares the whole summary line, so a single stray upload, download or removal fails it.
        // After one unresolved conflict, settled(1) expects "Summary: up=0 down=0 removed=0
        // conflicts=1 errors=0"; the run has to count as succeeded even then.
        const auto run = _folder.run();
        const QString expected = QStringLiteral("Summary: up=0 down=0 removed=0 conflicts=%1 errors=0").arg(conflicts);
        if (!run.succeeded() || run.summary() != expected) {
            qWarning().noquote() << run.describe();
            return false;
        }
        return true;
    }

    // A tree on the server, synced to the local folder.
    void syncedTree(const QStringList &files)
    {
        for (const auto &file : files) {
            // A trailing slash asks for a folder without files, as with "dir5/" or "closed/".
            // Other entries become files that start with their own path, so that two files never
            // share their contents.
            if (file.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(_folder.serverPath(file));
            } else {
                _folder.writeServer(file, file.toUtf8() + DriverFolder::randomBytes(100));
            }
        }
        // These checks leave only this helper when they fail. The test goes on after the call, so
        // one that must not continue on a half-built tree asks QTest::currentTestFailed(), as
        // changesOnOneSide() does.
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        QCOMPARE(_folder.treeDifferences(), QString());
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs no test function once initTestCase() has failed, so a driver that was not
        // built shows up as one message with its path instead of a failure in each test.
        QVERIFY2(QFileInfo::exists(DriverFolder::driverPath()), qPrintable(DriverFolder::driverPath()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init()
    {
        // Drops variables that an earlier test inserted. Without this, the case-preserving switch
        // of caseClashOnCasePreservingFileSystem() would stay on for the tests after it.
        _folder.environment = QProcessEnvironment::systemEnvironment();
        QVERIFY(_folder.reset(_server));
    }

    void cleanup()
    {
        // Whatever a test left, the two trees end equal.
        if (!QTest::currentTestFailed()) {
            // Runs after each data row too. Skipped after a failure, since a test that stopped
            // halfway leaves differing trees and a second message would only hide the first. Tests
            // that need online-only content compared must fetch it before they end.
            QCOMPARE(_folder.treeDifferences(), QString());
        }
    }

    void driverUsage()
    {
        // Starts the driver by hand, since these cases are about its arguments and messages and
        // not about a sync. The same QProcess serves all four starts, so each must have finished
        // before the next.
        QProcess process;
        process.start(DriverFolder::driverPath(), {QStringLiteral("--help")});
        QVERIFY(process.waitForFinished());
        const QString help = QString::fromUtf8(process.readAllStandardOutput());
        for (const auto &option : {"--server", "--user", "--password", "--app-password", "--remote-folder", "--local-folder"}) {
            QVERIFY2(help.contains(QLatin1String(option)), option);
        }
        // Only the server is given and the other options are absent. That ends with exit code 2,
        // distinct from the 1 that a run with sync errors returns in the tests below.
        process.start(DriverFolder::driverPath(), {QStringLiteral("--server"), _server.url().toString()});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 2);

        // A server URL's user information stays out of the message.
        QUrl withPassword = _server.url().resolved(QUrl(QStringLiteral("/no-server-here/")));
        // The host and port stay those of the running test server; only the path leads nowhere, so
        // the driver gets an answer but finds no server there.
        withPassword.setUserInfo(QStringLiteral("alice:url-secret"));
        QStringList arguments = _folder.driverArguments({});
        // Replaces the value that follows the option's name. This relies on driverArguments()
        // passing name and value as two separate entries; the password replacements below do the
        // same.
        arguments[arguments.indexOf(QStringLiteral("--server")) + 1] = withPassword.toString();
        process.start(DriverFolder::driverPath(), arguments);
        QVERIFY(process.waitForFinished(60000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("no server found at http://127.0.0.1")), qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("url-secret")), qPrintable(errors));

        // A wrong password fails the run.
        arguments = _folder.driverArguments({});
        arguments[arguments.indexOf(QStringLiteral("--password")) + 1] = QStringLiteral("wrong");
        process.start(DriverFolder::driverPath(), arguments);
        QVERIFY(process.waitForFinished(60000));
        // Only failure as such is required, not a certain exit code.
        QVERIFY(process.exitCode() != 0);
    }

    void firstSyncDownAndUp()
    {
        // Each side starts with four files the other lacks, among them nested folders, an empty
        // file, and names with spaces and non-ASCII letters. The folders without files check that
        // a folder is synced for its own sake and not just as the parent of a file.
        _folder.writeServer(QStringLiteral("s.txt"), "server file\n");
        _folder.writeServer(QStringLiteral("sdir/t.bin"), DriverFolder::randomBytes(300000));
        _folder.writeServer(QStringLiteral("sdir/deep/er/u.txt"), "deep");
        _folder.writeServer(QStringLiteral("Ünïcödé name ✓.txt"), "unicode");
        QDir().mkpath(_folder.serverPath(QStringLiteral("sempty")));
        QVERIFY(_folder.serverChanged());
        _folder.writeLocal(QStringLiteral("l.txt"), "local file\n");
        _folder.writeLocal(QStringLiteral("ldir/m.bin"), DriverFolder::randomBytes(500000));
        _folder.writeLocal(QStringLiteral("ldir/deep/n with spaces.txt"), "n");
        _folder.writeLocal(QStringLiteral("empty.txt"), QByteArray());
        QDir().mkpath(_folder.localPath(QStringLiteral("lempty/inner")));

        // With the app password this time.
        QStringList arguments = _folder.driverArguments({});
        // Swaps both the option's name and its value, which sit next to each other in the list.
        // The password must be that of user 0, the one the folder's arguments log in with.
        const auto passwordAt = arguments.indexOf(QStringLiteral("--password"));
        arguments[passwordAt] = QStringLiteral("--app-password");
        arguments[passwordAt + 1] = _server.user(0).appPassword;
        QProcess process;
        process.start(DriverFolder::driverPath(), arguments);
        QVERIFY(process.waitForFinished(150000));
        // The process was started by hand because the argument list itself was changed, so the
        // result is filled in by hand too; succeeded(), count() and describe() then work as after
        // _folder.run().
        DriverRun run;
        run.exitCode = process.exitCode();
        run.output = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        // Four files go each way, and created folders may add to the counts, hence a lower bound.
        // The tree comparison below is the exact check.
        QVERIFY2(run.count(QStringLiteral("up")) >= 4 && run.count(QStringLiteral("down")) >= 4, qPrintable(run.summary()));
        QCOMPARE(run.count(QStringLiteral("errors")), 0);
        QCOMPARE(_folder.treeDifferences(), QString());
        QVERIFY(settled());
    }

    void changesOnOneSide_data()
    {
        // With "local" the edits are made in the local tree and must reach the server; with
        // "server" they are made there and must come down. Both rows expect the same final tree.
        QTest::addColumn<bool>("local");
        QTest::newRow("local") << true;
        QTest::newRow("server") << false;
    }

    void changesOnOneSide()
    {
        QFETCH(bool, local);
        syncedTree({QStringLiteral("edit.txt"), QStringLiteral("rename.txt"), QStringLiteral("move.txt"), QStringLiteral("delete.txt"),
            QStringLiteral("dir1/x.txt"), QStringLiteral("dir2/y.txt"), QStringLiteral("dir3/z/w.txt"), QStringLiteral("dir4/v.txt"),
            QStringLiteral("dir5/")});
        // The edits below need the files of syncedTree(), whose failed checks do not end this test
        // by themselves.
        if (QTest::currentTestFailed()) {
            return;
        }

        // These two lambdas are the only place where the rows differ in what they edit; the steps
        // after them name paths relative to whichever tree is being changed.
        const auto path = [&](const QString &p) { return local ? _folder.localPath(p) : _folder.serverPath(p); };
        const auto write = [&](const QString &p, const QByteArray &contents) {
            local ? _folder.writeLocal(p, contents) : _folder.writeServer(p, contents);
        };
        // The file shrinks from 108 bytes (its 8-character name and 100 random bytes) to 78 (28
        // characters of text and 50 random bytes), so its size changes along with its contents.
        write(QStringLiteral("edit.txt"), "edited, longer than before: " + DriverFolder::randomBytes(50));
        QVERIFY(DriverFolder::move(path(QStringLiteral("rename.txt")), path(QStringLiteral("renamed.txt"))));
        // This move and that of dir3 below both go into dir1, which has to stay where it is until
        // they are done. They cover a file and a whole folder changing parents, where the renames
        // keep the parent.
        QVERIFY(DriverFolder::move(path(QStringLiteral("move.txt")), path(QStringLiteral("dir1/moved.txt"))));
        QVERIFY(DriverFolder::removeAll(path(QStringLiteral("delete.txt"))));
        QVERIFY(DriverFolder::move(path(QStringLiteral("dir2")), path(QStringLiteral("dir2 renamed"))));
        QVERIFY(DriverFolder::move(path(QStringLiteral("dir3")), path(QStringLiteral("dir1/dir3"))));
        QVERIFY(DriverFolder::removeAll(path(QStringLiteral("dir4"))));
        // dir5 holds no files, so its removal can only be noticed from the folder itself.
        QVERIFY(DriverFolder::removeAll(path(QStringLiteral("dir5"))));
        write(QStringLiteral("new/inner/n.txt"), "new");
        if (!local) {
            QVERIFY(_folder.serverChanged());
        }

        const auto run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        QCOMPARE(run.count(QStringLiteral("errors")), 0);
        QCOMPARE(_folder.treeDifferences(), QString());
        // Equal trees alone would also result if the driver had undone the edits on both sides.
        // These two paths rule that out for the removal of dir4 and the move of dir3, and as the
        // trees are equal, looking at one side is enough.
        QVERIFY(!QFileInfo::exists(_folder.localPath(QStringLiteral("dir4"))));
        QVERIFY(QFileInfo::exists(_folder.serverPath(QStringLiteral("dir1/dir3/z/w.txt"))));
        QVERIFY(settled());
    }

    void bothSidesChangeTheSameFile()
    {
        // other.txt is touched by neither side, so the conflict has to stay confined to doc.txt.
        syncedTree({QStringLiteral("doc.txt"), QStringLiteral("other.txt")});
        _folder.writeLocal(QStringLiteral("doc.txt"), "the local version");
        _folder.writeServer(QStringLiteral("doc.txt"), "the server version, which is longer");
        QVERIFY(_folder.serverChanged());

        // The run that follows it shows the conflict copy again.
        const auto run = _folder.run({QStringLiteral("--single-run")});
        QVERIFY2(run.count(QStringLiteral("conflicts")) == 1, qPrintable(run.describe()));

        // Nothing is lost: the server's version in place, the local one
        // beside it as a conflict copy.
        QStringList copies;
        // Conflict copies are collected in the second argument, apart from the tree that is
        // returned. That is why treeDifferences() can be empty below while the copy still lies in
        // the local folder.
        const auto local = DriverFolder::tree(_folder.localPath(), &copies);
        QCOMPARE(local.value(QStringLiteral("doc.txt")), QByteArray("the server version, which is longer"));
        QCOMPARE(copies.size(), 1);
        QCOMPARE(Test::readFile(_folder.localPath(copies.first())), QByteArray("the local version"));
        QCOMPARE(_folder.treeDifferences(), QString());
        // The copy stays until somebody resolves it, so later runs keep counting one conflict but
        // transfer nothing.
        QVERIFY(settled(1));
    }

    void serverDeletionOfLocallyChangedFile()
    {
        syncedTree({QStringLiteral("keep.txt"), QStringLiteral("dir/keep2.txt")});
        QVERIFY(DriverFolder::removeAll(_folder.serverPath(QStringLiteral("keep.txt"))));
        QVERIFY(DriverFolder::removeAll(_folder.serverPath(QStringLiteral("dir"))));
        QVERIFY(_folder.serverChanged());
        // A file deleted on one side and edited on the other: the edit wins. Here the server has
        // lost keep.txt and the whole of dir, so the run must upload both files and create the
        // folder again.
        _folder.writeLocal(QStringLiteral("keep.txt"), "changed locally meanwhile");
        _folder.writeLocal(QStringLiteral("dir/keep2.txt"), "changed locally too");

        QVERIFY(sync());
        // Read from the server tree, since the local files would hold these bytes even if nothing
        // had been uploaded.
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("keep.txt"))), QByteArray("changed locally meanwhile"));
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("dir/keep2.txt"))), QByteArray("changed locally too"));
        QCOMPARE(_folder.treeDifferences(), QString());
        QVERIFY(settled());

        // The other way round: a folder deleted locally while a file in it
        // changed on the server comes back.
        QVERIFY(DriverFolder::removeAll(_folder.localPath(QStringLiteral("dir"))));
        _folder.writeServer(QStringLiteral("dir/keep2.txt"), "changed on the server");
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        // The folder was removed locally as a whole, yet the file changed on the server brings it
        // back. Reading the local side proves that it was downloaded again.
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("dir/keep2.txt"))), QByteArray("changed on the server"));
        QCOMPARE(_folder.treeDifferences(), QString());
        QVERIFY(settled());
    }

    void massDeletionAsksFirst_data()
    {
        // Decides on which side the files vanish, and with it the direction in the question: local
        // deletions would go "up" to the server, server deletions "down" to the local folder.
        QTest::addColumn<bool>("local");
        QTest::newRow("deleted on the server") << false;
        QTest::newRow("deleted locally") << true;
    }

    void massDeletionAsksFirst()
    {
        QFETCH(bool, local);
        QStringList files;
        // f0 to f7 and stays.txt make nine files. The first step deletes f0 to f5, the last one f6
        // and f7, so stays.txt is there throughout.
        for (int i = 0; i < 8; ++i) {
            files.append(QStringLiteral("f%1.txt").arg(i));
        }
        files.append(QStringLiteral("stays.txt"));
        syncedTree(files);
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QVERIFY(DriverFolder::removeAll(local ? _folder.localPath(name) : _folder.serverPath(name)));
        }
        QVERIFY(_folder.serverChanged());

        // Six deletions against a threshold of 5 bring up the question. This run passes no answer,
        // which counts as cancelling: it exits with 1 and deletes nothing.
        const QStringList ask{QStringLiteral("--delete-threshold"), QStringLiteral("5")};
        auto run = _folder.run(ask);
        QVERIFY2(run.output.contains(local ? QStringLiteral("Mass deletion question: up") : QStringLiteral("Mass deletion question: down")),
            qPrintable(run.describe()));
        QCOMPARE(run.exitCode, 1);
        // Cancelled: the other side keeps its files.
        const QString otherSide = local ? _folder.serverPath(QStringLiteral("f0.txt")) : _folder.localPath(QStringLiteral("f0.txt"));
        QVERIFY(QFileInfo::exists(otherSide));

        run = _folder.run(ask + QStringList{QStringLiteral("--mass-delete-answer"), QStringLiteral("continue")});
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        // All six are removed now, so the cancelled run neither did part of the work nor forgot
        // the deletions.
        QCOMPARE(run.count(QStringLiteral("removed")), 6);
        QVERIFY(!QFileInfo::exists(otherSide));
        QCOMPARE(_folder.treeDifferences(), QString());

        // At the threshold nobody is asked.
        for (int i = 6; i < 8; ++i) {
            // Deleted on the server in both rows. Two deletions with a threshold of 2 pass without
            // a question, so it takes more than the threshold to bring one up.
            QVERIFY(DriverFolder::removeAll(_folder.serverPath(QStringLiteral("f%1.txt").arg(i))));
        }
        QVERIFY(_folder.serverChanged());
        run = _folder.run({QStringLiteral("--delete-threshold"), QStringLiteral("2")});
        QVERIFY2(run.succeeded() && !run.output.contains(QStringLiteral("Mass deletion")), qPrintable(run.describe()));
    }

    void errorBlacklist()
    {
        syncedTree({QStringLiteral("fine.txt")});
        _folder.writeServer(QStringLiteral("bad.txt"), "version 1");
        _folder.writeServer(QStringLiteral("good.txt"), "good");
        QVERIFY(_folder.serverChanged());
        // Makes each download of bad.txt fail with status 500 until clearFaults(); the pattern is
        // a regular expression, hence the escaped dot. A negative return value means that the
        // fault was not set, and the test would then prove nothing.
        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("bad\\.txt$")},
                    {QStringLiteral("status"), 500}, {QStringLiteral("times"), 0}})
            >= 0);

        auto run = _folder.run();
        QCOMPARE(run.exitCode, 1);
        // One error and one download: the failure of bad.txt does not keep good.txt from arriving
        // in the same run, though the run as a whole exits with 1.
        QVERIFY2(run.count(QStringLiteral("errors")) == 1 && run.count(QStringLiteral("down")) == 1, qPrintable(run.describe()));

        // The failed file is left alone for a while, the rest goes on.
        _folder.writeServer(QStringLiteral("good.txt"), "good, changed");
        QVERIFY(_folder.serverChanged());
        // The fault is still in place, but the output must show bad.txt being skipped because of
        // its earlier error. The single download is the changed good.txt.
        run = _folder.run();
        QVERIFY2(run.output.contains(QStringLiteral("skipped due to earlier error, trying again in")), qPrintable(run.describe()));
        QCOMPARE(run.count(QStringLiteral("down")), 1);

        // A new version on the server is tried at once.
        QVERIFY(_server.clearFaults());
        _folder.writeServer(QStringLiteral("bad.txt"), "version 2, fetched");
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("bad.txt"))), QByteArray("version 2, fetched"));
        QVERIFY(settled());
    }

    // Two names that differ in letter case only are two files on Linux.
    void namesDifferingInCaseOnly()
    {
        _folder.writeLocal(QStringLiteral("Hello.txt"), "local spelling");
        _folder.writeServer(QStringLiteral("hello.txt"), "server spelling");
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        // Each name is read on the side where it was not written, so both files must have crossed
        // over without one replacing the other.
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("hello.txt"))), QByteArray("server spelling"));
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("Hello.txt"))), QByteArray("local spelling"));
        QVERIFY(settled());
    }

    // With the switch that makes the file system count as Windows': the
    // server's spelling comes down as a case-clash copy beside the local
    // file, and nothing of that download is uploaded.
    void caseClashOnCasePreservingFileSystem()
    {
        // The driver inherits this variable through the folder's environment; init() takes it away
        // again before the next test.
        _folder.environment.insert(QStringLiteral("HARROWFIELD_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        _folder.writeLocal(QStringLiteral("Hello.txt"), "local spelling");
        _folder.writeServer(QStringLiteral("hello.txt"), "server spelling");
        QVERIFY(_folder.serverChanged());

        auto run = _folder.run();
        QVERIFY2(run.output.contains(QStringLiteral("resulted in a local file name clash")), qPrintable(run.describe()));
        QVERIFY2(!run.output.contains(QStringLiteral("Impossible to get modification time")), qPrintable(run.describe()));
        // The copy carries the server's spelling "hello" and not the local "Hello". Its middle
        // part varies, hence the wildcard.
        const auto copies = QDir(_folder.localPath()).entryList({QStringLiteral("hello (case clash from *).txt")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(Test::readFile(_folder.localPath(copies.first())), QByteArray("server spelling"));
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("Hello.txt"))), QByteArray("local spelling"));

        // Later runs upload neither the copy nor anything the download left.
        run = _folder.run();
        QVERIFY2(run.count(QStringLiteral("up")) == 0 && run.count(QStringLiteral("down")) == 0, qPrintable(run.describe()));
        // Looks for temporary files such as ".hello.txt.~…" that a download may leave.
        // QDir::Hidden is needed because names starting with a dot are not listed otherwise.
        QVERIFY(QDir(_folder.localPath()).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden).isEmpty());
        auto serverFiles = QDir(_folder.serverPath()).entryList(QDir::Files | QDir::Hidden);
        serverFiles.sort();
        // The sort is case-sensitive and puts "H" before "h". Exactly two names means that neither
        // the clash copy nor a temporary file was uploaded.
        QCOMPARE(serverFiles, (QStringList{QStringLiteral("Hello.txt"), QStringLiteral("hello.txt")}));

        // Gone from the server, the clashing name takes its copy along.
        QVERIFY(DriverFolder::removeAll(_folder.serverPath(QStringLiteral("hello.txt"))));
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        QVERIFY(!QFileInfo::exists(_folder.localPath(copies.first())));
    }

    // What a broken-off download leaves is resumed, never uploaded, however
    // old it gets.
    void partialDownloadIsNeverUploaded()
    {
        _folder.writeServer(QStringLiteral("big.bin"), DriverFolder::randomBytes(600000));
        QVERIFY(_folder.serverChanged());
        // Cuts the answer off after 250000 of the 600000 bytes, so the run fails with a partly
        // written file on disk.
        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("big\\.bin$")},
                    {QStringLiteral("truncate"), 250000}, {QStringLiteral("times"), 0}})
            >= 0);
        QCOMPARE(_folder.run().exitCode, 1);
        const auto partials = QDir(_folder.localPath()).entryList({QStringLiteral(".big.bin.~*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(partials.size(), 1);
        // Old enough for any upload.
        const QString partial = _folder.localPath(partials.first());
        QFile file(partial);
        // setFileTime() needs an open file, and ReadWrite opens it without cutting its contents,
        // which a plain WriteOnly would do.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        file.close();

        // The next attempt, not held back by the error blacklist, fails
        // again late enough for any upload of the run to be done; the file
        // it left stays put.
        {
            const QString local = _folder.localPath() + QLatin1Char('/');
            // The database name is derived from the local path, server URL, remote folder and
            // user. All four must match what the driver uses, or this would open a different
            // journal and the blacklist entry would stay. The path needs its trailing slash, as
            // the name is appended directly to it.
            SyncJournalDb journal(local + SyncJournalDb::makeDbName(local, _server.url(), QStringLiteral("/sync"), _folder.user()));
            journal.wipeErrorBlacklistEntry(QStringLiteral("big.bin"));
            // Closed before the driver starts, as the driver process opens the same database file.
            journal.close();
        }
        // The first fault matches the same requests, so it has to go before the delayed one is
        // added.
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.addFault({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("big\\.bin$")},
                    {QStringLiteral("delay_ms"), 1500}, {QStringLiteral("status"), 500}})
            >= 0);
        const auto run = _folder.run();
        // An uploaded partial file would show up here under its dot name. The next check makes
        // sure that it was not deleted either, which would also leave the server without it.
        QVERIFY2(QDir(_folder.serverPath()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty(),
            qPrintable(run.describe()));
        QVERIFY2(QFileInfo::exists(partial), qPrintable(run.describe()));

        // A new version on the server is fetched at once, in place of the old.
        QVERIFY(_server.clearFaults());
        _folder.writeServer(QStringLiteral("big.bin"), DriverFolder::randomBytes(300000));
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());
        // The partial file belonged to the replaced version, so it must be gone once the new one
        // is there.
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(settled());
    }

    void abandonedChunkUploadIsRemoved()
    {
        syncedTree({QStringLiteral("a.txt")});
        // An earlier run left a chunked upload of a file that is gone now.
        const QString local = _folder.localPath() + QLatin1Char('/');
        {
            SyncJournalDb journal(local + SyncJournalDb::makeDbName(local, _server.url(), QStringLiteral("/sync"), _folder.user()));
            SyncJournalDb::UploadInfo upload;
            // A number that is easy to find again: the request log is searched below for an upload
            // folder ending in 4242. gone.bin exists in neither tree, so nothing can continue this
            // upload.
            upload._transferid = 4242;
            upload._valid = true;
            upload._size = 100;
            upload._modtime = 1700000000;
            journal.setUploadInfo(QStringLiteral("gone.bin"), upload);
            journal.close();
        }
        _folder.writeServer(QStringLiteral("b.txt"), "something to do");
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync());

        bool deleted = false;
        // Goes through the whole log, not just the last run. The transfer id and the user in the
        // path keep other deletions from matching; the check is that the request was sent, not how
        // the server answered.
        for (const auto &entry : _server.requestLog()) {
            const auto request = entry.toObject();
            deleted = deleted
                || (request.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")
                    && request.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/uploads/%1/4242").arg(_folder.user())));
        }
        QVERIFY(deleted);
    }

    // The engine runs again by itself once a server lock runs out; the
    // driver waits for that run after its own runs, whatever they were (with
    // online-only files a local removal makes the engine restart its run).
    void delayedRunAfterServerLock_data()
    {
        QTest::addColumn<QString>("vfs");
        QTest::newRow("ordinary files") << QStringLiteral("off");
        QTest::newRow("online-only files") << QStringLiteral("cfapi");
    }
    void delayedRunAfterServerLock()
    {
        QFETCH(QString, vfs);
        // Passed to each run of this test that works in the mode under test, so that the tree is
        // not switched to another mode between them.
        const QStringList mode{QStringLiteral("--vfs"), vfs, QStringLiteral("--retry-delay"), QStringLiteral("0")};
        for (const auto &file : {QStringLiteral("doc.odt"), QStringLiteral("gone.txt")}) {
            _folder.writeServer(file, file.toUtf8());
        }
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync(mode));
        // The ordinary local change of this test, next to the locked file. In the online-only row
        // it makes the engine restart, which must not lose the delayed run.
        QVERIFY(QFile::remove(_folder.localPath(QStringLiteral("gone.txt"))));
        // Held by another user than the one who syncs, and counted from the current time. The
        // timeout of 2 lets it run out well within the 30 given to --wait-delayed below.
        QJsonObject lock{{QStringLiteral("owner"), _server.user(1).name}, {QStringLiteral("owner_type"), 0},
            {QStringLiteral("time"), QDateTime::currentSecsSinceEpoch()}, {QStringLiteral("timeout"), 2}};
        int status = 0;
        _server.control("POST", QStringLiteral("node"),
            {{QStringLiteral("user"), _folder.user()}, {QStringLiteral("path"), QStringLiteral("sync/doc.odt")},
                {QStringLiteral("lock"), lock}, {QStringLiteral("touch"), true}},
            &status);
        // The lock must be in place before the driver starts, otherwise there would be no delayed
        // run to wait for.
        QCOMPARE(status, 200);

        const auto run = _folder.run(mode + QStringList{QStringLiteral("--wait-delayed"), QStringLiteral("30")});
        QVERIFY2(run.output.contains(QStringLiteral("Delayed run: success")), qPrintable(run.describe()));
        QVERIFY(run.succeeded());
        // The removal must have reached the server as well, so waiting for the lock did not take
        // the place of the driver's ordinary runs.
        QVERIFY2(!QFileInfo::exists(_folder.serverPath(QStringLiteral("gone.txt"))), qPrintable(run.describe()));
        QCOMPARE(run.count(QStringLiteral("removed")), 1);
        // The placeholders' content comes down for the comparison.
        QVERIFY(sync({QStringLiteral("--vfs"), QStringLiteral("off")}));
    }

    // With online-only files a run that finds a local removal ends after
    // discovery and asks for another run on the same engine: the driver
    // makes it, so the removal reaches the server in one call.
    void onlineOnlyRemovalReachesTheServer()
    {
        const QStringList mode{QStringLiteral("--vfs"), QStringLiteral("cfapi"), QStringLiteral("--retry-delay"), QStringLiteral("0")};
        for (const auto &file : {QStringLiteral("a.txt"), QStringLiteral("dir/b.txt"), QStringLiteral("dir/c.txt")}) {
            _folder.writeServer(file, file.toUtf8());
        }
        QVERIFY(_folder.serverChanged());
        QVERIFY(sync(mode));
        QVERIFY(QFile::remove(_folder.localPath(QStringLiteral("a.txt"))));
        QVERIFY(QDir(_folder.localPath(QStringLiteral("dir"))).removeRecursively());

        // Shows the state in between: with --single-run the driver makes no follow-up, and a.txt
        // is still on the server although it is gone locally.
        const auto single = _folder.run(mode + QStringList{QStringLiteral("--single-run")});
        QVERIFY2(!single.output.contains(QStringLiteral("Follow-up run")), qPrintable(single.describe()));
        QVERIFY(QFileInfo::exists(_folder.serverPath(QStringLiteral("a.txt"))));

        // The same command without --single-run makes the follow-up itself. A single file and a
        // folder with two files are both checked, as the folder has to go as a whole.
        const auto run = _folder.run(mode);
        QVERIFY2(run.succeeded() && run.output.contains(QStringLiteral("Follow-up run: later")), qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(_folder.serverPath(QStringLiteral("a.txt"))), qPrintable(run.describe()));
        QVERIFY2(!QFileInfo::exists(_folder.serverPath(QStringLiteral("dir"))), qPrintable(run.describe()));
        // Both trees are empty by now, so cleanup() has no placeholders to compare and no closing
        // run with --vfs off is needed.
        QVERIFY(_folder.run(mode).nothingToDo());
    }

    // Moves into a folder taking no new files go back, and the run after
    // them lists the old folder on the server again: that follow-up walks
    // here only the places the refused files were moved to, not the tree.
    void refusedMovesFollowUpWalksOnlyTheirPlaces()
    {
        QStringList files{QStringLiteral("closed/"), QStringLiteral("other/x.txt"), QStringLiteral("other/deep/y.txt")};
        for (int i = 0; i < 5; ++i) {
            files.append(QStringLiteral("open/f%1.txt").arg(i));
        }
        syncedTree(files);
        int status = 0;
        // Changes the permissions on the server only after "closed" has been synced. The run after
        // it lets the client learn of them before the moves are made.
        _server.control("POST", QStringLiteral("node"),
            {{QStringLiteral("user"), _folder.user()}, {QStringLiteral("path"), QStringLiteral("sync/closed")},
                {QStringLiteral("permissions"), QStringLiteral("RGDNV")}},
            &status);
        QCOMPARE(status, 200);
        QVERIFY(sync());
        // Three of the five files are moved; f3 and f4 stay in "open", so the old folder still
        // exists locally and on the server.
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QVERIFY(DriverFolder::move(_folder.localPath(QStringLiteral("open/") + name), _folder.localPath(QStringLiteral("closed/") + name)));
        }

        const auto run = _folder.run();
        QVERIFY2(run.output.contains(QStringLiteral("Follow-up run: now")), qPrintable(run.describe()));
        // The three places of the refused files, and nothing above them.
        QVERIFY2(run.output.contains(QStringLiteral("Local walk: 3 paths")), qPrintable(run.describe()));
        // All five must be in "open" on both sides: the three that were sent back and the two that
        // never moved.
        for (int i = 0; i < 5; ++i) {
            const QString file = QStringLiteral("open/f%1.txt").arg(i);
            QVERIFY2(QFileInfo::exists(_folder.localPath(file)), qPrintable(file));
            QVERIFY2(QFileInfo::exists(_folder.serverPath(file)), qPrintable(file));
        }
        QVERIFY(!QFileInfo::exists(_folder.localPath(QStringLiteral("closed/f0.txt"))));
        QVERIFY(!QFileInfo::exists(_folder.serverPath(QStringLiteral("closed/f0.txt"))));
        QVERIFY(settled());
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc file has to be included below the class, where
// its definition is already known.
QUILLMOOR_TEST_MAIN(TestSyncEnd2End)
#include "tst_syncend2end.moc"
