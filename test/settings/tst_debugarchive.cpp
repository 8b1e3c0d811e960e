// The debug archive: its entries (settings, logs, every folder's journal,
// command line, build information), that nothing secret goes in, and how it
// reaches its place: written privately beside the target and moved there in
// one step, an existing file kept whenever that fails.

#include "../folders/folderfixture.h"
#include "app/application.h"
#include "guitestmain.h"
#include "logger.h"
#include "settings/advancedsettings.h"
#include "settings/debugarchive.h"
#include "settings/zipwriter.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournalfilerecord.h"
#include "theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QSignalSpy>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace VRN;

namespace {
// One unpacked member of an archive. The external attributes are kept as the raw zip word, whose
// upper 16 bits hold the Unix mode when the entry was written with one.
struct Entry
{
    QString name;
    QByteArray data;
    quint32 attributes = 0;
};

// An archive that cannot be opened gives an empty list, not an error, so a caller has to compare
// the names or the count before it relies on an entry.
QList<Entry> readArchive(const QString &path)
{
    QList<Entry> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        return entries;
    }
    // Entries keep the order of the archive's own directory. The cases depend on that when they
    // take the settings from first() and the build information from last().
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QuaZipFile file(&zip);
        file.open(QIODevice::ReadOnly);
        entries.append({ info.name, file.readAll(), info.externalAttr });
    }
    return entries;
}

QStringList names(const QList<Entry> &entries)
{
    QStringList result;
    for (const auto &entry : entries) {
        result.append(entry.name);
    }
    return result;
}

// The program's writer, seen from outside: where it writes, and a failure
// at its end when asked for.
class WatchedWriter : public ZipWriter
{
public:
    // Changes only what the writer reports: the real archive is still written and finished.
    bool failClose = false;
    QString path;
    QFile::Permissions permissions;

    // Path and permissions are taken before the real writer opens the device, so they show the
    // state in which the file was created, not one corrected later. A device that is no QFile
    // leaves both unset.
    bool open(QIODevice *device) override
    {
        if (auto file = qobject_cast<QFile *>(device)) {
            path = file->fileName();
            permissions = file->permissions();
        }
        return _real->open(device);
    }
    bool addFile(const QString &entryName, const QString &localPath) override { return _real->addFile(entryName, localPath); }
    bool addData(const QString &entryName, const QByteArray &data) override { return _real->addData(entryName, data); }
    // The real close stands first in the condition, so it runs even when a failure is asked for.
    bool close() override { return _real->close() && !failClose; }
    QString errorString() const override { return failClose ? QStringLiteral("disk full") : _real->errorString(); }

private:
    std::unique_ptr<ZipWriter> _real = ZipWriter::create();
};

// Hidden files are listed so that a leftover temporary file shows up whatever its name. Folders
// are not listed, which the failed move below relies on.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
}

class TestDebugArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // The synced folders of all cases lie here and cleanup() does not remove them from disk, so
    // each case uses folder names of its own.
    QTemporaryDir _local;

    // Adds a folder whose journal holds one file record and two planted secrets, a lock token and
    // an encryption token. Both end in the folder's name, so a leak can be traced to its journal.
    // Returns null when the folder or the record cannot be made, so callers check the result.
    Folder *addFolderWithJournal(AccountState *state, const QString &name)
    {
        const auto path = _local.filePath(name);
        QDir().mkpath(path);
        auto folder = Test::addFolder(state, path);
        if (!folder) {
            return nullptr;
        }
        SyncJournalFileRecord record;
        record._path = "report.odt";
        record._type = DorvEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = "42";
        record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        record._modtime = 1;
        record._lockstate._locked = true;
        record._lockstate._lockToken = QStringLiteral("opaquelocktoken:secret-lock-of-") + name;
        if (!folder->journalDb()->setFileRecord(record)) {
            return nullptr;
        }
        folder->journalDb()->setE2EeLockedFolder("folder-id", "secret-e2e-token-of-" + name.toUtf8());
        return folder;
    }

private slots:
    void initTestCase()
    {
        // The temporary configuration folder is set before the singletons are first used, so
        // whatever they read or write there stays away from the user's own settings.
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
    }

    // Runs after each case, failed ones included. The cases count archive entries, so a folder or
    // log folder left over from the case before would add entries and break those counts. The
    // configuration file is not reset: settings written by one case are still there in the next.
    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        Logger::instance()->setLogDir(QString());
    }

    void testArchiveHoldsSettingsLogsAndJournals()
    {
        auto state = Test::offlineAccount();
        auto one = addFolderWithJournal(state, QStringLiteral("One"));
        auto two = addFolderWithJournal(state, QStringLiteral("Two"));
        QVERIFY(one && two);
        QTemporaryDir logs;
        // The ".gz" file holds plain text too, since only the names of the log entries are
        // compared.
        for (const auto name : { "a.log", "b.log.gz", "c.log" }) {
            QVERIFY(Test::writeFile(logs.filePath(QString::fromLatin1(name)), QByteArray("log line of ") + name));
        }
        Logger::instance()->setLogDir(logs.path());
        // Puts a known key into the configuration file, to be found again in the archived copy.
        ConfigFile().setMoveToTrash(true);

        QTemporaryDir out;
        const auto target = out.filePath(QStringLiteral("debug.zip"));
        const auto result = writeDebugArchive(createDebugArchiveFileList(), "quillmoor --logdebug", "build info", target);
        QVERIFY2(result.success, qPrintable(result.logMessage));
        QCOMPARE(filesIn(out.path()), QStringList { QStringLiteral("debug.zip") });

        const auto entries = readArchive(target);
        // Journals are stored under their bare file names, without the folder path. The names are
        // asked from the journal so that the test does not depend on how they are formed.
        const auto journalOne = QFileInfo(one->journalDb()->databaseFilePath()).fileName();
        const auto journalTwo = QFileInfo(two->journalDb()->databaseFilePath()).fileName();
        auto listed = names(entries);
        // The logs come in the folder's own order.
        std::sort(listed.begin() + 1, listed.begin() + 4);
        QCOMPARE(listed, (QStringList { QStringLiteral("quillmoor.cfg"), QStringLiteral("logs/a.log"), QStringLiteral("logs/b.log.gz"),
                             QStringLiteral("logs/c.log"), journalOne, journalTwo, QStringLiteral("_client_parameters.txt"),
                             QStringLiteral("_client_buildinfo.txt") }));

        QVERIFY(entries.first().data.contains("moveToTrash=true"));
        QCOMPARE(entries.last().data, QByteArray("build info"));
        // 0100644 is a regular file that its owner may write and everybody may read. Shifted by 16
        // it becomes 0x81A40000, the mode in the upper half of the attributes.
        QCOMPARE(entries.last().attributes, 0100644u << 16);
        QCOMPARE(entries.at(entries.size() - 2).data, QByteArray("quillmoor --logdebug"));

        // A journal comes as a database of its own, its records included.
        QTemporaryDir unpacked;
        // The iterator is used without a check because the comparison of the names above has
        // already ended the case if this entry is absent.
        const auto journal = std::find_if(entries.cbegin(), entries.cend(), [&](const Entry &e) { return e.name == journalOne; });
        QVERIFY(Test::writeFile(unpacked.filePath(journalOne), journal->data));
        SqlDatabase db;
        // The copy is opened in a folder of its own, so anything the live journal keeps in
        // companion files must already be in the unpacked bytes.
        QVERIFY(db.openReadOnly(unpacked.filePath(journalOne)));
        SqlQuery query(db);
        QCOMPARE(query.prepare("SELECT path, lockToken FROM metadata;"), 0);
        QVERIFY(query.exec());
        QVERIFY(query.next().hasData);
        QCOMPARE(query.stringValue(0), QStringLiteral("report.odt"));
        // Column 1 is the lock token. The record was given one in addFolderWithJournal(), so null
        // here means that the archived copy does not carry it.
        QVERIFY(query.nullValue(1));
    }

    void testLogEntryWithoutLogFolder()
    {
        QTemporaryDir out;
        // Neither a log folder nor a log file: no log entry.
        auto entries = createDebugArchiveFileList();
        // The list covers settings, logs and journals only. The two "_client_" texts are added by
        // writeDebugArchive() from its arguments, which is why the same setup gives three entries
        // in a finished archive.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().kind, ZipEntry::Kind::Settings);

        const auto logFile = out.filePath(QStringLiteral("single.log"));
        Logger::instance()->setLogFile(logFile);
        qInfo("a line for the single log file");
        entries = createDebugArchiveFileList();
        // The log file is reset before the comparisons: a failing one returns at once, and
        // cleanup() resets only the log folder.
        Logger::instance()->setLogFile(QString());
        QCOMPARE(entries.size(), 2);
        // A single log file is stored under its bare name, without the "logs/" prefix that files
        // of a log folder get.
        QCOMPARE(entries.at(1).zipFilename, QStringLiteral("single.log"));
        QCOMPARE(entries.at(1).localFilename, logFile);
    }

    void testNothingSecretGoesIn()
    {
        {
            // The inner block ends the life of this QSettings object, which writes its values to
            // disk. Without that the archive could be made from a file that lacks the planted
            // secrets.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Accounts/0/http_certificatePasswd"), QStringLiteral("hunter2-passwd"));
            settings.setValue(QStringLiteral("Accounts/0/networkProxyPassword"), QStringLiteral("hunter2-proxy"));
            settings.setValue(QStringLiteral("Accounts/0/authToken"), QStringLiteral("hunter2-token"));
            settings.setValue(QStringLiteral("Accounts/0/clientKeyPEM"), QStringLiteral("hunter2-pem"));
            // A client certificate bundle holds its private key.
            settings.setValue(QStringLiteral("Accounts/0/http_clientCertPkcs12"), QByteArray("hunter2-pkcs12").toBase64());
            settings.setValue(QStringLiteral("Accounts/0/dav_user"), QStringLiteral("alice"));
            // The keychain's fallback store keeps secrets under keys of
            // their own, in a group named after the program...
            const auto group = Theme::instance()->appName();
            settings.setValue(group + QStringLiteral("/alice:http://host/:0/data"), QByteArray("hunter2-stored"));
            settings.setValue(group + QStringLiteral("/alice_clientKeyPEM:http://host/:0/data"), QByteArray("hunter2-key"));
            settings.setValue(group + QStringLiteral("/alice:http://host/:0/type"), 2);
            // ...which is also the default connection group.
            settings.setValue(group + QStringLiteral("/remotePollInterval"), 45000);
            settings.setValue(group + QStringLiteral("/updateCheckInterval"), 3600000);
        }
        auto state = Test::offlineAccount();
        QVERIFY(addFolderWithJournal(state, QStringLiteral("Locked")));
        // Two forms of secret: a separate value after its option, and a parameter inside a link.
        const QStringList arguments { QStringLiteral("/usr/bin/quillmoor"), QStringLiteral("--apppassword"), QStringLiteral("hunter2-app"),
            QStringLiteral("bm://open?token=hunter2-link") };
        QTemporaryDir out;
        const auto target = out.filePath(QStringLiteral("debug.zip"));
        // The arguments are redacted here, before the call, because writeDebugArchive() stores the
        // text it is given unchanged.
        const auto parameters = Application::redactedArguments(arguments).join(QLatin1Char(' ')).toUtf8();
        QVERIFY(writeDebugArchive(createDebugArchiveFileList(), parameters, debugArchiveBuildInfo(), target).success);

        const auto entries = readArchive(target);
        // Settings, one journal, parameters and build information. No log folder is set, so the
        // parameters are at index 2.
        QCOMPARE(entries.size(), 4);
        for (const auto &entry : entries) {
            // The planted values share the prefix "hunter2", so one search covers them. The
            // certificate bundle was stored as base64, where that prefix is not readable, and
            // needs a search text of its own. The last two come from the journal.
            for (const auto secret : { "hunter2", "aHTonIZrLy3tq9RqCUQ", "secret-lock-of", "secret-e2e-token-of" }) {
                QVERIFY2(!entry.data.contains(secret), qPrintable(entry.name + QStringLiteral(" holds ") + QString::fromLatin1(secret)));
            }
        }
        // What is no secret stays, for the reader of the archive.
        QVERIFY(entries.first().data.contains("dav_user=alice"));
        QVERIFY(entries.first().data.contains("http_certificatePasswd=[redacted]"));
        QVERIFY(entries.first().data.contains("http_clientCertPkcs12=[redacted]"));
        // The connection settings beside the fallback store stay readable.
        QVERIFY(entries.first().data.contains("\nremotePollInterval=45000\n"));
        // The line breaks on both sides make this match a whole line, so neither a longer key nor
        // a changed value passes. In the fallback keys QSettings writes ":" as "%3A" and "/" as a
        // backslash, hence "%3A0\data" for ":0/data".
        QVERIFY(entries.first().data.contains("\nupdateCheckInterval=3600000\n"));
        QVERIFY(entries.first().data.contains("%3A0\\data=[redacted]\n"));
        QVERIFY(entries.first().data.contains("%3A0\\type=[redacted]\n"));
        // The value after the option is replaced as a whole. In the link only the token's value
        // goes, so the reader still sees what was opened.
        QCOMPARE(entries.at(2).data, QByteArray("/usr/bin/quillmoor --apppassword [redacted] bm://open?token=[redacted]"));
    }

    void testWrittenPrivatelyBesideTheTarget()
    {
        QTemporaryDir out;
        const auto target = out.filePath(QStringLiteral("debug.zip"));
        QVERIFY(Test::writeFile(target, "the archive of last week"));
        WatchedWriter writer;
        QVERIFY(writeDebugArchive(createDebugArchiveFileList(), "p", "b", target, &writer).success);
        // The file the writer was given lies in the target's folder, so the final move stays
        // within one file system and can be a plain rename.
        QCOMPARE(QFileInfo(writer.path).absolutePath(), out.path());
        // Qt reports the current user's rights beside the owner's. Those two bits are masked out,
        // and what is left must be exactly read and write for the owner: any group or other bit
        // fails the comparison.
        QCOMPARE(writer.permissions & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
        // The old file was replaced by the new archive, which stays private.
        QCOMPARE(filesIn(out.path()), QStringList { QStringLiteral("debug.zip") });
        QCOMPARE(names(readArchive(target)).size(), 3);
        // In Qt's permission flags 0x0070 are the group's bits and 0x0007 everybody else's, so the
        // mask tests that neither has any right.
        QCOMPARE(QFileInfo(target).permissions() & 0x0077, QFile::Permissions());
    }

    void testFailureKeepsTheOldFile()
    {
        QTemporaryDir out;
        const auto target = out.filePath(QStringLiteral("debug.zip"));
        QVERIFY(Test::writeFile(target, "the archive of last week"));
        WatchedWriter writer;
        // Closing is the last step before the move, so the failure comes when all the data has
        // been handed over and the temporary file exists.
        writer.failClose = true;
        auto result = writeDebugArchive(createDebugArchiveFileList(), "p", "b", target, &writer);
        QVERIFY(!result.success);
        QCOMPARE(result.userMessage, QStringLiteral("Could not create debug archive in selected location!"));
        // The user gets a fixed sentence, while the writer's own reason goes to the log message.
        QVERIFY2(result.logMessage.contains(QStringLiteral("disk full")), qPrintable(result.logMessage));
        QCOMPARE(Test::readFile(target), QByteArray("the archive of last week"));
        QCOMPARE(filesIn(out.path()), QStringList { QStringLiteral("debug.zip") });

        // The move itself fails: a folder holds the name. It stays as it was.
        const auto folderTarget = out.filePath(QStringLiteral("taken.zip"));
        // A folder with a file in it cannot be replaced by renaming a file over it.
        QVERIFY(Test::writeFile(folderTarget + QStringLiteral("/inside.txt"), "kept"));
        result = writeDebugArchive(createDebugArchiveFileList(), "p", "b", folderTarget);
        QVERIFY(!result.success);
        // No watched writer is passed here, so the archive itself is completed and only the move
        // fails. The different message tells the two stages apart.
        QCOMPARE(result.userMessage, QStringLiteral("Could not move debug archive to selected location!"));
        QCOMPARE(Test::readFile(folderTarget + QStringLiteral("/inside.txt")), QByteArray("kept"));
        // The only file is the one from the first part: the temporary archive is gone, and
        // "taken.zip" is a folder, which filesIn() leaves out.
        QCOMPARE(filesIn(out.path()), QStringList { QStringLiteral("debug.zip") });

        // A folder that is not there cannot take the temporary file.
        result = writeDebugArchive(createDebugArchiveFileList(), "p", "b", out.filePath(QStringLiteral("missing/debug.zip")));
        QVERIFY(!result.success);
        QCOMPARE(result.userMessage, QStringLiteral("Could not create debug archive in selected location!"));
    }

    void testJobReportsOnTheGuiThread()
    {
        QTemporaryDir out;
        auto job = DebugArchive::start(out.filePath(QStringLiteral("debug.zip")), this);
        // The spy is attached after start() has returned, so the job must report later, through
        // the event loop, and not from within start(). The wait runs that loop for up to 30
        // seconds.
        QSignalSpy finished(job, &DebugArchive::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("debug.zip"))));

        // A failure is shown to the user.
        job = DebugArchive::start(out.filePath(QStringLiteral("missing/debug.zip")), this);
        QSignalSpy failed(job, &DebugArchive::finished);
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.first().first().toBool(), false);
        QMessageBox *box = nullptr;
        for (auto widget : QApplication::topLevelWidgets()) {
            // Closed boxes can still be among the top-level widgets, so only a visible one counts.
            if (auto candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible()) {
                box = candidate;
            }
        }
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Failed to create debug archive"));
        QCOMPARE(box->text(), QStringLiteral("Could not create debug archive in selected location!"));
        // Closed here so that it cannot be taken for the active modal widget when the save dialog
        // is looked for in the next case.
        box->close();
    }

    // "Create Debug Archive" proposes a ".zip" file in the documents folder,
    // or in the home folder when there is none (the user's home here is a
    // fresh one).
    void testSaveDialogProposesAnArchive_data()
    {
        QTest::addColumn<bool>("documentsExist");
        QTest::newRow("no documents folder") << false;
        QTest::newRow("documents folder") << true;
    }

    void testSaveDialogProposesAnArchive()
    {
        QFETCH(bool, documentsExist);
        const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(!documents.isEmpty());
        if (documentsExist) {
            QVERIFY(QDir().mkpath(documents));
        } else {
            // Deletes the folder with all its contents, as the guard below does again. Run this
            // only with the fresh home named above.
            QDir(documents).removeRecursively();
        }
        // A guard, because a failing check returns early and would leave the folder behind for the
        // next data row.
        const auto removeDocuments = qScopeGuard([documents] { QDir(documents).removeRecursively(); });
        AdvancedSettings page;
        page.show();
        QString proposed;
        // Queued before the click, since the click does not return while the modal dialog is open:
        // the timer fires inside the dialog's own event loop. If no file dialog is active, the
        // proposal stays empty and the suffix check fails.
        QTimer::singleShot(0, this, [&proposed] {
            auto dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (dialog) {
                proposed = dialog->selectedFiles().value(0);
                // Rejecting ends the dialog and lets the click return, without a target having
                // been chosen.
                dialog->reject();
            }
        });
        // The button is found by its object name, which has to stay the same in the page, as the
        // result is used without a check.
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        const QFileInfo file(proposed);
        QCOMPARE(file.suffix(), QStringLiteral("zip"));
        QVERIFY(!file.exists());
        QCOMPARE(file.absolutePath(), documentsExist ? QFileInfo(documents).absoluteFilePath() : QDir::homePath());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestDebugArchive)
#include "tst_debugarchive.moc"
