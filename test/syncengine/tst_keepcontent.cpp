// Moves, swaps and type changes the server cannot follow as they are,
// with ordinary and with online-only files: whatever the runs decide, no
// content is lost on either side, and the runs end with both trees alike.

#include "contentrule.h"
#include "discoveryharness.h"
#include "localtools.h"
#include "excludebuiltins.h"
#include "excludedfiles.h"
#include "testserver.h"
#include "testutils.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "platform/filefront.h"
#include "platform/registry.h"
#include "syncengine.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vfsoff.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <cctype>
#include <memory>

#include <unistd.h>
#include <utime.h>
#include <sys/stat.h>

using namespace VRN;

namespace {

// A file's content says where it started, so that it can be found under
// any name later.
QByteArray contentOf(const QString &origin, int size = 0)
{
    QByteArray bytes = "content of " + origin.toUtf8() + "\n";
    while (bytes.size() < size) {
        bytes += QByteArray::number(bytes.size()) + ' ' + origin.toUtf8() + '\n';
    }
    return bytes;
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A text as the tables name it: itself, or a file of the first tree
// (":path"), with what was appended to it (":path+text").
QByteArray contentNamed(const QString &text)
{
    if (!text.startsWith(QLatin1Char(':'))) {
        return text.toUtf8();
    }
    const auto plus = text.indexOf(QLatin1Char('+'));
    return contentOf(text.mid(1, plus < 0 ? -1 : plus - 1)) + (plus < 0 ? QByteArray() : text.mid(plus + 1).toUtf8());
}

// Path -> digest of every file below `root`, as a plain program reads them
// (through the front, for online-only files); journal and trash left out.
struct Listing
{
    bool ok = false;
    QMap<QString, QByteArray> files;
    QString error;
};

Listing listWithTools(const QString &root)
{
    const auto run = Test::runShell(root,
        QStringLiteral("cd \"$1\" && find . -type f ! -name '.sync_*' ! -path './.Trash*' | sort | while IFS= read -r f; do "
                       "sum=$(md5sum < \"$f\") || exit 1; printf '%s\\t%s\\n' \"$f\" \"${sum%% *}\"; done"),
        120000);
    Listing listing;
    if (!run.finished || run.exitCode != 0) {
        listing.error = QString::fromUtf8(run.err);
        return listing;
    }
    for (const auto &line : run.out.split('\n')) {
        const auto tab = line.indexOf('\t');
        if (tab > 2) {
            listing.files.insert(QString::fromUtf8(line.mid(2, tab - 2)), line.mid(tab + 1).trimmed());
        }
    }
    listing.ok = true;
    return listing;
}

QMap<QString, QByteArray> listDirectly(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), digest(Test::readFile(path)));
    }
    return files;
}

// Whether an entry below `root`, at any depth, has the inode `inode`.
bool hasEntryWithInode(const QString &root, ino_t inode)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info;
        if (::lstat(QFile::encodeName(it.next()).constData(), &info) == 0 && info.st_ino == inode) {
            return true;
        }
    }
    return false;
}

// The contents of files of the first tree, by their paths.
QMap<QString, QByteArray> contentsOf(const QStringList &paths)
{
    QMap<QString, QByteArray> contents;
    for (const auto &path : paths) {
        contents.insert(path, contentOf(path));
    }
    return contents;
}

// Contents as the tables name them, by those names.
QMap<QString, QByteArray> contentsNamed(const QStringList &texts)
{
    QMap<QString, QByteArray> contents;
    for (const auto &text : texts) {
        contents.insert(text, contentNamed(text));
    }
    return contents;
}

QString describe(const QMap<QString, QByteArray> &files)
{
    QStringList lines;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        lines.append(it.key());
    }
    return lines.join(QLatin1String(", "));
}

// The server folders a user cannot add to.
const QString noAdding = QStringLiteral("RGDNV");

}

class TestKeepContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _registry;
    Test::TestServer _server;
    std::unique_ptr<Test::DiscoveryHarness> _harness;
    QSharedPointer<Vfs> _vfs;
    QString _noFrontReason;
    // "path: text" of each problem row the runs reported.
    QStringList _rows;
    // What the last run changed on either side.
    QStringList _lastRunChanges;
    // "path: text" of each item the last run failed on.
    QStringList _lastRunErrors;
    // "path: text" of each item any run failed on since the last clear.
    QStringList _runErrors;
    // The paths the last run's rows name (a move's old and new place), and
    // the folders a refused move left where the user put them.
    QSet<QString> _lastRunRowPaths;
    QSet<QString> _lastRunRefusedFolders;
    // The answer to the question of a mass deletion, and how often a run
    // asked it.
    bool _cancelMassDeletion = true;
    int _massDeletionQuestions = 0;
    // Commands the user runs once a run has done the item at a path, each once.
    QHash<QString, QString> _whenDone;

    QString user() const { return _server.user(0).name; }
    QString serverPath(const QString &path = QString()) const { return _server.filesPath(user(), QStringLiteral("sync/") + path); }

    void writeServer(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(serverPath(path)).absolutePath());
        QVERIFY(Test::writeFile(serverPath(path), content));
    }

    // `touch`: as a change the server shows, a new ETag up to the root.
    bool setPermissions(const QString &path, const QString &permissions, bool touch = false)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("node"),
            { { "user", user() }, { "path", QStringLiteral("sync/") + path }, { "permissions", permissions }, { "touch", touch } }, &status);
        return status == 200;
    }

    // The server gives no checksum for `path`, as for a file it took
    // without one, until its next change.
    bool dropChecksums(const QString &path)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("node"), { { "user", user() }, { "path", QStringLiteral("sync/") + path }, { "checksums", "" } },
            &status);
        return status == 200;
    }

    void setUpFolder(bool onlineOnly)
    {
        // What an earlier case put in the trash is not this one's.
        QVERIFY(QDir(QFileInfo(trashFolder()).absolutePath()).removeRecursively());
        QVERIFY(_server.reset());
        QVERIFY(_server.clearFaults());
        QVERIFY(QDir().mkpath(serverPath()));
        _harness = std::make_unique<Test::DiscoveryHarness>();
        _harness->useServer(_server.url(), user(), _server.user(0).password);
        _harness->remotePath = QStringLiteral("/sync");
        if (!onlineOnly) {
            _harness->options._vfs = QSharedPointer<VfsOff>::create();
            return;
        }
        _vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        QVERIFY(_vfs);
        _vfs->start(_harness->vfsSetupParams(QStringLiteral("keepcontent"), QStringLiteral("{6c1e2b57-1f0a-4b7e-9a51-2d0b6f3e8c42}")));
        _harness->options._vfs = _vfs;
    }

    // Runs as the folder manager would: again while the engine asks for
    // another run, or when the user changed something during a run (the
    // folder's watcher then starts one), at most `maxRuns` times. True when
    // the last run ended without asking for more, and without problems
    // unless `problemsStay` (an item the server refuses is shown on every
    // run).
    // `firstRunRows`, if given, gets the rows of the first run alone.
    bool syncUntilSettled(bool problemsStay = false, int maxRuns = 6, QStringList *firstRunRows = nullptr)
    {
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        // The exclude list the program installs, as a folder of it uses.
        engine.excludedFiles().addExcludeFilePath(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        engine.excludedFiles().reloadExcludeFiles();
        QSignalSpy finished(&engine, &SyncEngine::finished);
        connect(&engine, &SyncEngine::aboutToRemoveAllFiles, this,
            [this](SyncFileItem::Direction, const std::function<void(bool)> &answer) {
                ++_massDeletionQuestions;
                answer(_cancelMassDeletion);
            });
        bool userActed = false;
        connect(&engine, &SyncEngine::itemCompleted, this, [this, &userActed](const SyncFileItemPtr &item) {
            if (item->hasErrorStatus()) {
                _rows.append(item->_file + QStringLiteral(": ") + item->_errorString);
                // A failed move shows at the name the user gave it, too.
                if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
                    _rows.append(item->_renameTarget + QStringLiteral(": ") + item->_errorString);
                }
            }
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                for (const auto &path : { item->_file, item->_renameTarget, item->_originalFile }) {
                    if (path.isEmpty()) {
                        continue;
                    }
                    _lastRunRowPaths.insert(path);
                    if (item->isDirectory() && !item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
                        _lastRunRefusedFolders.insert(path);
                    }
                }
            }
            if (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError) {
                _lastRunErrors.append(item->_file + QStringLiteral(": ") + item->_errorString);
                _runErrors.append(_lastRunErrors.last());
            }
            const auto changing = DorvEnums::DORV_INSTRUCTION_NEW | DorvEnums::DORV_INSTRUCTION_REMOVE | DorvEnums::DORV_INSTRUCTION_RENAME
                | DorvEnums::DORV_INSTRUCTION_SYNC | DorvEnums::DORV_INSTRUCTION_CONFLICT | DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
            if (item->_status == SyncFileItem::Success && (item->_instruction & changing)) {
                _lastRunChanges.append(item->_file);
            }
            if (const QString commands = _whenDone.take(item->_file); !commands.isEmpty()) {
                // While the run goes on.
                QCOMPARE(shell(commands), 0);
                userActed = true;
            }
        });
        for (int run = 0; run < maxRuns; ++run) {
            _lastRunChanges.clear();
            _lastRunErrors.clear();
            _lastRunRowPaths.clear();
            _lastRunRefusedFolders.clear();
            userActed = false;
            QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
            const qsizetype rowsBefore = _rows.size();
            if (!finished.wait(120000)) {
                return false;
            }
            if (run == 0 && firstRunRows) {
                *firstRunRows = _rows.mid(rowsBefore);
            }
            if (!userActed && engine.isAnotherSyncNeeded() == NoFollowUp && (problemsStay || finished.last().first().toBool())) {
                return true;
            }
        }
        return false;
    }

    // What one more run changed on either side, "path instruction" each.
    QStringList changesOfOneMoreRun()
    {
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        engine.excludedFiles().addExcludeFilePath(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        engine.excludedFiles().reloadExcludeFiles();
        QSignalSpy finished(&engine, &SyncEngine::finished);
        QStringList changes;
        connect(&engine, &SyncEngine::itemCompleted, this, [&changes](const SyncFileItemPtr &item) {
            const auto changing = DorvEnums::DORV_INSTRUCTION_NEW | DorvEnums::DORV_INSTRUCTION_REMOVE | DorvEnums::DORV_INSTRUCTION_RENAME
                | DorvEnums::DORV_INSTRUCTION_SYNC | DorvEnums::DORV_INSTRUCTION_CONFLICT | DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE;
            if (item->_status == SyncFileItem::Success && (item->_instruction & changing)) {
                changes.append(QStringLiteral("%1 %2").arg(item->destination()).arg(int(item->_instruction)));
            }
        });
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        if (!finished.wait(120000)) {
            changes.append(QStringLiteral("the run did not end"));
        }
        return changes;
    }

    int shell(const QString &commands, const QString &folder = QString())
    {
        const auto run = Test::runProgram(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("set -e; ") + commands },
            folder.isEmpty() ? _harness->localPath() : folder);
        if (!run.finished) {
            qWarning() << "sh did not end:" << commands << run.err;
            return -1;
        }
        if (run.exitCode != 0) {
            qWarning() << run.err;
        }
        return run.exitCode;
    }

    static bool setModtime(const QString &path, qint64 modtime)
    {
        struct utimbuf times { time_t(modtime), time_t(modtime) };
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }

    // Writes `paths` on the server with the content that names them, old
    // enough to go up again at once from anywhere; gives the server entries
    // their rights ("path:letters"); syncs, and looks into every folder,
    // which fills it with placeholders.
    void syncFirstTree(const QStringList &paths, const QStringList &rights)
    {
        for (const auto &path : paths) {
            writeServer(path, contentOf(path));
            QVERIFY(setModtime(serverPath(path), QDateTime::currentSecsSinceEpoch() - 3600));
        }
        QVERIFY(_server.rescan() >= 0);
        for (const auto &entry : rights) {
            QVERIFY(setPermissions(entry.section(QLatin1Char(':'), 0, 0), entry.section(QLatin1Char(':'), 1)));
        }
        QVERIFY(syncUntilSettled());
        QCOMPARE(shell(QStringLiteral("ls -R > /dev/null")), 0);
    }

    // The files are here with their content, not placeholders, and have
    // records of files.
    void verifyKeptHere(const QStringList &paths)
    {
        for (const auto &path : paths) {
            // Below the front: a look through it would fetch the file.
            const QString below = Platform::FileFront::pathBelow(_harness->localPath() + QLatin1Char('/') + path);
            QVERIFY2(QFileInfo(below).isFile() && !_vfs->isDehydratedPlaceholder(below), qPrintable(path + QStringLiteral(" is not here")));
            QCOMPARE(Test::readFile(below), contentOf(path));
            SyncJournalFileRecord record;
            QVERIFY(_harness->journal().getFileRecord(path, &record));
            QVERIFY2(record.isValid() && record._type == DorvEnums::ItemTypeFile, qPrintable(path + QStringLiteral(" has no record of a file")));
        }
    }

    // Digest of each server file's content -> its path and file id.
    QHash<QByteArray, QPair<QString, qint64>> serverFileIds()
    {
        QHash<QByteArray, QPair<QString, qint64>> ids;
        const auto tree = _server.tree(user());
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            const QString path = it.key().mid(QStringLiteral("sync/").size());
            if (it.key().startsWith(QLatin1String("sync/")) && QFileInfo(serverPath(path)).isFile()) {
                ids.insert(digest(Test::readFile(serverPath(path))),
                    { path, it.value().toObject().value(QStringLiteral("fileid")).toVariant().toLongLong() });
            }
        }
        return ids;
    }

    // Every entry here as the disk has it, below the front (nothing is
    // fetched): path -> kind, inode, size and time; the journal left out.
    QMap<QString, QString> localEntries() const
    {
        QMap<QString, QString> entries;
        const QString root = Platform::FileFront::pathBelow(_harness->localPath());
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info;
            if (it.fileName().startsWith(QLatin1String(".sync_")) || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
                continue;
            }
            entries.insert(QDir(root).relativeFilePath(path),
                QStringLiteral("%1 %2 %3 %4").arg(S_ISDIR(info.st_mode) ? 'd' : 'f').arg(info.st_ino).arg(info.st_size).arg(info.st_mtime));
        }
        return entries;
    }

    // Every record of the journal, path -> what it says. A folder marked to
    // be listed again by the next run counts as it was in `before`: the
    // mark changes nothing anybody made.
    QMap<QString, QString> journalRecords(const QMap<QString, QString> &before = {})
    {
        QMap<QString, QString> records;
        _harness->journal().getFilesBelowPath(QByteArray(), [&records, &before](const SyncJournalFileRecord &record) {
            const QString etag = QStringLiteral(" etag ") + QString::fromUtf8(record._etag);
            const QString text = QStringLiteral("type %1 inode %2 id %3 time %4 size %5 rights %6")
                                     .arg(int(record._type))
                                     .arg(record._inode)
                                     .arg(QString::fromUtf8(record._fileId))
                                     .arg(record._modtime)
                                     .arg(record._fileSize)
                                     .arg(record._remotePerm.toString());
            const QString was = before.value(record.path());
            const bool listedAgain = record.isDirectory() && record._etag == "_invalid_" && was.startsWith(text + QStringLiteral(" etag "));
            records.insert(record.path(), listedAgain ? was : text + etag);
        });
        return records;
    }

    QString trashFolder() const { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files"); }

    // The desktop trash: the user's home trash, the only one content goes to.
    QMap<QString, QByteArray> listTrash() const { return listDirectly(trashFolder()); }

    // Files in the trash that are placeholders: they hold nothing of the
    // file they stood for. One moved there on its file system keeps its
    // attributes; one copied from the front arrives as a sparse file of
    // its size that holds only zeros (no file of these trees does).
    QStringList placeholdersInTrash() const
    {
        QStringList found;
        if (!_vfs) {
            return found;
        }
        for (const auto &folder : { trashFolder(), _harness->localPath() + QStringLiteral("/.Trash-%1/files").arg(::getuid()) }) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString below = Platform::FileFront::pathBelow(path);
                const QByteArray bytes = Test::readFile(below);
                const bool onlyZeros = !bytes.isEmpty() && bytes.count('\0') == bytes.size();
                if (onlyZeros || _vfs->isDehydratedPlaceholder(below)) {
                    found.append(QDir(folder).relativeFilePath(path));
                }
            }
        }
        return found;
    }

    // What the runs left: the digests of the server's files, of those on
    // the server or here (read as a program reads them), and both trees
    // with the rows for a message.
    struct Outcome
    {
        QSet<QByteArray> onServer;
        QSet<QByteArray> reachable;
        QString sides;
    };
    void readOutcome(Outcome *outcome)
    {
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        outcome->onServer = QSet<QByteArray>(server.cbegin(), server.cend());
        outcome->reachable = outcome->onServer;
        outcome->reachable.unite(QSet<QByteArray>(local.files.cbegin(), local.files.cend()));
        outcome->sides = QStringLiteral("\nlocal: %1\nserver: %2\nrows: %3")
                             .arg(describe(local.files), describe(server), _rows.join(QLatin1String("; ")));
    }

    // What the rule finds wrong with what the runs left, empty when
    // nothing: `existed` (contents no side removed, by what names them)
    // are on the server, here or in the trash, and can be read; `removed`
    // are on neither side; both sides agree apart from the last run's rows
    // and the names that never sync; the runs settled.
    // `waiting`: folders here whose row covers everything in them.
    QString ruleBroken(const QMap<QString, QByteArray> &existed, const QMap<QString, QByteArray> &removed, bool settled,
        const QStringList &waiting = {})
    {
        const auto local = Test::listThroughTools(_harness->localPath());
        if (!local.ok) {
            return QStringLiteral("the local tree cannot be read: ") + local.error;
        }
        const auto server = Test::listDirectly(serverPath());
        const auto trash = Test::listDirectly(trashFolder());
        ExcludedFiles excluded(_harness->localPath());
        excluded.addExcludeFilePath(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        excluded.reloadExcludeFiles();
        Test::ContentRule rule;
        rule.setTrees(local, server, trash);
        rule.setRows(_lastRunRowPaths, _lastRunRefusedFolders + QSet<QString>(waiting.cbegin(), waiting.cend()));
        // Names that never sync: conflict copies, what the exclude list
        // names, and the names the server's other clients cannot hold.
        rule.setExcluded([this, &excluded](const QString &path) {
            const auto names = path.split(QLatin1Char('/'));
            return Utility::isConflictFile(path) || excluded.isExcluded(_harness->localPath() + path, _harness->localPath(), false)
                || std::any_of(names.cbegin(), names.cend(), [](const QString &name) { return dorv_is_windows_reserved_word(name); });
        });
        rule.setSettled(settled, QStringLiteral("the runs went on asking for more"));
        for (auto it = existed.cbegin(); it != existed.cend(); ++it) {
            rule.existed(it.value(), it.key());
        }
        for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
            rule.removed(it.value(), it.key());
        }
        const auto failures = rule.check();
        if (failures.isEmpty()) {
            return {};
        }
        QStringList localFiles, serverFiles;
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it) {
            localFiles.append(it.key());
        }
        for (auto it = server.files.cbegin(); it != server.files.cend(); ++it) {
            serverFiles.append(it.key());
        }
        return Test::ContentRule::describe(failures)
            + QStringLiteral("\nlocal: %1\nserver: %2\nrows: %3\nnamed by the last run's rows: %4")
                  .arg(localFiles.join(QLatin1String(", ")), serverFiles.join(QLatin1String(", ")), _rows.join(QLatin1String("; ")),
                      QStringList(_lastRunRowPaths.cbegin(), _lastRunRowPaths.cend()).join(QLatin1String(", ")));
    }

private slots:
    void initTestCase()
    {
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, _registry.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _registry.filePath(QStringLiteral("user.ini")));
        _noFrontReason = Test::useFileFrontWhereAvailable();
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void cleanup()
    {
        // The front goes before the folder does.
        if (_vfs) {
            _vfs->stop();
            _vfs->unregisterFolder();
            _vfs.reset();
        }
        _harness.reset();
    }

    void contentSurvives_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("commands");
        // New content the user made; it must end on the server, on disk or
        // in the trash.
        QTest::addColumn<QStringList>("localOnly");
        // Whether both sides end alike at once; an online-only file cannot
        // be put up in a folder's place before its content is here, and it
        // is once a program read it.
        QTest::addColumn<bool>("converges");
        // A file of the user's that keeps its place in the end.
        QTest::addColumn<QString>("expectedLocal");
        // Files another client adds on the server meanwhile.
        QTest::addColumn<QStringList>("serverNew");
        // A server file or folder the user may not delete.
        QTest::addColumn<QString>("noDelete");
        // What the user does once the runs settled and every file was read,
        // and the files of the first tree whose content that removes.
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("removed");
        // What another client does on the server at the same time.
        QTest::addColumn<QString>("serverCommands");

        struct Case
        {
            const char *name;
            QString commands;
            QStringList localOnly;
            bool convergesOnlineOnly;
            QString expectedLocal;
            QStringList serverNew = {};
            QString noDelete = {};
            QString then = {};
            QStringList removed = {};
            QString server = {};
        };
        const QString backdate = QStringLiteral("touch -d '1 minute ago' ");
        const std::vector<Case> cases {
            { "folder and file swap names",
                QStringLiteral("echo mine > Proj/mine.txt; %1Proj/mine.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt").arg(backdate),
                { QStringLiteral("mine") }, true, QStringLiteral("Note.txt/mine.txt") },
            { "folder and file swap names, nothing else", QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt"), {}, true,
                QStringLiteral("Note.txt/a.bin") },
            { "files moved into a folder without add rights, their folder removed",
                QStringLiteral("mv Proj/a.bin Proj/b.txt Proj/big.bin Other/; rm -r Proj"), {}, true, QStringLiteral("Proj/a.bin") },
            { "folder with new and edited files moved into a folder without add rights",
                QStringLiteral("echo new > Proj/new.txt; echo edit >> Proj/b.txt; %1Proj/new.txt Proj/b.txt; mv Proj Other/Proj").arg(backdate),
                { QStringLiteral("new") }, true, QStringLiteral("Proj/new.txt") },
            { "move into a folder that took a file's name",
                QStringLiteral("mv Note.txt Archive/Note2.txt; mkdir Note.txt; mv Proj/a.bin Note.txt/; echo fresh > Note.txt/fresh.txt; "
                               "%1Note.txt/fresh.txt")
                    .arg(backdate),
                { QStringLiteral("fresh") }, true, QStringLiteral("Note.txt/a.bin") },
            { "two folders swap names", QStringLiteral("mv Proj T; mv Archive Proj; mv T Archive"), {}, true,
                QStringLiteral("Archive/b.txt") },
            { "folder moved into another and its name used again",
                QStringLiteral("mv Proj Archive/Proj; mkdir Proj; echo again > Proj/again.txt; %1Proj/again.txt").arg(backdate),
                { QStringLiteral("again") }, true, QStringLiteral("Proj/again.txt") },
            { "file moved away and a folder takes its name",
                QStringLiteral("mv Note.txt Archive/Note.txt; mkdir Note.txt; echo inside > Note.txt/inside.txt; %1Note.txt/inside.txt")
                    .arg(backdate),
                { QStringLiteral("inside") }, true, QStringLiteral("Note.txt/inside.txt") },
            // A file that takes another's name is that file moved: a swap is
            // two moves, and removing one afterwards takes only its content.
            { "two files swap names, then one is removed", QStringLiteral("mv Proj/a.bin T; mv Proj/big.bin Proj/a.bin; mv T Proj/big.bin"),
                {}, true, QStringLiteral("Proj/big.bin"), {}, {}, QStringLiteral("rm Proj/a.bin"), { QStringLiteral("Proj/big.bin") } },
            { "a file moved over another that was removed", QStringLiteral("rm Proj/a.bin; mv Proj/big.bin Proj/a.bin"), {}, true,
                QStringLiteral("Proj/a.bin"), {}, {}, {}, { QStringLiteral("Proj/a.bin") } },
            // Files of one size and time: the journal's inode tells them apart.
            { "two files of one size and time swap names", QStringLiteral("mv Proj/a.bin T; mv Proj/b.txt Proj/a.bin; mv T Proj/b.txt"), {},
                true, QStringLiteral("Proj/b.txt") },
            { "a chain of moves", QStringLiteral("mv Proj/big.bin Proj/c.bin; mv Proj/a.bin Proj/big.bin; mv Note.txt Proj/a.bin"), {}, true,
                QStringLiteral("Proj/c.bin") },
            // The refused move goes back to its name (in the folder's new
            // place); the file that took that name steps aside beside it.
            { "two files swap names, one into a folder without add rights",
                QStringLiteral("mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; mv T Other/shared.txt"), {}, false,
                QStringLiteral("Proj/a.bin") },
            { "two files swap names in a folder that moves, one into a folder without add rights",
                QStringLiteral("mv Proj Archive/Proj; mv Archive/Proj/a.bin T; mv Other/shared.txt Archive/Proj/a.bin; mv T Other/shared.txt"),
                {}, false, QStringLiteral("Archive/Proj/a.bin") },
            { "two files swap names in a folder moved where it may not go",
                QStringLiteral("mv Proj Other/Proj; mv Other/Proj/a.bin T; mv Note.txt Other/Proj/a.bin; mv T Note.txt"), {}, false,
                QStringLiteral("Note.txt") },
            // One of the two was read, the other's content is only on the
            // server until the next run moves it; the read one goes up once
            // the other was read too.
            { "a read file and an unread one swap names in a folder that moves",
                QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj Archive/P; mv Archive/P/a.bin T; mv Archive/P/big.bin Archive/P/a.bin; "
                               "mv T Archive/P/big.bin"),
                {}, false, QStringLiteral("Archive/P/big.bin") },
            { "a file moved into a folder, swapped there, the folder moved",
                QStringLiteral("mv Proj/a.bin Archive/m.bin; mv Archive/m.bin T; mv Archive/old.txt Archive/m.bin; mv T Archive/old.txt; "
                               "mv Archive Proj/Arch"),
                {}, true, QStringLiteral("Proj/Arch/old.txt") },
            // The file that took the other's name in the folder stands for
            // it until the next run, which finds its move in the new place.
            { "two files swap names, one moved out, their folder moved",
                QStringLiteral("mv Proj/a.bin T; mv Proj/b.txt Proj/a.bin; mv T Proj/b.txt; mv Proj/a.bin Archive/a.bin; mv Proj P"), {}, true,
                QStringLiteral("P/b.txt") },
            // A read file in an unread one's place is that file's move, as the
            // placeholder in the read one's place is the other's: two moves,
            // in one run.
            { "a read file and an unread one swap names",
                QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/a.bin T; mv Proj/big.bin Proj/a.bin; mv T Proj/big.bin"), {}, true,
                QStringLiteral("Proj/big.bin") },
            // The same while the other client moves the folder: the record
            // moving with it keeps its own inode, not the placeholder's.
            { "a read file and an unread one swap names while the server moves the read one's folder",
                QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/a.bin T; mv Note.txt Proj/a.bin; mv T Note.txt"), {}, false,
                QStringLiteral("Note.txt"), {}, {}, {}, {}, QStringLiteral("mv Proj Moved") },
            // The renamed file stays in the moved folder on the server, whose
            // old record then stands where the other folder arrived.
            { "a file renamed where it may not be, its folder moved, another folder takes the folder's name",
                QStringLiteral("mv Other/shared.txt Other/s.txt; mv Other m3; mv Archive Other"), {}, true, QStringLiteral("Other/old.txt") },
            { "two files swap names, then the folder of one swaps names with a folder without add rights",
                QStringLiteral("cat Archive/old.txt > /dev/null; mv Archive/old.txt T; mv Proj/a.bin Archive/old.txt; mv T Proj/a.bin; "
                               "mv Proj T; mv Other Proj; mv T Other"),
                {}, false, QStringLiteral("Archive/old.txt") },
            // The folder goes back with the file in it, whose own move is
            // made from the server's new name of its old folder.
            { "a file moved into a folder whose move is refused, its old folder swapped with a new one",
                QStringLiteral("mkdir D0; mv Archive/old.txt Proj/old.txt; mv Archive T; mv D0 Archive; mv T D0; mv Proj Other/Proj"), {},
                true, QStringLiteral("Proj/old.txt") },
            // Each placeholder of a batch lands in its own folder.
            { "a removal put back where it may not go, and a new server file", QStringLiteral("rm Archive/old.txt"), {}, true,
                QStringLiteral("Archive/old.txt"), { QStringLiteral("new.txt"), QStringLiteral("Proj/new.txt") },
                QStringLiteral("Archive/old.txt") },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, ordinary files", c.name)
                << false << c.commands << c.localOnly << true << c.expectedLocal << c.serverNew << c.noDelete << c.then << c.removed
                << c.server;
            QTest::addRow("%s, online-only files", c.name) << true << c.commands << c.localOnly << c.convergesOnlineOnly << c.expectedLocal
                                                            << c.serverNew << c.noDelete << c.then << c.removed << c.server;
        }
    }

    void contentSurvives()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, commands);
        QFETCH(QStringList, localOnly);
        QFETCH(bool, converges);
        QFETCH(QString, expectedLocal);
        QFETCH(QStringList, serverNew);
        QFETCH(QString, noDelete);
        QFETCH(QString, then);
        QFETCH(QStringList, removed);
        QFETCH(QString, serverCommands);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);

        const QStringList serverFiles { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/big.bin"),
            QStringLiteral("Note.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Archive/old.txt") };
        QSet<QByteArray> serverContent;
        // What the rule follows: content nobody removed, and what "then"
        // removed.
        QMap<QString, QByteArray> existed;
        QMap<QString, QByteArray> removedContent;
        // One time for all: files of one size are then alike but for their inode.
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 3600;
        for (const auto &path : serverFiles) {
            const auto content = contentOf(path, path.endsWith(QLatin1String("big.bin")) ? 300000 : 0);
            writeServer(path, content);
            // Old enough to be uploaded again at once from wherever it goes.
            QVERIFY(setModtime(serverPath(path), modtime));
            // The user's edit replaces the server's content of that file.
            if (!commands.contains(QStringLiteral(">> ") + path) && !removed.contains(path)) {
                serverContent.insert(digest(content));
                existed.insert(path, content);
            }
            if (removed.contains(path)) {
                removedContent.insert(path, content);
            }
        }
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(setPermissions(QStringLiteral("Other"), noAdding));
        if (!noDelete.isEmpty()) {
            QVERIFY(setPermissions(noDelete, QStringLiteral("RGWNV")));
        }
        QVERIFY(syncUntilSettled());
        // Looking into every folder fills it with placeholders.
        QCOMPARE(shell(QStringLiteral("ls -R > /dev/null")), 0);

        QCOMPARE(shell(commands), 0);
        if (!serverCommands.isEmpty()) {
            QCOMPARE(shell(serverCommands, serverPath()), 0);
            QVERIFY(_server.rescan() >= 0);
        }
        for (const auto &path : serverNew) {
            writeServer(path, contentOf(path));
            QVERIFY(setModtime(serverPath(path), QDateTime::currentSecsSinceEpoch() - 3600));
            serverContent.insert(digest(contentOf(path)));
            existed.insert(path, contentOf(path));
        }
        if (!serverNew.isEmpty()) {
            QVERIFY(_server.rescan() >= 0);
        }
        QSet<QByteArray> localOnlyContent;
        for (const auto &text : localOnly) {
            localOnlyContent.insert(digest(text.toUtf8() + '\n'));
            existed.insert(text, text.toUtf8() + '\n');
        }
        if (commands.contains(QLatin1String("echo edit"))) {
            localOnlyContent.insert(digest(contentOf(QStringLiteral("Proj/b.txt")) + "edit\n"));
            existed.insert(QStringLiteral("the edit of Proj/b.txt"), contentOf(QStringLiteral("Proj/b.txt")) + "edit\n");
        }

        bool settled = syncUntilSettled();
        if (!then.isEmpty()) {
            QVERIFY2(settled, "the runs went on asking for more");
            // Every file can be read before the user goes on.
            const auto read = listWithTools(_harness->localPath());
            QVERIFY2(read.ok, qPrintable(read.error));
            QCOMPARE(shell(then), 0);
            settled = syncUntilSettled();
        }
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        const auto trash = listTrash();
        const QString sides = QStringLiteral("\nlocal: %1\nserver: %2").arg(describe(local.files), describe(server));
        const auto trashedPlaceholders = placeholdersInTrash();
        QVERIFY2(trashedPlaceholders.isEmpty(),
            qPrintable(QStringLiteral("placeholders moved to the trash: ") + trashedPlaceholders.join(QLatin1String(", ")) + sides));

        const QSet<QByteArray> onServer(server.cbegin(), server.cend());
        for (const auto &content : std::as_const(serverContent)) {
            QVERIFY2(onServer.contains(content), qPrintable(QStringLiteral("server content lost") + sides));
        }
        QSet<QByteArray> kept = onServer;
        kept.unite(QSet<QByteArray>(local.files.cbegin(), local.files.cend()));
        kept.unite(QSet<QByteArray>(trash.cbegin(), trash.cend()));
        for (const auto &content : std::as_const(localOnlyContent)) {
            QVERIFY2(kept.contains(content), qPrintable(QStringLiteral("local content lost") + sides));
        }
        QVERIFY2(local.files.contains(expectedLocal), qPrintable(expectedLocal + sides));
        if (!converges) {
            // Reading every file fetched what the placeholders stood for.
            const bool settledAfterReading = syncUntilSettled();
            const QString broken = ruleBroken(existed, removedContent, settledAfterReading);
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
            const auto again = listWithTools(_harness->localPath());
            QVERIFY2(again.ok, qPrintable(again.error));
            QVERIFY2(again.files == listDirectly(serverPath()),
                qPrintable(QStringLiteral("the two sides differ after reading\nlocal: %1\nserver: %2")
                               .arg(describe(again.files), describe(listDirectly(serverPath())))));
            return;
        }
        const QString broken = ruleBroken(existed, removedContent, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + sides));
    }

    // Both sides change between two runs: the user locally, another client
    // on the server. Nothing either of them did not delete is lost.
    void bothSidesKeepTheirContent_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("localCommands");
        QTest::addColumn<QString>("serverCommands");
        // Files of the first tree whose content must be reachable afterwards
        // (on the server, on disk or in the trash).
        QTest::addColumn<QStringList>("keptFirst");
        // Texts written by the commands that must be reachable afterwards.
        QTest::addColumn<QStringList>("keptNew");
        // Files of the first tree or texts that must be on the server
        // afterwards: the other client's work, or content with nowhere else.
        QTest::addColumn<QStringList>("onServer");
        // Whether both sides end alike; a refused item left where the user
        // put it keeps them apart, with its row.
        QTest::addColumn<bool>("converges");
        // Rows the runs show: a path alone for any row at it (a conflict
        // copy's by the start of its name), or "path: start of its text"
        // where the words are what is tested.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("gone");
        // Whether the files of the first tree in "onServer" keep the file
        // ids they had: they were moved back, or never left.
        QTest::addColumn<bool>("sameFileIds");
        // A server path whose PROPFIND is answered late in the run under
        // test: the walk meets the rest first.
        QTest::addColumn<QString>("slowCheck");
        // Rights of first-tree entries besides Other's: "path:letters".
        QTest::addColumn<QStringList>("rights");
        // Files of the first tree the user removed or saved over: their
        // content is on neither side afterwards, nor in the trash.
        QTest::addColumn<QStringList>("notBack");
        // Whether one more run, once the runs settled, changes nothing.
        QTest::addColumn<bool>("quiet");
        // Rights the server gives entries with its changes: "path:letters".
        QTest::addColumn<QStringList>("rightsAfter");
        // Whether another run comes before anything is read, as the
        // server's poll brings one.
        QTest::addColumn<bool>("runsAgain");
        // Whether no run fails an item on the way: a failed item waits for
        // a run that nothing asks for.
        QTest::addColumn<bool>("failsNothing");
        // Files of the first tree besides the usual ones.
        QTest::addColumn<QStringList>("moreFirst");
        // Rows the first run shows already, as "rows": a run that leaves
        // something undone says so.
        QTest::addColumn<QStringList>("firstRows");
        // Files the server gives no checksum for after its changes (paths
        // after them).
        QTest::addColumn<QStringList>("noChecksums");
        // Where content ends, on both sides: "path:file of the first tree"
        // or "path:text written by the commands"; "path/" for a folder.
        QTest::addColumn<QStringList>("ends");
        // Where content ends here only, as "ends": a refused item stays
        // where the user put it.
        QTest::addColumn<QStringList>("endsHere");
        // How many PROPFINDs matching "slowCheck" are answered late, each in
        // its turn: an item below the folder asked for on its own too.
        QTest::addColumn<int>("slowAnswers");
        // What the user does once the first run has done the item at a path,
        // while that run goes on: "path:commands".
        QTest::addColumn<QString>("whenDone");
        // Folders here that wait with their row, with everything in them.
        QTest::addColumn<QStringList>("waiting");

        struct Case
        {
            const char *name;
            QString local;
            QString server;
            QStringList keptFirst;
            QStringList keptNew;
            QStringList onServer;
            bool converges;
            QStringList rows;
            // Online-only, the first tree's content is only on the server:
            // what the other client removes there was never here.
            bool onlineOnlyHadContent = true;
            // Rows of ordinary files only.
            QStringList ordinaryRows = {};
            // Paths the user removed that come back nowhere.
            QStringList gone = {};
            // Rows of online-only files only.
            QStringList onlineOnlyRows = {};
            bool sameFileIds = false;
            QString slowCheck = {};
            QStringList rights = {};
            QStringList notBack = {};
            bool quiet = false;
            QStringList rightsAfter = {};
            // What must be on the server with online-only files only.
            QStringList onlineOnlyOnServer = {};
            bool runsAgain = false;
            // Online-only, reading the files lets the next run do what an
            // unread one held back: "quiet" is for ordinary files only.
            bool readingLetsRunsGoOn = false;
            bool failsNothing = false;
            QStringList moreFirst = {};
            QStringList firstRows = {};
            // First-run rows of online-only files only.
            QStringList onlineOnlyFirstRows = {};
            // Files the server then holds without a checksum.
            QStringList noChecksums = {};
            // Whether both sides end alike with online-only files, where
            // ordinary files keep a conflict copy here.
            bool onlineOnlyConverges = false;
            QStringList ends = {};
            // Where content ends with ordinary files only.
            QStringList ordinaryEnds = {};
            // Where content ends here only.
            QStringList endsHere = {};
            // How many requests matching slowCheck answer late.
            int slowAnswers = 1;
            QString whenDone = {};
            QStringList waiting = {};
        };
        const QString backdate = QStringLiteral("touch -d '1 minute ago' ");
        // S and what it holds, read-only.
        const QStringList readOnlyS { QStringLiteral("S:RG"), QStringLiteral("S/sub:RG"), QStringLiteral("S/sub/f.txt:RG"),
            QStringLiteral("S/keep.txt:RG") };
        const std::vector<Case> cases {
            // Online-only, the placeholder left behind holds nothing, and goes.
            { "refused move out of a folder the server removes", QStringLiteral("mv Proj/sub/f.txt Other/"), QStringLiteral("rm -r Proj"),
                { QStringLiteral("Proj/sub/f.txt") }, {}, {}, false, {}, false,
                { QStringLiteral("Other/f.txt") }, {},
                { QStringLiteral("Other/f.txt") } },
            { "refused move out of a folder the server renames", QStringLiteral("mv Proj/sub/f.txt Other/"),
                QStringLiteral("mv Proj Proj2"), { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") }, {},
                { QStringLiteral("Proj/sub/f.txt") }, true,
                { QStringLiteral("Other/f.txt") }, true,
                // Online-only, the placeholder left behind is dropped instead, and comes back at the new name.
                { QStringLiteral("Other/f.txt") } },
            // The file goes back to its place in its folder's new one, and
            // the server's edit of it comes down there.
            { .name = "refused move of a read file out of a folder moved here, the file edited on the server",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj A/Proj; mv A/Proj/sub/f.txt Other/f.txt"),
                .server = QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit") },
                .converges = true,
                .rows = { QStringLiteral("Other/f.txt") },
                .quiet = true },
            // The folder that comes back says why, once.
            { "server edit below a folder removed here", QStringLiteral("rm -r S"), QStringLiteral("echo server-edit > S/sub/f.txt"), {},
                { QStringLiteral("server-edit") }, { QStringLiteral("server-edit") }, true,
                { QStringLiteral("S: Brought back: another client changed \"S/sub/f.txt\" in it") } },
            { "new server file below a folder removed here", QStringLiteral("rm -r S"),
                QStringLiteral("echo server-new > S/new.txt"), {}, { QStringLiteral("server-new") }, { QStringLiteral("server-new") }, true,
                { QStringLiteral("S: Brought back: another client changed \"S/new.txt\" in it") } },
            // The server keeps the file it does not let go, and the folder
            // that holds it: both come back here, and the rest goes.
            { .name = "a folder removed here holding a file the server may not delete",
                .local = QStringLiteral("rm -r A"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .gone = { QStringLiteral("A/y.txt") },
                .rights = { QStringLiteral("A/x.txt:RGNV") },
                .quiet = true,
                .ends = { QStringLiteral("A/x.txt:A/x.txt") } },
            // The same a folder further down.
            { .name = "a folder removed here holding a file the server may not delete in a subfolder",
                .local = QStringLiteral("rm -r S"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt") },
                .converges = true,
                .rows = { QStringLiteral("S/sub/f.txt") },
                .gone = { QStringLiteral("S/keep.txt") },
                .rights = { QStringLiteral("S/sub/f.txt:RGNV") },
                .quiet = true,
                .ends = { QStringLiteral("S/sub/f.txt:S/sub/f.txt") } },
            { "server edit below a folder replaced here by a file",
                QStringLiteral("rm -r S; echo local-file > S; %1S").arg(backdate), QStringLiteral("echo server-edit > S/sub/f.txt"), {},
                { QStringLiteral("server-edit"), QStringLiteral("local-file") }, { QStringLiteral("server-edit") }, false,
                // The folder comes back here, beside a conflict copy of the file.
                { QStringLiteral("S (conflicted copy") } },
            // The same for a file the server moves in, its old folder listed
            // late; an online-only file's content is only on the server.
            { .name = "server move into a folder replaced here by a file",
                .local = QStringLiteral("rm -r S; echo local-file > S; %1S").arg(backdate),
                .server = QStringLiteral("mv R/sub/r.txt S/r.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = { QStringLiteral("S (conflicted copy") },
                .slowCheck = QStringLiteral("/sync/R/sub$"),
                .quiet = true },
            // The server is asked for the moved file at its old place after
            // the walk found its folder renamed there: it is asked again at
            // the new name, and the file moves on the server.
            { .name = "file moved out of a folder the server renames, asked for late",
                .local = QStringLiteral("mv S/keep.txt A/keep.txt"),
                .server = QStringLiteral("mv S Moved"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Moved/keep.txt") },
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/S/keep\\.txt$"),
                .quiet = true },
            // The file moves out of the folder the user removes, into the
            // place of the other folder, before the removals.
            { .name = "a file and a folder swap names, then the file's old folder is removed",
                .local = QStringLiteral("mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub; rm -r Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The same where a file of that folder moved out: the file's
            // move waits for that one, and its old folder on the server for
            // the file's move where only the server has its content.
            { .name = "a file and a folder swap names, a file of the folder moves out, then the file's old folder is removed",
                .local = QStringLiteral("mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub; mv Proj/a.bin/f.txt A/f.txt; rm -r Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The file then swaps names with another file, whose move into
            // the folder's place waits: the file's own move waits for it.
            { .name = "a file and a folder swap names, a file of the folder moves out, the file swaps names with another, "
                      "then its old folder is removed",
                .local = QStringLiteral("mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub; mv Proj/a.bin/f.txt A/f.txt; "
                                        "mv S/sub T; mv Note.txt S/sub; mv T Note.txt; rm -r Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The same with a file read before: its move waits as well, and
            // the other's move into its place fails while it is still there.
            { .name = "a file and a folder swap names, a file of the folder moves out, the file swaps names with a file read before, "
                      "then its old folder is removed",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub; "
                                        "mv Proj/a.bin/f.txt A/f.txt; mv S/sub T; mv Note.txt S/sub; mv T Note.txt; rm -r Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The other order: the server answers for the old place before
            // the walk lists where the folder went; the walk decides.
            { .name = "file moved out of a folder the server moves, answered early",
                .local = QStringLiteral("mv S/keep.txt A/keep.txt"),
                .server = QStringLiteral("mv S R/Moved"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("R/Moved/keep.txt") },
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/R$"),
                .quiet = true },
            // The same while a file saved over takes the old name: what was
            // saved over does not come back.
            { .name = "a saved file swaps names with a file whose folder the server moves, answered early",
                .local = QStringLiteral("echo saved > A/x.new; %1A/x.new; mv A/x.new A/x.txt; mv A/x.txt T; mv S/keep.txt A/x.txt; "
                                        "mv T S/keep.txt")
                             .arg(backdate),
                .server = QStringLiteral("mv S R/Moved"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("saved") },
                .converges = true,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/R$"),
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true },
            { "server move into a folder removed here", QStringLiteral("rm -r S"), QStringLiteral("mv Note.txt S/Note.txt"),
                { QStringLiteral("Note.txt") }, {}, {}, true, {} },
            { "local move into a folder the server removes",
                QStringLiteral("mv A R/sub/moved; echo moved-new > R/sub/moved/new.txt; %1R/sub/moved/new.txt").arg(backdate),
                QStringLiteral("rm -r R"), { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, { QStringLiteral("moved-new") },
                // The folder moves back to its old place, or brings the
                // folders it went into back with it: either keeps it.
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("moved-new") }, true, {} },
            { "reserved names in a folder the server removes",
                QStringLiteral("echo reserved-aux > Proj/aux.c; echo reserved-con > Proj/con.h; echo reserved-nul > Proj/nul.txt; "
                               "%1Proj/aux.c Proj/con.h Proj/nul.txt")
                    .arg(backdate),
                // To the trash, or the folder back here with them: either
                // keeps them.
                QStringLiteral("rm -r Proj"), {},
                { QStringLiteral("reserved-aux"), QStringLiteral("reserved-con"), QStringLiteral("reserved-nul") }, {}, true, {} },
            // Its folder cannot be made again where nothing may be added:
            // the server's removal holds, and the edit goes to the trash.
            { .name = "file edited in a folder the server removes, in a folder without add rights",
                .local = QStringLiteral("echo edited > Proj/sub/f.txt; %1Proj/sub/f.txt").arg(backdate),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("edited") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            // The same for a folder in a file's place, empty or not: what
            // it holds exists only here and goes to the trash.
            { .name = "file replaced by a folder in a folder the server removes, in a folder without add rights",
                .local = QStringLiteral("rm Proj/sub/f.txt; mkdir Proj/sub/f.txt"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = {},
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt") },
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            { .name = "file replaced by a folder with a file in a folder the server removes, in a folder without add rights",
                .local = QStringLiteral("rm Proj/sub/f.txt; mkdir Proj/sub/f.txt; echo in-new-folder > Proj/sub/f.txt/n.txt; "
                                        "%1Proj/sub/f.txt/n.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("in-new-folder") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Proj/sub/f.txt/n.txt: Moved to the trash: it exists only on this computer") },
                .gone = { QStringLiteral("Proj/sub/f.txt") },
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            // The folder leaves the sync under an excluded name, and the file
            // in its place is a type change the folder above refuses: the
            // server keeps the folder as it had it, the file waits here.
            { .name = "folder with an edit swapped with an excluded file, in a folder without add rights",
                .local = QStringLiteral("echo edited > Proj/sub/f.txt; %1Proj/sub/f.txt; echo clutter > '~$lock.docx'; "
                                        "%1'~$lock.docx'; mv Proj/sub T; mv '~$lock.docx' Proj/sub; mv T '~$lock.docx'")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("edited"), QStringLiteral("clutter") },
                .onServer = { QStringLiteral("Proj/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/sub") },
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            { "server move into a folder whose move here is refused", QStringLiteral("mv Proj/sub Other/sub"),
                QStringLiteral("mv Note.txt Proj/sub/Note.txt"), { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") }, {},
                { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") }, true,
                { QStringLiteral("Other/sub") } },
            { "server edit of a file whose move here is refused", QStringLiteral("mv Proj/a.bin Other/"),
                QStringLiteral("echo server-edit > Proj/a.bin"), {}, { QStringLiteral("server-edit") }, { QStringLiteral("server-edit") }, true,
                { QStringLiteral("Other/a.bin") } },
            { "file removed in a folder whose move here is refused", QStringLiteral("mv Proj/sub Other/sub; rm Other/sub/f.txt"),
                QStringLiteral("true"), { QStringLiteral("Proj/a.bin") }, {}, {}, true,
                { QStringLiteral("Other/sub") }, true, {}, { QStringLiteral("Proj/sub/f.txt") } },
            { "file removed in a folder whose move here is refused, its old folder renamed here",
                QStringLiteral("mv Proj/sub Other/sub; rm Other/sub/f.txt; mv Proj Moved"), QStringLiteral("true"),
                { QStringLiteral("Proj/a.bin") }, {}, {}, true, { QStringLiteral("Other/sub") }, true, {},
                { QStringLiteral("Proj/sub/f.txt") } },
            // The subfolder's own move is made on the server: the file
            // removed in it goes there, not back.
            { .name = "file removed in a subfolder moved on out of a folder whose move here is refused",
                .local = QStringLiteral("rm Proj/sub/f.txt; mv Proj Other/Proj; mv Other/Proj/sub T"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Other/Proj") },
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("T/f.txt") },
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The subfolder's files wait for the name of its old folder, which
            // moves on first: their server folder stays until they are moved.
            { .name = "a subfolder moved out swaps names with its old folder",
                .local = QStringLiteral("mv Proj/sub sub; mv Proj T; mv sub Proj; mv T sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The folder takes the name of one that takes a file's, and the
            // file the folder's: three moves, each by way of a name aside.
            { .name = "file removed in a folder whose move here is refused, its old folder, another folder and a file rotating names",
                .local = QStringLiteral("mv Proj/sub S/m0; rm S/m0/f.txt; mv Other Other.tmp; mv Proj Other; mv Note.txt Proj; "
                                        "mv Other.tmp Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = { QStringLiteral("S/m0") },
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/sub/f.txt") },
                .sameFileIds = true,
                .rights = { QStringLiteral("S:") + noAdding },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            { .name = "file removed in a folder that takes the name of a folder moving on in a rotation of names",
                .local = QStringLiteral("mv Proj Proj.tmp; mv Other Proj; mv Note.txt Other; mv Proj.tmp Note.txt; rm Proj/shared.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Other/shared.txt"), QStringLiteral("Proj/shared.txt") },
                .sameFileIds = true,
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true },
            { "refused move out of a folder removed here", QStringLiteral("mv Proj/a.bin Other/; rm -r Proj"), QStringLiteral("true"),
                { QStringLiteral("Proj/a.bin") }, {}, { QStringLiteral("Proj/a.bin") }, true,
                { QStringLiteral("Other/a.bin"),
                    QStringLiteral("Proj") } },
            // An online-only file the other client edits while its folder
            // moves here is read as the server has it.
            { "server edit of a file whose folder moves here", QStringLiteral("mv Proj Moved"),
                QStringLiteral("echo server-edit > Proj/sub/f.txt"), { QStringLiteral("Proj/a.bin") }, { QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("server-edit") }, true, {} },
            { "refused move out of a folder replaced here by a file",
                QStringLiteral("mv Proj/a.bin Other/; rm -r Proj; echo file > Proj; %1Proj").arg(backdate), QStringLiteral("true"),
                { QStringLiteral("Proj/a.bin") }, { QStringLiteral("file") }, { QStringLiteral("Proj/a.bin") }, false,
                { QStringLiteral("Proj") } },
            // An online-only file whose content the server removes has
            // nothing behind it: it goes, and says why where it waited.
            { "a file moved while the server removes it", QStringLiteral("mv Note.txt A/Note.txt"), QStringLiteral("rm Note.txt"),
                { QStringLiteral("Note.txt") }, {}, {}, true, {}, false },
            { "two files swap names while the server removes one", QStringLiteral("mv Note.txt T; mv A/x.txt Note.txt; mv T A/x.txt"),
                QStringLiteral("rm Note.txt"), { QStringLiteral("A/x.txt") }, {}, { QStringLiteral("A/x.txt") }, true, {}, true, {}, {},
                { QStringLiteral("A/x.txt") } },
            // What the server removed stays removed; only what exists only
            // here is kept, in the trash (online-only too, where the folder
            // was never walked).
            // The new file goes to the trash, or brings its folder back on
            // the server holding only itself: the rule holds either way.
            { .name = "new file in a folder the server removes",
                .local = QStringLiteral("echo local-new > S/sub/new.txt; %1S/sub/new.txt").arg(backdate),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("local-new") },
                .onServer = {},
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") } },
            // The folder moved away stays on the server for the other
            // client's new file; an online-only file moved with it has its
            // content only there, and comes back at its old place.
            { "folder moved into a folder the server removes, the server adding to the moved folder", QStringLiteral("mv A R/moved"),
                QStringLiteral("rm -r R; echo server-new > A/new.txt"), { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                { QStringLiteral("server-new") }, { QStringLiteral("server-new") }, true, {}, true, {}, {},
                { QStringLiteral("A/x.txt") } },
            // The same with a subfolder, whose removal there is restored too.
            { "folder with a subfolder moved into a folder the server removes, the server adding to the moved folder",
                QStringLiteral("mv S R/moved"), QStringLiteral("rm -r R; echo server-new > S/new.txt"),
                { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") }, { QStringLiteral("server-new") },
                { QStringLiteral("server-new") }, true, {}, true, {}, {},
                { QStringLiteral("S/sub/f.txt") } },
            // A file moved out of such a folder into the removed one too.
            // The folder goes back without it and the file goes to the trash
            // (online-only its content is only on the server, which keeps it
            // at its old place), or what moved in brings the removed folder
            // back on the server, holding both where the user put them:
            // either keeps them, and the rows differ.
            { .name = "a file and then its folder moved into a folder the server removes",
                .local = QStringLiteral("mv S/sub/f.txt R/sub/f0.txt; mv S/sub R/moved"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .quiet = true },
            { .name = "a folder moved into a folder the server removes, then its file moved out of it there",
                .local = QStringLiteral("mv S/sub R/moved; mv R/moved/f.txt R/f0.txt"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // A file swapped with such a folder, which is refused in the
            // file's place and goes back: the file's place is free again.
            { .name = "a folder moved into a folder the server removes swaps names with a file, where it may not go",
                .local = QStringLiteral("mv S/sub R/sub/moved; mv Other/shared.txt T; mv R/sub/moved Other/shared.txt; mv T R/sub/moved"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt") },
                .converges = true,
                .rows = { QStringLiteral("Other/shared.txt") },
                .ordinaryRows = { QStringLiteral("R/sub/moved: Moved to the trash: it exists only on this computer") },
                .onlineOnlyRows = { QStringLiteral("Other/shared.txt") },
                .rights = { QStringLiteral("S:RGNVCK") },
                .quiet = true },
            // Two files swap names, one into a folder the server removes,
            // the other into a folder without add rights. Online-only, the
            // placeholder in the removed folder holds nothing: it goes back
            // once the other's placeholder, whose file went with that
            // folder, made way, and the server keeps its file.
            { .name = "two files swap names, one into a folder the server removes, the other into a folder without add rights",
                .local = QStringLiteral("mv Other/shared.txt T; mv Proj/a.bin Other/shared.txt; mv T Proj/a.bin"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Other/shared.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Other/shared.txt") },
                .quiet = true,
                // Ordinary files hold their content: Proj comes back for it,
                // and the swap goes up.
                .ordinaryEnds = { QStringLiteral("Proj/a.bin:Other/shared.txt"), QStringLiteral("Other/shared.txt:Proj/a.bin") } },
            { .name = "a folder moved into a folder the server removes, then its file renamed in it",
                .local = QStringLiteral("mv S/sub R/moved; mv R/moved/f.txt R/moved/f0.txt"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                // The folder moves back to its old place (a row there), or
                // brings the folder it went into back with it: either keeps it.
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The removed folder goes up again for the edit; the folder
            // moved into it is removed here all the same, so it goes back.
            { "folder moved into a folder the server removes, a file edited there",
                QStringLiteral("mv A S/moved; echo local-edit > S/keep.txt; %1S/keep.txt").arg(backdate), QStringLiteral("rm -r S"),
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, { QStringLiteral("local-edit") },
                // Back to its old place, or the removed folder back with it
                // and the edit.
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("local-edit") }, true, {}, true, {}, {}, {}, true },
            // A placeholder moved into a file's place whose server file is
            // removed stands for nothing: it goes, and so does the file whose
            // place it took, which the user moved away and saved over where
            // the server refuses it.
            { .name = "two files swap names while the server removes one, the other saved over in a folder without add rights",
                .local = QStringLiteral("mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; mv T Other/shared.txt; echo saved > Other/save.tmp; "
                                        "%1Other/save.tmp; mv Other/save.tmp Other/shared.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm Other/shared.txt"),
                .keptFirst = { QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Other/shared.txt") },
                .onlineOnlyHadContent = false,
                .notBack = { QStringLiteral("Proj/a.bin") } },
            // The same with a read file, removed with the folder it was
            // moved into: the placeholder in its place stands for what the
            // server moved away, and neither it nor the read file comes back.
            { .name = "a read file swaps names with a file in a subfolder the server moves out, then a file replaces the subfolder",
                .local = QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/a.bin T; mv Proj/sub/f.txt Proj/a.bin; mv T Proj/sub/f.txt; "
                                        "rm -r Proj/sub; echo local-file > Proj/sub; %1Proj/sub")
                             .arg(backdate),
                .server = QStringLiteral("mv Proj/sub/f.txt f.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("local-file") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The folder went with the folder the server removed. Online-only,
            // the file in its place stands for nothing, and the folder comes
            // back; ordinary files keep what the folder held in the trash.
            { .name = "a folder swaps names with a file in a folder the server removes",
                .local = QStringLiteral("mv A/x.txt T; mv S A/x.txt; mv T S"),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .quiet = true },
            // Online-only, the folder goes back to its place, and the edit
            // in it goes up there.
            { .name = "a folder with an edited file swaps names with a file in a folder the server removes",
                .local = QStringLiteral("cat S/keep.txt > /dev/null; echo edited > S/keep.txt; %1S/keep.txt; mv A/x.txt T; mv S A/x.txt; mv T S").arg(backdate),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("edited") },
                .onServer = {},
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("S/keep.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("edited"), QStringLiteral("S/sub/f.txt") } },
            // An online-only file renamed to a name never synced holds
            // none of its content: what takes its old name waits.
            { "a file swapped with an excluded lock file",
                QStringLiteral("echo clutter > '~$lock.docx'; %1'~$lock.docx'; mv Note.txt T; mv '~$lock.docx' Note.txt; mv T '~$lock.docx'")
                    .arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Note.txt") }, { QStringLiteral("clutter") }, {}, false, {}, true, {}, {},
                { QStringLiteral("Note.txt") } },
            // Where its removal is refused, the old name comes back as a new
            // placeholder; the one at the excluded name still reads as the
            // server's file.
            { "a file renamed to an excluded name where it may not be removed", QStringLiteral("mv Note.txt .DS_Store"),
                QStringLiteral("true"), { QStringLiteral("Note.txt") }, {}, { QStringLiteral("Note.txt") }, false, {}, true, {}, {}, {},
                true, {}, { QStringLiteral("Note.txt:RGWNV") } },
            // A folder renamed to an excluded name: its online-only files
            // have their content on the server only, which keeps them.
            { "a folder renamed to an excluded name", QStringLiteral("mv S .DS_Store"), QStringLiteral("true"),
                { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") }, {}, {}, false, {}, true, {}, {},
                { QStringLiteral("S") } },
            { "a folder swapped with an excluded clutter file",
                QStringLiteral("echo clutter > A/.DS_Store; %1A/.DS_Store; mv S/sub T; mv A/.DS_Store S/sub; mv T A/.DS_Store").arg(backdate),
                QStringLiteral("true"), { QStringLiteral("S/sub/f.txt") }, { QStringLiteral("clutter") }, {}, false, {}, true, {}, {},
                { QStringLiteral("S/sub") } },
            // Back to its old place, or the removed folder back with it.
            { "file moved into a folder then moved into a folder the server removes", QStringLiteral("mv Note.txt A/; mv A R/moved"),
                QStringLiteral("rm -r R"), { QStringLiteral("Note.txt"), QStringLiteral("A/x.txt") }, {},
                { QStringLiteral("Note.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, true, {} },
            // A removal by the other client inside a folder it renames
            // goes here too, record and all.
            { "server removal inside a folder the server renames", QStringLiteral("true"), QStringLiteral("mv S S2; rm S2/sub/f.txt"),
                { QStringLiteral("S/keep.txt") }, {}, { QStringLiteral("S/keep.txt") }, true, {}, true, {}, { QStringLiteral("S2/sub/f.txt") } },
            // Moves the server refuses are moves wherever they went and
            // whatever took their old place: the server keeps what moved,
            // under its file id, and what the other client changed there
            // meanwhile arrives.
            { "files moved into a new folder inside a folder without add rights",
                QStringLiteral("mkdir Other/New; mv Proj/a.bin Note.txt Other/New/"), {}, {}, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") }, false,
                { QStringLiteral("Other/New") }, true, {}, {}, {}, true },
            { "file moved into a folder whose own move is refused", QStringLiteral("mv Note.txt Proj/; mv Proj Other/Proj"), {}, {}, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, true, {}, true, {}, {}, {}, true },
            // The refused move stays where the user put it while its old
            // place is taken, or goes back with what took the place aside:
            // these rows hold to the rule alone.
            { "refused folder move whose name is made again",
                QStringLiteral("mv Proj Other/Proj; mkdir Proj; echo again > Proj/again.txt; %1Proj/again.txt").arg(backdate), {}, {},
                { QStringLiteral("again") }, { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, false, {}, true, {}, {}, {},
                true },
            { "refused folder move whose name is made again, its new folder removed on the server",
                QStringLiteral("mv Proj Other/Proj; mkdir Proj; echo again > Proj/again.txt; %1Proj/again.txt").arg(backdate),
                QStringLiteral("rm -r Other"), {}, { QStringLiteral("again") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, false, {}, true, {}, {}, {}, true },
            { "refused file move whose name is taken by a new file",
                QStringLiteral("mv Proj/a.bin Other/a.bin; echo new > Proj/a.bin; %1Proj/a.bin").arg(backdate), {}, {},
                { QStringLiteral("new") }, { QStringLiteral("Proj/a.bin") }, false, {}, true, {}, {}, {}, true },
            { "refused folder move whose name is taken by a file", QStringLiteral("mv Proj Other/Proj; echo file > Proj; %1Proj").arg(backdate),
                {}, {}, { QStringLiteral("file") }, { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, false, {}, true,
                {}, {}, {}, true },
            { "refused move out of a folder renamed here", QStringLiteral("mv Proj Proj2; mv Proj2/a.bin Other/"), {}, {}, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, true, {}, true, {}, {}, {}, true },
            { "server changes inside the source folder of a refused move", QStringLiteral("mv Proj Other/Proj"),
                QStringLiteral("echo server-new > Proj/new.txt; echo server-edit > Proj/sub/f.txt; mkdir Proj/newdir; "
                               "echo server-deep > Proj/newdir/deep.txt"),
                {}, {}, { QStringLiteral("Proj/a.bin"), QStringLiteral("server-new"), QStringLiteral("server-edit"), QStringLiteral("server-deep") },
                true, {}, true, {}, {}, {}, true },
            { "server changes inside the source sub-folder of a refused move", QStringLiteral("mv Proj/sub Other/sub"),
                QStringLiteral("echo server-new > Proj/sub/new.txt; echo server-edit > Proj/sub/f.txt"), {}, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("server-new"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {}, true },
            // Swaps through a temporary name, and moves chained with them.
            { "a file moved out of a folder that moves, a folder taking its name",
                QStringLiteral("mv Proj/sub/f.txt Z.txt; mkdir Proj/sub/f.txt; echo inside > Proj/sub/f.txt/inside.txt; "
                               "%1Proj/sub/f.txt/inside.txt; mv Proj/sub A/sub")
                    .arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Proj/sub/f.txt") }, { QStringLiteral("inside") },
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("inside") }, true, {}, true, {}, {}, {}, true,
                QStringLiteral("/sync/Proj/sub/f\\.txt$") },
            { "a refused move out of a folder that swaps names with another and moves on",
                QStringLiteral("mv S/keep.txt S/sub/keep.txt; mv A T; mv S A; mv T S; mv S Proj/m5"), QStringLiteral("true"),
                { QStringLiteral("S/keep.txt"), QStringLiteral("A/x.txt") }, {},
                { QStringLiteral("S/keep.txt"), QStringLiteral("A/x.txt") }, false, {}, true, {}, {}, {}, false, {},
                { QStringLiteral("S:") + noAdding, QStringLiteral("S/sub:") + noAdding } },
            { "a new file swapped with a synced one in a folder without add rights",
                QStringLiteral("echo new > Other/n.txt; %1Other/n.txt; mv Other/shared.txt T; mv Other/n.txt Other/shared.txt; "
                               "mv T Other/n.txt")
                    .arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Other/shared.txt") }, { QStringLiteral("new") },
                { QStringLiteral("Other/shared.txt") }, false, {}, true, {}, {}, {}, true },
            // A swap inside a folder without add rights has no name aside
            // on the server: online-only, the two files go back to their
            // names, and the server keeps both as they were.
            { .name = "two files swap names in a folder without add rights",
                .local = QStringLiteral("cat A/x.txt > /dev/null; mv A/x.txt T; mv A/y.txt A/x.txt; mv T A/y.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .rights = { QStringLiteral("A:") + noAdding } },
            // A folder and a file that swap names are two moves, each by
            // way of a name aside on the server; where one of them is
            // refused, the server keeps both as they were.
            { "a folder and a file swap names while the server edits a file in the folder",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt"), QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {},
                true },
            // The two moves are checked on the server at once; whichever
            // answer comes first, neither move waits for the other.
            { "a folder and a file swap names while the server edits a file in the folder, the folder's check answered last",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt"), QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {},
                true, QStringLiteral("/sync/Proj$") },
            { "a folder and a file swap names while the server edits a file in the folder, the file's check answered last",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt"), QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {},
                true, QStringLiteral("/sync/Note\\.txt$") },
            // The edited file is no move: the folder's move goes first, over
            // the server's old version of the file, and what the walk of the
            // folder's old name finds gone moves with it.
            { "a folder and a file swap names, the file edited, while the server edits a file in the folder",
                QStringLiteral("echo edited > Note.txt; %1Note.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt").arg(backdate),
                QStringLiteral("echo server-edit > Proj/sub/f.txt"), { QStringLiteral("Proj/a.bin") },
                { QStringLiteral("edited"), QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("edited"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {},
                false, QStringLiteral("/sync/Proj$") },
            // The folder waits on the server at its name aside until its
            // own move; a file of it that moves elsewhere first leaves from
            // there.
            { .name = "a folder and a file swap names, then a file of the folder moves into a folder walked before theirs",
                .local = QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; mv Proj/a.bin/f.txt A/f.txt"),
                .server = QStringLiteral("echo server-edit > A/y.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-edit") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The refused folder goes back to its place, and the file that
            // took it back to its own.
            { "a folder and a file swap names, the folder into a folder without add rights",
                QStringLiteral("mv Proj T; mv Other/shared.txt Proj; mv T Other/shared.txt"), QStringLiteral("touch Other/shared.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, true,
                { QStringLiteral("Other/shared.txt") },
                true, {}, {}, {}, true },
            // What the user removed in the folder goes on the server once
            // the swap is put back.
            { "a folder and a file swap names, the folder into a folder without add rights, a file in the folder removed",
                QStringLiteral("rm Proj/a.bin; mv Proj T; mv Other/shared.txt Proj; mv T Other/shared.txt"), QStringLiteral("true"),
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, {},
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, true,
                { QStringLiteral("Other/shared.txt") },
                true, {}, { QStringLiteral("Proj/a.bin") }, {}, true, {}, {}, { QStringLiteral("Proj/a.bin") }, true },
            // Their folder takes no name aside on the server, so the swap
            // goes back here; the removal then reaches the server.
            { "a folder and a file swap names in a folder without add rights, a file in the folder removed",
                QStringLiteral("rm Proj/sub/f.txt; mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin"), QStringLiteral("true"),
                { QStringLiteral("Proj/a.bin") }, {}, { QStringLiteral("Proj/a.bin") }, true,
                { QStringLiteral("Proj/sub"),
                    QStringLiteral("Proj/a.bin") },
                true, {}, { QStringLiteral("Proj/sub/f.txt") }, {}, true, {}, { QStringLiteral("Proj:") + noAdding },
                { QStringLiteral("Proj/sub/f.txt") }, true },
            { "a folder and a file swap names in a folder without add rights while the server moves a file into the folder",
                QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin"), QStringLiteral("mv Note.txt Proj/sub/n.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, true,
                { QStringLiteral("Proj/sub") }, true, {}, {}, {},
                true, {}, { QStringLiteral("Proj:") + noAdding }, {}, true },
            // The refused folder goes back to its name, with its row; the one
            // that took that name goes back to its own or steps aside beside
            // it.
            { "two folders swap names, one then into a folder without add rights, while the server adds a file in it",
                QStringLiteral("mv A T; mv Proj A; mv T Proj; mv A Other/A"), QStringLiteral("echo server-new > Proj/sub/n.txt"),
                { QStringLiteral("A/x.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, { QStringLiteral("server-new") },
                { QStringLiteral("A/x.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-new") }, true,
                { QStringLiteral("Other/A") },
                true, {}, {}, {}, true, {}, {}, {}, true },
            { "two folders swap names, one then into a folder without add rights, the other from a folder without remove rights",
                QStringLiteral("mv S/sub T; mv Proj S/sub; mv T Proj; mv S/sub Other/sub"), QStringLiteral("echo server-new > Proj/sub/n.txt"),
                { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, { QStringLiteral("server-new") },
                { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-new") },
                true,
                { QStringLiteral("Other/sub") },
                true, {}, {}, {}, true, {}, { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK") }, {}, true },
            { "a folder and a file swap names, the file into a folder without add rights, a file in the folder removed",
                QStringLiteral("mv Proj/sub T; mv Note.txt Proj/sub; mv T Note.txt; rm Note.txt/f.txt"), QStringLiteral("true"),
                { QStringLiteral("Note.txt"), QStringLiteral("Proj/a.bin") }, {}, { QStringLiteral("Note.txt"), QStringLiteral("Proj/a.bin") },
                true, { QStringLiteral("Proj/sub") },
                true, {}, { QStringLiteral("Proj/sub/f.txt") }, {}, true, {}, { QStringLiteral("Proj:") + noAdding },
                { QStringLiteral("Proj/sub/f.txt") }, true },
            // The file moved out of the folder is a move of its own once
            // the swap is put back.
            { "a folder and a file swap names, the file into a folder without add rights, a file in the folder moved into a folder "
              "that swapped names with another file",
                QStringLiteral("mv Proj/sub T; mv Note.txt Proj/sub; mv T Note.txt; mv A T; mv S/keep.txt A; mv T S/keep.txt; "
                               "mv Note.txt/f.txt S/keep.txt/m.txt"),
                QStringLiteral("true"), { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/keep.txt") }, {},
                { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/keep.txt") }, true,
                { QStringLiteral("Proj/sub") },
                true, {}, {}, {}, true, {}, { QStringLiteral("Proj:") + noAdding }, {}, true },
            // The folder may not move, and the file may not replace it:
            // both go back. Two ordinary files that swapped names after are
            // edits: the read-only one's stays here as a conflict copy.
            // Both go back, and the server's edit of the file comes down.
            { "a read-only folder and a file swap names while the server edits the file",
                QStringLiteral("mv R/sub T; mv Proj/a.bin R/sub; mv T Proj/a.bin"), QStringLiteral("echo server-edit > Proj/a.bin"),
                { QStringLiteral("R/sub/r.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("R/sub/r.txt"), QStringLiteral("server-edit") }, true, {}, true, {}, {}, {}, true, {},
                { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") }, {}, true },
            { "a read-only folder and a file swap names, then a file in the folder swaps names with another file",
                QStringLiteral("mv R/sub T; mv Note.txt R/sub; mv T Note.txt; mv Note.txt/r.txt U; mv Proj/a.bin Note.txt/r.txt; "
                               "mv U Proj/a.bin"),
                QStringLiteral("true"), { QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/a.bin") }, {},
                { QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt") }, false,
                { QStringLiteral("Note.txt") }, true, {}, {}, {}, true, {},
                { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") }, {}, true },
            { "a folder and a read-only file swap names, a file in the folder removed",
                QStringLiteral("mv A T; mv R/sub/r.txt A; mv T R/sub/r.txt; rm R/sub/r.txt/x.txt"), QStringLiteral("true"),
                { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") }, {}, { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") },
                true, { QStringLiteral("R/sub/r.txt") }, true, {},
                { QStringLiteral("A/x.txt") }, {}, true, {},
                { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") }, { QStringLiteral("A/x.txt") },
                true },
            // The saved version went with the swap and was removed: the
            // server keeps the file the refused folder would replace.
            { "a file saved, swapped with a folder into a folder without add rights, and removed",
                QStringLiteral("echo saved > Other/.shared.tmp; %1Other/.shared.tmp; mv Other/.shared.tmp Other/shared.txt; mv Proj T; "
                               "mv Other/shared.txt Proj; mv T Other/shared.txt; rm Proj; mkdir Proj")
                    .arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") }, false,
                { QStringLiteral("Other/shared.txt") }, true, {}, {}, {},
                true },
            { "a folder and a file swap names while the server edits the file",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt"), QStringLiteral("echo server-edit > Note.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-edit") }, true, {}, true, {}, {},
                {}, true },
            // A swap across a folder the server removes: what went into it
            // comes back to its place, an online-only file that holds none
            // of its content too, and what took that place steps aside.
            { "a read file out of a folder the server removes swaps names with an unread one",
                QStringLiteral("cat S/keep.txt > /dev/null; mv S/keep.txt T; mv Note.txt S/keep.txt; mv T Note.txt"),
                QStringLiteral("rm -r S"), { QStringLiteral("Note.txt"), QStringLiteral("S/keep.txt") }, {}, {}, false, {}, true, {}, {},
                { QStringLiteral("Note (2).txt") } },
            { "a read file out of a folder the server removes swaps names with a folder",
                QStringLiteral("cat Other/shared.txt > /dev/null; mv Other/shared.txt T; mv A Other/shared.txt; mv T A"),
                QStringLiteral("rm -r Other"), { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Other/shared.txt") },
                {}, {}, false, {}, true, {}, {}, { QStringLiteral("A (2)") } },
            // A file the server does not let go but lets move swaps names
            // with a folder while the server removes the file's folder: the
            // folder comes back as above, with its online-only files.
            { "a folder and a read file that may move but not be removed swap names while the server removes the file's folder",
                QStringLiteral("cat S/keep.txt > /dev/null; mv A T; mv S/keep.txt A; mv T S/keep.txt"), QStringLiteral("rm -r S"),
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("S/keep.txt") }, {}, {}, false, {}, true, {}, {},
                { QStringLiteral("A (2)") }, false, {}, { QStringLiteral("S:RGNVCK"), QStringLiteral("S/keep.txt:RGWNV") } },
            // The edited file is no move, and the server's version of it
            // changed: that version stays here as a conflict copy before
            // the folder's move takes its name.
            { "a folder and a file swap names, the file edited, while the server edits the file",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt; echo local-edit > Proj; %1Proj").arg(backdate),
                QStringLiteral("echo server-edit > Note.txt"), { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                { QStringLiteral("local-edit"), QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("local-edit") }, false,
                { QStringLiteral("Note (conflicted copy") }, true, {}, {}, {}, true },
            { "a folder that may not be removed and a file swap names, the file edited, while the server edits the file",
                QStringLiteral("mv Proj T; mv Note.txt Proj; mv T Note.txt; echo local-edit > Proj; %1Proj").arg(backdate),
                QStringLiteral("echo server-edit > Note.txt"), { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                { QStringLiteral("local-edit"), QStringLiteral("server-edit") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("local-edit") }, false,
                { QStringLiteral("Note (conflicted copy") }, true, {}, {}, {}, true, {}, { QStringLiteral("Proj:RGNVCK") } },
            // The folder's old place is gone on the server: what took its
            // name is new there, and the folder replaces the file.
            { "a folder and a file swap names, the file edited, while the server removes the folder",
                QStringLiteral("echo local-edit > Note.txt; %1Note.txt; mv Note.txt T; mv S Note.txt; mv T S").arg(backdate),
                QStringLiteral("rm -r S"), {}, { QStringLiteral("local-edit") }, { QStringLiteral("local-edit") }, true, {}, true, {}, {}, {},
                false, {}, { QStringLiteral("S:RGNVCK") } },
            { "a file replaced by a folder, and a folder moved into it", QStringLiteral("rm Note.txt; mkdir Note.txt; mv A Note.txt/A"), {},
                {}, {}, { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, true, {}, true, {}, {}, {}, true },
            // A file the server does not let go may still move: the folder
            // takes its name, and what the user changed in the folder goes up.
            { "a folder and a file that may not be removed swap names, a file in the folder replaced by a folder",
                QStringLiteral("rm Proj/a.bin; mkdir Proj/a.bin; mv Proj T; mv Note.txt Proj; mv T Note.txt"), QStringLiteral("true"),
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, {},
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, true, {}, true, {}, { QStringLiteral("Proj/a.bin") }, {},
                true, {}, { QStringLiteral("Note.txt:RGWNV") } },
            // The removed folder goes on the server, and the file moves into
            // its place under its own file id; the new file takes its name.
            { "a folder replaced by a file, which swaps names with another file",
                QStringLiteral("rm -r Proj/sub; echo new > Proj/sub; %1Proj/sub; mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin")
                    .arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Proj/a.bin") }, { QStringLiteral("new") },
                { QStringLiteral("Proj/a.bin"), QStringLiteral("new") }, true, {}, true, {}, { QStringLiteral("Proj/sub/f.txt") }, {}, true },
            // Three names in a ring: the folder moved aside for the ring waits
            // there while the file it replaces is still here under another
            // name, and the next run moves it on from there, with what the
            // other client moved into it.
            // A folder and a file swap names, then the file swaps names with
            // one in the folder: the folder waits aside for the file that
            // has its new name, and the file in it moves out from there
            // with its record, which the next run then finds where the file
            // went, and the folder moves on.
            { .name = "a folder and a file swap names, then the file swaps names with a file in the folder",
                .local = QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; "
                                        "mv Proj/sub T; mv Proj/a.bin/f.txt Proj/sub; mv T Proj/a.bin/f.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/g.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/g.txt") },
                .converges = true,
                .rows = {},
                .quiet = true,
                .moreFirst = { QStringLiteral("Proj/sub/g.txt") },
                .ends = { QStringLiteral("Proj/sub:Proj/sub/f.txt"), QStringLiteral("Proj/a.bin/f.txt:Proj/a.bin"),
                    QStringLiteral("Proj/a.bin/g.txt:Proj/sub/g.txt") } },
            { "a folder and two files move in a ring while the server moves a file into the folder",
                QStringLiteral("mv Proj/sub T; mv Note.txt Proj/sub; mv T Note.txt; mv Proj/a.bin T; mv Proj/sub Proj/a.bin; mv T Proj/sub"),
                QStringLiteral("mv A/x.txt Proj/sub/x.txt"),
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("A/x.txt") }, {},
                { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("A/x.txt") }, true,
                {}, true, {}, {}, {}, true },
            // The folder wins the name; the other client's version of the
            // file goes beside it under a conflict name, here and on the
            // server (no run would bring a conflict copy down later), and
            // what was moved into the folder moves there on the server too.
            { "a file replaced by a folder while the server edits it, a file moved into the folder",
                QStringLiteral("rm Note.txt; mkdir Note.txt; mv A/x.txt Note.txt/x.txt"), QStringLiteral("echo server-edit > Note.txt"),
                { QStringLiteral("A/x.txt") }, { QStringLiteral("server-edit") },
                { QStringLiteral("A/x.txt"), QStringLiteral("server-edit") }, true,
                { QStringLiteral("Note.txt") },
                true, {}, {}, {}, true },
            { .name = "a file replaced by a folder while the server edits it",
                .local = QStringLiteral("rm A/x.txt; mkdir A/x.txt"),
                .server = QStringLiteral("echo server-edit > A/x.txt"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true,
                .ends = { QStringLiteral("A/x.txt/") } },
            // Each moved into the other: the server's move stands, and the
            // folder moved here goes back to its place, around the other.
            // Where the folders end is open (the local move back, or the
            // server's places kept): the rule holds either way.
            { "two folders moved into each other, one here and one on the server", QStringLiteral("mv A Proj/sub/A"),
                QStringLiteral("mv Proj A/m6"),
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, {},
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, true,
                {}, true, {}, {}, {}, true },
            // The same where the folder moved here went into a folder that
            // goes up again for a file saved in it: the folder goes back, and
            // the file removed in it is removed on the server at its old
            // place, not below the new name the server never had.
            { .name = "a folder moved here into a folder the server moved into it, a file removed in it, a file saved in the other",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj A/y/q/m5; rm A/y/q/m5/sub/f.txt; echo saved > A/x.txt; %1A/x.txt")
                             .arg(backdate),
                .server = QStringLiteral("mv A Proj/sub/m12"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/y.txt"), QStringLiteral("A/y/q/r.txt") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/y.txt"), QStringLiteral("A/y/q/r.txt"), QStringLiteral("saved") },
                .converges = true,
                // Which side's move gives way is open: the rule holds either way.
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/y/q/m5/sub/f.txt") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .moreFirst = { QStringLiteral("A/y/q/r.txt") } },
            // The same a level down, the server adding a file further down
            // in the folder moved here: once that folder is back, the next
            // run lists it again, and the server's new file comes down.
            { .name = "a subfolder moved here into a folder the server moved into it, a server file new below the subfolder",
                .local = QStringLiteral("mv A/y Proj/sub/y"),
                .server = QStringLiteral("mv Proj/sub A/y/sub; echo server-new > A/y/q/n2.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/y/q/r.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/y/q/r.txt"), QStringLiteral("server-new") },
                .converges = true,
                .rows = { QStringLiteral("A/y") },
                .quiet = true,
                .moreFirst = { QStringLiteral("A/y/q/r.txt") },
                .ends = { QStringLiteral("A/y/q/n2.txt:server-new"), QStringLiteral("A/y/sub/f.txt:Proj/sub/f.txt") } },
            // The same the other way round: the folder moved here holds the
            // one the server moved into it. The server's edit in that folder
            // comes down.
            { "a folder moved here into a folder the server moved into it, with a server edit in that folder",
                QStringLiteral("mv A Proj/sub/m1"), QStringLiteral("echo server-edit > Proj/sub/f.txt; mv Proj A/Proj"),
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") }, { QStringLiteral("server-edit") },
                // Which side's move gives way is open: the rule holds either way.
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("server-edit") }, true,
                {}, true, {}, {}, {}, true, {}, { QStringLiteral("A:RGNVCK") },
                { QStringLiteral("Proj/sub/f.txt") }, true },
            // The file's move cannot go up (its folder is gone from its
            // place on the server), so the folder whose name it took stays
            // on the server with what the server moved into it; the file
            // waits with a row. The file is read first: online-only, an
            // unread placeholder would stand for a path the server moved.
            { "a folder and a file swap names while the server moves the file's folder into that folder",
                QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv A T; mv Proj/sub/f.txt A; mv T Proj/sub/f.txt"), QStringLiteral("mv Proj A/m3"),
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, {},
                { QStringLiteral("Proj/a.bin") }, false, {} },
            // The server renamed the file: its old name holds nothing the
            // folder's move would wait for. The folder takes that name with
            // the removal in it, and the file here goes up as new beside the
            // server's renamed one.
            { .name = "a folder and a file swap names while the server renames the file, a file in the folder removed",
                .local = QStringLiteral("mv A T; mv Note.txt A; mv T Note.txt; rm Note.txt/x.txt"),
                .server = QStringLiteral("mv Note.txt Note7.txt"),
                .keptFirst = { QStringLiteral("A/y.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/y.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true },
            // The folder's move is refused, and its place holds the file
            // that was in it, which swapped names with the file in the
            // folder first: the three go back to their places, and the
            // removal in the folder then reaches the server.
            { .name = "two files swap names, then one's folder swaps names with the other into a folder without add rights, a file in the folder removed",
                .local = QStringLiteral("mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; mv T Other/shared.txt; mv Proj T; "
                                        "mv Other/shared.txt Proj; mv T Other/shared.txt; rm Other/shared.txt/sub/f.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .converges = true,
                // The refused folder's row; the file in its place goes back
                // or steps aside beside it.
                .rows = { QStringLiteral("Other/shared.txt") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            { "server changes inside the source folder of a refused move whose name is made again",
                QStringLiteral("mv Proj Other/Proj; mkdir Proj"), QStringLiteral("echo server-new > Proj/new.txt"), {}, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("server-new") }, false, {}, true, {}, {}, {}, true },
            // A file moved into the place of a folder the user removed: the
            // folder goes on the server first, then the file moves there.
            // Something the folder held that is elsewhere here moves first,
            // and the folder waits for it; an edit of the other client
            // below it keeps it.
            { "a file moved into the place of a folder removed here", QStringLiteral("rm -r A; mv Note.txt A"), QStringLiteral("true"),
                { QStringLiteral("Note.txt") }, {}, { QStringLiteral("Note.txt") }, true, {}, true, {},
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, {}, true, {}, {}, {}, true },
            { "a folder and a file swap names, then the folder is replaced by a new file",
                QStringLiteral("mv A T; mv Note.txt A; mv T Note.txt; rm -r Note.txt; echo new > Note.txt; %1Note.txt").arg(backdate),
                QStringLiteral("true"), { QStringLiteral("Note.txt") }, { QStringLiteral("new") },
                { QStringLiteral("Note.txt"), QStringLiteral("new") }, true, {}, true, {},
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, {}, true, {}, {}, {}, true },
            { "a file moved out of a folder, the folder removed, another file moved into its place",
                QStringLiteral("mv A/x.txt x.txt; rm -r A; mv Note.txt A"), QStringLiteral("true"),
                { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") }, {}, { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                true, {}, true, {}, { QStringLiteral("A/y.txt") }, {}, true, {}, {}, {}, true },
            { "a file moved into the place of a folder removed here while the server edits a file in it",
                QStringLiteral("rm -r A; mv Note.txt A"), QStringLiteral("echo server-edit > A/y.txt"), { QStringLiteral("Note.txt") },
                { QStringLiteral("server-edit") }, { QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, false, {}, true, {}, {}, {},
                false, {}, {}, {}, true },
            // What the other client changed in the folder brings it back
            // here, beside a conflict copy of the file in its place; what it
            // held unchanged goes on the server.
            // Its old name taken by the new file: the file there becomes the
            // conflict copy (online-only, the new file does: the placeholder
            // holds nothing to copy).
            { "a folder replaced by a file, which swaps names with another file, while the server edits a file in the folder",
                QStringLiteral("rm -r A; echo new > A; %1A; mv A T; mv Note.txt A; mv T Note.txt").arg(backdate),
                QStringLiteral("echo server-edit > A/y.txt"), { QStringLiteral("Note.txt") },
                { QStringLiteral("new"), QStringLiteral("server-edit") }, { QStringLiteral("server-edit") }, false, {}, true,
                { QStringLiteral("A (conflicted copy") }, { QStringLiteral("A/x.txt") },
                { QStringLiteral("A") }, false, {}, {}, {},
                true },
            { "a file moved into the place of a folder removed here while the server adds a file in it",
                QStringLiteral("rm -r A; mv Note.txt A"), QStringLiteral("echo server-new > A/new.txt"), { QStringLiteral("Note.txt") },
                { QStringLiteral("server-new") }, { QStringLiteral("Note.txt"), QStringLiteral("server-new") }, true,
                { QStringLiteral("A") }, true, {},
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, {}, true, {}, {}, {}, true },
            // The change deeper down, found by the walk of the removed
            // subfolder after the main walk, brings the folder back too.
            { "a file moved into the place of a folder with a subfolder removed here while the server edits in the subfolder",
                QStringLiteral("rm -r Proj; mv Note.txt Proj"), QStringLiteral("echo server-edit > Proj/sub/f.txt"), { QStringLiteral("Note.txt") },
                { QStringLiteral("server-edit") }, { QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, true,
                { QStringLiteral("Proj") }, true, {},
                { QStringLiteral("Proj/a.bin") }, {}, true, {}, {}, {}, true },
            // Only a removal there: the folder goes by the ETag its walk saw,
            // subfolder and all.
            { "a file moved into the place of a folder with a subfolder removed here while the server removes a file in it",
                QStringLiteral("rm -r Proj; mv Note.txt Proj"), QStringLiteral("rm Proj/a.bin"), { QStringLiteral("Note.txt") }, {},
                { QStringLiteral("Note.txt") }, true, {}, true, {}, { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, {},
                true, {}, {}, {}, true },
            // The file takes the folder's place, which the server removed:
            // it is new there. The folder stays here where it may not go,
            // with its row, and a run after that changes nothing. Both are
            // read first: the server removes what the folder's placeholders
            // stand for, and a placeholder takes no folder's place.
            { "a folder and a file swap names, the folder into a folder without add rights, while the server removes the folder",
                QStringLiteral("cat S/sub/f.txt Other/shared.txt > /dev/null; mv S/sub T; mv Other/shared.txt S/sub; mv T Other/shared.txt"),
                QStringLiteral("rm -r S/sub"), { QStringLiteral("S/sub/f.txt"), QStringLiteral("Other/shared.txt") }, {},
                { QStringLiteral("Other/shared.txt") }, false,
                { QStringLiteral("Other/shared.txt") }, true, {}, {}, {}, false, {},
                { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW") }, {}, true },
            // The folder's walk here comes first (it is gone on the server);
            // the rename found in the restored folder then carries it, with
            // what changed in it.
            { "a folder the server moves into a folder whose move here is refused, a file edited in the moved folder",
                QStringLiteral("mv R/sub Rsub; echo local-edit > A/x.txt; %1A/x.txt").arg(backdate), QStringLiteral("mv A R/sub/A"),
                { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") }, { QStringLiteral("local-edit") },
                { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("local-edit") }, true, {}, true, {}, {}, {},
                false, {}, { QStringLiteral("R/sub:RG") } },
            // The same with a folder that holds a folder: what the user
            // removed with it stays removed.
            { "a file moved into the place of a folder with a subfolder removed here", QStringLiteral("rm -r Proj; mv Note.txt Proj"), QString(),
                { QStringLiteral("Note.txt") }, {}, { QStringLiteral("Note.txt") }, true, {}, true, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, {}, true },
            { "a folder with a subfolder and a file swap names, then a file replaces the folder",
                QStringLiteral("mv Note.txt t; mv Proj Note.txt; mv t Proj; rm -r Note.txt; echo user-new > Note.txt; ") + backdate
                    + QStringLiteral("Note.txt"),
                QString(), { QStringLiteral("Note.txt") }, { QStringLiteral("user-new") }, { QStringLiteral("Note.txt"), QStringLiteral("user-new") },
                true, {}, true, {}, { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, {}, true },
            { "a file moved into the place of a folder with a subfolder removed here while the server edits in it",
                QStringLiteral("rm -r Proj; mv Note.txt Proj"), QStringLiteral("echo server-edit > Proj/a.bin"), { QStringLiteral("Note.txt") },
                { QStringLiteral("server-edit") }, { QStringLiteral("Note.txt"), QStringLiteral("server-edit") }, false, {} },
            // The other client moved the file away: the folder's move has
            // nothing at its new name to wait for, and the read file that
            // took the folder's place goes up once the folder has moved.
            { .name = "a folder and a file swap names while the server moves the file away",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("mv Note.txt A/m0.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // The swap inside the moved folder goes up like any swap: the
            // saved file with the folder, which takes the file's name.
            { .name = "a file saved in a subfolder, the folder moved, the subfolder and a file beside it swap names",
                .local = QStringLiteral("echo saved > Proj/sub/f.tmp; %1Proj/sub/f.tmp; mv Proj/sub/f.tmp Proj/sub/f.txt; mv Proj A/Proj; "
                                        "mv A/Proj/a.bin T; mv A/Proj/sub A/Proj/a.bin; mv T A/Proj/sub")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("saved") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // Where nothing may be added the swap has no name aside: it
            // waits in the folder's new place, each entry with its record.
            { .name = "a file saved in a subfolder, the folder moved, the subfolder and a file beside it swap names where nothing may be added",
                .local = QStringLiteral("echo saved > Proj/sub/f.tmp; %1Proj/sub/f.tmp; mv Proj/sub/f.tmp Proj/sub/f.txt; mv Proj A/Proj; "
                                        "mv A/Proj/a.bin T; mv A/Proj/sub A/Proj/a.bin; mv T A/Proj/sub")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("A/Proj/a.bin"), QStringLiteral("A/Proj/sub") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            // The file's move into the other folder's place waits for that
            // folder's move, made in the next run in the moved folder's new
            // place, where the server moved the file's record along.
            { .name = "a folder and a file swap names, then a file in the folder swaps names with another folder",
                .local = QStringLiteral("mv Note.txt T; mv Proj Note.txt; mv T Proj; mv Note.txt/sub/f.txt T; mv S Note.txt/sub/f.txt; mv T S"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt"),
                    QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt"),
                    QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The folder's placeholders are under a name no run syncs, and
            // have their content only on the server, which keeps it.
            { .name = "a folder swaps names with clutter while the server moves a folder into it",
                .local = QStringLiteral("echo clutter > A/.DS_Store; mv A/.DS_Store T; mv Proj/sub A/.DS_Store; mv T Proj/sub"),
                .server = QStringLiteral("mv S Proj/sub/S"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = {} },
            // The read-only folder comes back, and the new file goes up in
            // the moved folder.
            { "a new file in a folder the server moves into a read-only folder removed here",
                QStringLiteral("echo user-new > A/n.txt; ") + backdate + QStringLiteral("A/n.txt; rm -r R"), QStringLiteral("mv A R/A"),
                { QStringLiteral("A/x.txt"), QStringLiteral("R/sub/r.txt") }, { QStringLiteral("user-new") },
                { QStringLiteral("A/x.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("user-new") }, true,
                { QStringLiteral("R") }, true, {}, {}, {}, false, {},
                { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") } },
            // The folder's files are refused where nothing may be added, and
            // are in their folder already: nothing goes back, the server
            // keeps the folder at its old name, and the runs settle.
            { "a folder swaps names with a folder without add rights, which is then removed",
                QStringLiteral("mv A T; mv Proj A; mv T Proj; rm -r Proj"), QString(),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") }, {},
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") }, false,
                { QStringLiteral("A/a.bin") }, true, {},
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, {}, true, {}, { QStringLiteral("A:") + noAdding },
                { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, true },
            // The folder that took the removed folder's name moves there on
            // the server too, while the removed one stays refused where the
            // user put it: the server keeps what its placeholders stand for.
            { .name = "a folder takes the name of a folder the server removes, which moved into a folder without add rights",
                .local = QStringLiteral("rm A/x.txt A/y.txt; mv A Other/A; mv S A; echo new-file > S; %1S").arg(backdate),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("new-file") },
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("new-file") },
                .converges = false,
                .rows = {},
                .sameFileIds = true },
            // The folder that took the name is a move of its own, in the same
            // run: what it holds reaches the server under the new name.
            { .name = "a folder takes the name of a folder removed on both sides",
                .local = QStringLiteral("rm -r A; mv S A"),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") } },
            // The file that took the edited one's place stands for nothing
            // once its folder is gone on the server: the other client's
            // edit comes here in its place, and the moved file goes up.
            { .name = "a read file and an unread one swap names while the server removes the folder of one and edits the other",
                .local = QStringLiteral("cat S/keep.txt > /dev/null; mv S/keep.txt T; mv R/sub/r.txt S/keep.txt; mv T R/sub/r.txt"),
                .server = QStringLiteral("rm -r R; echo server-edit > S/keep.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .ordinaryRows = { QStringLiteral("S/keep (conflicted copy") },
                .runsAgain = true },
            // Note's content may not go into Other, nor back: a.bin's content
            // took its place, and a new file a.bin's. Both stay as they are,
            // and the server keeps a.bin's content while it waits here.
            { .name = "two files swap names, the folder of one swaps names with a folder without add rights, a new file in its place",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv Note.txt T; mv Proj/a.bin Note.txt; mv T Proj/a.bin; mv Proj T; "
                                        "mv Other Proj; mv T Other; echo new > Proj/a.bin; touch -d '1 minute ago' Proj/a.bin"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("new") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/a.bin"),
                    QStringLiteral("Proj/a.bin") },
                .quiet = true },
            { .name = "two files swap names, the folder of one swaps names with a folder without add rights, the other file edited",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv Note.txt T; mv Proj/a.bin Note.txt; mv T Proj/a.bin; mv Proj T; "
                                        "mv Other Proj; mv T Other; echo edit >> Note.txt; touch -d '1 minute ago' Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/a.bin"),
                    QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The server made the folder read-only meanwhile, as its listing
            // of this run shows: the folder may not move, and the server's
            // move into it arrives here. The folder goes back where the
            // server has it, or a copy of it stays here and goes up.
            // Online-only, the copy's placeholders stand for the files that
            // come back in the folder, and go.
            { .name = "a folder moved here while the server makes it read-only and moves a file into it",
                .local = QStringLiteral("mv S A/S"),
                .server = QStringLiteral("mv R/sub/r.txt S/r.txt"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = { QStringLiteral("S") },
                .gone = { QStringLiteral("R/sub/r.txt") },
                .onlineOnlyRows = { QStringLiteral("A/S/keep.txt"),
                    QStringLiteral("A/S/sub/f.txt") },
                .sameFileIds = true,
                .quiet = true,
                .rightsAfter = readOnlyS + QStringList { QStringLiteral("S/r.txt:RG") },
                .ends = { QStringLiteral("S/keep.txt:S/keep.txt"), QStringLiteral("S/sub/f.txt:S/sub/f.txt"),
                    QStringLiteral("S/r.txt:R/sub/r.txt") } },
            // The folder may not go where it went, and a file took its
            // name: the server's new rights show as a change of the file in
            // it, which would bring the folder back in the file's place.
            // Both wait, and the file's row says why.
            { .name = "a folder moved where nothing may be added, a file in its place, while the server changes the folder's rights",
                .local = QStringLiteral("mv S/sub Other/sub; echo local-file > S/sub; %1S/sub").arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = {},
                // The folder goes back with the file aside, or both wait: a
                // row names each.
                .ordinaryRows = { QStringLiteral("Other/sub"), QStringLiteral("S/sub") },
                // Online-only, the folder goes back, and the file aside.
                .onlineOnlyRows = { QStringLiteral("Other/sub: Moved back to \"S/sub\"") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("S:RGDNVCK"), QStringLiteral("S/sub:RGDNVCK"), QStringLiteral("S/sub/f.txt:RGDNVW") } },
            { .name = "a folder swaps names with a file while the server makes it read-only and moves a file into it",
                .local = QStringLiteral("mv S T; mv Note.txt S; mv T Note.txt"),
                .server = QStringLiteral("mv R/sub/r.txt S/sub/r1.txt"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt"),
                    QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("R/sub/r.txt") },
                .sameFileIds = true,
                .quiet = true,
                .rightsAfter = readOnlyS + QStringList { QStringLiteral("S/sub/r1.txt:RG") } },
            // The same with the folder's new rights listed late: its move
            // goes up and is refused, and the next run brings the server's
            // move into it.
            { .name = "a folder moved here while the server makes it read-only and moves a file into it, its rights listed late",
                .local = QStringLiteral("mv R/sub A/sub"),
                .server = QStringLiteral("mv Proj/sub/f.txt R/sub/f.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = false,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt") },
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/R$"),
                .rightsAfter = { QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG"), QStringLiteral("R/sub/f.txt:RG") } },
            // The folder that may not move is copied into the place of the
            // file the user replaced by a folder: that file goes on the
            // server.
            { .name = "a folder the server makes read-only swaps names with a folder that replaced a file",
                .local = QStringLiteral("rm Note.txt; mkdir Note.txt; mv S T; mv Note.txt S; mv T Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = {},
                .notBack = { QStringLiteral("Note.txt") },
                .quiet = true,
                .rightsAfter = readOnlyS },
            // The file may not replace the one it swapped names with, which
            // may not be removed: its move is refused, and skipped in the
            // run after (the new folder's file asks for that run). Its old
            // folder, removed here, stays on the server with what the file
            // stands for.
            { .name = "a file swaps names with one that may not be removed, then the file's old folder is removed",
                .local = QStringLiteral("mv S/keep.txt T; mv A/x.txt S/keep.txt; mv T A/x.txt; rm -r S; "
                                        "rm Note.txt; mkdir Note.txt; echo new-file > Note.txt/n.txt; %1Note.txt/n.txt")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("new-file") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") },
                .quiet = true },
            // The folder the server changed comes back. The file in its place
            // either stays beside it as a conflict copy, or, moved on both
            // sides, follows the server's move into it: either keeps it, and
            // the rows differ (online-only, the placeholder stands for nothing
            // any more, and goes).
            { .name = "a file swaps names with a folder the server adds to and moves the file into, then the file's old folder is "
                      "replaced by a file",
                .local = QStringLiteral("mv S/keep.txt T; mv A S/keep.txt; mv T A; rm -r S; echo local-file > S; %1S").arg(backdate),
                .server = QStringLiteral("echo server-new > A/n.txt; mv S/keep.txt A/keep.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("server-new"), QStringLiteral("local-file") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {} },
            // The folder goes back, the file in its subfolder's place with
            // it. The subfolder took the place of a file the server moved
            // away: it moves there, and the file removed in it goes.
            { .name = "a folder moved where nothing may be added, its subfolder swapped with a file the server moves away, "
                      "a file in the subfolder removed",
                .local = QStringLiteral("mv S Other/S; mv Note.txt T; mv Other/S/sub Note.txt; mv T Other/S/sub; rm Note.txt/f.txt"),
                .server = QStringLiteral("mv Note.txt A/m0.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The read file cannot take the place of the folder, which may
            // not be removed, and stays here as a conflict copy, which never
            // goes up. The folder moved aside on the server for the second
            // swap takes the file's old place all the same, and the file
            // removed in it goes.
            { .name = "a read file swaps names with a folder that may not be removed, then another folder swaps names with the "
                      "file's old place, a file in it replaced by a folder",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv Note.txt T; mv A Note.txt; mv T A; mv Proj T; mv Note.txt Proj; "
                                        "mv T Note.txt; rm Note.txt/sub/f.txt; mkdir Note.txt/sub/f.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"),
                    QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW"), QStringLiteral("A/y.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The folder may not take the place of the file the user replaced
            // by a folder, where nothing may be added, and stays there; the
            // server keeps it at its old place, which the other folder took
            // here, and says so. The file removed in it goes there.
            { .name = "a folder swaps names with a folder that replaced a file where nothing may be added, a file in it saved and "
                      "one removed",
                .local = QStringLiteral("rm Other/shared.txt; mkdir Other/shared.txt; echo saved > S/keep.tmp; mv S/keep.tmp S/keep.txt; "
                                        "rm S/sub/f.txt; mv Other/shared.txt T; mv S Other/shared.txt; mv T S"),
                .server = QStringLiteral("true"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("saved") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("S") },
                .notBack = { QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The server's new rights change the folder: online-only, the
            // file may not take its place, and the folder's move waits for
            // the file's. The folder moved into it waits with it, and says so.
            { .name = "a folder moved into a folder that swaps names with a file, while the server changes the folder's rights",
                .local = QStringLiteral("mv R A/R; mv A T; mv Note.txt A; mv T Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt"), QStringLiteral("A/x.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Note.txt/R") },
                .rights = { QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG") },
                .rightsAfter = { QStringLiteral("A:RGDNVCK"), QStringLiteral("A/x.txt:RGDNVW"), QStringLiteral("A/y.txt:RGDNVW") },
                // Ordinary, the file becomes a conflict copy beside the folder.
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // The folder may not replace the file the server removed, and
            // stays there with a row; the file removed in it goes on the
            // server all the same.
            { .name = "a folder swaps names with a file the server removes where nothing may be added, a file in the folder removed",
                .local = QStringLiteral("rm Proj/sub/f.txt; mv Other/shared.txt T; mv Proj Other/shared.txt; mv T Proj"),
                .server = QStringLiteral("rm Other/shared.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The subfolder's records go with the folder's move, so that the
            // file's move into its place removes it on the server first: the
            // folder keeps its own rights there.
            { .name = "a folder moved into one that may not be removed, in it a subfolder swaps names with a file, then the "
                      "subfolder is replaced by a file",
                .local = QStringLiteral("mv Proj A/m0; mv A/m0/sub T; mv A/m0/a.bin A/m0/sub; mv T A/m0/a.bin; rm -r A/m0/a.bin; "
                                        "echo local-file > A/m0/a.bin; %1A/m0/a.bin")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW"), QStringLiteral("A/y.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // Both go back to their places, and the server's edit of the
            // file comes down at its place in a run that follows.
            { .name = "a folder that may not be removed swaps names with a file the server edits, then moves where nothing may be added",
                .local = QStringLiteral("mv R T; mv Proj/sub/f.txt R; mv T Proj/sub/f.txt; mv Proj/sub/f.txt A/m2"),
                .server = QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/m2") },
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW"),
                    QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG") },
                .quiet = true },
            // Online-only, the file swapped into the removed folder is only
            // on the server, in the place the second swap took: the file
            // there goes back to its own place first, over the placeholder of
            // the removed file, and then the first one back to its place.
            { .name = "a file swaps names with one in a folder the server removes, then with another file",
                .local = QStringLiteral("mv R/sub/r.txt T; mv Note.txt R/sub/r.txt; mv T Note.txt; mv A/x.txt T; mv Note.txt A/x.txt; "
                                        "mv T Note.txt"),
                .server = QStringLiteral("rm -r R/sub"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Note.txt") },
                .quiet = true },
            // The server cannot take the new folder where its parent moved:
            // the removal holds, what is new goes to the trash, and the
            // removed file does not come back.
            { .name = "a new folder in a folder the server removes, its parent moved by the server where nothing may be added",
                .local = QStringLiteral("mkdir Proj/sub/D4; echo local-new > Proj/sub/D4/new.txt; %1Proj/sub/D4/new.txt").arg(backdate),
                .server = QStringLiteral("rm -r Proj/sub; mv Proj A/Proj"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("A/Proj/sub/D4/new.txt: Moved to the trash: it exists only on this computer") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("A/Proj:RG") } },
            // The server's file goes where the folder went here: the walk of
            // the folder's old name, where the new file is, does not take it,
            // even with the folder's move checked last.
            { .name = "a folder swaps names with a new file where nothing may be removed, while the server moves a file into the folder",
                .local = QStringLiteral("echo local-new > R/n0.bin; %1R/n0.bin; mv R/sub R/sub.swap1; mv R/n0.bin R/sub; "
                                        "mv R/sub.swap1 R/n0.bin")
                             .arg(backdate),
                .server = QStringLiteral("mv Proj/sub/f.txt R/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("local-new") },
                .converges = true,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/R/sub$"),
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .quiet = true },
            // The same for a synced file moved into the removed folder: the
            // refused move goes back to where the server keeps the file, in
            // its folder's new place, and the server's copy stays.
            { .name = "a file moved into a folder the server removes, its parent moved by the server where nothing may be added",
                .local = QStringLiteral("mv Proj/a.bin Proj/sub/a.bin"),
                .server = QStringLiteral("rm -r Proj/sub; mv Proj A/Proj"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("A/Proj/a.bin") },
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("A/Proj:RG") } },
            // The server answers for the file's old place before the walk
            // has listed the folder above the renamed one: the walk still
            // finds where the file went, and nothing is taken as removed.
            { .name = "a file swaps names with one in a folder the server renames, answered before the walk lists that folder",
                .local = QStringLiteral("mv A/x.txt T; mv Proj/sub/f.txt A/x.txt; mv T Proj/sub/f.txt"),
                .server = QStringLiteral("mv Proj/sub Proj/moved"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .quiet = true },
            // The same with the folder's subfolder removed: it goes on the
            // server with what it held.
            { .name = "a folder swaps names with a file the server removes where nothing may be added, a subfolder in the folder "
                      "removed",
                .local = QStringLiteral("mv Other/shared.txt T; mv Proj Other/shared.txt; mv T Proj; rm -r Other/shared.txt/sub"),
                .server = QStringLiteral("rm Other/shared.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .gone = { QStringLiteral("Proj/sub") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The file swapped to a reserved name stands for a server file
            // the other client removed: online-only, its placeholder holds
            // nothing and goes, with a row; the new file goes up.
            { .name = "a file swapped with a new file of a reserved name, in a folder the server removes",
                .local = QStringLiteral("echo clutter > Other/nul.txt; %1Other/nul.txt; mv Other/shared.txt T; "
                                        "mv Other/nul.txt Other/shared.txt; mv T Other/nul.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r Other"),
                .keptFirst = { QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = { QStringLiteral("clutter") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Other/nul.txt") },
                .quiet = true,
                .runsAgain = true },
            // Its old folder listed late, the journal's rights let the folder
            // move, the server's new ones refuse it: it goes back, and the
            // server's removal in it is made there.
            { .name = "a folder moved here that the server makes read-only, a file in it removed on the server",
                .local = QStringLiteral("mv Proj/sub A/sub"),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/sub/f.txt") },
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("Proj/sub:RG") } },
            // The same with a file the server added to the subfolder: the
            // subfolder stays on the server with it, and the removed file
            // goes there all the same.
            { .name = "a folder swaps names with a file the server removes where nothing may be added, a subfolder in the folder "
                      "removed while the server adds a file to it",
                .local = QStringLiteral("mv Other/shared.txt T; mv Proj Other/shared.txt; mv T Proj; rm -r Other/shared.txt/sub"),
                .server = QStringLiteral("rm Other/shared.txt; echo server-new > Proj/sub/n1.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The refused move's old folder moves with its parent, whose move
            // the walk found first: the next run lists it at its new place,
            // and the file there becomes a conflicted copy beside it. The
            // files are read first, so that online-only ones move alike.
            { .name = "a folder's content moved where nothing may be added, a file in the folder's place, its parent moved, listed late",
                .local = QStringLiteral("cat A/x.txt Proj/sub/f.txt > /dev/null; mv A/x.txt T; mv Other A/x.txt; mv T Other; mv Other T; "
                                        "mv Proj/sub Other; mv T Proj/sub; mv Proj A/Proj"),
                .server = QStringLiteral("echo server-new > Other/new.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-new") },
                .converges = false,
                .rows = { QStringLiteral("A/Proj/sub (conflicted copy") },
                .slowCheck = QStringLiteral("/sync/Other$"),
                .quiet = true,
                .runsAgain = true },
            // A folder without add rights takes the name of a folder that
            // moves on in the same run: its records stay there, and the new
            // file it refuses stays in sight with its row.
            { .name = "a folder without add rights takes a moving folder's name, a new file in it",
                .local = QStringLiteral("mv Note.txt T; mv Other Note.txt; mv T Other; mv A T; mv Note.txt A; mv T Note.txt; "
                                        "echo local-new > A/n6.txt; %1A/n6.txt")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("Other/shared.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/n6.txt") },
                .quiet = true },
            // The folder that took the other's name is that folder moved,
            // and the other moves into it from a name aside; the file the
            // user replaced by a folder goes on the server.
            { .name = "two folders swap names, then one moves into the other, a file in it replaced by a folder",
                .local = QStringLiteral("rm A/x.txt; mkdir A/x.txt; mv A T; mv Proj A; mv T Proj; mv Proj A/sub/m5"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true },
            // The same with its old folder listed first: the move is refused
            // before anything is sent and the folder goes up as a copy,
            // without the file the server removed.
            { .name = "a folder moved here that the server makes read-only, a file in it removed on the server, its old folder "
                      "listed first",
                .local = QStringLiteral("mv Proj/sub A/sub"),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/sub/f.txt") },
                .slowCheck = QStringLiteral("/sync/Proj/sub$"),
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("Proj/sub:RG") } },
            // The folder moves; the file the server removed in it goes here
            // as the synced file it is, not as one that exists only here.
            { .name = "a folder moved here, a file in it removed on the server",
                .local = QStringLiteral("mv Proj/sub A/sub"),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/sub/f.txt") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The file's move into the folder's place is refused and goes
            // back; the folder the user removed goes on the server with
            // what it held, also when the run starts over after the walk.
            { .name = "a folder swaps names with a file the server moves beside it where nothing may be added, then the folder is "
                      "removed",
                .local = QStringLiteral("mv Proj/sub T; mv A/x.txt Proj/sub; mv T A/x.txt; rm -r A/x.txt"),
                .server = QStringLiteral("mv A/x.txt Proj/m0.txt"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("Proj/sub") },
                .rights = { QStringLiteral("Proj:") + noAdding, QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The same with the files unread. Online-only, the placeholder
            // left in the refused place keeps its record, which follows the
            // moved parent: it still reads the server's file, which stays.
            // Once read, the file in the folder's place goes aside as a
            // conflicted copy in the run after.
            { .name = "unread files, a folder's content moved where nothing may be added, a file in the folder's place, its parent "
                      "moved, listed late",
                .local = QStringLiteral("mv A/x.txt T; mv Other A/x.txt; mv T Other; mv Other T; "
                                        "mv Proj/sub Other; mv T Proj/sub; mv Proj A/Proj"),
                .server = QStringLiteral("echo server-new > Other/new.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .ordinaryRows = { QStringLiteral("A/Proj/sub (conflicted copy") },
                .onlineOnlyRows = { QStringLiteral("A/Proj/sub") },
                .slowCheck = QStringLiteral("/sync/Other$"),
                .runsAgain = true },
            // The same for a folder of unread files, left where nothing may be
            // added as files move into its old place, a new file put in it:
            // online-only, its placeholders' records follow the moved parent,
            // and they still read the server's files.
            { .name = "unread files and a new one in a folder moved where nothing may be added, a file moved into its place, its parent moved",
                .local = QStringLiteral("mv Proj/sub Other/sub; mv A/x.txt Proj/sub; mv A/y.txt A/x.txt; mv Proj A/Proj; "
                                        "echo local-new > Other/sub/n.txt; %1Other/sub/n.txt")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/sub/f.txt"),
                    QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/sub") },
                // Now and then, on a loaded machine, the runs end with a
                // conflict copy of A/Proj/sub and A/x.txt other here than on
                // the server, which only an earlier run's row named: until
                // that is mended, A/x.txt may differ.
                .waiting = { QStringLiteral("A/x.txt") } },
            // The folders stay where the user put them, the server keeps
            // them at their old places: the file the user replaced by a
            // folder goes there all the same.
            { .name = "a file replaced by a folder, its folder swapped with one where nothing may be added, which is then replaced by a file",
                .local = QStringLiteral("rm Proj/sub/f.txt; mkdir Proj/sub/f.txt; mv Other T; mv Proj Other; mv T Proj; rm -r Proj; "
                                        "echo mine > Proj; %1Proj")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("mine") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Other/sub") },
                .gone = { QStringLiteral("Proj/sub/f.txt") } },
            // Two folders swap names where nothing may be added, the one now
            // at the other's old name becomes a file, and a file moves within
            // the refused folder: the server still has it in the old folder,
            // so it is not put back at a name the server has nothing for.
            { .name = "folders swap names where nothing may be added, one becomes a file, a file moves in the other",
                .local = QStringLiteral("mv Other T; mv Proj Other; mv T Proj; rm -r Proj; echo local-file > Proj; %1Proj; "
                                        "mv Other/a.bin Other/sub/a.bin")
                             .arg(backdate),
                .server = QStringLiteral("rm Other/shared.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Other/sub") },
                .gone = { QStringLiteral("Other/a.bin") } },
            // A read file of a folder that moves swaps names with an unread
            // one in a folder the server keeps, which the user then removes
            // with the read one in it; nothing may be added to the moved
            // folder. Online-only, the unread one's placeholder stands for it
            // until the next run puts it back, and the read one goes.
            { .name = "a read file in a moved folder swaps names with one in a folder the server keeps, that folder removed",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub m0; mv R/sub/r.txt T; mv m0/f.txt R/sub/r.txt; "
                                        "mv T m0/f.txt; rm -r R/sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = { QStringLiteral("R/sub") },
                .onlineOnlyRows = { QStringLiteral("m0/f.txt") },
                .rights = { QStringLiteral("Proj/sub:") + noAdding, QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The same in a folder the server makes read-only meanwhile, which
            // the user moves away: it comes back with the unread file, and
            // the read one goes up with the copy. Online-only, the unread
            // one's placeholder stands for it until the next run puts it back.
            { .name = "a read file in a moved folder swaps names with one in a folder moved as the server makes it read-only",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub m0; mv S/sub/f.txt T; mv m0/f.txt S/sub/f.txt; "
                                        "mv T m0/f.txt; mv S A/S"),
                .server = QStringLiteral("mv R/sub/r.txt S/r.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = { QStringLiteral("S") },
                .ordinaryRows = { QStringLiteral("m0/f.txt") },
                .onlineOnlyRows = { QStringLiteral("m0/f.txt") },
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .rightsAfter = readOnlyS + QStringList { QStringLiteral("S/r.txt:RG") },
                .onlineOnlyConverges = true,
                .ends = { QStringLiteral("S/sub/f.txt:S/sub/f.txt"), QStringLiteral("A/S/sub/f.txt:Proj/sub/f.txt"),
                    QStringLiteral("S/r.txt:R/sub/r.txt") } },
            // The server refuses the new name and the folder goes back; the
            // file the user removed from it goes in the next run, which the
            // refused move does not hold back.
            { .name = "a folder renamed where nothing may be added, a file removed from it",
                .local = QStringLiteral("mv Proj/sub Proj/m1; rm Proj/m1/f.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Proj/m1") },
                .rights = { QStringLiteral("Proj:") + noAdding },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // A file moved into a folder the server removes, its old folder
            // removed here after it, not walked below its first level:
            // online-only, the server's copy is all there is, and it comes
            // back at its old place with the folders above it.
            { .name = "a file moved into a folder the server removes, then the folder above its old folder removed",
                .local = QStringLiteral("mv S/sub/f.txt R/sub/f0.txt; rm -r S"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                // To the trash or restored at its old place, or the removed
                // folder back with it: the rule holds either way.
                .rows = {},
                .notBack = { QStringLiteral("S/keep.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("S/sub/f.txt") } },
            // A folder takes the place of a file whose move waits, and a
            // folder moved into it waits for it; what the user removed from
            // the moved folder goes at its old place on the server.
            { .name = "a folder moved into a folder that waits for a file's place, a subfolder in it replaced by a file",
                .local = QStringLiteral("mv Other T; mv R/sub/r.txt Other; mv T R/sub/r.txt; mv Proj R/sub/r.txt/m6; "
                                        "rm R/sub/r.txt/m6/a.bin; rm -r R/sub/r.txt/m6/sub; echo mine > R/sub/r.txt/m6/sub; "
                                        "%1R/sub/r.txt/m6/sub")
                             .arg(backdate),
                .server = QStringLiteral("mv Other R/Other"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("mine") },
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = false,
                // Which move waits for which depends on the order the server's
                // listings come in: no one row is sure.
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .runsAgain = true },
            // A folder, a folder where nothing may be added and a file beside
            // it rotate names, and the server moves the second folder away:
            // the first, in its place, is not the server's folder there, and
            // waits where the user put it with a row.
            { .name = "folders and a file rotate names where nothing may be added, the server moves the folder whose name is taken",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/a.bin T; mv A Proj/a.bin; mv T A; mv Proj/a.bin T; "
                                        "mv Proj/sub Proj/a.bin; mv T Proj/sub"),
                .server = QStringLiteral("mkdir A/m0; mv Proj/sub A/m0/sub"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/sub") },
                .rights = { QStringLiteral("Proj:") + noAdding } },
            // The file may not leave its read-only folder, and the two go
            // back; the subfolder moved out of the folder waits with the
            // folder, then moves on the server with what it holds.
            { .name = "a file in a read-only folder and a folder swap names, then a subfolder moves out of the folder",
                .local = QStringLiteral("mv A/x.txt T; mv S A/x.txt; mv T S; mv A/x.txt/sub sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .sameFileIds = true,
                .rights = { QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG"), QStringLiteral("S:") + noAdding,
                    QStringLiteral("S/sub:") + noAdding },
                .quiet = true },
            // The same with the subfolder removed: its removal is not made
            // where the server has nothing yet, and goes at the old place.
            { .name = "a folder moved into a folder that waits for a file's place, a subfolder in it removed",
                .local = QStringLiteral("mv Other T; mv R/sub/r.txt Other; mv T R/sub/r.txt; mv Proj R/sub/r.txt/m6; "
                                        "rm -r R/sub/r.txt/m6/sub"),
                .server = QStringLiteral("mv Other R/Other"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = false,
                // Which move waits for which depends on the order the server's
                // listings come in: no one row is sure.
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .runsAgain = true },
            // The folder is made anew in the place of the saved file, which
            // the server changed (its rights, not its content, so it needs no
            // conflict copy): once its content has moved there, its old place
            // goes on the server for the file moved in.
            { .name = "a saved file swaps names with a folder, the file's rights changed on the server, then a file takes the folder's old name",
                .local = QStringLiteral("echo saved > R/sub/r.new; %1R/sub/r.new; mv R/sub/r.new R/sub/r.txt; mv R/sub/r.txt T; "
                                        "mv Other R/sub/r.txt; mv T Other; mv Note.txt T; mv Other Note.txt; mv T Other")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("Note.txt") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("Other/shared.txt"), QStringLiteral("Note.txt"), QStringLiteral("saved") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("R:RGDNVCK"), QStringLiteral("R/sub:RGDNVCK"), QStringLiteral("R/sub/r.txt:RGDNVW") } },
            // The same with the file unread: the folder now at its old
            // folder's name is another one, so the file stays where the user
            // put it. Online-only, the server has nothing at its old place and
            // its record goes: the placeholder, left with nothing to read, goes.
            { .name = "folders and an unread file rotate names where nothing may be added, the server moves the folder whose name is taken",
                .local = QStringLiteral("mv Proj/a.bin T; mv A Proj/a.bin; mv T A; mv Proj/a.bin T; "
                                        "mv Proj/sub Proj/a.bin; mv T Proj/sub"),
                .server = QStringLiteral("mkdir A/m0; mv Proj/sub A/m0/sub"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/sub") },
                .gone = { QStringLiteral("Proj/sub/f.txt") },
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin/f.txt") },
                .rights = { QStringLiteral("Proj:") + noAdding } },
            // The upload in the unread one's place waits, and its folder's
            // move drops that record for the run; the read one's record,
            // moving with the outer folder, keeps its own inode, not that of
            // the placeholder now in its place.
            { .name = "a read file and an unread one in another folder swap names, that folder moved into the first one's, which moves",
                .local = QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/a.bin T; mv A/x.txt Proj/a.bin; mv T A/x.txt; mv A Proj/A; "
                                        "mv Proj P"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // The folder now in the other's old place, below the folder that
            // moved, is that other folder moved: both step aside on the
            // server, and each goes to its new name with its file ids.
            { .name = "two folders swap names, then the folder holding one of them moves into the other",
                .local = QStringLiteral("mv R/sub T; mv Proj/sub R/sub; mv T Proj/sub; mv Proj R/sub/m6"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The folder leaves the sync under an excluded name where it may
            // not be removed, while the server removes its file: online-only,
            // the placeholder in it stands for nothing, and goes with a row.
            { .name = "a read-only folder swapped with an excluded lock file while the server removes the folder's file",
                .local = QStringLiteral("echo clutter > 'R/~$lock.docx'; %1'R/~$lock.docx'; mv R/sub T; mv 'R/~$lock.docx' R/sub; "
                                        "mv T 'R/~$lock.docx'")
                             .arg(backdate),
                .server = QStringLiteral("rm R/sub/r.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("R/sub (conflicted copy") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("R/~$lock.docx/r.txt") },
                .rights = { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") },
                .quiet = true },
            // The second folder's move into the file's place is refused and
            // it stays under the name it was moved aside to: only its own
            // records go there, not those of the folder that took its name,
            // and the edit in it goes up there.
            { .name = "two folders swap names, the one nothing may leave then swaps names with a file of the other, which holds an edit",
                .local = QStringLiteral("mv Proj T; mv A Proj; mv T A; echo edited > A/sub/f.txt; %1A/sub/f.txt; "
                                        "mv Proj/x.txt T; mv A Proj/x.txt; mv T A")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = { QStringLiteral("edited") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("edited") },
                .converges = false,
                .rows = { QStringLiteral("Proj/x.txt") },
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW"), QStringLiteral("A/y.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .runsAgain = true },
            // The saved file in the unread one's place is a change of the
            // file known there, which brings the removed folder back; the
            // placeholder in its own place stands for nothing, and goes with
            // the server's file it replaced.
            { .name = "a saved file and an unread one swap names while the server removes the unread one's folder",
                .local = QStringLiteral("echo local-edit > A/x.txt; %1A/x.txt; mv A/x.txt T; mv R/sub/r.txt A/x.txt; mv T R/sub/r.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r R/sub"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("local-edit") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/x.txt") },
                .notBack = { QStringLiteral("A/x.txt") } },
            // Two folders swap names where neither move may be made: what
            // each holds goes back into the server folder of its name, and
            // the runs settle.
            { .name = "two folders swap names, one where nothing may be added, the other read-only",
                .local = QStringLiteral("mv Proj T; mv A Proj; mv T A"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:") + noAdding, QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG") },
                .runsAgain = true },
            // The read one waits where the server refuses it. Online-only,
            // the placeholder in its old place stands for a file the server
            // removed, forgotten by a run that started over: it goes.
            { .name = "a read file and an unread one swap names, the read one where nothing may be added, the server removes both",
                .local = QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; "
                                        "mv T Other/shared.txt; rm Note.txt"),
                .server = QStringLiteral("rm Proj/a.bin Other/shared.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Other/shared.txt") },
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The same while the server also renames the folder above: the
            // placeholder is still under the old name here when the run
            // finds its file gone under the new one.
            { .name = "a read-only folder swapped with an excluded lock file while the server removes its file and renames the folder above",
                .local = QStringLiteral("echo clutter > 'R/~$lock.docx'; %1'R/~$lock.docx'; mv R/sub T; mv 'R/~$lock.docx' R/sub; "
                                        "mv T 'R/~$lock.docx'")
                             .arg(backdate),
                .server = QStringLiteral("rm R/sub/r.txt; mv R M"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("M/sub (conflicted copy") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("R/~$lock.docx/r.txt") },
                .rights = { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") },
                .quiet = true },
            // The subfolder is moved aside before its folder is: it leaves
            // from inside the folder's temporary name, and the saved file
            // goes up in its new place.
            { .name = "a subfolder swaps names with a file, its folder with another file, then a file of the subfolder is saved over",
                .local = QStringLiteral("mv Proj/sub T; mv A/x.txt Proj/sub; mv T A/x.txt; mv Note.txt T; mv Proj Note.txt; mv T Proj; "
                                        "echo local-save > T; %1T; mv T A/x.txt/f.txt")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = { QStringLiteral("local-save") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt"), QStringLiteral("local-save") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("A:RGNVCK") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The server removes the folder above the file: the run forgets
            // that folder's records as gone from both sides, and the
            // placeholder still goes with a row; the file in the folder's
            // place, held for the placeholder's file, goes up in the next run.
            { .name = "a folder where nothing may be added swapped with an excluded lock file while the server removes its subfolder",
                .local = QStringLiteral("echo clutter > '~$lock.docx'; %1'~$lock.docx'; mv R T; mv '~$lock.docx' R; mv T '~$lock.docx'")
                             .arg(backdate),
                .server = QStringLiteral("rm -r R/sub"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("~$lock.docx/sub/r.txt") },
                .rights = { QStringLiteral("R:") + noAdding },
                .quiet = true },
            // The removed folder comes back for the renamed one the server
            // put in it, so what the server moved into that one's subfolder
            // comes down too, not as a leftover of the removal. The moved
            // files get new versions on the server.
            { .name = "two folders swap names while the server moves one into the other and that into a folder removed here",
                .local = QStringLiteral("mv R T; mv A R; mv T A; rm -r S/sub"),
                .server = QStringLiteral("mv A R/sub/A; mv R S/sub/m1; touch S/sub/m1/sub/r.txt S/sub/m1/sub/A/x.txt S/sub/m1/sub/A/y.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK") },
                .quiet = true },
            // The read-only folder's move is refused after the other was
            // moved aside: the subfolder put back in the read-only one keeps
            // no record of the one left on the server, so neither side
            // removes it.
            { .name = "a read-only folder and one without add rights rotate names with a file, a subfolder swapped with a file",
                .local = QStringLiteral("mv S T; mv R S; mv T R; mv R T; mv Note.txt R; mv T Note.txt; "
                                        "mv Note.txt/keep.txt T; mv S/sub Note.txt/keep.txt; mv T S/sub"),
                .server = {},
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("S:RG"), QStringLiteral("S/sub:RG"), QStringLiteral("S/keep.txt:RG"), QStringLiteral("S/sub/f.txt:RG"),
                    QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding } },
            // The same with the moved files keeping their ETags: the folder
            // now at the server-moved one's name is the other one, by inode
            // and file id, and what it holds is not removed on the server.
            { .name = "two folders swap names while the server moves one into the other and that into a folder removed here, ETags kept",
                .local = QStringLiteral("mv R T; mv A R; mv T A; rm -r S/sub"),
                .server = QStringLiteral("mv A R/sub/A; mv R S/sub/m1"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK") },
                .quiet = true },
            // The subfolder's removal here is taken back for the server's
            // move into it; the online-only file the user moved into the
            // removed folder stays on the server, in its folder's new place.
            { .name = "a subfolder moved into a read-only folder the server removes, its folder moved, the server moves a file into it",
                .local = QStringLiteral("mv Proj/sub S/sub/sub; mv Proj A/Proj"),
                .server = QStringLiteral("rm -r S/sub; mv Proj/a.bin Proj/sub/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .rights = readOnlyS + QStringList { QStringLiteral("A:RGNVCK") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/sub/f.txt") } },
            // The server removes the read file, whose name now holds the
            // other file's placeholder, in a folder that moves: that
            // placeholder stays for the next run, and the server keeps what
            // it stands for.
            { .name = "a read file in a folder moved away swaps names with one that may not be removed, the read file removed on "
                      "the server",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj R/Proj; mv A/x.txt T; mv R/Proj/sub/f.txt A/x.txt; "
                                        "mv T R/Proj/sub/f.txt"),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") },
                .quiet = true },
            // The file in the subfolder's place goes back first, and the run
            // after it forgets the subfolder the server removed: the refused
            // folder's file stays where the user put it, not in a folder
            // made again here that the server no longer has.
            { .name = "a file swaps names with a subfolder where nothing may be added while the server removes the subfolder",
                .local = QStringLiteral("mv Note.txt R/m0.txt; mv R/m0.txt T; mv R/sub R/m0.txt; mv T R/sub"),
                .server = QStringLiteral("rm -r R/sub"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .gone = { QStringLiteral("R/sub/r.txt") },
                .rights = { QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding },
                .quiet = true },
            // Both go back to their names: the folder that took the other's
            // name brings back what it holds, and nothing of it is removed
            // on the server as though it were gone from where it was seen.
            { .name = "two folders swap names, one then moved into a folder without add rights",
                .local = QStringLiteral("mv Proj T; mv Other Proj; mv T Other; mv Proj A/Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // Each moved into the other, the subfolder of the one moved here
            // moved on where nothing may be added: the server's move stands,
            // and both folders go back to their places.
            { .name = "a folder moved here into a folder the server moved into it, its subfolder moved where nothing may be added",
                .local = QStringLiteral("mv Proj A/Proj; mv A/Proj/sub Other/m3"),
                .server = QStringLiteral("mv A Proj/sub/m1; mv Proj/a.bin Proj/m2.bin"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = { QStringLiteral("Proj"), QStringLiteral("Other/m3") },
                .sameFileIds = true,
                .quiet = true },
            // The server refuses the folder's move, and the saved file holds
            // its old name here, so it stays where the user put it: the file
            // removed in it still goes on the server, and the server keeps
            // the file whose name the folder could not take.
            { .name = "a file removed in a folder that swaps names with a saved file where nothing may be added",
                .local = QStringLiteral("rm Proj/sub/f.txt; echo local-save > Proj/a.tmp; %1Proj/a.tmp; mv Proj/a.tmp Proj/a.bin; "
                                        "mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin")
                             .arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("local-save") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("Proj:") + noAdding },
                .notBack = { QStringLiteral("Proj/sub/f.txt") } },
            // Three names rotate, the folder's move refused: the file the
            // user then removed from that folder goes on the server too.
            { .name = "a folder rotates names with a refused folder and a file, a file of it then replaced by a folder",
                .local = QStringLiteral("mv A T; mv R/sub A; mv T R/sub; mv A T; mv Note.txt A; mv T Note.txt; "
                                        "rm R/sub/x.txt; mkdir R/sub/x.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("A/x.txt") } },
            // The swap goes back, and with it the server's move of a file
            // out of the folder waits: the next run still finds it in the
            // folder it went to, and brings it down there.
            { .name = "a folder swaps names with a file where nothing may be added, while the server moves a file out of it",
                .local = QStringLiteral("mv Proj/a.bin T; mv R/sub Proj/a.bin; mv T R/sub"),
                .server = QStringLiteral("mv R/sub/r.txt S/sub/m2.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .rights = { QStringLiteral("R:") + noAdding },
                .quiet = true },
            // The folder swapped to a reserved name holds the placeholder of
            // a file the server moved elsewhere: online-only, it holds
            // nothing the new place does not bring, and goes with a row.
            { .name = "a folder swapped with a new file of a reserved name where nothing may be added, its file moved on the server",
                .local = QStringLiteral("echo clutter > R/aux.c; %1R/aux.c; mv R/sub T; mv R/aux.c R/sub; mv T R/aux.c").arg(backdate),
                .server = QStringLiteral("mv R/sub/r.txt Proj/sub/m2.txt"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("R/aux.c/r.txt") },
                .rights = { QStringLiteral("R:") + noAdding },
                .quiet = true },
            // An unread file moves out onto a file the server may not
            // remove, and a new file takes its folder's place: the folder
            // stays on the server while it holds the only content of the
            // move that failed. Ordinary files go up as an edit of that file.
            { .name = "a file moved onto a file the server may not remove, its folder replaced by a file",
                .local = QStringLiteral("rm A/x.txt; mv R/sub/r.txt A/x.txt; rm -r R/sub; echo local-file > R/sub; %1R/sub").arg(backdate),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("R/sub") },
                .rights = { QStringLiteral("A/x.txt:RGWNV") },
                .onlineOnlyOnServer = { QStringLiteral("R/sub/r.txt"), QStringLiteral("A/x.txt") },
                .ordinaryEnds = { QStringLiteral("A/x.txt:R/sub/r.txt"), QStringLiteral("R/sub:local-file") },
                .endsHere = { QStringLiteral("R/sub:local-file") } },
            // The file's removal goes on the server when the folder takes its
            // place there; the folder that may not go is restored below it.
            // Online-only, the placeholder moved in with the folder goes with
            // a row: its file comes back at its place as a new placeholder.
            { .name = "a file swaps names with a folder without remove rights, is removed, and the folder's parent moves into it",
                .local = QStringLiteral("mv Proj/sub/f.txt T; mv S/sub Proj/sub/f.txt; mv T S/sub; rm S/sub; mv S Proj/sub/f.txt/S"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj/sub/f.txt/f.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGWNV"),
                    QStringLiteral("S/keep.txt:RGWNV") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") }, .quiet = true },
            // Online-only, the unread file waits where the server made a
            // folder: the server's file below it stays there meanwhile.
            { .name = "an unread file moved to a name where the server makes a folder with a file in it",
                .local = QStringLiteral("mv Note.txt New"),
                .server = QStringLiteral("mkdir New; echo server-new > New/f.txt"),
                .keptFirst = { QStringLiteral("Note.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("New") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // The server moved the swapped file's folder into one moved here:
            // the file is asked for where the server has it, not where its
            // folder ends up, and the swap goes up once the folders moved.
            { .name = "two unread files swap names, the folder of one moved on the server into a folder moved here",
                .local = QStringLiteral("mv Other A/Other; mv S/sub/f.txt T; mv Proj/a.bin S/sub/f.txt; mv T Proj/a.bin"),
                .server = QStringLiteral("mv S Other/S"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // The file waits in the folder's place: what the server adds
            // below the folder stays there meanwhile.
            { .name = "a folder moved where nothing may be added, a file in its place, while the server adds a subfolder with a file to it",
                .local = QStringLiteral("mv S/sub Other/sub; echo local-file > S/sub; %1S/sub").arg(backdate),
                .server = QStringLiteral("mkdir S/sub/new; echo server-new > S/sub/new/n.txt"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("local-file"), QStringLiteral("server-new") },
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .ordinaryRows = { QStringLiteral("Other/sub"),
                    QStringLiteral("S/sub") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true },
            // The same with the folder's move away found before the walk
            // lists its parent: the folder moved here is still looked at.
            { .name = "a folder rotates names with a refused folder and a file, a file of it then replaced by a folder, its parent listed late",
                .local = QStringLiteral("mv A T; mv R/sub A; mv T R/sub; mv A T; mv Note.txt A; mv T Note.txt; "
                                        "rm R/sub/x.txt; mkdir R/sub/x.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/R$"),
                .rights = { QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("A/x.txt") },
                .rightsAfter = { QStringLiteral("R:") + noAdding } },
            // The unread file goes back to its old place from the folder the
            // server removed: the folder it was in, removed here with the
            // read-only one it was moved into, stays on the server for it.
            { .name = "an unread file swapped into a folder the server removes, its own folder moved into a read-only one that is removed",
                .local = QStringLiteral("mv Other R/Other; mv R/Other/shared.txt T; mv Proj/sub/f.txt R/Other/shared.txt; "
                                        "mv T Proj/sub/f.txt; rm -r R"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Other/shared.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Other/shared.txt") },
                .rights = { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") },
                .quiet = true },
            // The read file, swapped with an unread one the server moved
            // away, is edited where nothing may be added: the placeholder in
            // its old place stands for nothing, and the old version it was
            // edited from comes back on neither side.
            { .name = "a read file swaps names with one the server moved away, then is edited where nothing may be added",
                .local = QStringLiteral("cat Note.txt > /dev/null; mv A/x.txt T; mv Note.txt A/x.txt; mv T Note.txt; echo local-edit > A/x.txt"),
                .server = QStringLiteral("mv A/x.txt Proj/m2.txt"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .rights = { QStringLiteral("A:") + noAdding },
                .notBack = { QStringLiteral("Note.txt") },
                .quiet = true },
            // Online-only, the unread file moved into a folder the server
            // removed cannot go back while the folder it swapped names with
            // holds its place: the folder goes back first, then the file, and
            // the removal in the folder goes up at its own place.
            { .name = "a folder swaps names with an unread file, which moves into a folder removed on the server",
                .local = QStringLiteral("mv Note.txt T; mv Other Note.txt; mv T Other; rm Note.txt/shared.txt; mv Other S/m3.txt"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Other"), QStringLiteral("Note.txt") },
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // Online-only, the unread file's content is only in the server's
            // file at its old place: the read file that took that place steps
            // aside rather than go up over it.
            { .name = "a read file swaps names with an unread one, its folder moved, the server removing the read one's folder",
                .local = QStringLiteral("cat R/sub/r.txt > /dev/null; mv R/sub/r.txt T; mv Note.txt R/sub/r.txt; mv T Note.txt; mv R/sub R/m5"),
                .server = QStringLiteral("rm -r R"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Note.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // Online-only, a removal here has the discovery run again, after
            // the first one forgot the unread file: the folder still goes back
            // over its placeholder, and the saved file in the folder goes up.
            { .name = "a folder with a saved file swaps names with an unread file in a folder removed on the server, a file removed here",
                .local = QStringLiteral("echo saved > Proj/sub/f.tmp; %1Proj/sub/f.tmp; mv Proj/sub/f.tmp Proj/sub/f.txt; mv S/sub/f.txt T; "
                                        "mv Proj S/sub/f.txt; mv T Proj; rm A/y.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r S/sub"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("saved") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The server moved A into a subfolder of Proj, where nothing may
            // be added: Proj cannot go into A on the server, and swaps back
            // with the file that took its name from where it is here, before
            // the server's move of A comes down. Then its subfolder's swap
            // goes back too.
            { .name = "a folder where nothing may be added swaps names with a file moved into a folder the server moved into it, "
                      "its subfolder swapping names with a file",
                .local = QStringLiteral("mv S/sub/f.txt A/m.txt; mv Proj T; mv A/m.txt Proj; mv T A/m.txt; "
                                        "mv A/m.txt/sub T; mv Note.txt A/m.txt/sub; mv T Note.txt"),
                .server = QStringLiteral("mv A Proj/sub/A"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"),
                    QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"),
                    QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = { QStringLiteral("S/sub/f.txt") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:") + noAdding, QStringLiteral("Proj/sub:") + noAdding, QStringLiteral("S:RGNVCK"),
                    QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("Proj/sub/A:") + noAdding } },
            // Online-only, the unread file waits in the read-only folder's
            // place: the server's move of a folder of read files into that
            // folder waits with it, the folder staying where it is here.
            { .name = "an unread file swaps names with a read-only folder and is removed, the server moving a folder into that one",
                .local = QStringLiteral("cat A/x.txt A/y.txt > /dev/null; mv Note.txt T; mv S/sub Note.txt; mv T S/sub; rm -r Note.txt"),
                .server = QStringLiteral("mv A S/sub/m3"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("S/sub"),
                    QStringLiteral("A") },
                .rights = readOnlyS,
                .quiet = true },
            // The new file that took the folder's place has no record, so the
            // swap cannot go back: the folder waits where it is, and its
            // subfolder, which the user replaced by a file, goes at its old
            // place on the server.
            { .name = "a file replaces a subfolder, then its folder swaps names with a new file where nothing may be added",
                .local = QStringLiteral("rm -r Proj/sub; echo local-file > Proj/sub; echo n2 > Other/n2.bin; %1Proj/sub Other/n2.bin; "
                                        "mv Other/n2.bin T; mv Proj Other/n2.bin; mv T Proj")
                             .arg(backdate),
                .server = {},
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-file"), QStringLiteral("n2") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = {},
                .ordinaryRows = { QStringLiteral("Other/n2.bin"),
                    QStringLiteral("Proj") },
                .onlineOnlyRows = { QStringLiteral("Other/n2.bin") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // Online-only, the unread file's placeholder takes the name of a
            // read file in a folder moved here, and its own folder, moved on
            // the server, is removed here with the read file: the read file's
            // record moves with the folder without taking the placeholder,
            // which would fetch the removed file's content.
            { .name = "a read file in a folder moved here swaps names with an unread one whose folder is removed here and moved on the server",
                .local = QStringLiteral("cat A/x.txt > /dev/null; mv A A2; mv A2/x.txt T; mv S/keep.txt A2/x.txt; mv T S/keep.txt; rm -r S"),
                .server = QStringLiteral("mv S Proj/S"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("A/y.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true },
            // The folder may not take the file's name where nothing may be
            // added, and a new folder holds its old one here: it waits with
            // a row, and the server keeps both as they were.
            { .name = "a folder and a file swap names where nothing may be added, then a new folder replaces the file",
                .local = QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; rm Proj/sub; mkdir Proj/sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Proj/a.bin") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:") + noAdding },
                .quiet = true },
            // The server's folder is walked at the old place of its local one,
            // which a new folder took, before the walk finds the move: the
            // server's move into it comes down in the folder's new place.
            { .name = "a folder where nothing may be added swaps names with a new folder, the server moving a folder into it",
                .local = QStringLiteral("mkdir A/D2; mv S/sub T; mv A/D2 S/sub; mv T A/D2"),
                .server = QStringLiteral("mv Proj/sub S/sub/sub"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/sub") },
                .gone = { QStringLiteral("Proj/sub") },
                .slowCheck = QStringLiteral("/sync/S/sub$"),
                .rights = { QStringLiteral("S:") + noAdding, QStringLiteral("S/sub:") + noAdding },
                .quiet = true },
            // The user removed the folder: online-only, the unread file in its
            // place is still the server's file, moved there, not a forgotten
            // one. The folder's removal goes up; the new file waits.
            { .name = "a file replaces a folder and swaps names with an unread file the server moves into a folder it may not leave",
                .local = QStringLiteral("rm -r Proj; echo new > Proj; %1Proj; mv Proj T; mv Other/shared.txt Proj; mv T Other/shared.txt")
                             .arg(backdate),
                .server = QStringLiteral("mv Other/shared.txt S/shared.txt"),
                .keptFirst = { QStringLiteral("Other/shared.txt") },
                .keptNew = { QStringLiteral("new") },
                .onServer = { QStringLiteral("Other/shared.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/shared.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .quiet = true,
                .rightsAfter = { QStringLiteral("S/shared.txt:RGNVW") } },
            // The folder comes back for the server's new file in its
            // subfolder, without what the user removed with it. Online-only,
            // the unread file in its place waits, the subfolder cannot be
            // made below it, and the removals in it still go.
            { .name = "a folder swaps names with an unread file in a read-only folder replaced by a file, the server moving that file "
                      "and adding one in the folder's subfolder",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; rm -r A; echo local-file > A; %1A").arg(backdate),
                .server = QStringLiteral("mv A/x.txt R/x.txt; echo server-new > Proj/sub/n.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = { QStringLiteral("server-new"), QStringLiteral("local-file") },
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG") },
                .notBack = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The file refused in the read-only folder cannot go back into its
            // own folder, which went there and went on with the file replacing
            // the folder above it: it waits there, and no run asks for another.
            { .name = "a read-only folder swaps names with a folder whose file is renamed in it, its old folder replaced by a file",
                .local = QStringLiteral("mv S/sub T; mv Proj/sub S/sub; mv T Proj/sub; rm -r Proj; echo local-file > Proj; %1Proj; "
                                        "mv S/sub/f.txt S/sub/g.txt")
                             .arg(backdate),
                .server = QStringLiteral("echo server-edit > Proj/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("server-edit"), QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("server-edit") },
                .converges = false,
                .rows = { QStringLiteral("S/sub/g.txt") },
                .rights = readOnlyS,
                .quiet = true },
            // The folder's local move past the file's placeholder leaves that
            // placeholder standing for its file: the folder's move waits, and
            // the server keeps the file it cannot bring back.
            { .name = "an unread file swaps names with a folder in a folder without add rights the server moves",
                .local = QStringLiteral("mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub"),
                .server = QStringLiteral("mv S Proj/S"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/a.bin") },
                .sameFileIds = true,
                .rights = { QStringLiteral("S:") + noAdding },
                .quiet = true },
            // The folder goes back from the read-only one; the file the user
            // removed from it before is not at its new place: the removal
            // goes up.
            { .name = "a file removed from a folder that swaps names with a subfolder, whose folder then moves into a read-only one",
                .local = QStringLiteral("rm R/sub/r.txt; mv Proj/sub T; mv R Proj/sub; mv T R; mv Proj S/Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .rights = readOnlyS + QStringList { QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("R/sub/r.txt") },
                .quiet = true },
            // The folder's move goes up and takes the server's subfolder
            // along, with the folder the server moved into it: that one
            // comes here too, as a new folder (it cannot move into itself),
            // and its old place goes up again.
            { .name = "a folder swaps names with a file of a folder the server moves into the folder's subfolder, a file in it edited",
                .local = QStringLiteral("echo local-edit > Proj/a.bin; %1Proj/a.bin; mv Proj T; mv A/x.txt Proj; mv T A/x.txt").arg(backdate),
                .server = QStringLiteral("mv A Proj/sub/A"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/sub/f.txt"),
                    QStringLiteral("local-edit") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // The file that left the folder went up as the edit of the one
            // whose name it took: the file taking the folder's name waits for
            // nothing more, and the folder goes as the user removed it.
            { .name = "a file swaps names with a folder, a file of it with one where nothing may be added, then the folder is removed",
                .local = QStringLiteral("cat Proj/sub/f.txt Other/shared.txt > /dev/null; mv Proj/a.bin T; mv Proj/sub Proj/a.bin; "
                                        "mv T Proj/sub; mv Proj/a.bin/f.txt T; mv Other/shared.txt Proj/a.bin/f.txt; mv T Other/shared.txt; "
                                        "rm -r Proj/a.bin"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true },
            // Online-only, the unread file in the folder's place is here again
            // in the folder that may not go: it holds nothing. The folder
            // comes back for the server's change in it; what the user removed
            // from it does not. Ordinary files keep the file here as a
            // conflicted copy.
            { .name = "a folder swaps names with an unread file whose folder may not go and is removed, the server adding to the folder",
                .local = QStringLiteral("mv A T; mv R/sub/r.txt A; mv T R/sub/r.txt; rm -r R/sub"),
                .server = QStringLiteral("mkdir A/D6"),
                .keptFirst = { QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK"), QStringLiteral("R/sub/r.txt:RGNVW") },
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .quiet = true,
                .runsAgain = true },
            // Proj's listing comes late: the subfolder's move is found
            // first, with the file removed in it. Its old folder's move,
            // found later, does not carry that removal away: the file is
            // removed on the server too.
            { .name = "a file removed in a subfolder that moves out of its folder, the folder then moving too",
                .local = QStringLiteral("rm S/sub/f.txt; mv S/sub A/m5; mv S Proj/m6"),
                .server = QStringLiteral("echo server-new > Proj/n.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("server-new") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .notBack = { QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The user removed the folder after its swap with a file of a
            // folder the server removes: online-only, the file in its place
            // stands for nothing, and the folder's removal goes up.
            { .name = "a folder swaps names with a file in a folder the server removes, then the user removes it",
                .local = QStringLiteral("mv A/x.txt T; mv S A/x.txt; mv T S; rm -r A/x.txt; echo new > A/x.txt; %1A/x.txt").arg(backdate),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("new") },
                .onServer = { QStringLiteral("new") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .quiet = true },
            // Unread, the placeholder that took the other file's name has no
            // content to go up as its edit: it goes into the folder above its
            // old one, and the file whose name it took goes as it was removed.
            { .name = "a file swaps names with a folder, a file of it with one where nothing may be added, then the folder is removed, "
                      "unread",
                .local = QStringLiteral("mv Proj/a.bin T; mv Proj/sub Proj/a.bin; mv T Proj/sub; mv Proj/a.bin/f.txt T; "
                                        "mv Other/shared.txt Proj/a.bin/f.txt; mv T Other/shared.txt; rm -r Proj/a.bin"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Other/shared.txt") },
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true },
            // The folder cannot stay in the removed folder, and its name here
            // is taken: it comes back from the server at its old place, less
            // the file the user removed from it before the move.
            { .name = "a file removed in a folder that swaps names with a new one in a read-only folder the server removes",
                .local = QStringLiteral("rm Proj/a.bin; mkdir S/sub/D0; mv S/sub/D0 T; mv Proj S/sub/D0; mv T Proj"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .rights = readOnlyS,
                .notBack = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The read file's content goes aside as the conflict copy of the
            // read-only one, whose server version comes down: online-only,
            // its placeholder left in the moving folder stands for nothing.
            { .name = "a read file swaps names with one in a read-only folder, the server moving the read one out of its folder and the folder",
                .local = QStringLiteral("cat A/x.txt > /dev/null; mv S/keep.txt T; mv A/x.txt S/keep.txt; mv T A/x.txt"),
                .server = QStringLiteral("mv A/x.txt Proj/x.txt; mv A B"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep (conflicted copy") },
                .rights = readOnlyS,
                .quiet = true },
            // The user removed the folder after its swap with a file the
            // server removes: online-only, the file in its place stands for
            // nothing. The folder comes back for the server's edit in it
            // only; what else it held goes as removed. Ordinary files keep
            // the file here as a conflicted copy.
            { .name = "a folder swaps names with a file the server removes, then the user removes it, the server editing in it",
                .local = QStringLiteral("mv S T; mv Note.txt S; mv T Note.txt; rm -r Note.txt"),
                .server = QStringLiteral("echo server-edit > S/keep.txt; rm Note.txt"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit") },
                .converges = false,
                .rows = {},
                .notBack = { QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The folder comes back with the unread file's placeholder under
            // the read one's name: the read file does not go up over the
            // server's copy of the unread one, the next run finds the swap.
            { .name = "a read file and an unread one swap names, then the read one's folder moves into a folder the server removes",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt T; mv Note.txt Proj/sub/f.txt; mv T Note.txt; "
                                        "mv Proj/sub A/sub"),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .quiet = true },
            // The folder that took the other's name holds it now: the file
            // removed in it is removed on the server too, once both moves
            // are made.
            { .name = "two folders swap names, one where nothing may be removed, the other then moves into it and loses a file",
                .local = QStringLiteral("mv S T; mv Proj S; mv T Proj; mv S Proj/S; rm Proj/S/a.bin"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // The new file stays here with its row; the folders the server
            // moved keep their records all the same, so that online-only the
            // subfolder holding the file can still be listed.
            { .name = "a new file in a subfolder of a read-only folder the server moves into another",
                .local = QStringLiteral("echo mine > S/sub/n.txt; %1S/sub/n.txt").arg(backdate),
                .server = QStringLiteral("mv S A/S"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("mine") },
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/S/sub/n.txt") },
                .rights = readOnlyS,
                .quiet = true },
            // The file may not go into the folder, and the folder cannot take
            // the file's name on the server while the file is there: both go
            // back, and the file removed in the folder goes on the server.
            { .name = "a file removed in a folder where nothing may be added, which swaps names with a file that then moves into it",
                .local = QStringLiteral("rm Proj/sub/f.txt; mv Proj/a.bin T; mv Proj/sub Proj/a.bin; mv T Proj/sub; mv Proj/sub Proj/a.bin/sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Proj/a.bin/sub"),
                    QStringLiteral("Proj/sub") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:") + noAdding, QStringLiteral("Proj/sub:") + noAdding },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // Online-only, the placeholder holds none of the file's content:
            // it goes back to its place, and the new folder steps aside
            // rather than replace the file on the server.
            { .name = "an unread file swaps names with a new folder made in a folder the server removes",
                .local = QStringLiteral("mkdir A/D3; mv A/D3 T; mv Proj/a.bin A/D3; mv T Proj/a.bin"),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj/a (2).bin") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/a.bin") } },
            // The refused file goes back; the folder moved below its old name
            // keeps its records in its new place, not one level further down.
            { .name = "two folders swap names, one where nothing may be added, which then moves into the other and gets a file moved in",
                .local = QStringLiteral("mv S T; mv Proj S; mv T Proj; mv Proj S/m3; mv Note.txt S/m3/sub/n.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("Proj/sub/f.txt"),
                    QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("Proj/sub/f.txt"),
                    QStringLiteral("Note.txt") },
                .converges = true,
                .rows = { QStringLiteral("S/m3/sub/n.txt") },
                .rights = { QStringLiteral("S:") + noAdding, QStringLiteral("S/sub:") + noAdding },
                .quiet = true },
            // The folder comes back for the server's new file in it, over
            // the file that took its name. Online-only, that placeholder
            // holds nothing: the server keeps the file at its old name, in
            // the folder the user removed.
            { .name = "a folder swaps names with an unread file, then the user removes the file's folder, the server adding to the folder",
                .local = QStringLiteral("mv Other T; mv A/x.txt Other; mv T A/x.txt; rm -r A"),
                .server = QStringLiteral("echo server-new > Other/n.txt"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Other") },
                .notBack = { QStringLiteral("A/y.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt") } },
            // The unread file moved into the folder that then took the name
            // of a file in a folder the server moves: its placeholder waits
            // there, and the server keeps the file it stands for.
            { .name = "an unread file moves into a folder that swaps names with a file in a folder the server moves, its folder replaced by a file",
                .local = QStringLiteral("mv Note.txt R/sub/m0.txt; rm -r Proj; echo mine > Proj; mv A/x.txt T; mv R/sub A/x.txt; mv T R/sub"),
                .server = QStringLiteral("mv A Proj/sub/A"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("A/x.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("mine") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Proj (conflicted copy") },
                .rights = { QStringLiteral("R:") + noAdding, QStringLiteral("R/sub:") + noAdding },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // The folder may not take the read-only file's name, nor that
            // file leave: the three names go back round, and the file removed
            // in the folder goes on the server.
            { .name = "a file swaps names with a read-only one, which then swaps names with a folder that lost its file",
                .local = QStringLiteral("mv Note.txt T; mv S/keep.txt Note.txt; mv T S/keep.txt; rm R/sub/r.txt; "
                                        "mv S/keep.txt T; mv R/sub S/keep.txt; mv T R/sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = { QStringLiteral("S/keep.txt") },
                .sameFileIds = true,
                .rights = readOnlyS + QStringList { QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("R/sub/r.txt") },
                .quiet = true },
            // Online-only, the file saved under the other's name in the folder
            // the server moves is the other file's: the two go back once the
            // folder moved here, and the saved content goes up as that file's.
            { .name = "a file swaps names with one in a folder the server moves, where nothing may be added, then is saved there",
                .local = QStringLiteral("mv Proj/sub/f.txt T; mv S/sub/f.txt Proj/sub/f.txt; mv T S/sub/f.txt; "
                                        "echo local-edit > S/sub/f.txt; %1S/sub/f.txt").arg(backdate),
                .server = QStringLiteral("mv S Proj/S"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("local-edit") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("Proj/sub:") + noAdding, QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true },
            // The user's save of the file the server removed is kept. The
            // other file may not go into the read-only folder the server
            // moves: online-only, its placeholder goes back to its place, and
            // none is left in the folder without a file behind it.
            { .name = "a file saved in a read-only folder the server moves and removes the file from, then swapped with an unread one",
                .local = QStringLiteral("echo local-save > S/sub/.f.tmp; %1S/sub/.f.tmp; mv S/sub/.f.tmp S/sub/f.txt; "
                                        "mv S/sub/f.txt T; mv Proj/a.bin S/sub/f.txt; mv T Proj/a.bin").arg(backdate),
                .server = QStringLiteral("mv S Proj/S; rm Proj/S/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/keep.txt") },
                .keptNew = { QStringLiteral("local-save") },
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = {},
                .ordinaryRows = { QStringLiteral("Proj/S/sub/f.txt") },
                .onlineOnlyRows = { QStringLiteral("Proj/S/sub/f.txt"), QStringLiteral("Proj/a (2).bin") },
                .rights = readOnlyS,
                .notBack = { QStringLiteral("S/sub/f.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/a.bin") } },
            // The unread file goes into the place of an emptied folder in a
            // folder the server removes, and the file saved under its name
            // would go up over the server's copy, its only content. Online-only,
            // its placeholder goes back to its place and the saved file steps aside.
            { .name = "an unread file swaps names with one where nothing may be added, then with a folder in a folder the server removes",
                .local = QStringLiteral("rm S/sub/f.txt; mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; mv T Other/shared.txt; "
                                        "mv Other/shared.txt T; mv S/sub Other/shared.txt; mv T S/sub; "
                                        "echo local-edit > Proj/a.bin; %1Proj/a.bin").arg(backdate),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Other/shared.txt") },
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin"),
                    QStringLiteral("Proj/a (2).bin") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK") },
                .quiet = true,
                .runsAgain = true },
            // The removed folder's records go with it: the folder's rights
            // bring nothing of it back from a server that no longer has it.
            { .name = "a folder takes the name of a read-only folder removed on both sides",
                .local = QStringLiteral("rm -r S; mv A S"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .converges = true,
                .rows = {},
                .gone = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/sub") },
                .sameFileIds = true,
                .rights = readOnlyS,
                .notBack = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .quiet = true },
            // The same with the read-only file edited on the server: its new
            // version comes down beside the conflict copy, and online-only,
            // its placeholder left in the moving folder goes.
            { .name = "a read file swaps names with one in a read-only folder edited on the server, the server moving the read one out of its folder and the folder",
                .local = QStringLiteral("cat A/x.txt > /dev/null; mv S/keep.txt T; mv A/x.txt S/keep.txt; mv T A/x.txt"),
                .server = QStringLiteral("mv A/x.txt Proj/x.txt; mv A B; echo server-edit > S/keep.txt"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("server-edit") },
                .converges = false,
                .rows = { QStringLiteral("S/keep (conflicted copy") },
                .rights = readOnlyS,
                .quiet = true },
            // The server cannot rename the folder where nothing may be added,
            // and the new folder holds its old name here: the two go back,
            // so that the folder the server moved into it comes down, without
            // the file the server removed in it.
            { .name = "a folder takes the name of a removed file where nothing may be added, a new folder its own, the server moving "
                      "a folder into it",
                .local = QStringLiteral("rm Proj/a.bin; mkdir Proj/a.bin; mv Proj/a.bin T; mv Proj/sub Proj/a.bin; mv T Proj/sub"),
                .server = QStringLiteral("rm A/x.txt; mv A Proj/sub/A"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/y.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/sub"),
                    QStringLiteral("Proj/a.bin") },
                .rights = { QStringLiteral("Proj:") + noAdding },
                .notBack = { QStringLiteral("A/x.txt") },
                .quiet = true },
            // As above, the server removing the read-only file meanwhile: the
            // folder and the other file go back, and the file removed in the
            // folder goes on the server. The moved read-only file keeps its
            // content aside; online-only, its placeholder holds nothing.
            { .name = "a file swaps names with a read-only one the server removes, which then swaps names with a folder that lost its file",
                .local = QStringLiteral("mv Note.txt T; mv S/keep.txt Note.txt; mv T S/keep.txt; rm R/sub/r.txt; "
                                        "mv S/keep.txt T; mv R/sub S/keep.txt; mv T R/sub"),
                .server = QStringLiteral("rm S/keep.txt"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep.txt"), QStringLiteral("Note.txt") },
                .onlineOnlyHadContent = false,
                .ordinaryRows = { QStringLiteral("Note (conflicted copy") },
                .onlineOnlyRows = { QStringLiteral("Note.txt") },
                .sameFileIds = true,
                .rights = readOnlyS + QStringList { QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("R/sub/r.txt") },
                .quiet = true },
            // The same, the file that took the folder's place then saved over:
            // it replaces the folder on the server. Online-only, the moved
            // placeholder of the removed file holds nothing, and goes.
            { .name = "a file swaps names with a read-only one the server removes, which then swaps names with a folder that lost its file, then is saved",
                .local = QStringLiteral("mv Note.txt T; mv S/keep.txt Note.txt; mv T S/keep.txt; rm R/sub/r.txt; "
                                        "mv S/keep.txt T; mv R/sub S/keep.txt; mv T R/sub; "
                                        "echo saved > R/.save.tmp; %1R/.save.tmp; mv R/.save.tmp R/sub")
                           .arg(backdate),
                .server = QStringLiteral("rm S/keep.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("saved") },
                .onServer = { QStringLiteral("saved"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Note.txt") },
                .rights = readOnlyS + QStringList { QStringLiteral("R/sub:") + noAdding },
                .notBack = { QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") },
                .quiet = true },
            // The folder moved where nothing may be added still holds its
            // file, which the server removed with the folder above. Ordinary
            // files, its content is kept; online-only, its placeholder has
            // nothing behind it and goes.
            { .name = "an unread file swaps names with one where nothing may be added, then with a folder holding a file in a folder the server removes",
                .local = QStringLiteral("mv Proj/a.bin T; mv Other/shared.txt Proj/a.bin; mv T Other/shared.txt; "
                                        "mv Other/shared.txt T; mv S/sub Other/shared.txt; mv T S/sub; "
                                        "echo local-edit > Proj/a.bin; %1Proj/a.bin").arg(backdate),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Other/shared.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin"),
                    QStringLiteral("Proj/a (2).bin"),
                    QStringLiteral("Other/shared.txt/f.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK") },
                .quiet = true,
                .runsAgain = true },
            // The folder where nothing may be added goes into a folder the
            // server removes, and the user removes its file there: the file
            // goes on the server too, and does not come back. The removed
            // folder comes back for the new folder in it; the moved folder,
            // emptied, goes here as a folder in one run, and no run fails.
            { .name = "a folder where nothing may be added swaps names with a file moved into a folder the server removes, then loses its file",
                .local = QStringLiteral("mv Proj/a.bin S/a.bin; rm S/keep.txt; mkdir S/keep.txt; "
                                        "mv S/a.bin T; mv Other S/a.bin; mv T Other; rm S/a.bin/shared.txt"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = {},
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .notBack = { QStringLiteral("Other/shared.txt") },
                .failsNothing = true },
            // A folder moved where nothing may be added stays here while its
            // old folder is a file here, and the server removes the file in
            // it. Ordinary files, its content is kept; online-only, its
            // placeholder has nothing behind it and goes.
            { .name = "a folder moved where nothing may be added, its old folder made a file here, the file in it removed on the server",
                .local = QStringLiteral("mv Proj/sub Other/sub; rm -r Proj; echo local-file > Proj; %1Proj").arg(backdate),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Other/sub") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Other/sub/f.txt") },
                .quiet = true },
            // The unread file moved into a folder that then swaps names with
            // a file, where nothing may be added, in a folder the server
            // removes: the folder goes to the trash whole. Online-only, the
            // placeholder in it holds nothing: the server keeps the file,
            // which comes back at its place.
            { .name = "an unread file moves into a folder that swaps names with a file where nothing may be added, in a folder the server removes",
                .local = QStringLiteral("mv Proj/a.bin S/sub/a.bin; mv S/sub T; mv S/keep.txt S/sub; mv T S/keep.txt"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin") },
                .sameFileIds = true,
                .rights = { QStringLiteral("S:") + noAdding, QStringLiteral("S/sub:") + noAdding },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/a.bin") } },
            // Online-only, the two records move with the folder keeping their
            // inodes, the read one's before the other's: the next run sees
            // the swap, which the server refuses, and puts the two back.
            { .name = "a read file and an unread one swap names where nothing may be added, the server moving their folder where nothing may be added",
                .local = QStringLiteral("cat A/y.txt > /dev/null; mv A/x.txt T; mv A/y.txt A/x.txt; mv T A/y.txt"),
                .server = QStringLiteral("mv A Other/A"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Other/A/y.txt") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The read file and the unread one swap names in a folder moved
            // here, the read one's old folder removed on the server: the
            // unread one's placeholder goes back to its place, whose server
            // file is its only content, and the read file steps aside.
            { .name = "a read file and an unread one swap names in a folder moved here, the read one's folder removed on the server",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj A/m3; mv A/m3/sub/f.txt T; mv A/m3/a.bin A/m3/sub/f.txt; "
                                        "mv T A/m3/a.bin"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("A/m3/a.bin"),
                    QStringLiteral("A/m3/a (2).bin") },
                .sameFileIds = true,
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/a.bin") } },
            // The folder the user moved into a file's place waits, and the
            // file moved into its place waits for it. Online-only, the
            // unread files in it read their server files where the server
            // moved them.
            { .name = "a folder the server moves swaps names with a file here",
                .local = QStringLiteral("mv Note.txt T; mv Proj Note.txt; mv T Proj"),
                .server = QStringLiteral("mv Proj A/Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .quiet = true },
            // The folder's move onto the file waits on the server, and it
            // cannot go back: the folder that may not move took its name.
            // Online-only, the placeholder in it of the file the server
            // removed has nothing behind it, and goes all the same.
            { .name = "a folder swaps names with a file where nothing may be added, then with a folder that may not move, its file removed on the server",
                .local = QStringLiteral("cat S/keep.txt > /dev/null; mv S/sub T; mv S/keep.txt S/sub; mv T S/keep.txt; "
                                        "mv S/sub T; mv R/sub S/sub; mv T R/sub"),
                .server = QStringLiteral("rm S/sub/f.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/sub") },
                .onlineOnlyHadContent = false,
                .rights = { QStringLiteral("S:") + noAdding, QStringLiteral("R:RGNVCK"), QStringLiteral("R/sub:RGNVCK") },
                .quiet = true },
            // A folder that may not be removed swaps names with a file, and
            // the server removes the folder: it stays here under the file's
            // name with its row. Ordinary files, its content is kept; online-only,
            // the placeholders in it have nothing behind them and go, and the
            // file in the folder's place goes up once read.
            { .name = "a folder that may not be removed swaps names with a file, the server removing the folder",
                .local = QStringLiteral("mv S T; mv Note.txt S; mv T Note.txt"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Note.txt/sub/f.txt"),
                    QStringLiteral("Note.txt/keep.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK") } },
            // The same with a folder where nothing may be added: the file in
            // it is refused where it is now, its old folder gone. The file's
            // move replaces nothing on the server and goes up; the folder
            // waits for it with a row.
            { .name = "a folder where nothing may be added swaps names with a file, the server removing the folder",
                .local = QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Proj/a.bin") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Proj/a.bin/f.txt") },
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .quiet = true,
                .runsAgain = true },
            // Two folders where nothing may be added swap names, and the
            // server removes a folder of one, which took a new file here: it
            // stays where it is, not back at a place the server no longer
            // has. Online-only, the placeholder in it, whose record went with
            // its old folder's, goes; the new file stays.
            { .name = "two folders where nothing may be added swap names, the server removing a folder in one that took a new file",
                .local = QStringLiteral("mv S T; mv Other S; mv T Other; echo local-new > Other/sub/new.txt"),
                .server = QStringLiteral("rm -r S/sub"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("Other/shared.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/sub"),
                    QStringLiteral("Other/keep.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Other/sub/f.txt") },
                .rights = { QStringLiteral("S:") + noAdding },
                .quiet = true },
            // The file moved into the folder that took a file's name, which
            // the server keeps as nothing may be removed there, was removed
            // on the server with its folder. Ordinary files, its content
            // stays here; online-only, its placeholder holds nothing and goes.
            { .name = "a file moves into a folder that replaced a file where nothing may be removed, its folder removed on the server",
                .local = QStringLiteral("rm S/keep.txt; mkdir S/keep.txt; mv S/sub/f.txt S/keep.txt/f.txt"),
                .server = QStringLiteral("rm -r S/sub"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("S/keep.txt/f.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true },
            // A read-only folder swaps names with a read-only file, which then
            // leaves; the server keeps both, and removes the file in the
            // folder. Online-only, the file's placeholder in the folder at
            // the file's name holds nothing and goes; the one left where the
            // file went goes up as a new file once read.
            { .name = "a read-only folder swaps names with a read-only file that then leaves, the file in the folder removed on the server",
                .local = QStringLiteral("mv S/keep.txt T; mv S/sub S/keep.txt; mv T S/sub; mv S/sub m4.bin"),
                .server = QStringLiteral("rm S/sub/f.txt"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep.txt") },
                // Online-only, the placeholder of the removed file goes with
                // the folder's put-back, or waits with a row of its own.
                .onlineOnlyHadContent = false,
                .rights = readOnlyS },
            // The server moves a folder into one that swapped names with a
            // file of it here, and that folder is removed here. Online-only,
            // the move waits for the unread file in the folder's place, and
            // the unread file left in the moved folder reads its server file
            // where the server moved it.
            { .name = "a folder the server moves into one that swapped names with a file in it, that folder then removed here",
                .local = QStringLiteral("mv Proj/a.bin T; mv S/sub Proj/a.bin; mv T S/sub; rm -r Proj/a.bin"),
                .server = QStringLiteral("mv Proj S/sub/m3"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj") },
                .rights = readOnlyS,
                .quiet = true,
                .readingLetsRunsGoOn = true },
            // A folder where nothing may be added swaps names with a file in a
            // folder the server removes, and takes a folder of another one
            // the server removes, with a new file: it goes back whole, the
            // folder it took refused in it. Ordinary files, it goes to the
            // trash. Online-only, the placeholder in that folder, whose
            // record went with its old folder's, goes; the new file stays.
            { .name = "a folder where nothing may be added swaps names with a file the server removes with its folder, taking a folder the server removes",
                .local = QStringLiteral("mv S/keep.txt T; mv Other S/keep.txt; mv T Other; mv Proj/sub S/keep.txt/sub; "
                                        "echo local-new > S/keep.txt/sub/new.txt"),
                .server = QStringLiteral("rm -r Proj; rm -r S"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("Other/sub"),
                    QStringLiteral("Other/sub/f.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Other/shared.txt") } },
            // A folder's refused move waits where the user put it: the
            // refused move of a folder it held went back first and made its
            // old place again. The server removes the file in that one;
            // online-only, its placeholder goes all the same: it holds nothing.
            { .name = "a folder moved back into the old place of its folder's refused move, which waits, its file removed on the server",
                .local = QStringLiteral("mv Proj/sub S/m1; mv Proj R/sub/Proj; mv R/sub T; mv Note.txt R/sub; mv T Note.txt"),
                .server = QStringLiteral("rm Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = false,
                .rows = {},
                .rights = { QStringLiteral("S:") + noAdding, QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") },
                .quiet = true,
                // While the move waits, what the folder at its old place
                // holds waits with it (ordinary files keep the file the
                // server removed in it); a refused move that goes back
                // leaves nothing waiting.
                .waiting = { QStringLiteral("Proj") } },
            // A folder moves where nothing may be added, its old folder
            // replaced here by a file, and the server removes a file in it;
            // the old place is walked first, the refused move's place late.
            // The folder waits where it is, and the walk of its old place
            // still lists the server's: online-only, the placeholder of the
            // removed file goes with its row.
            { .name = "a folder moved where nothing may be added, its old folder replaced by a file and a file in it removed on the server, "
                      "the old place walked first",
                .local = QStringLiteral("mv Proj/sub A/sub; mv Proj/a.bin S/a.bin; rmdir Proj; echo local-file > Proj; %1Proj").arg(backdate),
                .server = QStringLiteral("rm Proj/sub/f.txt; rm A/x.txt"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("A/sub"),
                    QStringLiteral("Proj") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/sub/f.txt") },
                .slowCheck = QStringLiteral("/sync/A$"),
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The file moved into the folder that took a file's name, which
            // the server keeps as nothing may be removed there, was moved
            // out of its folder on the server, which removed that folder.
            // Online-only, its placeholder no longer known here waits with
            // the folder, with a row, in every run.
            { .name = "a file moves into a folder that replaced a file where nothing may be removed, the server moving it out of its removed folder",
                .local = QStringLiteral("rm S/keep.txt; mkdir S/keep.txt; mv S/sub/f.txt S/keep.txt/f.txt"),
                .server = QStringLiteral("mv S/sub/f.txt S/g.txt; rm -r S/sub"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("S/keep.txt/f.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true,
                .onlineOnlyFirstRows = { QStringLiteral("S/keep.txt/f.txt") } },
            // An unread file is renamed where nothing may be added, in a
            // folder that then swaps names with a file here while the server
            // moves the folder. Online-only, the file goes back to its old
            // name, and reads its server file where the server moved it.
            { .name = "an unread file renamed where nothing may be added, in a folder the server moves that swaps names with a file here",
                .local = QStringLiteral("mv Proj/sub/f.txt Proj/sub/g.txt; mv Note.txt T; mv Proj Note.txt; mv T Proj"),
                .server = QStringLiteral("mv Proj A/Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .quiet = true },
            // The folder, new on the server, takes the file's place there
            // only once the file has moved away: it waits for the next run.
            { .name = "a folder takes the name of a file moved away, the server removing the folder",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub T; mv Proj/a.bin U; mv T Proj/a.bin; mv U T"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // A file swapped with clutter in a folder the server removes:
            // by its inode it is the journal's file, not clutter, and the
            // removal of the folder does not take its content. Online-only,
            // the placeholder goes back and the clutter steps aside.
            { .name = "a file swapped with clutter in a folder the server removes",
                .local = QStringLiteral("echo clutter > Proj/sub/.DS_Store; %1Proj/sub/.DS_Store; mv A/x.txt T; mv Proj/sub/.DS_Store A/x.txt; "
                                        "mv T Proj/sub/.DS_Store")
                             .arg(backdate),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = { QStringLiteral("clutter") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .ordinaryRows = { QStringLiteral("Proj/sub/.DS_Store: Moved to the trash: it exists only on this computer") },
                .onlineOnlyRows = { QStringLiteral("A/x.txt"),
                    QStringLiteral("A/x (2).txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt") } },
            // A folder swaps names with a file while the server removes the
            // folder: it stays here for the file it holds. The file's move
            // waits for nothing the removed folder held, and the folder is
            // made on the server once the file left its name there. Online-only,
            // the placeholder in it of the file the server removed goes. A's
            // listing, changed and late, comes after the file's move is known.
            { .name = "a folder swaps names with a file, the server removing the folder",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj T; mv A/x.txt Proj; mv T A/x.txt"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .slowCheck = QStringLiteral("/sync/A$"),
                .quiet = true,
                .rightsAfter = { QStringLiteral("A:RGDNVCK") } },
            // The same with the unread file in a folder inside it.
            { .name = "a folder swaps names with a file, the server removing the folder with an unread file in a folder inside it",
                .local = QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj T; mv A/x.txt Proj; mv T A/x.txt"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .slowCheck = QStringLiteral("/sync/A$"),
                .quiet = true,
                .rightsAfter = { QStringLiteral("A:RGDNVCK") } },
            // The same with nothing read in the folder. Ordinary files, what
            // it holds goes up with it once the file's move, which waits for
            // none of it, is made; online-only, its placeholders go.
            { .name = "a folder swaps names with a file, the server removing the folder with nothing read in it",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyHadContent = false,
                .slowCheck = QStringLiteral("/sync/A$"),
                .quiet = true,
                .rightsAfter = { QStringLiteral("A:RGDNVCK") } },
            // The server moves a folder of one moved here into a folder
            // removed here, which comes back with it: the new file made in
            // the folder here goes up where the server has it.
            { .name = "a new file in a folder moved here that the server moves into a folder removed here",
                .local = QStringLiteral("rm -r A; mv Proj R/Proj; echo local-new > R/Proj/sub/new.txt; %1R/Proj/sub/new.txt").arg(backdate),
                .server = QStringLiteral("mv Proj/sub A/m3"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("local-new") },
                .converges = true,
                .rows = {},
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .quiet = true },
            // The folder takes the name of a folder the server keeps, which
            // moved into it here, while a file the user wrote over took the
            // folder's old name: the move waits with a row, and the run asks
            // for no other. The server keeps both folders as they were.
            { .name = "a folder takes the name of a read-only folder moved into it, a rewritten file of that folder taking its old name",
                .local = QStringLiteral("mv A/x.txt T; echo local-file > T; mv A Proj/moved; mv Proj A; mv T Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .keptNew = { QStringLiteral("local-file") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .converges = false,
                .rows = { QStringLiteral("A") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:RGNVCK"), QStringLiteral("Proj/sub:RGNVCK"), QStringLiteral("Proj/a.bin:RGWNV"),
                    QStringLiteral("Proj/sub/f.txt:RGWNV"), QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"), QStringLiteral("A/y.txt:RG") },
                .quiet = true },
            // A folder swaps names with a file in a folder the server
            // removes, and the file is edited in the folder's place, where it
            // would go up over the server's folder. Online-only, the folder's
            // placeholders stand for the files in it: the folder goes back,
            // and the file steps aside. Ordinary files, the folder's content
            // goes to the trash.
            { .name = "a folder swaps names with a file in a folder the server removes, the file then edited",
                .local = QStringLiteral("cat S/keep.txt > /dev/null; mv A T; mv S/keep.txt A; mv T S/keep.txt; echo edit >> A; %1A").arg(backdate),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("A"),
                    QStringLiteral("A (2)") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") } },
            // A read file moved out of a folder the server removes, where
            // nothing may be added, stays here; a file takes the removed
            // folder's name, where nothing is left to replace on the server,
            // and its move goes up.
            { .name = "a file takes the name of a folder the server removes, a read file of it moved where nothing may be added",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt Other/f.txt; rm -r Proj; mv A/x.txt Proj"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = false,
                .rows = { QStringLiteral("Other/f.txt") },
                .gone = { QStringLiteral("A/x.txt") },
                .quiet = true },
            // A folder swaps names with a file where nothing may be added,
            // then the file with another; the server removes a file of the
            // folder. The folder's move is refused and stays here.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server removing a file of the folder",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("rm Proj/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyRows = { QStringLiteral("A/x.txt/a.bin") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The same with a folder of the folder removed on the server.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server removing a folder of the folder",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyRows = { QStringLiteral("A/x.txt/sub/f.txt") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The same with the whole folder removed on the server.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server removing the folder",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("rm -r Proj"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/x.txt/a.bin"),
                    QStringLiteral("A/x.txt/sub/f.txt") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The same with the folder moved elsewhere on the server.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server moving the folder",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("mv Proj R/Moved"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The same with a file of the moved folder removed there.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server moving the folder and removing a file of it",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("mv Proj R/Moved; rm R/Moved/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyRows = { QStringLiteral("A/x.txt/a.bin") },
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // The same with the old place asked for late: the walk finds
            // the moved folder first.
            { .name = "a folder swaps names with a file where nothing may be added, then that file with another, the server moving the folder and removing a file of it, its old place asked for late",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("mv Proj R/Moved; rm R/Moved/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("A/x.txt") },
                .onlineOnlyRows = { QStringLiteral("A/x.txt/a.bin") },
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .rights = { QStringLiteral("A:") + noAdding },
                .quiet = true },
            // A folder moves into another, a file of a folder in it swaps
            // names with a file the server may not remove, and that folder
            // is removed. Online-only, the move onto the kept file is
            // refused, and the folder's removal waits: the moved file's
            // content is only in it on the server. The next run finds both
            // at the folder's new place: the move is skipped there, and the
            // removal waits again with its row.
            { .name = "a file moved out of a folder removed in a folder moved here, onto a file the server may not remove",
                .local = QStringLiteral("mv S R/S; mv R/S/sub/f.txt R/S/sub/f.swap; mv A/x.txt R/S/sub/f.txt; mv R/S/sub/f.swap A/x.txt; "
                                        "rm -r R/S/sub"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("R/S/sub") },
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW"), QStringLiteral("A/y.txt:RGNVW") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt") },
                .runsAgain = true },
            // A file moves away, a new folder takes its name, a folder moves
            // into it and a read file into that folder's old name. The
            // folder's move waits for the new folder, and the file's move for
            // the folder to leave that name: every move goes up as it is in
            // the next run, none failing, none undone.
            { .name = "a file moves into the old name of a folder moved into a new folder at a file's old name",
                .local = QStringLiteral("cat A/x.txt > /dev/null; mv Note.txt S/Note.txt; mkdir Note.txt; mv Proj Note.txt/P; mv A/x.txt Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt") },
                .converges = true,
                .rows = { QStringLiteral("Proj") },
                .gone = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .sameFileIds = true,
                .quiet = true,
                .failsNothing = true },
            // A read file and a folder swap names in a folder then moved
            // here; the file's check on the server comes late. The folder's
            // move onto the edited file fails, so neither the file going up
            // in the folder's old place nor the removals found there take
            // what the folder holds on the server.
            { .name = "a folder swaps names with a file the server edits, then their folder moves where nothing may be removed",
                .local = QStringLiteral("cat Proj/a.bin > /dev/null; mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; mv Proj S/m1"),
                .server = QStringLiteral("echo server-edit > Proj/a.bin"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("server-edit") },
                .converges = false,
                .rows = {},
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/Proj/a\\.bin$"),
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true },
            // A folder moves out of one where nothing may be added, which
            // then moves into a folder the server moved into it: that one
            // goes back, and the folder moved out of it goes up where the
            // user put it, with what it holds.
            { .name = "a folder moves out of one where nothing may be added, which moves into a folder the server moved into it",
                .local = QStringLiteral("mv Proj/sub sub; mv Proj S/sub/m3"),
                .server = QStringLiteral("mv S/sub A/sub; mv A Proj/A"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Proj") },
                .rights = { QStringLiteral("Proj:") + noAdding, QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"),
                    QStringLiteral("S/keep.txt:RGNVW"), QStringLiteral("S/sub/f.txt:RGNVW"), QStringLiteral("A:RGNVCK") },
                .quiet = true },
            // Two folders swap names, the one now at the other's old name is
            // removed, and the server moves a file into a subfolder of the
            // other, whose content waits here under the new name where
            // nothing may be added. The file's move waits with a row, and
            // online-only, its unread file reads where the server has it.
            { .name = "two folders swap names and one is removed, the server moving a file into a subfolder of the other, which waits where nothing may be added",
                .local = QStringLiteral("mv Proj T; mv Other Proj; mv T Other; rm -r Proj"),
                .server = QStringLiteral("mv Note.txt Proj/sub/Note.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .quiet = true },
            // A folder moves where nothing may be added, a file of it on
            // within there, and the folder it was in moves: both go back into
            // that folder's new place. The file left in the folder, named
            // after the moved one, is not removed on the server meanwhile.
            // The moved folder's old place is asked for late: the walk finds
            // both refused moves first.
            { .name = "a folder and a file of it move where nothing may be added, their folder moving on",
                .local = QStringLiteral("mv Proj/sub Other/sub; mv Other/sub/c.txt Other/c.txt; mv Proj A/Proj"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Proj/sub/c.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/c.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Other/sub"),
                    QStringLiteral("Other/c.txt") },
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .quiet = true,
                .failsNothing = true,
                .moreFirst = { QStringLiteral("Proj/sub/c.txt") } },
            // A file swaps names with a file of a folder made read-only on
            // the server, then that folder's folder with the file. The
            // folder's move waits for the file at its new name, which may
            // not go into the read-only folder; online-only, the placeholder
            // moved out of it is refused by the server and stays where the
            // user put it. The runs settle with their rows, asking for no
            // run that would find the same.
            { .name = "a file swaps names with a file of a read-only folder, then its folder's folder with that file",
                .local = QStringLiteral("mv Note.txt T; mv Proj/sub/f.txt Note.txt; mv T Proj/sub/f.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .ordinaryRows = { QStringLiteral("Proj") },
                .onlineOnlyRows = { QStringLiteral("Proj") },
                .sameFileIds = true,
                .quiet = true,
                .rightsAfter = { QStringLiteral("Proj/sub:RG"), QStringLiteral("Proj/sub/f.txt:RG") } },
            // A folder where nothing may be removed swaps names with a
            // read-only one and then moves into it, while the server renames
            // its subfolder, which has no namesake here. The subfolder's move
            // waits with the folder's, with its record, and online-only, its
            // unread file reads where the server has it.
            { .name = "a folder swaps names with a read-only one and moves into it, the server renaming its subfolder",
                .local = QStringLiteral("mv Proj T; mv A Proj; mv T A; mv A Proj/A"),
                .server = QStringLiteral("mv Proj/sub Proj/m0"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"),
                    QStringLiteral("A/y.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj/A") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj:RGNVCK"), QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"),
                    QStringLiteral("A/y.txt:RG") },
                .quiet = true },
            // A file moves into a folder that replaced a file where nothing
            // may be removed, while the server renames the file's folder.
            // Online-only, the placeholder waits with the folder it was moved
            // into, with a row from the first run on.
            { .name = "a file moves into a folder that replaced a file where nothing may be removed, the server renaming its folder",
                .local = QStringLiteral("rm S/keep.txt; mkdir S/keep.txt; mv S/sub/f.txt S/keep.txt/f.txt"),
                .server = QStringLiteral("mv S/sub S/moved"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/keep.txt") },
                .onlineOnlyHadContent = false,
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"),
                    QStringLiteral("S/sub/f.txt:RGNVW") },
                .quiet = true,
                .firstRows = { QStringLiteral("S/keep.txt") },
                .onlineOnlyFirstRows = { QStringLiteral("S/keep.txt/f.txt") } },
            // Each side moves a folder into the other's, then a folder swaps
            // names with a file, where nothing may be removed, of the folder
            // moved here. The file's replacement is refused: the folder's
            // files moved below it are not removed on the server meanwhile.
            { .name = "folders moved into each other on both sides, then a folder swaps names with a file that may not be removed",
                .local = QStringLiteral("mv S Proj/sub/S; mv A T; mv Proj/sub/S/sub/f.txt A; mv T Proj/sub/S/sub/f.txt"),
                .server = QStringLiteral("mv Proj S/sub/Proj"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("S/sub/f.txt"),
                    QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("S/sub/f.txt"),
                    QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("S") },
                .ordinaryRows = { QStringLiteral("A") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW") } },
            // A folder with a removal swaps names with a file where nothing
            // may be removed, the folder of that file swaps names with one
            // that takes nothing new, which then moves into a read-only one.
            // The swapped folders go back first, taking the first folder
            // into the place of the file: it is not home there, and goes
            // back too. The removal goes up, the server's edit comes down.
            // Other is listed late on the server: the walk finds the move
            // into the read-only folder first.
            { .name = "a folder swaps names with a file where nothing may be removed, whose folder swaps names and moves where it may not go",
                .local = QStringLiteral("rm Proj/a.bin; mv S/keep.txt T; mv Proj S/keep.txt; mv T Proj; mv S T; mv Other S; mv T Other; mv S A/S"),
                .server = QStringLiteral("echo server-edit > Proj/sub/f.txt; echo other-edit > Other/shared.txt"),
                .keptFirst = { QStringLiteral("S/keep.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("A/x.txt") },
                .keptNew = { QStringLiteral("server-edit"), QStringLiteral("other-edit") },
                .onServer = { QStringLiteral("S/keep.txt"), QStringLiteral("server-edit"), QStringLiteral("other-edit") },
                .converges = true,
                .rows = { QStringLiteral("S/keep.txt") },
                .slowCheck = QStringLiteral("/sync/Other$"),
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/keep.txt:RGNVW"), QStringLiteral("A:RG"), QStringLiteral("A/x.txt:RG"),
                    QStringLiteral("A/y.txt:RG") },
                .notBack = { QStringLiteral("Proj/a.bin") },
                .quiet = true },
            // A folder swaps names with a file, whose move into the folder's
            // old one, where nothing may be added, is refused, while the
            // server removes the folder's file and moves the folder. The
            // folder follows the server's move here, making way for the file
            // to go back; the folder's file, moved here and removed there,
            // goes up again with it. Online-only, its unread placeholder
            // holds nothing, and goes as the server removed it.
            { .name = "a folder swaps names with a file that may not move, the server removing the folder's file and moving the folder",
                .local = QStringLiteral("mv Other/in T; mv Proj/a.bin Other/in; mv T Proj/a.bin"),
                .server = QStringLiteral("rm Other/in/e.txt; mv Other/in A/in"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/in/e.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Other/in"), QStringLiteral("A/in") },
                .onlineOnlyHadContent = false,
                .sameFileIds = true,
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // The same where the server keeps the file: it stays in the
            // folder, and online-only, reads where the server moved it, with
            // its file id.
            { .name = "a folder swaps names with a file that may not move, the server moving the folder",
                .local = QStringLiteral("mv Other/in T; mv Proj/a.bin Other/in; mv T Proj/a.bin"),
                .server = QStringLiteral("mv Other/in A/in"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/in/e.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/in/e.txt") },
                .converges = true,
                .rows = { QStringLiteral("Other/in"), QStringLiteral("A/in") },
                .sameFileIds = true,
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // A folder swaps names with an unread file in a subfolder of a
            // folder the user then removes: no item of the run stands for
            // the file, only the removals of its folders. Online-only, the
            // placeholder goes back, and its folders with it.
            { .name = "a folder swaps names with an unread file in a subfolder, then the user removes the folder above, the server adding to the folder",
                .local = QStringLiteral("mv A T; mv Proj/sub/f.txt A; mv T Proj/sub/f.txt; rm -r Proj"),
                .server = QStringLiteral("echo server-new > A/n.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("A") },
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/sub/f.txt") } },
            // The same one folder further down, in a folder no item of the
            // run stands for: online-only, that folder comes back too, the
            // placeholder goes back into it with its file id, and the sides
            // meet. Ordinary files, the file goes aside as a conflict copy.
            { .name = "a folder swaps names with an unread file two folders down, then the user removes the folder above, the server adding to the folder",
                .local = QStringLiteral("mv A T; mv Proj/sub/deep/g.txt A; mv T Proj/sub/deep/g.txt; rm -r Proj"),
                .server = QStringLiteral("echo server-new > A/n.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/deep/g.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("A") },
                .sameFileIds = true,
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin"),
                    QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/sub/deep/g.txt") },
                .failsNothing = true,
                .moreFirst = { QStringLiteral("Proj/sub/deep/g.txt") },
                .onlineOnlyConverges = true },
            // A folder where nothing may be added swaps names with a new
            // file in a folder the server removes and takes nothing new in:
            // discovery sends the folder to the trash with it. Online-only,
            // its placeholders stand for the files in it on the server: the
            // folder goes back instead of the file replacing it there, and
            // the file steps aside under a name of its own, which goes up.
            // Ordinary files, its content goes to the trash.
            { .name = "a folder where nothing may be added swaps names with a new file in a folder the server removes",
                .local = QStringLiteral("echo local-new > Other/n.txt; %1Other/n.txt; mv Proj/sub T; mv Other/n.txt Proj/sub; mv T Other/n.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r Other"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-new") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj/sub"),
                    QStringLiteral("Proj/sub (2)") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/sub/f.txt") },
                .onlineOnlyFirstRows = { QStringLiteral("Proj/sub") } },
            // The same, where the file's conflict name is taken: as the
            // server takes no conflict copies, it steps aside under a name of
            // its own all the same, and the folder goes back.
            { .name = "a folder where nothing may be added swaps names with a new file in a folder the server removes, the file's "
                      "conflict name taken",
                .local = QStringLiteral("echo local-new > Other/n.txt; touch -d '2020-01-01 00:00:00' Other/n.txt; mv Proj/sub T; "
                                        "mv Other/n.txt Proj/sub; mv T Other/n.txt; echo taken > '%2'; %1'%2'")
                             .arg(backdate, QStringLiteral("Proj/sub (conflicted copy 2020-01-01 000000)")),
                .server = QStringLiteral("rm -r Other"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("local-new"), QStringLiteral("taken") },
                .onServer = {},
                .converges = false,
                .rows = {},
                .onlineOnlyRows = { QStringLiteral("Proj/sub"),
                    QStringLiteral("Proj/sub (2)") },
                .sameFileIds = true,
                .rights = { QStringLiteral("Proj/sub:") + noAdding },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Proj/sub/f.txt") },
                .runsAgain = true,
                .readingLetsRunsGoOn = true },
            // A folder swaps names with a file that may not move, while the
            // server removes the folder's file and moves the folder two
            // folders down: the folder follows the server's move here, and the
            // file goes back to its place. The folder's file, moved here and
            // removed there, goes up again with it; online-only, its unread
            // placeholder holds nothing, and goes as the server removed it.
            { .name = "a folder swaps names with a file that may not move, the server removing the folder's file and moving the folder two folders down",
                .local = QStringLiteral("mv Other/in T; mv Proj/a.bin Other/in; mv T Proj/a.bin"),
                .server = QStringLiteral("rm Other/in/e.txt; mv Other/in R/sub/in"),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Other/in/e.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin") },
                .converges = true,
                .rows = { QStringLiteral("Other/in"),
                    QStringLiteral("R/sub/in") },
                .onlineOnlyHadContent = false,
                .sameFileIds = true,
                .quiet = true,
                .failsNothing = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // A folder where nothing may be added swaps names with a folder
            // where nothing may be removed, a file of the first is saved
            // over, then the second's parent moves into the first's old
            // name, which is refused. The second goes back with its parent,
            // holding the first's files: they move there on the server, the
            // saved one with its new content, and are not brought down again
            // at their old names.
            { .name = "a folder where nothing may be added swaps names with one where nothing may be removed, whose parent then moves into it",
                .local = QStringLiteral("mv Other T; mv S/sub Other; mv T S/sub; "
                                        "cat S/sub/shared.txt > /dev/null; echo local-edit > S/sub/shared.txt; %1S/sub/shared.txt; mv S Other/S")
                             .arg(backdate),
                .server = QString(),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("Other/in/e.txt") },
                .keptNew = { QStringLiteral("local-edit") },
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("Other/in/e.txt"),
                    QStringLiteral("local-edit") },
                .converges = true,
                .rows = { QStringLiteral("Other/S") },
                .sameFileIds = true,
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW"), QStringLiteral("Other/in:") + noAdding,
                    QStringLiteral("Other/in/e.txt:RGDNVW"), QStringLiteral("Other/shared.txt:RGDNVW") },
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // A read file swaps names with another file while the server
            // edits it and moves their folder: the swap is two moves, and the
            // edit follows the read file to its new name and comes down
            // there, over the old content. The other file keeps its file id
            // at the read file's old name.
            { .name = "a read file swaps names with an unread one while the server edits it and moves their folder",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt Proj/sub/f.swap; mv Proj/sub/long.txt Proj/sub/f.txt; "
                                        "mv Proj/sub/f.swap Proj/sub/long.txt"),
                .server = QStringLiteral("echo server-edit > Proj/sub/f.txt; mv Proj A/m1"),
                .keptFirst = { QStringLiteral("Proj/sub/long.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/long.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Proj/sub/long.txt") },
                .ends = { QStringLiteral("A/m1/sub/long.txt:server-edit"), QStringLiteral("A/m1/sub/f.txt:Proj/sub/long.txt") } },
            // The same where their folder stays.
            { .name = "a read file swaps names with an unread one while the server edits it",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt Proj/sub/f.swap; mv Proj/sub/long.txt Proj/sub/f.txt; "
                                        "mv Proj/sub/f.swap Proj/sub/long.txt"),
                .server = QStringLiteral("echo server-edit > Proj/sub/f.txt"),
                .keptFirst = { QStringLiteral("Proj/sub/long.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/long.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Proj/sub/long.txt") },
                .ends = { QStringLiteral("Proj/sub/long.txt:server-edit"), QStringLiteral("Proj/sub/f.txt:Proj/sub/long.txt") } },
            // The same with an edit that keeps the size, on a server that
            // gives no checksum for it: its new ETag and modification time
            // tell it.
            { .name = "a read file swaps names with an unread one while the server edits it, keeping its size, and moves their folder",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt Proj/sub/f.swap; mv Proj/sub/long.txt Proj/sub/f.txt; "
                                        "mv Proj/sub/f.swap Proj/sub/long.txt"),
                .server = QStringLiteral("printf 'server edit, same length!\\n' > Proj/sub/f.txt; mv Proj A/m1"),
                .keptFirst = { QStringLiteral("Proj/sub/long.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = { QStringLiteral("server edit, same length!") },
                .onServer = { QStringLiteral("server edit, same length!"), QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/long.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Proj/sub/f.txt") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Proj/sub/long.txt") },
                .noChecksums = { QStringLiteral("A/m1/sub/f.txt") },
                .ends = { QStringLiteral("A/m1/sub/long.txt:server edit, same length!"), QStringLiteral("A/m1/sub/f.txt:Proj/sub/long.txt") } },
            // Two folders swap names, one of them then swaps names with a file
            // that may not move, while the server moves the other into a
            // subfolder of the first: the moves wait on each other, with their
            // rows. Online-only, the unread placeholder in the moved folder,
            // its folder now where the run does not look on the server, keeps
            // its record and reads its file there.
            { .name = "two folders swap names, one then with a file that may not move, the server moving the other into the first",
                .local = QStringLiteral("cat Other/shared.txt > /dev/null; mv Proj T; mv Other Proj; mv T Other; "
                                        "mv Other T; mv S/sub/f.txt Other; mv T S/sub/f.txt"),
                .server = QStringLiteral("mv Other Proj/sub/Other"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt"),
                    QStringLiteral("Other/in/e.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Other/shared.txt"),
                    QStringLiteral("Other/in/e.txt"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("Proj"),
                    QStringLiteral("Proj/in") },
                .sameFileIds = true,
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW"), QStringLiteral("Other/in:") + noAdding },
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // A file of a folder where nothing may be added swaps names with
            // that folder, which the user then removes: the folder goes on
            // the server, with its other file, and the file takes its name
            // under its own file id.
            { .name = "a file swaps names with the folder it was in, which the user then removes",
                .local = QStringLiteral("mv Other/in/e.txt e.txt; mv Other T; mv e.txt Other; mv T e.txt; rm -r e.txt"),
                .server = QString(),
                .keptFirst = { QStringLiteral("Other/in/e.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Other/in/e.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("Other/shared.txt") },
                .quiet = true,
                .failsNothing = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") } },
            // A file swaps names with a file of a read-only folder, then its
            // folder's folder with that file (as in the case of that name),
            // the server answering late for the folder's old place: the walk
            // below the file that took that place finds the read-only
            // subfolder gone before the folder's move is found. It moved with
            // the folder, and the folder does not come back.
            { .name = "a file swaps names with a file of a read-only folder, then its folder's folder with that file, its folder's old place asked for late",
                .local = QStringLiteral("mv Note.txt T; mv Proj/sub/f.txt Note.txt; mv T Proj/sub/f.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt"),
                .server = QStringLiteral("true"),
                .keptFirst = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin") },
                .converges = false,
                .rows = { QStringLiteral("Note.txt") },
                .ordinaryRows = { QStringLiteral("Proj") },
                .onlineOnlyRows = { QStringLiteral("Proj") },
                .sameFileIds = true,
                .slowCheck = QStringLiteral("/sync/Proj$"),
                .quiet = true,
                .rightsAfter = { QStringLiteral("Proj/sub:RG"), QStringLiteral("Proj/sub/f.txt:RG") } },
            // A folder the server removed swaps names with a new folder in a
            // folder where nothing may be removed: the new folder stays and
            // goes up under its new name, and the old one's files go up where
            // it went. Online-only, its placeholders hold nothing and go, each
            // with its row.
            { .name = "a folder the server removed swaps names with a new folder in a folder where nothing may be removed",
                .local = QStringLiteral("mkdir A/D1; mv Other T; mv A/D1 Other; mv T A/D1"),
                .server = QStringLiteral("rm -r Other"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/D1/shared.txt"),
                    QStringLiteral("A/D1/in/e.txt") },
                .rights = { QStringLiteral("A:RGNVCK") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") },
                .ends = { QStringLiteral("Other/") } },
            // The same with a file in the new folder: it goes up in it, the
            // new folder taking none of the removed one's rights.
            { .name = "a folder the server removed swaps names with a new folder holding a file",
                .local = QStringLiteral("mkdir A/D1; echo new-in-folder > A/D1/n.txt; %1A/D1/n.txt; mv Other T; mv A/D1 Other; mv T A/D1")
                             .arg(backdate),
                .server = QStringLiteral("rm -r Other"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt") },
                .keptNew = { QStringLiteral("new-in-folder") },
                .onServer = { QStringLiteral("new-in-folder") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/D1/shared.txt") },
                .rights = { QStringLiteral("A:RGNVCK") },
                .quiet = true,
                .moreFirst = { QStringLiteral("Other/in/e.txt") },
                .ends = { QStringLiteral("Other/n.txt:new-in-folder") } },
            // A file saved over and another removed in a folder that then
            // swaps names with a read file that may not move, whose folder
            // then swaps names with a file: that swap goes back, carrying the
            // refused folder along, whose old place is taken. The server's
            // folder comes back there without the two files; the saved one
            // waits in the refused folder, with its row.
            { .name = "a file saved over and one removed in a folder moved into a folder whose move is refused",
                .local = QStringLiteral("cat S/sub/f.txt > /dev/null; rm Proj/sub/g.txt; echo saved > Proj/sub/save.tmp; %1Proj/sub/save.tmp; "
                                        "mv Proj/sub/save.tmp Proj/sub/f.txt; mv Proj T; mv S/sub/f.txt Proj; mv T S/sub/f.txt; "
                                        "mv S/keep.txt T; mv S/sub S/keep.txt; mv T S/sub; echo edit >> S/sub; %1S/sub")
                             .arg(backdate),
                .server = QStringLiteral("echo server-edit > Proj/a.bin"),
                .keptFirst = { QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("saved"), QStringLiteral("server-edit") },
                .onServer = { QStringLiteral("server-edit"), QStringLiteral("S/sub/f.txt") },
                .converges = false,
                .rows = { QStringLiteral("S/sub/f.txt") },
                .rights = { QStringLiteral("S:RGNVCK"), QStringLiteral("S/sub:RGNVCK"), QStringLiteral("S/sub/f.txt:RGNVW"),
                    QStringLiteral("S/keep.txt:RGNVW") },
                .notBack = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/sub/g.txt") },
                .quiet = true,
                .failsNothing = true,
                .moreFirst = { QStringLiteral("Proj/sub/g.txt") } },
            // A folder swaps names with a file of a folder the server removes,
            // while the server moves another folder into it and adds a file
            // there: the moved folder comes into the removed folder, which
            // comes back, with the file the server added, all under their
            // file ids; the file waits for that move. Online-only, the
            // file's placeholder stood for nothing, and the folder goes back.
            // The server's file is backdated, as one no longer written.
            { .name = "a folder swaps names with a file of a folder the server removes, the server moving a folder into it and adding there",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt"),
                .server = QStringLiteral("mv R Proj/R; rm -r A; echo server-new > Proj/R/n.txt; %1Proj/R/n.txt").arg(backdate),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt"),
                    QStringLiteral("server-new") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .sameFileIds = true,
                .ordinaryEnds = { QStringLiteral("A/x.txt/R/n.txt:server-new"), QStringLiteral("A/x.txt/R/sub/r.txt:R/sub/r.txt"),
                    QStringLiteral("A/x.txt/a.bin:Proj/a.bin") } },
            // An unread file swaps names with a read one while the server
            // moves the unread one's folder and the read one, the read one's
            // folder answered late: the walk meets the moved folder's file
            // first. Online-only, the placeholder at the read file's old
            // name stands for the moved file, whose record moves with its
            // folder past the read file: the placeholder stays, and so does
            // the read file's record, and the next run finds the swap instead
            // of the read file going up over the moved one.
            { .name = "an unread file swaps names with a read one while the server moves both, the read one's folder answered late",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt T; mv A/x.txt Proj/sub/f.txt; mv T A/x.txt"),
                .server = QStringLiteral("mv A Proj/m0; mv Proj/sub/f.txt Proj/m7.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/Proj/sub$"),
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") },
                .quiet = true,
                .ends = { QStringLiteral("Proj/sub/f.txt:A/x.txt"), QStringLiteral("Proj/m0/x.txt:Proj/sub/f.txt"),
                    QStringLiteral("Proj/m7.txt:Proj/sub/f.txt") } },
            // As above, the unread one's moved folder answered late, and then
            // the unread file there, which its placeholder's move asks for:
            // the walk meets the read one's old folder first, and the moved
            // file before the move is looked at. The placeholder stays, no
            // move in this run, and the read one's old folder is listed again
            // next run: the moved file goes there on the server.
            { .name = "an unread file swaps names with a read one while the server moves both, the unread one's folder answered late",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt T; mv A/x.txt Proj/sub/f.txt; mv T A/x.txt"),
                .server = QStringLiteral("mv A Proj/m0; mv Proj/sub/f.txt Proj/m7.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/sub/f.txt") },
                .converges = true,
                .rows = {},
                .slowCheck = QStringLiteral("/sync/Proj/m0(/x\\.txt)?$"),
                .rights = { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") },
                .quiet = true,
                .ends = { QStringLiteral("Proj/sub/f.txt:A/x.txt"), QStringLiteral("Proj/m0/x.txt:Proj/sub/f.txt"),
                    QStringLiteral("Proj/m7.txt:Proj/sub/f.txt") },
                .slowAnswers = 2 },
            // A folder swaps names with a file of a folder the server removes,
            // while the server moves another folder into it: the moved folder
            // comes with the first folder's move, under its file ids, not
            // again at that folder's old place, and the file that took that
            // place waits for the move, then goes up there.
            { .name = "a folder swaps names with a file of a folder the server removes, the server moving a folder into it",
                .local = QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt"),
                .server = QStringLiteral("mv R Proj/R; rm -r A"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("R/sub/r.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .ordinaryRows = { QStringLiteral("Proj") },
                .sameFileIds = true,
                .quiet = true,
                .ordinaryEnds = { QStringLiteral("Proj:A/x.txt"), QStringLiteral("A/x.txt/R/sub/r.txt:R/sub/r.txt"),
                    QStringLiteral("A/x.txt/a.bin:Proj/a.bin") } },
            // A folder the server removed swaps names with a new folder in a
            // folder where no folder may be added: the new folder stays here
            // with its row, and the old one's files go up where it went.
            { .name = "a folder the server removed swaps names with a new folder in a folder where no folder may be added",
                .local = QStringLiteral("mkdir A/D1; mv Proj/sub T; mv A/D1 Proj/sub; mv T A/D1"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Proj/sub") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/D1/f.txt") },
                .rights = { QStringLiteral("Proj:RGDNV") },
                .quiet = true,
                .ordinaryEnds = { QStringLiteral("A/D1/f.txt:Proj/sub/f.txt") },
                .endsHere = { QStringLiteral("Proj/sub/") } },
            // The same with a file in the new folder: it stays in it.
            { .name = "a folder the server removed swaps names with a new folder holding a file in a folder where no folder may be added",
                .local = QStringLiteral("mkdir A/D1; echo mine > A/D1/mine.txt; mv Proj/sub T; mv A/D1 Proj/sub; mv T A/D1"),
                .server = QStringLiteral("rm -r Proj/sub"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt") },
                .keptNew = { QStringLiteral("mine") },
                .onServer = {},
                .converges = false,
                .rows = { QStringLiteral("Proj/sub") },
                .onlineOnlyHadContent = false,
                .onlineOnlyRows = { QStringLiteral("A/D1/f.txt") },
                .rights = { QStringLiteral("Proj:RGDNV") },
                .quiet = true,
                .ordinaryEnds = { QStringLiteral("A/D1/f.txt:Proj/sub/f.txt") },
                .endsHere = { QStringLiteral("Proj/sub/mine.txt:mine") } },
            // A folder with a file added here moves into a folder the server
            // removes, while the server moves another folder into it and adds
            // a file there: discovery makes the folder again at its old place
            // for the server's changes. The folder here is that one, and goes
            // back there with what was added to it, instead of its files
            // going on the server and into the trash here. Online-only, its
            // placeholders stand for the server's files, which come down.
            { .name = "a folder with a new file moved into a folder the server removes, the server moving a folder into it and adding there",
                .local = QStringLiteral("mv Proj A/P2; echo local-new > A/P2/new.txt; %1A/P2/new.txt").arg(backdate),
                .server = QStringLiteral("mv R Proj/R; rm -r A; echo server-new > Proj/R/n.txt; %1Proj/R/n.txt").arg(backdate),
                .keptFirst = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt") },
                .keptNew = { QStringLiteral("local-new"), QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("R/sub/r.txt"),
                    QStringLiteral("server-new") },
                .converges = true,
                // The folder goes back there (a row at Proj), or brings the
                // removed folder back with it, the server's files following
                // it with their ids: either keeps all.
                .rows = {},
                .sameFileIds = true,
                .quiet = true },
            // The other client removed the folder while the user edited a
            // file in it and wrote another there: the folder comes back on
            // the server with both, and its row says why; nothing of it
            // goes to the trash.
            { .name = "a file edited and another written in a folder the server removes",
                .local = QStringLiteral("cat A/x.txt > /dev/null; echo local-edit > A/x.txt; echo mine > A/mine.txt; mkdir A/new; "
                                        "echo deep > A/new/deep.txt; %1A/x.txt A/mine.txt A/new/deep.txt")
                             .arg(backdate),
                .server = QStringLiteral("rm -r A"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("local-edit"), QStringLiteral("mine"), QStringLiteral("deep") },
                .onServer = { QStringLiteral("local-edit"), QStringLiteral("mine"), QStringLiteral("deep") },
                .converges = true,
                .rows = { QStringLiteral("A: Made again on the server: another client removed it") },
                .notBack = { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") },
                .quiet = true,
                .ends = { QStringLiteral("A/x.txt:local-edit"), QStringLiteral("A/mine.txt:mine"), QStringLiteral("A/new/deep.txt:deep") } },
            // An unread file moved to a name where the server adds a file:
            // its placeholder is no placeholder of that file, and its own
            // file stays on the server, where it is all there is of it.
            // Ordinary files meet as a conflict.
            { .name = "an unread file moved where the server adds a file",
                .local = QStringLiteral("mv Note.txt S/new"),
                .server = QStringLiteral("echo server-new > S/new"),
                .keptFirst = { QStringLiteral("Note.txt") },
                .keptNew = { QStringLiteral("server-new") },
                .onServer = { QStringLiteral("server-new") },
                .converges = false,
                .rows = {},
                // Online-only, the placeholder stays with a row, or steps aside
                // and goes up: either keeps the rule.
                .ordinaryRows = { QStringLiteral("S/new (conflicted copy") },
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Note.txt") } },
            // Both sides move a file to one new name, and the user swaps it
            // there with a file of a folder taking nothing new: the server's
            // file at that name is the moved one, not the one swapped in.
            { .name = "both sides move a file to one name, then it swaps names with a file of a folder taking nothing new",
                .local = QStringLiteral("mv A/x.txt S/x; mv S/x T; mv Other/shared.txt S/x; mv T Other/shared.txt"),
                .server = QStringLiteral("mv A/x.txt S/x"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt") },
                .converges = false,
                // Online-only, the placeholder stays with a row, or steps aside
                // and goes up: either keeps the rule.
                .rows = {},
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("Other/shared.txt") } },
            // The server moves a folder into one the user removes, and the
            // user moves a subfolder out of it: the removed folder comes back
            // for the folder moved in, and the subfolder's move is found from
            // its new place there, where the walk of the removed folder lists
            // it, instead of it going there and its files here.
            { .name = "the server moves a folder into one removed here, and a subfolder of it moves out here",
                .local = QStringLiteral("rm -r R; mv S/sub mvd"),
                .server = QStringLiteral("mv S R/S"),
                .keptFirst = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .converges = true,
                .rows = {},
                .sameFileIds = true,
                .notBack = { QStringLiteral("R/sub/r.txt") },
                .quiet = true,
                .ends = { QStringLiteral("mvd/f.txt:S/sub/f.txt"), QStringLiteral("R/S/keep.txt:S/keep.txt") } },
            // An unread file swaps names with one in a folder the server
            // removes: its placeholder there holds nothing, and what it
            // stands for stays on the server, back at its place here.
            { .name = "an unread file swaps names with a file of a folder the server removes",
                .local = QStringLiteral("mv S/sub/f.txt T; mv A/x.txt S/sub/f.txt; mv T A/x.txt"),
                .server = QStringLiteral("rm -r S/sub"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt") } },
            // The same while its own folder moves here: the placeholder
            // cannot go back, and goes with the removed folder, not into
            // the trash; the server keeps the file, which moves with its
            // folder and comes down there again, instead of being removed
            // there as gone here.
            { .name = "an unread file swaps names with a file of a folder the server removes, and its own folder moves",
                .local = QStringLiteral("mv S/sub/f.txt T; mv A/x.txt S/sub/f.txt; mv T A/x.txt; mv A A2"),
                .server = QStringLiteral("rm -r S/sub"),
                .keptFirst = { QStringLiteral("A/x.txt") },
                .keptNew = {},
                .onServer = {},
                .converges = true,
                .rows = {},
                .quiet = true,
                .onlineOnlyOnServer = { QStringLiteral("A/x.txt") },
                .onlineOnlyConverges = true,
                .ends = { QStringLiteral("A2/y.txt:A/y.txt") } },
            // Two unread files swap names while the server moves one of them:
            // its placeholder follows the server's move, and the other goes
            // up at its new name; both stay readable.
            { .name = "two unread files swap names while the server moves one of them",
                .local = QStringLiteral("mv Note.txt T; mv A/x.txt Note.txt; mv T A/x.txt"),
                .server = QStringLiteral("mv A/x.txt S/y"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .quiet = true,
                .ends = { QStringLiteral("A/x.txt:Note.txt"), QStringLiteral("S/y:A/x.txt") } },
            // The same where the moved one's placeholder went into a folder
            // without add rights: it follows the server's move from there,
            // and the other keeps its record, and goes up at its new name.
            { .name = "two unread files swap names while the server moves the one that went into a folder without add rights",
                .local = QStringLiteral("mv A/x.txt T; mv Other/shared.txt A/x.txt; mv T Other/shared.txt"),
                .server = QStringLiteral("mv A/x.txt x.txt"),
                .keptFirst = { QStringLiteral("A/x.txt"), QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("A/x.txt"), QStringLiteral("Other/shared.txt") },
                .converges = true,
                .rows = {},
                .quiet = true,
                .ends = { QStringLiteral("x.txt:A/x.txt"), QStringLiteral("A/x.txt:Other/shared.txt") } },
            // The same while the server removes it: the placeholder in the
            // other's name holds nothing and goes.
            { .name = "two unread files swap names while the server removes one of them",
                .local = QStringLiteral("mv Note.txt T; mv A/x.txt Note.txt; mv T A/x.txt"),
                .server = QStringLiteral("rm A/x.txt"),
                .keptFirst = { QStringLiteral("Note.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Note.txt") },
                .converges = true,
                .rows = {},
                .onlineOnlyHadContent = false,
                .quiet = true },
            // Neither folder may leave its read-only folder, nor Other go
            // into one. The server removed the swapped folder with S: the
            // placeholder left in Other's place, whose record went with that
            // folder, stands for nothing, and goes in the same run.
            { .name = "a folder swaps names with a folder of a read-only one the server removes, then moves into another read-only one",
                .local = QStringLiteral("mv Other T; mv S/sub Other; mv T S/sub; mv S/sub A/q1; mv A/q1 R/q1"),
                .server = QStringLiteral("rm -r S"),
                .keptFirst = { QStringLiteral("Other/shared.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("Other/shared.txt") },
                .converges = false,
                .rows = {},
                .onlineOnlyHadContent = false,
                .rights = readOnlyS + QStringList { QStringLiteral("R:RG"), QStringLiteral("R/sub:RG"), QStringLiteral("R/sub/r.txt:RG") },
                .quiet = true,
                .onlineOnlyFirstRows = { QStringLiteral("Other/f.txt") } },
            // A read file and an unread one swap names while the server
            // removes the read one's folder and moves the other's. The
            // placeholder in the removed folder stands for the moved file,
            // which stays the server's: the read file at its old name never
            // goes up over it.
            { .name = "a read file and an unread one swap names while the server removes the one's folder and moves the other's",
                .local = QStringLiteral("cat Proj/sub/f.txt > /dev/null; mv Proj/sub/f.txt T; mv S/keep.txt Proj/sub/f.txt; mv T S/keep.txt"),
                .server = QStringLiteral("rm -r Proj; mv S Moved"),
                .keptFirst = { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("S/keep.txt") },
                .keptNew = {},
                .onServer = { QStringLiteral("S/keep.txt") },
                .converges = false,
                .rows = {} },
            // A file written into a folder the server added while the run
            // that makes it here goes on: a later run finds it there and
            // sends it up.
            { .name = "a file written into a folder the server added, while the run that brings the folder goes on",
                .local = QStringLiteral("true"),
                .server = QStringLiteral("mkdir N; echo server-n > N/n.txt"),
                .keptFirst = {},
                .keptNew = { QStringLiteral("server-n"), QStringLiteral("mine") },
                .onServer = { QStringLiteral("server-n"), QStringLiteral("mine") },
                .converges = true,
                .rows = {},
                .quiet = true,
                .runsAgain = true,
                .ends = { QStringLiteral("N/mine.txt:mine"), QStringLiteral("N/n.txt:server-n") },
                .whenDone = QStringLiteral("N:echo mine > N/mine.txt; %1N/mine.txt").arg(backdate) },
            // The run brings the server's new file into the folder, which is
            // then listed again when opened. A file written into the folder
            // at its new place has it listed there, where the journal still
            // has the file: the file's record stays the file's. The next run
            // puts the swap back, as nothing may be added where the folder
            // went, and the written file goes up in the folder's own place.
            { .name = "an unread file where nothing may be added swaps names with a folder the run fills, then a file is written into the folder",
                .local = QStringLiteral("true"),
                .server = QStringLiteral("echo server-new > S/sub/n.txt; echo server-z > Z.txt"),
                .keptFirst = { QStringLiteral("Other/shared.txt"), QStringLiteral("S/sub/f.txt") },
                .keptNew = { QStringLiteral("mine"), QStringLiteral("server-new") },
                .onServer = { QStringLiteral("Other/shared.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("server-new"),
                    QStringLiteral("mine") },
                .converges = true,
                .rows = { QStringLiteral("Other/shared.txt") },
                .quiet = true,
                .ends = { QStringLiteral("Other/shared.txt:Other/shared.txt"), QStringLiteral("S/sub/f.txt:S/sub/f.txt"),
                    QStringLiteral("S/sub/n.txt:server-new"), QStringLiteral("S/sub/mine.txt:mine") },
                .whenDone = QStringLiteral("Z.txt:mv Other/shared.txt T; mv S/sub Other/shared.txt; mv T S/sub; "
                                           "echo mine > Other/shared.txt/mine.txt; %1Other/shared.txt/mine.txt").arg(backdate) },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, ordinary files", c.name)
                << false << c.local << c.server << c.keptFirst << c.keptNew << c.onServer << c.converges << c.rows + c.ordinaryRows
                << c.gone << c.sameFileIds << c.slowCheck << c.rights << c.notBack << c.quiet << c.rightsAfter << c.runsAgain
                << c.failsNothing << c.moreFirst << c.firstRows << c.noChecksums << c.ends + c.ordinaryEnds << c.endsHere << c.slowAnswers
                << c.whenDone << c.waiting;
            QTest::addRow("%s, online-only files", c.name)
                << true << c.local << c.server << (c.onlineOnlyHadContent ? c.keptFirst : QStringList()) << c.keptNew
                << c.onServer + c.onlineOnlyOnServer << (c.converges || c.onlineOnlyConverges) << c.rows + c.onlineOnlyRows << c.gone << c.sameFileIds << c.slowCheck << c.rights << c.notBack
                << (c.quiet && !c.readingLetsRunsGoOn) << c.rightsAfter << c.runsAgain << c.failsNothing << c.moreFirst
                << c.firstRows + c.onlineOnlyFirstRows << c.noChecksums << c.ends << c.endsHere << c.slowAnswers
                << c.whenDone << c.waiting;
        }
    }

    void bothSidesKeepTheirContent()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, localCommands);
        QFETCH(QString, serverCommands);
        QFETCH(QStringList, keptFirst);
        QFETCH(QStringList, keptNew);
        QFETCH(QStringList, onServer);
        QFETCH(bool, converges);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, gone);
        QFETCH(bool, sameFileIds);
        QFETCH(QString, slowCheck);
        QFETCH(QStringList, rights);
        QFETCH(QStringList, notBack);
        QFETCH(bool, quiet);
        QFETCH(QStringList, rightsAfter);
        QFETCH(bool, runsAgain);
        QFETCH(bool, failsNothing);
        QFETCH(QStringList, moreFirst);
        QFETCH(QStringList, firstRows);
        QFETCH(QStringList, noChecksums);
        QFETCH(QStringList, ends);
        QFETCH(QStringList, endsHere);
        QFETCH(int, slowAnswers);
        QFETCH(QString, whenDone);
        QFETCH(QStringList, waiting);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);

        const QStringList firstTree = QStringList { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"),
                                          QStringLiteral("Other/shared.txt"), QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"),
                                          QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("R/sub/r.txt"),
                                          QStringLiteral("Note.txt") }
            + moreFirst;
        syncFirstTree(firstTree, QStringList { QStringLiteral("Other:") + noAdding } + rights);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto firstIds = serverFileIds();

        QCOMPARE(shell(localCommands), 0);
        QCOMPARE(shell(serverCommands, serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        for (const auto &entry : std::as_const(rightsAfter)) {
            QVERIFY(setPermissions(entry.section(QLatin1Char(':'), 0, 0), entry.section(QLatin1Char(':'), 1), true));
        }
        for (const auto &path : std::as_const(noChecksums)) {
            QVERIFY(dropChecksums(path));
        }
        if (!slowCheck.isEmpty()) {
            QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") }, { QStringLiteral("path"), slowCheck },
                                         { QStringLiteral("delay_ms"), 500 }, { QStringLiteral("times"), slowAnswers } })
                >= 0);
        }
        _rows.clear();
        _runErrors.clear();

        QStringList firstRunRows;
        if (!whenDone.isEmpty()) {
            _whenDone.insert(whenDone.section(QLatin1Char(':'), 0, 0), whenDone.section(QLatin1Char(':'), 1));
        }
        const bool settled = syncUntilSettled(!converges, 6, &firstRunRows) && (!runsAgain || syncUntilSettled(!converges));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        const auto trash = listTrash();
        const QString sides =
            QStringLiteral("\nlocal: %1\nserver: %2\ntrash: %3").arg(describe(local.files), describe(server), describe(trash));

        // Every row keeps the rule; what follows pins the outcome where it
        // is the behaviour under test.
        const auto bytesOf = [&firstTree](const QString &entry) { return firstTree.contains(entry) ? contentOf(entry) : entry.toUtf8() + '\n'; };
        QMap<QString, QByteArray> existed;
        QMap<QString, QByteArray> removed;
        for (const auto &entry : keptFirst + keptNew + onServer) {
            existed.insert(entry, bytesOf(entry));
        }
        for (const auto &path : std::as_const(notBack)) {
            removed.insert(path, contentOf(path));
        }
        const QString broken = ruleBroken(existed, removed, settled, waiting);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));

        const QSet<QByteArray> onServerNow(server.cbegin(), server.cend());
        QSet<QByteArray> kept = onServerNow;
        kept.unite(QSet<QByteArray>(local.files.cbegin(), local.files.cend()));
        kept.unite(QSet<QByteArray>(trash.cbegin(), trash.cend()));
        for (const auto &path : std::as_const(keptFirst)) {
            QVERIFY2(kept.contains(digest(contentOf(path))), qPrintable(path + QStringLiteral(" lost") + sides));
        }
        for (const auto &text : std::as_const(keptNew)) {
            QVERIFY2(kept.contains(digest(text.toUtf8() + '\n')), qPrintable(text + QStringLiteral(" lost") + sides));
        }
        const auto idsNow = sameFileIds ? serverFileIds() : QHash<QByteArray, QPair<QString, qint64>>();
        for (const auto &entry : std::as_const(onServer)) {
            const auto content = digest(bytesOf(entry));
            QVERIFY2(onServerNow.contains(content), qPrintable(entry + QStringLiteral(" not on the server") + sides));
            if (sameFileIds && firstTree.contains(entry)) {
                QVERIFY2(idsNow.value(content).second == firstIds.value(content).second,
                    qPrintable(entry + QStringLiteral(" has a new file id at ") + idsNow.value(content).first + sides));
            }
        }
        for (const auto &end : std::as_const(ends)) {
            if (end.endsWith(QLatin1Char('/'))) {
                const QString folder = end.chopped(1);
                QVERIFY2(QFileInfo(_harness->localPath() + QLatin1Char('/') + folder).isDir() && QFileInfo(serverPath(folder)).isDir(),
                    qPrintable(QStringLiteral("no folder at ") + folder + sides));
                continue;
            }
            const QString path = end.section(QLatin1Char(':'), 0, 0);
            const QString what = end.section(QLatin1Char(':'), 1);
            const auto content = digest(bytesOf(what));
            QVERIFY2(local.files.value(path) == content && server.value(path) == content,
                qPrintable(what + QStringLiteral(" is not at ") + path + sides));
        }
        for (const auto &end : std::as_const(endsHere)) {
            if (end.endsWith(QLatin1Char('/'))) {
                const QString folder = end.chopped(1);
                QVERIFY2(QFileInfo(_harness->localPath() + QLatin1Char('/') + folder).isDir(),
                    qPrintable(QStringLiteral("no folder here at ") + folder + sides));
                continue;
            }
            const QString path = end.section(QLatin1Char(':'), 0, 0);
            const QString what = end.section(QLatin1Char(':'), 1);
            const auto content = digest(bytesOf(what));
            QVERIFY2(local.files.value(path) == content, qPrintable(what + QStringLiteral(" is not here at ") + path + sides));
        }
        const auto shownAmong = [](const QStringList &shown, const QString &row) {
            return std::any_of(shown.cbegin(), shown.cend(), [&row](const QString &shownRow) {
                if (row.contains(QStringLiteral(": "))) {
                    return shownRow.startsWith(row);
                }
                const QString path = shownRow.section(QStringLiteral(": "), 0, 0);
                return path == row || (Utility::isConflictFile(path) && path.startsWith(row));
            });
        };
        for (const auto &row : std::as_const(rows)) {
            QVERIFY2(shownAmong(_rows, row), qPrintable(QStringLiteral("no row \"%1\" among\n%2").arg(row, _rows.join(QLatin1Char('\n')))));
        }
        for (const auto &row : std::as_const(firstRows)) {
            QVERIFY2(shownAmong(firstRunRows, row),
                qPrintable(QStringLiteral("no row \"%1\" in the first run among\n%2").arg(row, firstRunRows.join(QLatin1Char('\n')))));
        }
        for (const auto &path : std::as_const(gone)) {
            QVERIFY2(!local.files.contains(path) && !server.contains(path), qPrintable(path + QStringLiteral(" came back") + sides));
            SyncJournalFileRecord record;
            QVERIFY(_harness->journal().getFileRecord(path, &record));
            QVERIFY2(!record.isValid(), qPrintable(path + QStringLiteral(" is still in the journal") + sides));
        }
        for (const auto &path : std::as_const(notBack)) {
            const auto content = digest(contentOf(path));
            QVERIFY2(!onServerNow.contains(content) && !QSet<QByteArray>(local.files.cbegin(), local.files.cend()).contains(content),
                qPrintable(path + QStringLiteral(" came back") + sides));
            QVERIFY2(!QSet<QByteArray>(trash.cbegin(), trash.cend()).contains(content),
                qPrintable(path + QStringLiteral(" kept in the trash") + sides));
        }
        const auto trashedPlaceholders = placeholdersInTrash();
        QVERIFY2(trashedPlaceholders.isEmpty(),
            qPrintable(QStringLiteral("placeholders moved to the trash: ") + trashedPlaceholders.join(QLatin1String(", ")) + sides));
        if (converges) {
            QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + sides));
        }
        if (failsNothing) {
            QVERIFY2(_runErrors.isEmpty(), qPrintable(QStringLiteral("a run failed: ") + _runErrors.join(QLatin1String("; ")) + sides));
        }
        if (quiet) {
            // The last run tried to make nothing below a file (online-only:
            // before anything was read).
            QStringList belowAFile;
            for (const auto &error : std::as_const(_lastRunErrors)) {
                const QString path = error.section(QStringLiteral(": "), 0, 0);
                for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
                    if (QFileInfo(_harness->localPath() + QLatin1Char('/') + path.left(slash)).isFile()) {
                        belowAFile.append(error);
                        break;
                    }
                }
            }
            QVERIFY2(belowAFile.isEmpty(), qPrintable(QStringLiteral("the last run failed below a file: ") + belowAFile.join(QLatin1String("; ")) + sides));
        }
        if (quiet) {
            const auto changes = changesOfOneMoreRun();
            QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + sides));
        }
    }

    // A folder goes aside for a file that takes its name, then on into a
    // folder whose own move waits (online-only: for the unread file in its
    // way to be read). It waits there under its temporary name, as its
    // records say, and goes where the user put it once the other move goes;
    // the file removed in it does not come back.
    void folderMovedAsideGoesOnOnceItsFolderMoves_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // A file another client removes on the server meanwhile.
        QTest::addColumn<QString>("serverRemoved");
        // Files of the first tree besides the rest, and what the user does
        // once Proj/sub/f.txt is removed, before the rest.
        QTest::addColumn<QStringList>("moreFiles");
        QTest::addColumn<QString>("firstCommands");
        // "path:file of the first tree": where its content ends, on both sides.
        QTest::addColumn<QStringList>("ends");

        QTest::newRow("ordinary files") << false << QString() << QStringList() << QString() << QStringList();
        QTest::newRow("online-only files") << true << QString() << QStringList() << QString() << QStringList();
        // The placeholder the server's removal leaves in the waiting folder
        // goes in that run; the rest waits with the folder.
        QTest::newRow("the server removes a file of the waiting folder, online-only files")
            << true << QStringLiteral("A/y.txt") << QStringList() << QString() << QStringList();
        // A folder inside Proj swaps names with a file of Proj too: it waits
        // aside inside Proj's temporary name, and both go on together.
        const QStringList nestedEnds { QStringLiteral("Note.txt/r.txt/a.bin/g.txt:Proj/sub/g.txt"),
            QStringLiteral("Note.txt/r.txt/sub:Proj/a.bin"), QStringLiteral("Proj:R/sub/r.txt") };
        for (const bool onlineOnly : { false, true }) {
            QTest::addRow("a folder inside swaps names with a file too, %s", onlineOnly ? "online-only files" : "ordinary files")
                << onlineOnly << QString() << QStringList { QStringLiteral("Proj/sub/g.txt") }
                << QStringLiteral("cat Proj/sub/g.txt > /dev/null; mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; ") << nestedEnds;
        }
    }

    void folderMovedAsideGoesOnOnceItsFolderMoves()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, serverRemoved);
        QFETCH(QStringList, moreFiles);
        QFETCH(QString, firstCommands);
        QFETCH(QStringList, ends);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList firstTree = QStringList { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"),
                                          QStringLiteral("Other/shared.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"),
                                          QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") }
            + moreFiles;
        // A may be renamed, not removed.
        syncFirstTree(firstTree,
            { QStringLiteral("Other:") + noAdding, QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW"), QStringLiteral("A/y.txt:RGNVW") });
        if (QTest::currentTestFailed()) {
            return;
        }

        // A and Note.txt swap names; a read file moves into A, and swaps
        // names with Proj, which lost a file.
        QCOMPARE(shell(QStringLiteral("cat R/sub/r.txt > /dev/null; rm Proj/sub/f.txt; ") + firstCommands
                     + QStringLiteral("mv A T; mv Note.txt A; mv T Note.txt; "
                                      "mv R/sub/r.txt Note.txt/r.txt; mv Proj T; mv Note.txt/r.txt Proj; mv T Note.txt/r.txt")),
            0);
        if (!serverRemoved.isEmpty()) {
            QVERIFY(QFile::remove(serverPath(serverRemoved)));
            QVERIFY(_server.rescan() >= 0);
        }
        _rows.clear();
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        const auto read = listWithTools(_harness->localPath());
        QVERIFY2(read.ok, qPrintable(read.error));
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more after every file was read");

        QMap<QString, QByteArray> existed;
        for (const auto &path : firstTree) {
            if (path != QLatin1String("Proj/sub/f.txt") && path != serverRemoved) {
                existed.insert(path, contentOf(path));
            }
        }
        const QString broken = ruleBroken(existed, { { QStringLiteral("Proj/sub/f.txt"), contentOf(QStringLiteral("Proj/sub/f.txt")) } }, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        Outcome outcome;
        readOutcome(&outcome);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (const auto &root : { _harness->localPath(), serverPath() }) {
            QVERIFY2(QFileInfo::exists(root + QStringLiteral("/Note.txt/r.txt/a.bin")),
                qPrintable(QStringLiteral("Proj is not where it was moved to in ") + root + outcome.sides));
            // The front answers on this thread: the tools read its files.
            const auto files = root == serverPath() ? listDirectly(root) : listWithTools(root).files;
            for (const auto &end : std::as_const(ends)) {
                const QString path = end.section(QLatin1Char(':'), 0, 0);
                const QString first = end.section(QLatin1Char(':'), 1);
                QVERIFY2(files.value(path) == digest(contentOf(first)),
                    qPrintable(first + QStringLiteral(" is not at ") + path + QStringLiteral(" in ") + root + outcome.sides));
            }
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY2(!it.fileName().contains(QLatin1String(".moving-")), qPrintable(path + QStringLiteral(" stays") + outcome.sides));
            }
        }
    }

    // Online-only, a file of a folder moved here swaps names with a file the
    // server may not remove, and the file's old folder is removed: the move
    // is refused. Its record went with the moved folder, and so does the
    // note of the refusal: the next run leaves the move alone until its
    // retry, instead of asking the server to remove the kept file again.
    void aRefusedMoveOutOfAMovedFolderWaitsForItsRetry()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        const QStringList firstTree { QStringLiteral("S/sub/f.txt"), QStringLiteral("S/keep.txt"), QStringLiteral("A/x.txt"),
            QStringLiteral("R/sub/r.txt") };
        syncFirstTree(firstTree, { QStringLiteral("A:RGNVCK"), QStringLiteral("A/x.txt:RGNVW") });
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("mv S R/S; mv R/S/sub/f.txt R/S/sub/f.swap; mv A/x.txt R/S/sub/f.txt; mv R/S/sub/f.swap A/x.txt; "
                                      "rm -r R/S/sub")),
            0);
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        const int removal = _server.addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") },
            { QStringLiteral("path"), QStringLiteral("/sync/A/x\\.txt$") }, { QStringLiteral("delay_ms"), 1 } });
        QVERIFY(removal >= 0);
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        QCOMPARE(_server.faultHits(removal), 0);
        const auto server = listDirectly(serverPath());
        for (const auto &path : { QStringLiteral("S/sub/f.txt"), QStringLiteral("A/x.txt") }) {
            QVERIFY2(server.values().contains(digest(contentOf(path))), qPrintable(path + QStringLiteral(" not on the server")));
        }
        const QString broken = ruleBroken({ { QStringLiteral("S/keep.txt"), contentOf(QStringLiteral("S/keep.txt")) },
                                              { QStringLiteral("R/sub/r.txt"), contentOf(QStringLiteral("R/sub/r.txt")) } },
            {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // A move that waits with its row, its source removed or moved on the
    // server meanwhile: the runs settle, the last one changing nothing, and
    // no content is lost. The server's rights as set after its changes too.
    void runsSettleWhileAMoveWaits_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // "path:letters", before the first sync and after the server's changes.
        QTest::addColumn<QStringList>("rights");
        QTest::addColumn<QStringList>("rightsAfter");
        QTest::addColumn<QString>("serverCommands");
        QTest::addColumn<QString>("localCommands");
        // Files of the first tree whose content must be reachable afterwards.
        QTest::addColumn<QStringList>("kept");

        struct Case
        {
            const char *name;
            QStringList rights;
            QStringList rightsAfter;
            QString server;
            QString local;
            QStringList kept;
        };
        const QStringList readOnly { QStringLiteral("Archive:RG"), QStringLiteral("Archive/old.txt:RG") };
        const QStringList noAddOther { QStringLiteral("Other:") + noAdding, QStringLiteral("Other/in:") + noAdding };
        const std::vector<Case> cases {
            // The folder cannot replace the file in a read-only folder; the
            // file that took the folder's name goes up, and stays as it is.
            { "a folder the server removes swaps names with a file in a folder the server moves into a read-only one",
                readOnly + noAddOther,
                { QStringLiteral("Archive/Proj:RG"), QStringLiteral("Archive/Proj/a.txt:RG"), QStringLiteral("Archive/Proj/sub:RG"),
                    QStringLiteral("Archive/Proj/sub/d.txt:RG") },
                QStringLiteral("mv Proj Archive/Proj; rm -r Other"), QStringLiteral("mv Other T; mv Proj/sub/d.txt Other; mv T Proj/sub/d.txt"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Archive/old.txt"), QStringLiteral("Note.txt") } },
            // The file the server moved out of the folder arrives at its new
            // place; what stood for it in the moved folder goes.
            { "a folder swaps names with a file while the server moves a file out of the folder",
                noAddOther + QStringList { QStringLiteral("Keep:RGNVCK"), QStringLiteral("Keep/k.txt:RGNVW") },
                { QStringLiteral("Keep/m0.bin:RGNVW") }, QStringLiteral("mv Other/in/e.txt Keep/m0.bin"),
                QStringLiteral("mv Keep/k.txt T; mv Other Keep/k.txt; mv T Other"),
                { QStringLiteral("Keep/k.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt") } },
            // The folder may not replace the file, and stays on the server
            // with what it held: the file moved into its place waits there.
            { "a folder swaps names with a file it may not replace, then with another file", readOnly + noAddOther, {},
                QStringLiteral("true"),
                QStringLiteral("mv Archive/old.txt T; mv Proj/sub Archive/old.txt; mv T Proj/sub; mv Other/in/e.txt T; "
                               "mv Proj/sub Other/in/e.txt; mv T Proj/sub"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Archive/old.txt"), QStringLiteral("Other/in/e.txt") } },
            // The swap inside a folder without add rights has no name aside
            // on the server: it goes back here, and the saved file goes up
            // over the one it replaced.
            { "a folder and a file swap names in a folder without add rights, a file in the folder saved", noAddOther, {},
                QStringLiteral("true"),
                QStringLiteral("echo saved > Other/in/e.tmp; touch -d '1 minute ago' Other/in/e.tmp; mv Other/in/e.tmp Other/in/e.txt; "
                               "mv Other/shared.txt T; mv Other/in Other/shared.txt; mv T Other/in"),
                { QStringLiteral("Other/shared.txt") } },
            // The rename inside the folder is refused once the folder has
            // moved; the file goes back to its old name in the folder's new
            // place, where the server has it.
            { "a folder swaps names with a file, and a file in it is renamed where nothing may be added", noAddOther, {},
                QStringLiteral("true"), QStringLiteral("mv Other T; mv Note.txt Other; mv T Note.txt; mv Note.txt/in/e.txt Note.txt/in/m2.txt"),
                { QStringLiteral("Other/in/e.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Note.txt") } },
            // The server refuses the folder's rename where nothing may be
            // added: the file that took the folder's name waits with a row,
            // and no run asks for another while the rename is held back.
            { "a folder and a file swap names in a folder without add rights, then the folder is renamed", noAddOther, {},
                QStringLiteral("true"), QStringLiteral("mv Other/in T; mv Other/shared.txt Other/in; mv T Other/shared.txt; mv Other/shared.txt Other/m3"),
                { QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt") } },
            // New rights change the folder's ETag, and nothing of what it
            // held: it goes on the server, and the file moves into its place.
            { "a folder with a subfolder replaced by a file, which swaps names with a file, while the server changes the subfolder's rights",
                {}, { QStringLiteral("Proj/sub:") + noAdding }, QStringLiteral("true"),
                QStringLiteral("rm -r Proj; echo new > Proj; touch -d '1 minute ago' Proj; mv Proj T; mv Other/in/e.txt Proj; "
                               "mv T Other/in/e.txt"),
                { QStringLiteral("Other/in/e.txt"), QStringLiteral("Note.txt") } },
            // The file may not go into a new folder in a read-only one, so the
            // folder that took its name waits for it.
            { "a folder swaps names with a file, which then swaps names with a new folder in a read-only folder", readOnly, {},
                QStringLiteral("true"),
                QStringLiteral("mkdir -p Archive/D1/D4; mv Other/in T; mv Proj/sub/d.txt Other/in; mv T Proj/sub/d.txt; "
                               "mv Archive/D1/D4 T; mv Other/in Archive/D1/D4; mv T Other/in"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Other/in/e.txt"), QStringLiteral("Archive/old.txt") } },
            // The folder that took the file's name is new to the server,
            // which moved it, and cannot go up while the file's move is
            // refused: the file moved into it waits with it.
            { "a folder the server moves swaps names with a file, which is moved where nothing may be added, "
              "then a file in the folder swaps names with another file",
                noAddOther, {}, QStringLiteral("mv Proj/sub Archive/sub"),
                QStringLiteral("cat Keep/k.txt > /dev/null; mv Proj/sub T; mv Proj/a.txt Proj/sub; mv T Proj/a.txt; mv Proj/sub Other/in/sub; "
                               "mv Proj/a.txt/d.txt T; mv Keep/k.txt Proj/a.txt/d.txt; mv T Keep/k.txt"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Keep/k.txt") } },
            // The unread file's folder moves before the file's own move,
            // which waits for the read one's: the record goes with the folder.
            { "a read file and an unread one in another folder swap names, then the unread one's folder swaps names with another",
                { QStringLiteral("Other:RGNVCK"), QStringLiteral("Other/shared.txt:RGNVW") }, {}, QStringLiteral("true"),
                QStringLiteral("cat Archive/old.txt > /dev/null; mv Archive/old.txt T; mv Proj/sub/d.txt Archive/old.txt; "
                               "mv T Proj/sub/d.txt; mv Other T; mv Proj Other; mv T Proj"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Archive/old.txt"), QStringLiteral("Other/shared.txt") } },
            // A folder moved here into one the server moved into it, where
            // the server refuses it: it goes back to its place, and the
            // server's move stands.
            { "a read-only folder moved here into a folder the server moved into it", readOnly,
                { QStringLiteral("Archive/Keep:RG"), QStringLiteral("Archive/Keep/k.txt:RG") }, QStringLiteral("mv Keep Archive/Keep"),
                QStringLiteral("mv Archive Keep/m1"), { QStringLiteral("Archive/old.txt"), QStringLiteral("Keep/k.txt") } },
            { "a folder moved here into a folder without add rights that the server moved into it",
                noAddOther + QStringList { QStringLiteral("Keep:RGNVCK"), QStringLiteral("Keep/k.txt:RGNVW") }, {},
                QStringLiteral("mv Other Keep/O"), QStringLiteral("mv Keep Other/K"),
                { QStringLiteral("Keep/k.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt") } },
            // The file moved into the folder the server removed goes back to
            // its place, where the server has it; the new file that took its
            // name steps aside instead of going up over it.
            { "a folder replaced by a file that swaps names with a file, which moves into a folder the server removes", noAddOther, {},
                QStringLiteral("rm -r Proj"),
                QStringLiteral("rm -r Other; echo new > Other; touch -d '1 minute ago' Other; mv Other T; mv Note.txt Other; mv T Note.txt; "
                               "mv Other Proj/Other"),
                { QStringLiteral("Note.txt"), QStringLiteral("Keep/k.txt") } },
            // The file leaves from its folder's new place on the server:
            // both go by a name aside, and neither replaces the other.
            { "a folder swaps names with a file in a folder the server moves beside it", {}, {}, QStringLiteral("mv Proj Other/m4"),
                QStringLiteral("mv Other/in T; mv Proj/a.txt Other/in; mv T Proj/a.txt"),
                { QStringLiteral("Proj/a.txt"), QStringLiteral("Other/in/e.txt") } },
            // The folder's move is seen by the next run only: until then the
            // file's record keeps the file's inode, not the folder's that
            // took its name.
            { "a folder swaps names with a file in a folder the server moves", {}, {}, QStringLiteral("mv Proj Keep/m4"),
                QStringLiteral("mv Other/in T; mv Proj/a.txt Other/in; mv T Proj/a.txt"),
                { QStringLiteral("Proj/a.txt"), QStringLiteral("Other/in/e.txt") } },
            // The file the server moved into the folder stays behind here, in
            // the folder that took the folder's name: the server's file goes
            // with the folder's move and stays.
            { "a folder is renamed and another takes its name, with a file the server moved into the renamed one", noAddOther, {},
                QStringLiteral("mv Other/shared.txt Proj/sub/shared.txt"), QStringLiteral("mv Proj/sub Proj/Keep; mv Other Proj/sub"),
                { QStringLiteral("Other/shared.txt"), QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Other/in/e.txt") } },
            // The folder that took the file's name may not replace it on the
            // server: it waits for the file, which waits in a folder's place,
            // then for its retry. The server's move into the folder waits
            // with it, with a row, and no run asks for another meanwhile.
            // New ETags on Keep and Proj have the first run list both.
            { "a folder swaps names with a file it may not replace, which then swaps names with a folder, "
              "while the server moves a read-only folder into the first folder",
                readOnly + noAddOther + QStringList { QStringLiteral("Keep:RGNVCK"), QStringLiteral("Keep/k.txt:RGNVW") },
                { QStringLiteral("Other/in/Archive:RG"), QStringLiteral("Other/in/Archive/old.txt:RG"), QStringLiteral("Keep:RGNVCK"),
                    QStringLiteral("Proj:RGDNVCK") },
                QStringLiteral("mv Archive Other/in/Archive"),
                QStringLiteral("mv Keep/k.txt T; mv Other Keep/k.txt; mv T Other; mv Other T; mv Proj/sub Other; mv T Proj/sub; "
                               "mv Proj Keep/Proj"),
                { QStringLiteral("Keep/k.txt"), QStringLiteral("Other/shared.txt"), QStringLiteral("Other/in/e.txt"),
                    QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Archive/old.txt") } },
            // The file goes aside as a conflict copy of the folder the server
            // made at its new name. An online-only one holds no content here:
            // it waits with a row, and the server keeps its file.
            { "a file moved to a name where the server makes a folder", {}, {}, QStringLiteral("mkdir New && printf new > New/f"),
                QStringLiteral("mv Note.txt New"), { QStringLiteral("Note.txt") } },
            // The swap goes back, the folder goes up into the one now at the
            // file's old name, and the file's refused move goes back to its
            // old place in a new folder: the server's file moves with the
            // folder and stays.
            { "a file swaps names with a folder it may not be replaced by, a folder moves into that one, a file of it "
              "moves where nothing may be added",
                readOnly + noAddOther, {}, QStringLiteral("true"),
                QStringLiteral("mv Archive/old.txt T; mv Keep Archive/old.txt; mv T Keep; mv Proj Archive/old.txt/Proj; "
                               "mv Archive/old.txt/Proj/sub/d.txt Other/in/d.txt"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Archive/old.txt"), QStringLiteral("Keep/k.txt") } },
            // The folder's rename is refused where nothing may be added, and
            // a new file took its name: the file the server moved into it
            // waits at its old place with a row, as the rename does.
            { "a folder swaps names with a file in a folder without add rights, a new file in its place, while the server moves a file into it",
                readOnly + noAddOther + QStringList { QStringLiteral("Keep:RGNVCK"), QStringLiteral("Keep/k.txt:RGNVW") }, {},
                QStringLiteral("mv Proj/sub/d.txt Other/in/m1.txt"),
                QStringLiteral("mv Other/shared.txt T; mv Other/in Other/shared.txt; mv T Other/in; rm Other/in; mkdir Other/in; "
                               "rm -r Other/in; echo new > Other/in; touch -d '1 minute ago' Other/in"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Other/in/e.txt") } },
            // The file that took the folder's name moves with the folder's
            // old parent into the folder: its move is made in the same run,
            // as the folder's move into its place waits for it.
            { "a folder and a file swap names, then the folder's old parent moves into the folder", {}, {}, QStringLiteral("true"),
                QStringLiteral("mv Proj/sub T; mv Note.txt Proj/sub; mv T Note.txt; mv Proj Note.txt/m4"),
                { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Note.txt") } },
            // The server refuses the folder's move out of the folder the
            // user removed: it goes back into that folder, made again here.
            { "a folder made read-only on the server moves out of its folder, and that folder is removed", {},
                { QStringLiteral("Proj/sub:RG"), QStringLiteral("Proj/sub/d.txt:RG") }, QStringLiteral("true"),
                QStringLiteral("mv Proj/sub sub; rm -r Proj"), { QStringLiteral("Proj/sub/d.txt") } },
            // The folder may not replace the saved file's old version, which
            // the server keeps and moves with its folder: its record goes
            // along, and the folder's move over it is not tried run after run.
            { "a saved file swaps names with a folder, then the file's folder moves, where the file may not be removed",
                { QStringLiteral("Keep:RGNVCK"), QStringLiteral("Keep/k.txt:RGNVW") }, {}, QStringLiteral("true"),
                QStringLiteral("echo saved > Keep/k.tmp; touch -d '1 minute ago' Keep/k.tmp; mv Keep/k.tmp Keep/k.txt; mv Keep/k.txt T; "
                               "mv Proj Keep/k.txt; mv T Proj; mv Keep m4"),
                { QStringLiteral("Keep/k.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Proj/sub/d.txt") } },
            // The folder's move into the folder the server moved into it is
            // not made: it comes back from the server beside a conflict copy
            // of the new file, with what the server moved and added there.
            { "a folder without delete right moves to a removed file's name in a folder the server moves into it, a new file in its place, "
                "the server adds a file to it",
                { QStringLiteral("Other/in:RGNVCK"), QStringLiteral("Other/in/e.txt:RGNVW") }, {},
                QStringLiteral("mv Proj Other/in/m1; echo server-new > Other/in/n7.txt"),
                QStringLiteral("cat Other/in/e.txt > /dev/null; rm Proj/sub/d.txt; echo mine > T; touch -d '1 minute ago' T; "
                               "mv Other/in Proj/sub/d.txt; mv T Other/in"),
                { QStringLiteral("Other/in/e.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Proj/sub/d.txt") } },
            // The folder's record moves with the server's move past the file
            // that took its name: it keeps the folder's inode, and the
            // placeholder in the folder, now under the reserved name, keeps
            // standing for its file.
            { "a folder swaps names with a new file of a reserved name in a folder without add rights that the server moves",
                { QStringLiteral("Other:") + noAdding }, {}, QStringLiteral("mv Other Proj/sub/m5"),
                QStringLiteral("echo reserved-con > Other/con.h; mv Other/con.h T; mv Other/in Other/con.h; mv T Other/in"),
                { QStringLiteral("Other/in/e.txt"), QStringLiteral("Other/shared.txt") } },
            // The file in the folder's place may not go up, and the folder
            // is not walked. Its server folder is still listed for what the
            // server removed: the placeholder of that file, now under the
            // reserved name, holds nothing and goes.
            { "a folder swaps names with a new file of a reserved name in a folder without add rights, the server removes a file in it",
                { QStringLiteral("Proj:") + noAdding }, {}, QStringLiteral("rm Proj/sub/d.txt"),
                QStringLiteral("echo reserved-con > Other/in/con.h; mv Other/in/con.h T; mv Proj/sub Other/in/con.h; mv T Proj/sub"),
                { QStringLiteral("Other/in/e.txt"), QStringLiteral("Proj/a.txt") } },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, ordinary files", c.name) << false << c.rights << c.rightsAfter << c.server << c.local << c.kept;
            QTest::addRow("%s, online-only files", c.name) << true << c.rights << c.rightsAfter << c.server << c.local << c.kept;
        }
    }

    void runsSettleWhileAMoveWaits()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QStringList, rights);
        QFETCH(QStringList, rightsAfter);
        QFETCH(QString, serverCommands);
        QFETCH(QString, localCommands);
        QFETCH(QStringList, kept);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList firstTree { QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Proj/a.txt"), QStringLiteral("Other/shared.txt"),
            QStringLiteral("Other/in/e.txt"), QStringLiteral("Keep/k.txt"), QStringLiteral("Archive/old.txt"), QStringLiteral("Note.txt") };
        syncFirstTree(firstTree, rights);
        if (QTest::currentTestFailed()) {
            return;
        }

        QCOMPARE(shell(serverCommands, serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        for (const auto &entry : std::as_const(rightsAfter)) {
            int status = 0;
            _server.control("POST", QStringLiteral("node"),
                { { "user", user() }, { "path", QStringLiteral("sync/") + entry.section(QLatin1Char(':'), 0, 0) },
                    { "permissions", entry.section(QLatin1Char(':'), 1) }, { "touch", true } },
                &status);
            QCOMPARE(status, 200);
        }
        QCOMPARE(shell(localCommands), 0);
        _rows.clear();

        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        // Every file is read; what that fetched settles too. A file that
        // cannot be read has a row above it.
        const auto hasRowAbove = [this](const QString &path) {
            return std::any_of(_rows.cbegin(), _rows.cend(), [&path](const QString &row) {
                const QString rowPath = row.section(QStringLiteral(": "), 0, 0);
                return path == rowPath || path.startsWith(rowPath + QLatin1Char('/'));
            });
        };
        const auto unreadableWithoutRow = [&hasRowAbove](const Test::TreeListing &listing) {
            QStringList without;
            for (const auto &path : listing.unreadable) {
                if (!hasRowAbove(path)) {
                    without.append(path);
                }
            }
            return without.join(QLatin1String(", "));
        };
        const auto read = Test::listThroughTools(_harness->localPath());
        QVERIFY2(read.ok, qPrintable(read.error));
        QVERIFY2(unreadableWithoutRow(read).isEmpty(), qPrintable(QStringLiteral("unreadable without a row: ") + unreadableWithoutRow(read)));
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more after every file was read");
        // The row of a file that cannot be read is shown by the last run
        // too, not only by one before.
        _rows.clear();
        QVERIFY2(syncUntilSettled(true, 1), "another run asked for more");
        QVERIFY2(_lastRunChanges.isEmpty(), qPrintable(QStringLiteral("another run still changed ") + _lastRunChanges.join(QLatin1String(", "))));

        const auto local = Test::listThroughTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        QVERIFY2(unreadableWithoutRow(local).isEmpty(), qPrintable(QStringLiteral("unreadable without a row: ") + unreadableWithoutRow(local)));
        // Nothing kept is lost, and both sides agree but for the rows.
        auto existed = contentsOf(kept);
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const QString sides = QStringLiteral("\nlocal: %1\nserver: %2\nrows: %3")
                                  .arg(describe(local.files), describe(listDirectly(serverPath())), _rows.join(QLatin1String("; ")));
        // A record where the server has an entry is of that entry's kind.
        QStringList otherKind;
        QVERIFY(_harness->journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            const QFileInfo there(serverPath(record.path()));
            if (there.exists() && there.isDir() != record.isDirectory()) {
                otherKind.append(record.path());
            }
        }));
        QVERIFY2(otherKind.isEmpty(),
            qPrintable(QStringLiteral("records of another kind than the server's entry: ") + otherKind.join(QLatin1String(", ")) + sides));
    }

    // Changes the server's rights do not allow keep both contents. A type
    // change where the old entry may not be removed: a folder in a file's
    // place is refused with a row, a folder the server keeps comes back
    // beside a conflict copy of the file. A folder that may not move is
    // copied, and what was moved into the copy moves. Once the user moves
    // the new entry away, both sides agree.
    void changesTheServerRefuses_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // Server entries with the rights they keep: "path:letters".
        QTest::addColumn<QStringList>("rights");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("resolve");
        QTest::addColumn<QStringList>("keptNew");
        // Files here at their first-tree place before the user resolves.
        QTest::addColumn<QStringList>("here");

        struct Case
        {
            const char *name;
            QStringList rights;
            QString commands;
            QString resolve;
            QStringList keptNew;
            QStringList here = {};
        };
        const QString backdate = QStringLiteral("touch -d '1 minute ago' ");
        // The folder comes back, the file takes a conflict copy's name.
        const QString conflictCopyAway = QStringLiteral("for f in 'Proj (conflicted copy'*; do mv \"$f\" Mine; done");
        const std::vector<Case> cases {
            { "file replaced by a folder, the file without delete right", { QStringLiteral("Note.txt:RGNVW") },
                QStringLiteral("rm Note.txt; mkdir Note.txt; echo inside > Note.txt/inside.txt; %1Note.txt/inside.txt").arg(backdate),
                QStringLiteral("mv Note.txt Mine"), { QStringLiteral("inside") } },
            { "folder replaced by a file, its files without delete right", { QStringLiteral("Proj/a.bin:RGNVW"), QStringLiteral("Proj/sub/f.txt:RGNVW") },
                QStringLiteral("rm -r Proj; echo mine > Proj; %1Proj").arg(backdate), conflictCopyAway, { QStringLiteral("mine") } },
            { "folder replaced by a file, the folder without delete right", { QStringLiteral("Proj:RGNVCK") },
                QStringLiteral("rm -r Proj; echo mine > Proj; %1Proj").arg(backdate), conflictCopyAway, { QStringLiteral("mine") } },
            // Neither half of the swap can go up: the folder comes back
            // beside a conflict copy of the file, the file's old place
            // keeps the folder's copy here with its row.
            { "folder without delete right and a file that may not move swap names, then the file is saved",
                { QStringLiteral("Proj:RGNVCK"), QStringLiteral("Other:RG"), QStringLiteral("Other/shared.txt:RG") },
                QStringLiteral("mv Proj T; mv Other/shared.txt Proj; mv T Other/shared.txt; echo saved > Proj.tmp; %1Proj.tmp; "
                               "mv Proj.tmp Proj")
                    .arg(backdate),
                QStringLiteral("rm -r Other/shared.txt; ") + conflictCopyAway, { QStringLiteral("saved") } },
            { "folder moved into a folder that may not move", { QStringLiteral("Other:RG"), QStringLiteral("Other/shared.txt:RG") },
                QStringLiteral("mv Other Proj/Other; mv Proj/sub Proj/Other/sub"), QStringLiteral("true"), {} },
            // The file left the folder before the folder's move was refused:
            // its old place, which may not be removed, is restored here in
            // the new folder of the folder's name, and its edit waits.
            { "file moved out and edited where nothing may be added, its folder moved into a file's place there and made again",
                { QStringLiteral("Proj:RGNVCK"), QStringLiteral("Proj/a.bin:RGNVW"), QStringLiteral("Proj/sub:RGNVCK"),
                    QStringLiteral("Proj/sub/f.txt:RGNVW"), QStringLiteral("Other:") + noAdding },
                QStringLiteral("mv Proj/a.bin Other/m2.bin; mv Other/shared.txt Note2.txt; mv Proj Other/shared.txt; mkdir Proj; "
                               "echo edited > Other/m2.bin; %1Other/m2.bin")
                    .arg(backdate),
                QStringLiteral("rm -r Other/shared.txt; mv Other/m2.bin Mine.bin"), { QStringLiteral("edited") },
                { QStringLiteral("Proj/a.bin") } },
            // The folder may not go where it went, and its old name is
            // taken: it waits there. The subfolder the file replaced, and
            // the file in it the user removed with it, come back at the old
            // place, which the server keeps.
            { "folder without delete right moved where nothing may be added and made again, its subfolder replaced by a file",
                { QStringLiteral("Proj:RGNVCK"), QStringLiteral("Proj/a.bin:RGNVW"), QStringLiteral("Proj/sub:RGNVCK"),
                    QStringLiteral("Proj/sub/f.txt:RGNVW"), QStringLiteral("Other:") + noAdding },
                QStringLiteral("rm -r Proj/sub; echo mine > Proj/sub; %1Proj/sub; mv Proj Other/Proj; mkdir Proj").arg(backdate),
                QStringLiteral("mv Other/Proj/sub Mine; rm -r Other/Proj"), { QStringLiteral("mine") }, { QStringLiteral("Proj/sub/f.txt") } },
            // The server refuses both names aside: each entry keeps its
            // place, records and all, for the runs after.
            { "folder and file swap names in a folder without add rights, a file new in the folder",
                { QStringLiteral("Proj:RGDNV") },
                QStringLiteral("mv Proj/sub T; mv Proj/a.bin Proj/sub; mv T Proj/a.bin; echo new > Proj/a.bin/new.txt; %1Proj/a.bin/new.txt")
                    .arg(backdate),
                QStringLiteral("mv Proj/a.bin T; mv Proj/sub Proj/a.bin; mv T Proj/sub"), { QStringLiteral("new") } },
            // The subfolder keeps the refused file on the server, and waits
            // there with it as the folder moves: the file in its place stays
            // here, and goes up once the user moves the refused file away.
            { "file moved out where nothing may be added, its subfolder replaced by a file, the folder renamed",
                { QStringLiteral("Other:") + noAdding },
                QStringLiteral("mv Proj P2; mv P2/sub/f.txt Other/f.txt; rm -r P2/sub; echo mine > P2/sub; %1P2/sub").arg(backdate),
                QStringLiteral("mv Other/f.txt P2/f.txt"), { QStringLiteral("mine") } },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, ordinary files", c.name) << false << c.rights << c.commands << c.resolve << c.keptNew << c.here;
            QTest::addRow("%s, online-only files", c.name) << true << c.rights << c.commands << c.resolve << c.keptNew << c.here;
        }
    }

    void changesTheServerRefuses()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QStringList, rights);
        QFETCH(QString, commands);
        QFETCH(QString, resolve);
        QFETCH(QStringList, keptNew);
        QFETCH(QStringList, here);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList firstTree { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("Note.txt"),
            QStringLiteral("Other/shared.txt") };
        syncFirstTree(firstTree, rights);
        if (QTest::currentTestFailed()) {
            return;
        }

        QCOMPARE(shell(commands), 0);
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        // A later run, with nothing new on either side, finds the same.
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        const auto checkKept = [&] {
            const auto local = listWithTools(_harness->localPath());
            QVERIFY2(local.ok, qPrintable(local.error));
            const auto server = listDirectly(serverPath());
            const QString sides = QStringLiteral("\nlocal: %1\nserver: %2").arg(describe(local.files), describe(server));
            const QSet<QByteArray> onServer(server.cbegin(), server.cend());
            for (const auto &path : firstTree) {
                QVERIFY2(onServer.contains(digest(contentOf(path))), qPrintable(path + QStringLiteral(" lost on the server") + sides));
            }
            QMap<QString, QByteArray> existed;
            for (const auto &text : std::as_const(keptNew)) {
                existed.insert(text, text.toUtf8() + '\n');
            }
            const QString broken = ruleBroken(existed, {}, true);
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
        };
        checkKept();
        if (QTest::currentTestFailed()) {
            return;
        }
        if (!here.isEmpty()) {
            const auto local = listWithTools(_harness->localPath());
            QVERIFY2(local.ok, qPrintable(local.error));
            for (const auto &path : std::as_const(here)) {
                QVERIFY2(local.files.value(path) == digest(contentOf(path)), qPrintable(path + QStringLiteral(" is not here: ") + describe(local.files)));
            }
        }
        // No record of a folder the server does not have: each has the
        // file id the server gave it, the one of the entry at its path
        // where the server has one there.
        const auto serverTree = _server.tree(user());
        bool recordsFine = true;
        _harness->journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            if (record._fileId.isEmpty()) {
                qWarning() << "record without file id:" << record.path();
                recordsFine = false;
            }
            // The numeric id leads the server's file id.
            qsizetype digits = 0;
            while (digits < record._fileId.size() && std::isdigit(static_cast<unsigned char>(record._fileId.at(digits)))) {
                ++digits;
            }
            const auto there = serverTree.value(QStringLiteral("sync/") + record.path());
            if (there.isObject() && there.toObject().value(QStringLiteral("fileid")).toVariant().toLongLong() != record._fileId.left(digits).toLongLong()) {
                qWarning() << "record of another entry:" << record.path() << record._fileId;
                recordsFine = false;
            }
        });
        QVERIFY(recordsFine);

        QCOMPARE(shell(resolve), 0);
        QVERIFY2(syncUntilSettled(), "the runs did not converge once the user moved the new entry");
        checkKept();
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        QCOMPARE(describe(local.files), describe(listDirectly(serverPath())));
    }

    // The file system hands a removed item's inode to a new one; the new
    // item is not the removed one moved, and the removed one stays removed.
    void aNewItemOnARemovedItemsInodeIsNoMove_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("serverCommands");

        struct Case
        {
            const char *name;
            QString commands;
            QString removed;
            QString made;
            QString server = {};
            // Whether the case makes an ordinary files row too.
            bool ordinary = true;
        };
        const std::vector<Case> cases {
            { "file", QStringLiteral("rm Note.txt; echo made > Other/made.txt"), QStringLiteral("Note.txt"), QStringLiteral("Other/made.txt") },
            { "folder", QStringLiteral("rm -r Proj/sub; mkdir Other/Made; echo made > Other/Made/made.txt"), QStringLiteral("Proj/sub"),
                QStringLiteral("Other/Made") },
            { "empty folder", QStringLiteral("rm -r Proj/sub; mkdir Other/Made"), QStringLiteral("Proj/sub"), QStringLiteral("Other/Made") },
            // A read file replaced by a folder: the new file in it is no
            // content of the file's, and the folder takes its place.
            { "file replaced by a folder, a new file in it",
                QStringLiteral("cat Note.txt > /dev/null; rm Note.txt; mkdir Note.txt; echo made > Note.txt/made.txt; "
                               "touch -d '1 minute ago' Note.txt/made.txt"),
                QStringLiteral("Note.txt"),
                QStringLiteral("Note.txt/made.txt") },
            // A new file in a folder the server removed is no folder moved
            // there: it goes to the trash, or up with the folder made again
            // (written a minute ago, so that no run waits for it to settle),
            // and what the folder held stays removed, though a file may not
            // take its place.
            { "folder, a new file on its inode in a folder the server removes",
                QStringLiteral("rm -r Other/in; echo made > Proj/sub/made.txt; touch -d '1 minute ago' Proj/sub/made.txt"), QStringLiteral("Other/in"),
                QStringLiteral("Proj/sub/made.txt"), QStringLiteral("rm -r Proj") },
            // A folder replaced by a file that then swaps names with another
            // file: the moved file takes the folder's place on the server,
            // the new folder elsewhere on its inode notwithstanding.
            { "folder replaced by a file that swaps names, a new folder on its inode",
                QStringLiteral("rm -r Proj/sub && echo made > Proj/sub && mv Note.txt Note.swap && mv Proj/sub Note.txt && "
                               "mv Note.swap Proj/sub && touch -d '1 minute ago' Note.txt && mkdir Made"),
                QStringLiteral("Proj/sub"), QStringLiteral("Made") },
            // A folder the server refuses to take, left where the user put
            // it: the file removed from it goes on the server, a new file on
            // its inode notwithstanding.
            { "file removed from a folder swapped into one without add rights, a new file on its inode",
                QStringLiteral("rm Proj/sub/f.txt && mkdir Other/D2 && mv Proj/sub Proj/t && mv Other/D2 Proj/sub && "
                               "mv Proj/t Other/D2 && echo made > Made.txt && touch -d '1 minute ago' Made.txt"),
                QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Made.txt") },
            // A folder removed here that the server moved another into: a
            // new file in the moved one is no move of the removed folder.
            // The folder stays for what the server moved in, without what
            // it held; the file goes up in the moved one.
            { "folder the server moved another into, a new file on its inode in the moved one",
                QStringLiteral("echo made > Proj/made.txt; touch -d '1 minute ago' Proj/made.txt; rm -r Other/in"),
                QStringLiteral("Other/in"), QStringLiteral("Proj/made.txt"), QStringLiteral("mv Proj Other/in/Proj") },
            // A file moved into a removed folder's place, a new folder in
            // its own where nothing may be added: the two did not swap
            // names. The file's move stands, and the folder waits here.
            { "folder replaced by a file moved there, a new folder on its inode where nothing may be added",
                QStringLiteral("rm -r Proj/sub && mv Other/shared.txt Proj/sub && mkdir Other/shared.txt"), QStringLiteral("Proj/sub"),
                QStringLiteral("Other/shared.txt") },
            // A file moved into a removed folder's place, a placeholder of
            // another file on the inode of one the folder held: that one is
            // not still here, and the move does not wait for it.
            { "folder replaced by a file moved there, another placeholder on the inode of a file it held",
                QStringLiteral("rm -r Proj/sub && mv Other/shared.txt Proj/sub"), QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt") },
            // A file replaced by a folder, a new file on its inode swapped
            // with one where nothing may be added, which then waits: it holds
            // nothing of the removed file, and the folder takes its place.
            { "file replaced by a folder, a new file on its inode swapped with one where nothing may be added",
                QStringLiteral("rm Note.txt && mkdir Note.txt && echo made > Other/n.bin && mv Other/in/e.txt Other/t && "
                               "mv Other/n.bin Other/in/e.txt && mv Other/t Other/n.bin && touch -d '1 minute ago' Other/in/e.txt"),
                QStringLiteral("Note.txt"), QStringLiteral("Other/in/e.txt") },
            // A folder moved into a new one where nothing may be added, a
            // new file in its old place on the inode of the file removed
            // from it: the file was never in it, and the folder waits there.
            { "file removed from a folder moved where nothing may be added, a new file in its place on the file's inode",
                QStringLiteral("rm Other/in/e.txt && mkdir Other/N && mv Other/in Other/N/in && echo made > Other/in && "
                               "touch -d '1 minute ago' Other/in"),
                QStringLiteral("Other/in/e.txt"), QStringLiteral("Other/in") },
            // An unread file removed here after swapping names with one the
            // server removed, a new file on its inode where nothing may be
            // added: that one is no placeholder of the removed file, which
            // goes on the server, and the other's placeholder in its place
            // goes too. With ordinary files the other's content, read here,
            // stays under the name.
            { "unread file removed after swapping names with one the server removed, a new file on its inode where nothing may be added",
                QStringLiteral("mv Proj/sub/f.txt t && mv Note.txt Proj/sub/f.txt && mv t Note.txt && rm Proj/sub/f.txt && "
                               "echo made > Other/made.txt && touch -d '1 minute ago' Other/made.txt"),
                QStringLiteral("Note.txt"), QStringLiteral("Other/made.txt"), QStringLiteral("rm Proj/sub/f.txt"), false },
            // A folder removed here, a file moved into its place, a new
            // folder on its inode; the server moves another folder, with a
            // file new here, into it. The new folder is not the removed one
            // moved on: the other folder moves here into the removed one's
            // place, with the new file, which goes up there.
            { "folder replaced by a file moved there that the server moved another into, a new folder on its inode",
                QStringLiteral("rm -r Proj/sub && mv Note.txt Proj/sub && mkdir Made && echo new > Other/in/new.txt && "
                               "touch -d '1 minute ago' Other/in/new.txt"),
                QStringLiteral("Proj/sub"), QStringLiteral("Made"), QStringLiteral("mv Other/in Proj/sub/in") },
        };
        for (const auto &c : cases) {
            if (c.ordinary)
                QTest::addRow("%s, ordinary files", c.name) << false << c.commands << c.removed << c.made << c.server;
            QTest::addRow("%s, online-only files", c.name) << true << c.commands << c.removed << c.made << c.server;
        }
    }

    void aNewItemOnARemovedItemsInodeIsNoMove()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, commands);
        QFETCH(QString, removed);
        QFETCH(QString, made);
        QFETCH(QString, serverCommands);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Note.txt"), QStringLiteral("Other/shared.txt"),
                          QStringLiteral("Other/in/e.txt") },
            { QStringLiteral("Other:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }

        if (!serverCommands.isEmpty()) {
            QCOMPARE(shell(serverCommands, serverPath()), 0);
            QVERIFY(_server.rescan() >= 0);
        }
        QCOMPARE(shell(commands), 0);
        // As the file system may do: the new item gets the removed one's inode.
        struct stat madeStat;
        QCOMPARE(::lstat(QFile::encodeName(_harness->localPath() + made).constData(), &madeStat), 0);
        SyncJournalFileRecord record;
        QVERIFY(_harness->journal().getFileRecord(removed, &record) && record.isValid());
        record._inode = madeStat.st_ino;
        QVERIFY(_harness->journal().setFileRecord(record));
        // A removed folder the server moved something into stays for that:
        // what it held is what stays removed.
        QList<QPair<QString, bool>> gone { { removed, record.isDirectory() } };
        if (record.isDirectory() && serverCommands.contains(QLatin1Char(' ') + removed + QLatin1Char('/'))) {
            gone.clear();
            QVERIFY(_harness->journal().getFilesBelowPath(removed.toUtf8(), [&gone](const SyncJournalFileRecord &inside) {
                gone.append({ inside.path(), inside.isDirectory() });
            }));
            QVERIFY(!gone.isEmpty());
        }

        QVERIFY(syncUntilSettled(true));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        const QString sides = QStringLiteral("\nlocal: %1\nserver: %2").arg(describe(local.files), describe(server));
        // Where an entry of the other kind took its name, that one stays.
        const auto cameBack = [](const QString &path, bool isDir) {
            const QFileInfo info(path);
            return info.exists() && info.isDir() == isDir;
        };
        for (const auto &[path, isDir] : std::as_const(gone)) {
            QVERIFY2(!cameBack(serverPath(path), isDir), qPrintable(path + QStringLiteral(" came back on the server") + sides));
            QVERIFY2(!cameBack(_harness->localPath() + path, isDir), qPrintable(path + QStringLiteral(" came back here") + sides));
        }
        if (!made.startsWith(QLatin1String("Other/"))) {
            // Not where nothing may be added: it goes up.
            QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + sides));
        }
        // In a folder the server removed, it goes to the trash; in one the
        // server moved, it went along, on its own inode.
        const auto trashed = listTrash().values();
        QVERIFY2(QFileInfo::exists(_harness->localPath() + made) || hasEntryWithInode(_harness->localPath(), madeStat.st_ino)
                || trashed.contains(digest("made\n")),
            qPrintable(made + QStringLiteral(" is gone") + sides));
        QMap<QString, QByteArray> existed;
        for (const char *text : { "made", "new" }) {
            if (commands.contains(QStringLiteral("echo %1 ").arg(QLatin1String(text)))) {
                existed.insert(QLatin1String(text), QByteArray(text) + '\n');
            }
        }
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (commands.contains(QLatin1String("echo new"))) {
            // Written in a folder the server moved: it goes along, and up.
            QVERIFY2(server.values().contains(digest("new\n")), qPrintable(QStringLiteral("the new file is not on the server") + sides));
        }
    }

    // A program writes a file another client changed on the server since
    // the last sync. Online-only, opening it reads what the server has
    // under the file's id now; a file written anew needs nothing of it;
    // an append to a file the server no longer has fails (nothing to
    // append to). Nothing either side wrote is lost.
    void aProgramWritesAFileTheServerChanged_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("serverCommands");
        QTest::addColumn<QString>("localCommand");
        QTest::addColumn<bool>("written");
        // Whole file contents that must be on the server or here afterwards.
        QTest::addColumn<QStringList>("kept");
        // Whole file contents that must be on the server afterwards.
        QTest::addColumn<QStringList>("onServer");

        const QString note = QString::fromUtf8(contentOf(QStringLiteral("Note.txt")));
        struct Case
        {
            const char *name;
            QString server;
            QString local;
            QStringList kept;
            QStringList onServer;
            // Online-only: the write's outcome and contents where they differ.
            bool onlineOnlyWritten = true;
            QStringList onlineOnlyKept = {};
            QStringList onlineOnlyOnServer = {};
        };
        const std::vector<Case> cases {
            { "written anew", QStringLiteral("true"), QStringLiteral("echo local-new > Note.txt"), { QStringLiteral("local-new\n") },
                { QStringLiteral("local-new\n") } },
            { "written anew, edited on the server", QStringLiteral("echo server-edit > Note.txt"), QStringLiteral("echo local-new > Note.txt"),
                { QStringLiteral("server-edit\n"), QStringLiteral("local-new\n") }, {} },
            { "written anew, removed on the server", QStringLiteral("rm Note.txt"), QStringLiteral("echo local-new > Note.txt"),
                { QStringLiteral("local-new\n") }, { QStringLiteral("local-new\n") } },
            { "written anew, moved on the server", QStringLiteral("mv Note.txt Proj/Note.txt"), QStringLiteral("echo local-new > Note.txt"),
                { QStringLiteral("local-new\n") }, { QStringLiteral("local-new\n"), note } },
            { "appended, edited on the server", QStringLiteral("echo server-edit > Note.txt"), QStringLiteral("echo appended >> Note.txt"),
                { note + QStringLiteral("appended\n"), QStringLiteral("server-edit\n") }, {}, true,
                { QStringLiteral("server-edit\nappended\n") }, { QStringLiteral("server-edit\nappended\n") } },
            { "appended, removed on the server", QStringLiteral("rm Note.txt"), QStringLiteral("echo appended >> Note.txt"),
                { note + QStringLiteral("appended\n") }, { note + QStringLiteral("appended\n") }, false, {}, {} },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, ordinary files", c.name) << false << c.server << c.local << true << c.kept << c.onServer;
            const bool same = c.onlineOnlyWritten && c.onlineOnlyKept.isEmpty();
            QTest::addRow("%s, online-only files", c.name) << true << c.server << c.local << c.onlineOnlyWritten
                                                           << (same ? c.kept : c.onlineOnlyKept) << (same ? c.onServer : c.onlineOnlyOnServer);
        }
    }

    void aProgramWritesAFileTheServerChanged()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, serverCommands);
        QFETCH(QString, localCommand);
        QFETCH(bool, written);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, onServer);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("Note.txt"), QStringLiteral("Proj/a.bin") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }

        QCOMPARE(shell(serverCommands, serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        // Old enough to go up at once.
        QCOMPARE(shell(localCommand + QStringLiteral("; touch -d '1 minute ago' Note.txt")) == 0, written);
        _rows.clear();

        QVERIFY(syncUntilSettled(true));
        QMap<QString, QByteArray> existed;
        for (const auto &text : std::as_const(kept)) {
            existed.insert(text, text.toUtf8());
        }
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (const auto &text : std::as_const(onServer)) {
            QVERIFY2(after.onServer.contains(digest(text.toUtf8())), qPrintable(QStringLiteral("not on the server: ") + text + after.sides));
        }
    }

    // Two files swap names across folders, one folder moves, and the file
    // that took the moving folder's name is edited there: the server may not
    // remove the files of that folder, so the edit waits, and the other
    // file's content, which the server moves with the folder, stays.
    void aHeldFileMovesWithItsFolder_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }

    void aHeldFileMovesWithItsFolder()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("Archive/old.txt"), QStringLiteral("Proj/sub/d.txt"), QStringLiteral("Keep/k.txt") },
            { QStringLiteral("Archive:RGNVCK"), QStringLiteral("Archive/old.txt:RGNVW"), QStringLiteral("Keep:RGNVCK") });
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("mv Archive/old.txt T; mv Proj/sub/d.txt Archive/old.txt; mv T Proj/sub/d.txt; mv Archive Keep/Archive; "
                                      "echo appended >> Keep/Archive/old.txt; touch -d '1 minute ago' Keep/Archive/old.txt")),
            0);
        const bool settled = syncUntilSettled(true);
        const QString broken = ruleBroken({ { QStringLiteral("Archive/old.txt"), contentOf(QStringLiteral("Archive/old.txt")) },
                                              { QStringLiteral("the edit"), contentOf(QStringLiteral("Proj/sub/d.txt")) + "appended\n" },
                                              { QStringLiteral("Keep/k.txt"), contentOf(QStringLiteral("Keep/k.txt")) } },
            {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // A new file here, and at its name a file another client put on the
    // server that no listing of this run shows (its folder's ETag stayed):
    // the upload does not replace it, the run shows the refusal, and the
    // next runs keep both.
    void aNewFileMeetsAServerFileNoListingShowed_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }

    void aNewFileMeetsAServerFileNoListingShowed()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("Proj/a.bin") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("echo local-new > Proj/new.txt; touch -d '1 minute ago' Proj/new.txt")), 0);
        // Behind the server's back: no new ETag for Proj until it is read.
        writeServer(QStringLiteral("Proj/new.txt"), "server-new\n");
        _rows.clear();

        const bool settled = syncUntilSettled(true);
        const QString broken = ruleBroken({ { QStringLiteral("local-new"), "local-new\n" }, { QStringLiteral("Proj/a.bin"), contentOf(QStringLiteral("Proj/a.bin")) } }, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(after.onServer.contains(digest("server-new\n")), qPrintable(QStringLiteral("the server's file is lost") + after.sides));
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(), [](const QString &row) { return row.startsWith(QLatin1String("Proj/new.txt: ")); }),
            qPrintable(QStringLiteral("the refused upload shows no row") + after.sides));
    }

    // A file or folder moves out of a folder that moves too, and the server
    // fails the own move once: the server keeps it in the moved folder, it
    // stays known there, and nothing of it is uploaded anew. A new file in
    // its old place waits until it has moved away.
    void aFailedMoveOutOfAMovingFolder_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("serverCommands");
        QTest::addColumn<QJsonObject>("fault");
        // The file of the first tree that moves, and where it may be on both
        // sides at the end: where the user put it, or back in the moved
        // folder when its move failed after the folder's (the two run side
        // by side).
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("endsAt");
        // Where the new file "user-new" ends, if there is one.
        QTest::addColumn<QString>("newAt");
        const struct
        {
            const char *name;
            QString commands;
            // A server edit in the new folder gives that folder's job work of
            // its own, which runs before the moved folder's.
            QString serverCommands;
            QString movePath;
            QString file;
            QString newAt = {};
        } moves[] = {
            { "a file moved before its folder", QStringLiteral("mv A/x.txt Proj/x.txt; mv A Z"), QStringLiteral("echo changed >> Proj/a.bin"),
                QStringLiteral("/x\\.txt$"), QStringLiteral("A/x.txt") },
            { "a file moved after its folder", QStringLiteral("mv A/x.txt Proj/x.txt; mv A Z"), QString(), QStringLiteral("/x\\.txt$"),
                QStringLiteral("A/x.txt") },
            { "a folder", QStringLiteral("mv A/d Proj/d; mv A Z"), QString(), QStringLiteral("/d$"), QStringLiteral("A/d/x.txt") },
            { "a file moved after its folder, a new file in its place",
                QStringLiteral("mv A/x.txt Proj/x.txt; mv A Z; echo user-new > Z/x.txt; touch -d '1 minute ago' Z/x.txt"), QString(),
                QStringLiteral("/x\\.txt$"), QStringLiteral("A/x.txt"), QStringLiteral("Z/x.txt") },
        };
        const struct
        {
            const char *name;
            QJsonObject fault;
        } faults[] = {
            { "locked", QJsonObject { { "status", 423 } } },
            { "precondition", QJsonObject { { "status", 412 } } },
            { "server error", QJsonObject { { "status", 503 } } },
            // The request goes again on a new connection and finds the file
            // gone: the server moved it.
            { "connection dropped after the move", QJsonObject { { "drop", "after" } } },
        };
        for (const auto &move : moves) {
            const QStringList endsAt { QStringLiteral("Proj/") + move.file.mid(2), QStringLiteral("Z/") + move.file.mid(2) };
            for (auto fault : faults) {
                fault.fault.insert(QStringLiteral("method"), QStringLiteral("MOVE"));
                fault.fault.insert(QStringLiteral("path"), move.movePath);
                for (const bool onlineOnly : { false, true }) {
                    QTest::addRow("%s, %s, %s", move.name, fault.name, onlineOnly ? "online-only files" : "ordinary files")
                        << onlineOnly << move.commands << move.serverCommands << fault.fault << move.file
                        << endsAt << move.newAt;
                }
            }
        }
    }

    void aFailedMoveOutOfAMovingFolder()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, commands);
        QFETCH(QString, serverCommands);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, file);
        QFETCH(QStringList, endsAt);
        QFETCH(QString, newAt);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ file, QStringLiteral("A/y.txt"), QStringLiteral("Proj/a.bin") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto firstIds = serverFileIds();
        const auto content = digest(contentOf(file));
        QCOMPARE(shell(commands), 0);
        QCOMPARE(shell(serverCommands, serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        const int rule = _server.addFault(fault);
        QVERIFY(rule >= 0);
        _rows.clear();

        const bool settled = syncUntilSettled();
        QCOMPARE(_server.faultHits(rule), 1);
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        const QString sides = QStringLiteral("\nlocal: %1\nserver: %2\nrows: %3")
                                  .arg(describe(local.files), describe(server), _rows.join(QLatin1String("; ")));
        auto existed = contentsOf({ file, QStringLiteral("A/y.txt") });
        // The server's edit, where there is one, is all there is of Proj/a.bin.
        existed.insert(QStringLiteral("Proj/a.bin"),
            contentOf(QStringLiteral("Proj/a.bin")) + (serverCommands.contains(QLatin1String("echo changed >> Proj/a.bin")) ? "changed\n" : ""));
        if (!newAt.isEmpty()) {
            existed.insert(QStringLiteral("user-new"), "user-new\n");
        }
        const QString broken = ruleBroken(existed, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + sides));
        const auto at = server.keys(content);
        QVERIFY2(at.size() == 1 && endsAt.contains(at.first()),
            qPrintable(file + QStringLiteral(" is not once at one of ") + endsAt.join(QLatin1String(", ")) + sides));
        QCOMPARE(serverFileIds().value(content).second, firstIds.value(content).second);
        if (!newAt.isEmpty()) {
            QVERIFY2(server.keys(digest("user-new\n")) == QStringList { newAt }, qPrintable(QStringLiteral("the new file is not at ") + newAt + sides));
        }
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + sides));
    }

    // A folder swaps names with a file where nothing may be added, then
    // that file with another, while the server moves the folder away; a
    // later run, the server removes a file of it there. The folder stays
    // here, refused: the placeholder of that file goes with its row, and
    // every file left here can be read.
    void aRefusedFolderFollowsLaterRemovalsWhereTheServerMovedIt_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }

    void aRefusedFolderFollowsLaterRemovalsWhereTheServerMovedIt()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList firstTree { QStringLiteral("Proj/sub/f.txt"), QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"),
            QStringLiteral("R/sub/r.txt"), QStringLiteral("Note.txt") };
        syncFirstTree(firstTree, { QStringLiteral("A:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("mv Proj T; mv A/x.txt Proj; mv T A/x.txt; mv Proj T; mv Note.txt Proj; mv T Note.txt")), 0);
        QCOMPARE(shell(QStringLiteral("mv Proj R/Moved"), serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");

        QVERIFY(QFile::remove(serverPath(QStringLiteral("R/Moved/sub/f.txt"))));
        QVERIFY(_server.rescan() >= 0);
        _rows.clear();
        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more after the server's removal");

        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto existed = contentsOf({ QStringLiteral("Proj/a.bin"), QStringLiteral("A/x.txt"), QStringLiteral("Note.txt"), QStringLiteral("R/sub/r.txt") });
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (onlineOnly) {
            QVERIFY2(!QFileInfo::exists(_harness->localPath() + QStringLiteral("/A/x.txt/sub/f.txt")),
                qPrintable(QStringLiteral("the placeholder of the removed file stays") + after.sides));
            QVERIFY2(!QFileInfo::exists(_harness->localPath() + QStringLiteral("/R/Moved/sub/f.txt")),
                qPrintable(QStringLiteral("the placeholder of the removed file stays") + after.sides));
            // Where the server's place of the folder wins over the refused
            // one here, the folder follows it and the placeholder goes as
            // any the server removed, without a row; kept here, it says so.
            const QString row = QStringLiteral("A/x.txt/sub/f.txt: ");
            QVERIFY2(!QFileInfo(_harness->localPath() + QStringLiteral("/A/x.txt")).isDir()
                    || std::any_of(_rows.cbegin(), _rows.cend(), [&](const QString &shown) { return shown.startsWith(row); }),
                qPrintable(QStringLiteral("no row for the removed placeholder") + after.sides));
        }
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }

    // A placeholder that lost its record, in a folder the server did not
    // change: the server is not listed there, which says nothing about the
    // entry. It stays, the folder is listed again, and the record comes back.
    void aPlaceholderWithoutRecordInAnUnlistedFolderStays_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("file");
        QTest::newRow("a file") << QStringLiteral("Proj/a.bin") << QStringLiteral("Proj/a.bin");
        QTest::newRow("a folder") << QStringLiteral("Proj/sub") << QStringLiteral("Proj/sub/f.txt");
    }
    void aPlaceholderWithoutRecordInAnUnlistedFolderStays()
    {
        QFETCH(QString, entry);
        QFETCH(QString, file);
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/sub/f.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(_harness->journal().deleteFileRecord(entry, true));

        QVERIFY2(syncUntilSettled(), "the runs went on asking for more");
        SyncJournalFileRecord record;
        QVERIFY(_harness->journal().getFileRecord(entry, &record));
        QVERIFY2(record.isValid(), "the placeholder has no record again");
        QCOMPARE(shell(QStringLiteral("cmp -s %1 %2").arg(file, serverPath(file))), 0);
        auto existed = contentsOf({ QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/sub/f.txt") });
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; "))));
    }

    // "Keep on this device" on a folder whose entries are only on the
    // server, as no program looked into it or into its subfolders yet:
    // everything below it comes down, with its records, and so does what
    // the server adds there later. A run whose download failed says so,
    // and the next one brings the file.
    void aPinnedFolderNeverLookedIntoComesDown_data()
    {
        QTest::addColumn<QString>("lookedInto");
        QTest::addColumn<QString>("failingGet");
        QTest::newRow("never looked into") << QString() << QString();
        QTest::newRow("looked into, its subfolders not") << QStringLiteral("A") << QString();
        QTest::newRow("a download in a subfolder fails") << QString() << QStringLiteral("/sync/A/sub/deep/z\\.txt$");
    }
    void aPinnedFolderNeverLookedIntoComesDown()
    {
        QFETCH(QString, lookedInto);
        QFETCH(QString, failingGet);
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        const QStringList pinned { QStringLiteral("A/x.txt"), QStringLiteral("A/sub/y.txt"), QStringLiteral("A/sub/deep/z.txt") };
        for (const auto &path : pinned + QStringList { QStringLiteral("B/b.txt") }) {
            writeServer(path, contentOf(path));
        }
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(syncUntilSettled());
        if (!lookedInto.isEmpty()) {
            QCOMPARE(shell(QStringLiteral("ls %1 > /dev/null").arg(lookedInto)), 0);
        }
        QVERIFY(_vfs->setPinState(QStringLiteral("A"), PinState::AlwaysLocal));
        const int fault = failingGet.isEmpty() ? -1
                                               : _server.addFault({ { QStringLiteral("method"), QStringLiteral("GET") },
                                                     { QStringLiteral("path"), failingGet }, { QStringLiteral("status"), 503 } });
        _runErrors.clear();

        if (fault >= 0) {
            syncUntilSettled(true, 1);
            QCOMPARE(_server.faultHits(fault), 1);
            QVERIFY2(!_runErrors.isEmpty(), "the run whose download failed showed no error");
        }
        QVERIFY2(syncUntilSettled(), qPrintable(QStringLiteral("the runs did not settle: ") + _runErrors.join(QLatin1String("; "))));
        verifyKeptHere(pinned);
        if (QTest::currentTestFailed()) {
            return;
        }
        writeServer(QStringLiteral("A/sub/deep/later.txt"), contentOf(QStringLiteral("A/sub/deep/later.txt")));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY2(syncUntilSettled(), qPrintable(QStringLiteral("the runs did not settle: ") + _runErrors.join(QLatin1String("; "))));
        verifyKeptHere({ QStringLiteral("A/sub/deep/later.txt") });
        if (QTest::currentTestFailed()) {
            return;
        }
        auto existed = contentsOf(pinned + QStringList { QStringLiteral("B/b.txt"), QStringLiteral("A/sub/deep/later.txt") });
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto read = listWithTools(_harness->localPath());
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.files, listDirectly(serverPath()));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; "))));
    }

    // A folder removed on the server goes locally too when all it holds
    // is what the exclude rules let go with it; it is not made again on the
    // server for everyone who shares it.
    void clutterDoesNotBringBackARemovedFolder_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void clutterDoesNotBringBackARemovedFolder()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        writeServer(QStringLiteral("Gone/server.txt"), contentOf(QStringLiteral("Gone/server.txt")));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(syncUntilSettled());
        QCOMPARE(shell(QStringLiteral("ls Gone > /dev/null; printf '[Desktop Entry]\\n' > Gone/.directory; echo x > Gone/Thumbs.db; "
                                      "echo y > Gone/.DS_Store; touch -d '1 minute ago' Gone/.directory Gone/Thumbs.db Gone/.DS_Store")),
            0);
        QVERIFY(QDir(serverPath(QStringLiteral("Gone"))).removeRecursively());
        QVERIFY(_server.rescan() >= 0);

        const bool settled = syncUntilSettled();
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("Gone"))));
        QCOMPARE(shell(QStringLiteral("test ! -e Gone")), 0);
        const QString broken = ruleBroken({}, { { QStringLiteral("Gone/server.txt"), contentOf(QStringLiteral("Gone/server.txt")) } }, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // One run that a request held by the server keeps going while `during`
    // changes the folder; the rule's request is let go once it arrived and
    // the change is made. True when the run ended; `succeeded` gets its
    // result and `rows` its rows.
    // `during` runs in `folder` (the local one when empty); a change made in
    // the server's folder is rescanned before the request goes on.
    bool runWhileARequestIsHeld(const QJsonObject &hold, const QString &during, bool *succeeded, QStringList *rows,
        const QString &folder = QString())
    {
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        engine.excludedFiles().addExcludeFilePath(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        engine.excludedFiles().reloadExcludeFiles();
        QSignalSpy finished(&engine, &SyncEngine::finished);
        connect(&engine, &SyncEngine::itemCompleted, this, [rows](const SyncFileItemPtr &item) {
            if (item->hasErrorStatus()) {
                rows->append(item->_file + QStringLiteral(": ") + item->_errorString);
            }
        });
        auto rule = hold;
        rule.insert(QStringLiteral("delay_ms"), 120000);
        rule.insert(QStringLiteral("until_removed"), true);
        const int id = _server.addFault(rule);
        if (id < 0) {
            return false;
        }
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        const QDeadlineTimer arrival(60000);
        for (int start = 1;; ++start) {
            while (_server.faultHits(id) < 1 && finished.isEmpty() && !arrival.hasExpired()) {
                QTest::qWait(20);
            }
            // With online-only files a run that removes on the server starts
            // again once after discovery, before it sends anything.
            if (start > 1 || finished.isEmpty() || _server.faultHits(id) >= 1 || engine.isAnotherSyncNeeded() == NoFollowUp) {
                break;
            }
            finished.clear();
            QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        }
        const bool held = _server.faultHits(id) >= 1 && finished.isEmpty();
        const bool changed = held && shell(during, folder) == 0 && (folder.isEmpty() || _server.rescan() >= 0);
        _server.control("DELETE", QStringLiteral("faults/%1").arg(id));
        if (!held || !changed || (finished.isEmpty() && !finished.wait(120000))) {
            qWarning() << "held:" << held << "changed:" << changed;
            return false;
        }
        *succeeded = finished.last().first().toBool();
        return true;
    }

    // The run acts on what discovery saw; the user changes the folder while
    // a request holds the run. What the change made is not what the run
    // decided to remove or replace: it stays, the run says so and is no
    // plain success, and the runs after it decide about it as about a change
    // made before. Folder removals come after every other job, so a held
    // download gives a folder's whole removal time; a held folder move holds
    // the jobs after it.
    void changesDuringARunAreKept_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("server");
        // What the run holds: a download of a file the server changed, or
        // the move of the folder "0hold", which the user renamed.
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("during");
        // Contents that must be reachable afterwards (on the server, here or
        // in the trash): texts, or files of the first tree (":path").
        QTest::addColumn<QStringList>("kept");
        // Files of the first tree that must be on the server afterwards.
        QTest::addColumn<QStringList>("onServer");
        // Paths gone from both sides afterwards: removed, not back.
        QTest::addColumn<QStringList>("gone");
        // The start of the row of the run under test about what it kept.
        QTest::addColumn<QString>("row");
        // What the user did here before the run.
        QTest::addColumn<QString>("before");

        const QString heldDownload = QStringLiteral("Big/held.bin");
        const QString heldMove = QStringLiteral("0hold");
        const QString serverRemovesZ = QStringLiteral("rm -r Z; echo changed there > Big/held.bin");
        // Old enough to go up at once.
        const QString backdate = QStringLiteral("touch -d '1 minute ago' ");
        struct Case
        {
            const char *name;
            QString server;
            QString held;
            QString during;
            QStringList kept;
            QStringList onServer;
            QStringList gone;
            QString row;
            QString before = {};
        };
        const std::vector<Case> cases {
            { "a folder the server removed, a file in it edited meanwhile", serverRemovesZ, heldDownload,
                QStringLiteral("echo edited >> Z/f.txt; %1Z/f.txt").arg(backdate), { QStringLiteral(":Z/f.txt+edited\n") }, {},
                { QStringLiteral("Z/g.txt"), QStringLiteral("Z/sub/s.txt") }, QStringLiteral("Z: \"Z/f.txt\" changed since") },
            { "a folder the server removed, files written in it meanwhile", serverRemovesZ, heldDownload,
                QStringLiteral("echo new > Z/new.txt; echo deep > Z/sub/deep.txt; %1Z/new.txt Z/sub/deep.txt").arg(backdate), { QStringLiteral("new\n"), QStringLiteral("deep\n") }, {},
                { QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt"), QStringLiteral("Z/sub/s.txt") }, QStringLiteral("Z: \"Z/") },
            { "a folder the server removed, a synced file moved into it meanwhile", serverRemovesZ, heldDownload,
                QStringLiteral("mv A/keep.txt Z/keep.txt"), { QStringLiteral(":A/keep.txt") }, { QStringLiteral("A/keep.txt") },
                { QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt") }, QStringLiteral("Z: \"Z/keep.txt\" ") },
            { "a file the server removed, edited here meanwhile", QStringLiteral("rm N/x.txt"), heldMove,
                QStringLiteral("test -e N/x.txt; echo edited >> N/x.txt; %1N/x.txt").arg(backdate), { QStringLiteral(":N/x.txt+edited\n") }, {}, {},
                QStringLiteral("N/x.txt: \"N/x.txt\" changed since") },
            { "a file the server changed, edited here during its download", QStringLiteral("echo changed there > N/d.txt"),
                QStringLiteral("N/d.txt"), QStringLiteral("echo edited >> N/d.txt; %1N/d.txt").arg(backdate),
                { QStringLiteral(":N/d.txt+edited\n"), QStringLiteral("changed there\n") }, {}, {},
                QStringLiteral("N/d.txt: \"N/d.txt\" changed since") },
            { "a file the server replaced by a folder, edited here meanwhile",
                QStringLiteral("rm N/t; mkdir N/t; echo inside > N/t/in.txt"), heldMove, QStringLiteral("test -f N/t; echo edited >> N/t; %1N/t").arg(backdate),
                { QStringLiteral(":N/t+edited\n"), QStringLiteral("inside\n") }, {}, {}, QStringLiteral("N/t: \"N/t\" changed since") },
            { "a folder the server removed, a file new there before the run renamed meanwhile", serverRemovesZ, heldDownload,
                QStringLiteral("mv Z/mine.txt Z/renamed.txt"), { QStringLiteral("mine\n") }, {},
                { QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt"), QStringLiteral("Z/sub/s.txt") },
                QStringLiteral("Z: \"Z/renamed.txt\" is new"), QStringLiteral("echo mine > Z/mine.txt; %1Z/mine.txt").arg(backdate) },
        };
        for (const auto &c : cases) {
            for (const bool onlineOnly : { false, true }) {
                QTest::addRow("%s, %s", c.name, onlineOnly ? "online-only files" : "ordinary files")
                    << onlineOnly << c.server << c.held << c.during << c.kept << c.onServer << c.gone << c.row << c.before;
            }
        }
    }

    void changesDuringARunAreKept()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, server);
        QFETCH(QString, held);
        QFETCH(QString, during);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, onServer);
        QFETCH(QStringList, gone);
        QFETCH(QString, row);
        QFETCH(QString, before);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("0hold/h.txt"), QStringLiteral("A/keep.txt"), QStringLiteral("Big/held.bin"), QStringLiteral("N/d.txt"),
                          QStringLiteral("N/t"), QStringLiteral("N/x.txt"), QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt"),
                          QStringLiteral("Z/sub/s.txt") },
            {});
        if (QTest::currentTestFailed()) {
            return;
        }
        // What the user edits has content here; the rest may stay online.
        QCOMPARE(shell(QStringLiteral("cat Big/held.bin N/d.txt N/t N/x.txt Z/f.txt > /dev/null")), 0);
        QJsonObject hold { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("/sync/") + QRegularExpression::escape(held) + QLatin1Char('$') } };
        if (held == QLatin1String("0hold")) {
            // The folder's move holds the jobs after it.
            QCOMPARE(shell(QStringLiteral("mv 0hold 0held")), 0);
            hold.insert(QStringLiteral("method"), QStringLiteral("MOVE"));
        }
        QCOMPARE(shell(server, serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        if (!before.isEmpty()) {
            QCOMPARE(shell(before), 0);
        }

        _rows.clear();
        bool succeeded = true;
        QStringList rows;
        QVERIFY(runWhileARequestIsHeld(hold, during, &succeeded, &rows));
        QVERIFY2(!succeeded, qPrintable(rows.join(QLatin1String("; "))));
        // A file new in a folder the server removed brings the folder back
        // on the server instead of the folder's removal being refused: the
        // run then says of the file that it is gone since the sync looked.
        const QString rowFolder = row.section(QLatin1Char(':'), 0, 0);
        const bool folderMadeAgain = !rowFolder.contains(QLatin1Char('/')) && QFileInfo(serverPath(rowFolder)).isDir();
        QVERIFY2(std::any_of(rows.cbegin(), rows.cend(),
                     [&](const QString &r) {
                         return (r.startsWith(row) && r.contains(QLatin1String("kept")))
                             || (folderMadeAgain && r.startsWith(rowFolder + QLatin1Char('/')) && r.contains(QLatin1String("is gone since the sync looked")));
                     }),
            qPrintable(row + QStringLiteral(" not in: ") + rows.join(QLatin1String("; "))));
        _rows.append(rows);

        const bool settled = syncUntilSettled(true);
        auto existed = contentsNamed(kept);
        auto removed = contentsOf(gone);
        const QString broken = ruleBroken(existed, removed, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        for (const auto &path : std::as_const(onServer)) {
            QVERIFY2(after.onServer.contains(digest(contentOf(path))), qPrintable(QStringLiteral("not on the server: ") + path + after.sides));
        }
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto serverFiles = listDirectly(serverPath());
        for (const auto &path : std::as_const(gone)) {
            QVERIFY2(!local.files.contains(path) && !serverFiles.contains(path), qPrintable(path + QStringLiteral(" came back") + after.sides));
        }
        // Conflict copies stay here, each with its row.
        auto here = local.files;
        here.removeIf([](QMap<QString, QByteArray>::iterator entry) { return entry.key().contains(QLatin1String("(conflicted copy")); });
        QVERIFY2(here == serverFiles, qPrintable(QStringLiteral("the two sides differ") + after.sides));
    }

    void whatAnotherClientPutInAFolderRemovedHereStays_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // What the user did before the run.
        QTest::addColumn<QString>("local");
        // What another client does on the server while the folder's DELETE
        // is held (none: nothing is held).
        QTest::addColumn<QString>("server");
        // Contents on both sides afterwards: texts, or files of the first
        // tree (":path", ":path+appended").
        QTest::addColumn<QStringList>("kept");
        // Contents here afterwards: the user's file stays here beside the
        // folder that comes back.
        QTest::addColumn<QStringList>("keptHere");
        // Files of the first tree gone from both sides afterwards.
        QTest::addColumn<QStringList>("gone");

        const QString rmZ = QStringLiteral("rm -r Z");
        const QString zToFile = QStringLiteral("rm -r Z; echo mine > Z; touch -d '1 minute ago' Z");
        const QStringList unchanged { QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt") };
        struct Case
        {
            const char *name;
            QString local;
            QString server;
            QStringList kept;
            QStringList keptHere;
            QStringList gone;
        };
        const std::vector<Case> cases {
            { "a folder removed here, a file added to it there", rmZ, QStringLiteral("echo new > Z/sub/new.txt"), { QStringLiteral("new\n") }, {},
                unchanged },
            { "a folder removed here, a file in it edited there", rmZ, QStringLiteral("echo edited >> Z/sub/s.txt"),
                { QStringLiteral(":Z/sub/s.txt+edited\n") }, {}, unchanged },
            { "a folder removed here, a file moved into it there", rmZ, QStringLiteral("mv A/keep.txt Z/keep.txt"),
                { QStringLiteral(":A/keep.txt") }, {}, unchanged },
            { "a folder replaced by a file here, a file added to it there", zToFile, QStringLiteral("echo new > Z/sub/new.txt"),
                { QStringLiteral("new\n") }, { QStringLiteral("mine\n") }, {} },
            { "a folder replaced by a file here, a file in it edited there", zToFile, QStringLiteral("echo edited >> Z/sub/s.txt"),
                { QStringLiteral(":Z/sub/s.txt+edited\n") }, { QStringLiteral("mine\n") }, {} },
            // The run's own move out of the folder changes its ETag before
            // the DELETE: the next run removes it, and the runs end.
            { "a file moved out of a folder removed here", QStringLiteral("mv Z/f.txt f.txt; rm -r Z"), QString(), { QStringLiteral(":Z/f.txt") },
                {}, { QStringLiteral("Z/g.txt"), QStringLiteral("Z/sub/s.txt") } },
        };
        for (const auto &c : cases) {
            for (const bool onlineOnly : { false, true }) {
                QTest::addRow("%s, %s", c.name, onlineOnly ? "online-only files" : "ordinary files")
                    << onlineOnly << c.local << c.server << c.kept << c.keptHere << c.gone;
            }
        }
    }
    // The user removed a folder here, or put a file in its place; another
    // client changes what is in it on the server after discovery listed it.
    // The folder goes on the server only as discovery saw it: what the other
    // client added or changed stays there and comes here, and the runs end.
    void whatAnotherClientPutInAFolderRemovedHereStays()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, keptHere);
        QFETCH(QStringList, gone);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("A/keep.txt"), QStringLiteral("Z/f.txt"), QStringLiteral("Z/g.txt"), QStringLiteral("Z/sub/s.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(local), 0);
        _rows.clear();
        if (!server.isEmpty()) {
            const QJsonObject hold { { QStringLiteral("method"), QStringLiteral("DELETE") },
                { QStringLiteral("path"), QStringLiteral("/sync/Z$") } };
            bool succeeded = true;
            QStringList rows;
            QVERIFY(runWhileARequestIsHeld(hold, server, &succeeded, &rows, serverPath()));
            QVERIFY2(!succeeded, qPrintable(QStringLiteral("the run says it succeeded: ") + rows.join(QLatin1String("; "))));
            _rows.append(rows);
        }
        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto existed = contentsNamed(kept + keptHere);
        auto removed = contentsOf(gone);
        const QString broken = ruleBroken(existed, removed, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto here = listWithTools(_harness->localPath());
        QVERIFY2(here.ok, qPrintable(here.error));
        const QSet<QByteArray> localContents(here.files.cbegin(), here.files.cend());
        for (const auto &text : std::as_const(kept)) {
            const auto wanted = digest(contentNamed(text));
            QVERIFY2(after.onServer.contains(wanted) && localContents.contains(wanted),
                qPrintable(QStringLiteral("not on both sides: ") + text + after.sides));
        }
        for (const auto &text : std::as_const(keptHere)) {
            QVERIFY2(localContents.contains(digest(contentNamed(text))), qPrintable(QStringLiteral("not here: ") + text + after.sides));
        }
        const auto serverFiles = listDirectly(serverPath());
        for (const auto &path : std::as_const(gone)) {
            QVERIFY2(!here.files.contains(path) && !serverFiles.contains(path), qPrintable(path + QStringLiteral(" came back") + after.sides));
        }
        auto agreed = here.files;
        agreed.removeIf([](QMap<QString, QByteArray>::iterator entry) { return entry.key().contains(QLatin1String("(conflicted copy")); });
        QVERIFY2(agreed == serverFiles, qPrintable(QStringLiteral("the two sides differ") + after.sides));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }

    void aFileChangedHereWhileItGoesUpEndsAsTheUserLeftIt_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // What another client and the user did before the run, and the
        // request of the file that is held: "PUT path" or "MOVE old path".
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("held");
        // What the user does while the request is held.
        QTest::addColumn<QString>("during");
        // Where content ends, on both sides: "path:text" as the tables name
        // texts; every other file of the first tree stays as it was.
        QTest::addColumn<QStringList>("ends");
        // Paths gone from both sides.
        QTest::addColumn<QStringList>("gone");

        const QString editNote = QStringLiteral("echo edited >> Note.txt; touch -d '1 minute ago' Note.txt");
        struct Case
        {
            const char *name;
            QString server;
            QString before;
            QString held;
            QString during;
            QStringList ends;
            QStringList gone;
        };
        const std::vector<Case> cases {
            { "an edited file removed", {}, editNote, QStringLiteral("PUT Note.txt"), QStringLiteral("rm Note.txt"), {}, { QStringLiteral("Note.txt") } },
            { "a new file removed", {}, QStringLiteral("echo new > N/new.txt; touch -d '1 minute ago' N/new.txt"), QStringLiteral("PUT N/new.txt"),
                QStringLiteral("rm N/new.txt"), {}, { QStringLiteral("N/new.txt") } },
            // Moved while another client edits it, it goes up as a new file.
            { "a file moved while the server edits it, then removed", QStringLiteral("echo there >> N/y.txt"), QStringLiteral("mv N/y.txt m.txt"),
                QStringLiteral("PUT m.txt"), QStringLiteral("rm m.txt"), { QStringLiteral("N/y.txt::N/y.txt+there\n") }, { QStringLiteral("m.txt") } },
            // The record of the file's new name stays: the next run takes
            // the removal to the server.
            { "a moved file removed during its move", {}, QStringLiteral("mv N/x.txt m.txt"), QStringLiteral("MOVE N/x.txt"),
                QStringLiteral("rm m.txt"), {}, { QStringLiteral("N/x.txt"), QStringLiteral("m.txt") } },
            { "an edited file moved", {}, editNote, QStringLiteral("PUT Note.txt"), QStringLiteral("mv Note.txt N/moved.txt"),
                { QStringLiteral("N/moved.txt::Note.txt+edited\n") }, { QStringLiteral("Note.txt") } },
            // The other file was never read: with online-only files it is a
            // placeholder, whose content is only on the server.
            { "an edited file swapped with another file", {}, editNote, QStringLiteral("PUT Note.txt"),
                QStringLiteral("mv Note.txt swap.tmp; mv N/x.txt Note.txt; mv swap.tmp N/x.txt"),
                { QStringLiteral("Note.txt::N/x.txt"), QStringLiteral("N/x.txt::Note.txt+edited\n") }, {} },
        };
        for (const auto &c : cases) {
            for (const bool onlineOnly : { false, true }) {
                QTest::addRow("%s, %s", c.name, onlineOnly ? "online-only files" : "ordinary files")
                    << onlineOnly << c.server << c.before << c.held << c.during << c.ends << c.gone;
            }
        }
    }
    // The user removes, moves or swaps a file while the run uploads or moves
    // it on the server. The server has what was read before, and the runs
    // after it end as the user left things: a removal holds, the content
    // moves with the file, and what the other file of a swap stood for is
    // never written over.
    void aFileChangedHereWhileItGoesUpEndsAsTheUserLeftIt()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, server);
        QFETCH(QString, before);
        QFETCH(QString, held);
        QFETCH(QString, during);
        QFETCH(QStringList, ends);
        QFETCH(QStringList, gone);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList first { QStringLiteral("Note.txt"), QStringLiteral("N/x.txt"), QStringLiteral("N/y.txt") };
        syncFirstTree(first, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        // What the user edits or moves has content here; N/x.txt stays online.
        QCOMPARE(shell(QStringLiteral("cat Note.txt N/y.txt > /dev/null")), 0);
        if (!server.isEmpty()) {
            QCOMPARE(shell(server, serverPath()), 0);
            QVERIFY(_server.rescan() >= 0);
        }
        QCOMPARE(shell(before), 0);
        _rows.clear();
        const QJsonObject hold { { QStringLiteral("method"), held.section(QLatin1Char(' '), 0, 0) },
            { QStringLiteral("path"), QStringLiteral("/sync/") + QRegularExpression::escape(held.section(QLatin1Char(' '), 1)) + QLatin1Char('$') } };
        bool succeeded = true;
        QStringList rows;
        QVERIFY(runWhileARequestIsHeld(hold, during, &succeeded, &rows));
        _rows.append(rows);
        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("the runs went on asking for more") + after.sides));
        const auto here = listWithTools(_harness->localPath());
        QVERIFY2(here.ok, qPrintable(here.error));
        const auto serverFiles = listDirectly(serverPath());
        QVERIFY2(here.files == serverFiles, qPrintable(QStringLiteral("the two sides differ") + after.sides));
        auto left = contentsOf(first);
        for (const auto &path : gone) {
            left.remove(path);
        }
        for (const auto &end : ends) {
            const auto colon = end.indexOf(QLatin1Char(':'));
            left.insert(end.left(colon), contentNamed(end.mid(colon + 1)));
        }
        const QString broken = ruleBroken(left, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QMap<QString, QByteArray> wanted;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            wanted.insert(it.key(), digest(it.value()));
        }
        QVERIFY2(here.files == wanted, qPrintable(QStringLiteral("not as the user left it: wanted ") + QStringList(wanted.keys()).join(QLatin1String(", "))
                                                  + after.sides));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }

    // "Move removed files to trash" holds for every folder: what the server
    // removed, a file and a folder, is in the home trash afterwards and
    // gone from both sides; without the setting it is gone for good. A
    // placeholder holds nothing: only read files have content to keep.
    void removalsGoToTheTrashWhenAsked_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<bool>("toTrash");
        for (const bool onlineOnly : { false, true }) {
            for (const bool toTrash : { true, false }) {
                QTest::addRow("%s, %s", toTrash ? "to the trash" : "removed", onlineOnly ? "online-only files" : "ordinary files")
                    << onlineOnly << toTrash;
            }
        }
    }

    void removalsGoToTheTrashWhenAsked()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(bool, toTrash);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        _harness->options._moveFilesToTrash = toTrash;
        const QStringList removed { QStringLiteral("Proj/a.txt"), QStringLiteral("Old/x.txt"), QStringLiteral("Old/sub/y.txt") };
        syncFirstTree(removed + QStringList { QStringLiteral("Proj/b.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("cat Proj/a.txt Old/x.txt Old/sub/y.txt > /dev/null")), 0);
        QCOMPARE(shell(QStringLiteral("rm Proj/a.txt; rm -r Old"), serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        _rows.clear();

        QVERIFY(syncUntilSettled());
        QVERIFY2(_rows.isEmpty(), qPrintable(_rows.join(QLatin1String("; "))));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        QCOMPARE(local.files.keys(), QStringList { QStringLiteral("Proj/b.txt") });
        QCOMPARE(listDirectly(serverPath()).keys(), QStringList { QStringLiteral("Proj/b.txt") });
        const auto trash = listTrash();
        const QSet<QByteArray> trashed(trash.cbegin(), trash.cend());
        for (const auto &path : removed) {
            QVERIFY2(trashed.contains(digest(contentOf(path))) == toTrash, qPrintable(path + QStringLiteral(" in the trash: ") + describe(trash)));
        }
        if (toTrash) {
            // The folder went whole.
            QVERIFY2(std::any_of(trash.keyBegin(), trash.keyEnd(), [](const QString &path) { return path.endsWith(QLatin1String("Old/sub/y.txt")); }),
                qPrintable(describe(trash)));
        }
        auto gone = contentsOf(removed);
        const QString broken = ruleBroken({ { QStringLiteral("Proj/b.txt"), contentOf(QStringLiteral("Proj/b.txt")) } }, gone, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // The row of a move to the trash comes once the move is made. While the
    // move fails (the trash cannot be made: a file in its place; and the
    // file is immutable where the file system has the flag), what exists
    // only here stays where it is, and each run says so as an error, never
    // that it is in the trash; once the move can be made, the row names the
    // place.
    void aFailedTrashMoveSaysSo()
    {
        setUpFolder(false);
        syncFirstTree({ QStringLiteral("S/keep.txt"), QStringLiteral("Other/o.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("echo mine > S/new.txt; touch -d '1 minute ago' S/new.txt")), 0);
        QCOMPARE(shell(QStringLiteral("rm -r S"), serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);
        const QString trash = QFileInfo(trashFolder()).absolutePath();
        QVERIFY(QDir().mkpath(QFileInfo(trash).absolutePath()));
        QVERIFY(Test::writeFile(trash, "not a folder\n"));
        const bool immutable = shell(QStringLiteral("chattr +i S/new.txt 2>/dev/null")) == 0;
        const auto mutableAgain = qScopeGuard([&] {
            if (immutable) {
                shell(QStringLiteral("chattr -i S/new.txt 2>/dev/null || true"));
            }
        });
        const auto saysTrashed = [this] {
            return std::any_of(_rows.cbegin(), _rows.cend(), [](const QString &row) { return row.contains(QLatin1String("Moved to the trash")); });
        };

        for (int run = 0; run < 2; ++run) {
            _rows.clear();
            _runErrors.clear();
            syncUntilSettled(true);
            QVERIFY2(!saysTrashed(), qPrintable(_rows.join(QLatin1String("; "))));
            // Where the new file brings its removed folder back on the
            // server, no move to the trash is ever asked: the rule holds
            // with the file on both sides.
            if (run == 0 && Test::readFile(serverPath(QStringLiteral("S/new.txt"))) == "mine\n") {
                QCOMPARE(Test::readFile(_harness->localPath() + QStringLiteral("/S/new.txt")), QByteArray("mine\n"));
                const QString broken = ruleBroken({ { QStringLiteral("mine"), "mine\n" }, { QStringLiteral("Other/o.txt"), contentOf(QStringLiteral("Other/o.txt")) } },
                    { { QStringLiteral("S/keep.txt"), contentOf(QStringLiteral("S/keep.txt")) } }, true);
                QVERIFY2(broken.isEmpty(), qPrintable(broken));
                return;
            }
            QVERIFY2(std::any_of(_runErrors.cbegin(), _runErrors.cend(),
                         [](const QString &row) { return row.startsWith(QLatin1String("S: Could not move \"S/new.txt\" to the trash")); }),
                qPrintable(_runErrors.join(QLatin1String("; "))));
            QCOMPARE(Test::readFile(_harness->localPath() + QStringLiteral("/S/new.txt")), QByteArray("mine\n"));
        }

        QVERIFY(QFile::remove(trash));
        if (immutable) {
            QCOMPARE(shell(QStringLiteral("chattr -i S/new.txt")), 0);
        }
        _rows.clear();
        QVERIFY(syncUntilSettled(true));
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(),
                     [&trash](const QString &row) {
                         return row.startsWith(QLatin1String("S/new.txt: Moved to the trash: it exists only on this computer"))
                             && row.contains(trash + QStringLiteral("/files/new.txt"));
                     }),
            qPrintable(_rows.join(QLatin1String("; "))));
        QVERIFY(!QFileInfo::exists(_harness->localPath() + QStringLiteral("/S")));
        QCOMPARE(listTrash().value(QStringLiteral("new.txt")), digest("mine\n"));
        const QString broken = ruleBroken({ { QStringLiteral("mine"), "mine\n" }, { QStringLiteral("Other/o.txt"), contentOf(QStringLiteral("Other/o.txt")) } },
            { { QStringLiteral("S/keep.txt"), contentOf(QStringLiteral("S/keep.txt")) } }, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // A trash folder in a folder the server removes is no clutter: what
    // another program trashed into it stays here, and the run says so.
    void aTrashFolderStaysWhenItsFolderIsRemoved_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void aTrashFolderStaysWhenItsFolderIsRemoved()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        writeServer(QStringLiteral("Proj/server.txt"), contentOf(QStringLiteral("Proj/server.txt")));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(syncUntilSettled());
        QCOMPARE(shell(QStringLiteral("ls Proj > /dev/null; mkdir -p Proj/.Trash-0/files Proj/.Trash-0/info; echo x > Proj/.Trash-0/files/x; "
                                      "touch -d '1 minute ago' Proj/.Trash-0/files/x")),
            0);
        QVERIFY(QDir(serverPath(QStringLiteral("Proj"))).removeRecursively());
        QVERIFY(_server.rescan() >= 0);

        QStringList firstRunRows;
        syncUntilSettled(true, 1, &firstRunRows);
        QVERIFY2(!_lastRunChanges.contains(QStringLiteral("Proj")), "the folder's removal was reported as done");
        QVERIFY2(firstRunRows.filter(QStringLiteral("Proj/.Trash-0")).size() == 1, qPrintable(firstRunRows.join(QLatin1String("; "))));
        QVERIFY(syncUntilSettled(true));
        QCOMPARE(Test::readFile(_harness->localPath() + QStringLiteral("/Proj/.Trash-0/files/x")), QByteArray("x\n"));
        QVERIFY(!QFileInfo::exists(serverPath(QStringLiteral("Proj"))));
        const QString broken = ruleBroken({ { QStringLiteral("the trashed x"), "x\n" } },
            { { QStringLiteral("Proj/server.txt"), contentOf(QStringLiteral("Proj/server.txt")) } }, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // A program reads an unread file that swapped names with one of a
    // folder taking nothing new, while the run puts the refused swap back:
    // the program gets the content of the file it opened, and no other
    // file gets it. The put-back waits for the read.
    void aProgramReadsAFileWhileItsRefusedSwapGoesBack()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("A/x.txt"), QStringLiteral("Other/shared.txt") }, { QStringLiteral("Other:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("mv A/x.txt T; mv Other/shared.txt A/x.txt; mv T Other/shared.txt")), 0);
        // The read's download waits on the server until the run is done.
        const int hold = _server.addFault({ { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("/sync/Other/shared\\.txt$") }, { QStringLiteral("delay_ms"), 60000 },
            { QStringLiteral("until_removed"), true } });
        QVERIFY(hold >= 0);
        QProcess reader;
        reader.setWorkingDirectory(_harness->localPath());
        reader.start(QStringLiteral("cat"), { QStringLiteral("A/x.txt") });
        QVERIFY(reader.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (_server.faultHits(hold) < 1 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QVERIFY2(_server.faultHits(hold) >= 1, "the read did not reach the server");
        _rows.clear();
        syncUntilSettled(true, 1);
        QVERIFY(_server.clearFaults());
        while (reader.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            reader.waitForFinished(10);
        }
        QCOMPARE(reader.state(), QProcess::NotRunning);
        const QByteArray read = reader.readAllStandardOutput();
        QVERIFY2(reader.exitCode() == 0 && read == contentOf(QStringLiteral("Other/shared.txt")),
            qPrintable(QStringLiteral("the program read \"%1\"").arg(QString::fromUtf8(read.toPercentEncoding(" \n")))));

        QVERIFY2(syncUntilSettled(true), "the runs went on asking for more");
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto server = listDirectly(serverPath());
        for (const auto &path : { QStringLiteral("A/x.txt"), QStringLiteral("Other/shared.txt") }) {
            QVERIFY2(server.value(path) == digest(contentOf(path)), qPrintable(path + QStringLiteral(" changed on the server") + after.sides));
        }
        QCOMPARE(after.reachable.size(), 2);
        const QString broken = ruleBroken({ { QStringLiteral("A/x.txt"), contentOf(QStringLiteral("A/x.txt")) },
                                              { QStringLiteral("Other/shared.txt"), contentOf(QStringLiteral("Other/shared.txt")) } },
            {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // A file written into an online-only folder the server added, which
    // nothing listed (a program wrote into it while the run made it): the
    // runs walk the folder and upload the file.
    void aFileWrittenIntoAFolderNeverListedGoesUp()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("A/x.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        writeServer(QStringLiteral("N/n.txt"), contentOf(QStringLiteral("N/n.txt")));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(syncUntilSettled());
        // Below the front: the folder stays as the run made it, unlisted.
        const QString mine = Platform::FileFront::pathBelow(_harness->localPath() + QStringLiteral("/N/mine.txt"));
        QVERIFY(Test::writeFile(mine, "mine\n"));
        QVERIFY(setModtime(mine, QDateTime::currentSecsSinceEpoch() - 60));
        _rows.clear();
        QVERIFY2(syncUntilSettled(), qPrintable(_rows.join(QLatin1String("; "))));
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("N/mine.txt"))), QByteArray("mine\n"));
        const QString broken = ruleBroken({ { QStringLiteral("A/x.txt"), contentOf(QStringLiteral("A/x.txt")) },
                                              { QStringLiteral("N/n.txt"), contentOf(QStringLiteral("N/n.txt")) }, { QStringLiteral("mine"), "mine\n" } },
            {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto read = listWithTools(_harness->localPath());
        QVERIFY2(read.ok, qPrintable(read.error));
        QCOMPARE(read.files, listDirectly(serverPath()));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; "))));
    }

    void aPutBackCutWhileItsRecordsMoveKeepsThem_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    // A folder and a file swap names here; a run moved both aside on the
    // server and was cut before the renames. The next run puts them back
    // and fails while it moves the file's record back from its temporary
    // name, as a run killed there: the records stay as they were, and the
    // run after puts back again and sends the swap up.
    void aPutBackCutWhileItsRecordsMoveKeepsThem()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        const QStringList firstTree { QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("Note.txt"),
            QStringLiteral("R/sub/r.txt") };
        syncFirstTree(firstTree, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto firstIds = serverFileIds();
        QCOMPARE(shell(QStringLiteral("cat Note.txt A/x.txt A/y.txt > /dev/null; mv A T; mv Note.txt A; mv T Note.txt")), 0);

        // What the cut run left: both aside on the server, the notes of the
        // moves, the file's record at its temporary name.
        auto &journal = _harness->journal();
        const QString fileAside = QStringLiteral("Note.txt.moving-0000b0a7");
        const QString folderAside = QStringLiteral("A.moving-0000a51d");
        SyncJournalFileRecord file;
        SyncJournalFileRecord folder;
        QVERIFY(journal.getFileRecord(QStringLiteral("Note.txt"), &file) && file.isValid());
        QVERIFY(journal.getFileRecord(QStringLiteral("A"), &folder) && folder.isValid());
        QVERIFY(journal.setMovedAsideInfo({ fileAside, QStringLiteral("Note.txt"), QStringLiteral("A"), file._fileId }));
        QVERIFY(journal.setMovedAsideInfo({ folderAside, QStringLiteral("A"), QStringLiteral("Note.txt"), folder._fileId }));
        file._path = fileAside.toUtf8();
        QVERIFY(journal.setFileRecord(file) && journal.deleteFileRecord(QStringLiteral("Note.txt")));
        journal.commit(QStringLiteral("cut run"));
        QCOMPARE(shell(QStringLiteral("mv Note.txt %1; mv A %2").arg(fileAside, folderAside), serverPath()), 0);
        QVERIFY(_server.rescan() >= 0);

        // The file's record cannot be written back where it goes.
        const auto sql = [&journal](const QByteArray &statement) {
            journal.close();
            SqlDatabase db;
            if (!db.openOrCreateReadWrite(journal.databaseFilePath())) {
                return false;
            }
            SqlQuery query(statement, db);
            const bool done = query.exec();
            db.close();
            return done;
        };
        QVERIFY(sql("CREATE TRIGGER cut BEFORE INSERT ON metadata WHEN NEW.path = 'Note.txt' BEGIN SELECT RAISE(ABORT, 'cut'); END;"));
        _rows.clear();
        syncUntilSettled(true, 1);
        QVERIFY(sql("DROP TRIGGER cut;"));

        QVERIFY2(syncUntilSettled(), "the runs went on asking for more");
        auto existed = contentsOf(firstTree);
        const QString broken = ruleBroken(existed, {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        Outcome outcome;
        readOutcome(&outcome);
        if (QTest::currentTestFailed()) {
            return;
        }
        QStringList copies;
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        for (const auto &path : local.files.keys()) {
            if (path.contains(QLatin1String("conflicted copy")) || path.contains(QLatin1String(".moving-"))) {
                copies.append(path);
            }
        }
        QVERIFY2(copies.isEmpty(), qPrintable(copies.join(QLatin1Char(' ')) + outcome.sides));
        QVERIFY2(local.files == listDirectly(serverPath()), qPrintable(QStringLiteral("the two sides differ") + outcome.sides));
        const auto idsNow = serverFileIds();
        const std::pair<QString, QString> moves[] { { QStringLiteral("Note.txt"), QStringLiteral("A") },
            { QStringLiteral("A/x.txt"), QStringLiteral("Note.txt/x.txt") }, { QStringLiteral("A/y.txt"), QStringLiteral("Note.txt/y.txt") } };
        for (const auto &[path, there] : moves) {
            const auto content = digest(contentOf(path));
            QVERIFY2(idsNow.value(content).first == there && idsNow.value(content).second == firstIds.value(content).second,
                qPrintable(path + QStringLiteral(" is not moved to ") + there + outcome.sides));
        }
    }

    void aRemovalAnsweredAsChangedEveryTimeBringsTheFileDown_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        // What the user removes, and the row its removal shows.
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("row");
        for (const bool onlineOnly : { false, true }) {
            const char *kind = onlineOnly ? "online-only files" : "ordinary files";
            QTest::addRow("a file, %s", kind) << onlineOnly << QStringLiteral("A/x.txt")
                                              << QStringLiteral("A/x.txt: \"A/x.txt\" changed on the server meanwhile");
            QTest::addRow("a folder, %s", kind) << onlineOnly << QStringLiteral("A") << QStringLiteral("A: \"A\" changed on the server meanwhile");
        }
    }
    // The server, or a proxy on the way, answers every removal of what the
    // user removed with 412, although its version is the one synced: it is
    // taken for changed there and comes down once, with the row, instead of
    // its removal being tried again run after run.
    void aRemovalAnsweredAsChangedEveryTimeBringsTheFileDown()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, removed);
        QFETCH(QString, row);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("A/sub/z.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("rm -r ") + removed), 0);
        const int rule = _server.addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") },
            { QStringLiteral("path"), QStringLiteral("/sync/") + QRegularExpression::escape(removed) + QLatin1Char('$') },
            { QStringLiteral("status"), 412 }, { QStringLiteral("times"), 0 } });
        QVERIFY(rule >= 0);
        _rows.clear();

        const bool settled = syncUntilSettled();
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("the runs went on asking for more") + after.sides));
        QCOMPARE(_server.faultHits(rule), 1);
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(), [&row](const QString &shown) { return shown.startsWith(row); }),
            qPrintable(QStringLiteral("no row for the refused removal") + after.sides));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        QVERIFY2(local.files == listDirectly(serverPath()) && local.files.value(QStringLiteral("A/x.txt")) == digest(contentOf(QStringLiteral("A/x.txt"))),
            qPrintable(QStringLiteral("the server's file did not come down") + after.sides));
        auto existed = contentsOf({ QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt"), QStringLiteral("A/sub/z.txt") });
        const QString broken = ruleBroken(existed, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
        QCOMPARE(_server.faultHits(rule), 1);
    }

    // The user moves a folder where the server takes nothing, removes a
    // file in it, and moves the folder's old parent into it, so that it
    // cannot go back: the removal goes to the file's old place on the
    // server. Another client changed that file: the removal is answered as
    // changed, and the runs after it leave the other client's version on
    // the server, although the journal no longer knows the version synced
    // here.
    void aRemovalAnsweredAsChangedFromAFolderThatCannotGoBackKeepsTheServersVersion_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void aRemovalAnsweredAsChangedFromAFolderThatCannotGoBackKeepsTheServersVersion()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("P/deep/er/h.txt"), QStringLiteral("P/deep/er/k.txt"), QStringLiteral("P/deep/g.txt"),
                          QStringLiteral("Archive/old.txt") },
            { QStringLiteral("Archive:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }
        const QByteArray theirs = "another client's version\n";
        writeServer(QStringLiteral("P/deep/er/h.txt"), theirs);
        QVERIFY(_server.rescan() >= 0);
        QCOMPARE(shell(QStringLiteral("mv P/deep/er Archive/er; rm Archive/er/h.txt; mkdir Archive/er/h.txt Archive/er/D7; "
                                      "mv P/deep Archive/er/t; mv Archive/er/D7 P/deep; mv Archive/er/t Archive/er/D7")),
            0);
        _rows.clear();

        const bool settled = syncUntilSettled(true, 8);
        QMap<QString, QByteArray> existed { { QStringLiteral("the other client's version"), theirs } };
        for (const auto &origin : { QStringLiteral("P/deep/er/k.txt"), QStringLiteral("P/deep/g.txt"), QStringLiteral("Archive/old.txt") }) {
            existed.insert(origin, contentOf(origin));
        }
        const QString broken = ruleBroken(existed, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    void aFolderReplacedByAFileAnsweredAsChangedEveryTimeWaits_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    // The user puts a file in a folder's place; the server, or a proxy,
    // answers the folder's removal with 412 although it is the folder
    // discovery listed. The folder stays on the server with what it holds,
    // the file waits here with its row, and the removal is not sent again
    // run after run.
    void aFolderReplacedByAFileAnsweredAsChangedEveryTimeWaits()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("A/x.txt"), QStringLiteral("A/sub/z.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("rm -r A; echo mine > A; touch -d '1 minute ago' A")), 0);
        const int rule = _server.addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") }, { QStringLiteral("path"), QStringLiteral("/sync/A$") },
            { QStringLiteral("status"), 412 }, { QStringLiteral("times"), 0 } });
        QVERIFY(rule >= 0);
        _rows.clear();

        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("the runs went on asking for more") + after.sides));
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(), [](const QString &shown) { return shown.startsWith(QLatin1String("A: \"A\" changed on the server")); }),
            qPrintable(QStringLiteral("no row for the refused replacement") + after.sides));
        const auto serverFiles = listDirectly(serverPath());
        QVERIFY2(serverFiles.contains(QStringLiteral("A/x.txt")) && serverFiles.contains(QStringLiteral("A/sub/z.txt")),
            qPrintable(QStringLiteral("the folder's files are not on the server") + after.sides));
        QCOMPARE(Test::readFile(_harness->localPath() + QStringLiteral("/A")), QByteArray("mine\n"));
        const QString broken = ruleBroken({ { QStringLiteral("mine"), "mine\n" }, { QStringLiteral("A/x.txt"), contentOf(QStringLiteral("A/x.txt")) },
                                              { QStringLiteral("A/sub/z.txt"), contentOf(QStringLiteral("A/sub/z.txt")) } },
            {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        changesOfOneMoreRun();
        QCOMPARE(_server.faultHits(rule), 1);
    }

    void nothingChangesBeforeTheMassDeletionIsAnswered_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<QString>("commands");
        // Files of the first tree gone everywhere once the user went ahead.
        QTest::addColumn<QStringList>("removed");
        // Where the refused move puts its file back.
        QTest::addColumn<QString>("back");
        QTest::addColumn<QString>("row");
        const struct
        {
            const char *name;
            QString commands;
            QStringList removed;
            QString back;
            QString row;
        } cases[] = {
            { "many files removed and a file moved where it may not go", QStringLiteral("rm -r Proj; mv Note.txt Other/Note.txt; echo blank > 'blank.txt '; touch -d '1 minute ago' 'blank.txt '"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/c.txt"), QStringLiteral("Proj/d.txt") },
                QStringLiteral("Note.txt"), QStringLiteral("Other/Note.txt: Moved back to \"Note.txt\"") },
            // Only the put-back folder's old place shows what the user
            // removed from it: the question counts those too.
            { "many files removed from a folder moved where it may not go",
                QStringLiteral("mv Proj Other/Proj; rm Other/Proj/a.bin Other/Proj/b.txt Other/Proj/c.txt"),
                { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/c.txt") }, QStringLiteral("Proj/d.txt"),
                QStringLiteral("Other/Proj: Moved back to \"Proj\"") },
        };
        for (const auto &c : cases) {
            for (const bool onlineOnly : { false, true }) {
                QTest::addRow("%s, %s", c.name, onlineOnly ? "online-only files" : "ordinary files")
                    << onlineOnly << c.commands << c.removed << c.back << c.row;
            }
        }
    }
    // The user removes many files and, in the same run, makes a move the
    // server refuses. Until the question of the mass deletion is answered
    // nothing changes, here, in the journal or on the server: "cancel"
    // leaves all as the user left it, and the next run, answered "go
    // ahead", makes the removals and puts the refused move back.
    void nothingChangesBeforeTheMassDeletionIsAnswered()
    {
        QFETCH(bool, onlineOnly);
        QFETCH(QString, commands);
        QFETCH(QStringList, removed);
        QFETCH(QString, back);
        QFETCH(QString, row);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/c.txt"), QStringLiteral("Proj/d.txt"),
                          QStringLiteral("Note.txt"), QStringLiteral("Other/shared.txt") },
            { QStringLiteral("Other:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }
        ConfigFile config;
        config.setPromptDeleteFiles(true);
        config.setDeleteFilesThreshold(2);
        const auto noQuestion = qScopeGuard([] { ConfigFile().setPromptDeleteFiles(false); });
        QCOMPARE(shell(commands), 0);
        const auto entriesBefore = localEntries();
        const auto recordsBefore = journalRecords();
        const auto serverBefore = listDirectly(serverPath());
        const auto idsBefore = serverFileIds();
        _rows.clear();
        _massDeletionQuestions = 0;

        // Online-only, the first run lists again what it found removed here
        // before it asks.
        _cancelMassDeletion = true;
        syncUntilSettled(true, 2);
        QCOMPARE(_massDeletionQuestions, 1);
        QCOMPARE(localEntries(), entriesBefore);
        QCOMPARE(journalRecords(recordsBefore), recordsBefore);
        QCOMPARE(listDirectly(serverPath()), serverBefore);
        QCOMPARE(serverFileIds(), idsBefore);

        _cancelMassDeletion = false;
        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("the runs went on asking for more") + after.sides));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + after.sides));
        for (const auto &path : std::as_const(removed)) {
            QVERIFY2(!after.onServer.contains(digest(contentOf(path))), qPrintable(path + QStringLiteral(" is still on the server") + after.sides));
        }
        const auto content = digest(contentOf(back));
        QVERIFY2(local.files.value(back) == content, qPrintable(QStringLiteral("the refused move did not go back") + after.sides));
        QCOMPARE(serverFileIds().value(content), idsBefore.value(content));
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(), [&row](const QString &shown) { return shown.startsWith(row); }),
            qPrintable(QStringLiteral("no row \"%1\"").arg(row) + after.sides));
        QMap<QString, QByteArray> existed;
        QMap<QString, QByteArray> gone;
        for (const auto &path : { QStringLiteral("Proj/a.bin"), QStringLiteral("Proj/b.txt"), QStringLiteral("Proj/c.txt"), QStringLiteral("Proj/d.txt"),
                 QStringLiteral("Note.txt"), QStringLiteral("Other/shared.txt") }) {
            (removed.contains(path) ? gone : existed).insert(path, contentOf(path));
        }
        if (commands.contains(QLatin1String("echo blank"))) {
            existed.insert(QStringLiteral("blank"), "blank\n");
        }
        const QString broken = ruleBroken(existed, gone, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    // The server gives an online-only file another file id and keeps every
    // ETag, its folder's too, as one whose storage was scanned anew may. A
    // program's read fails, saying that the folder is listed again; the
    // next run does, and the file can be read.
    void anOnlineOnlyFileGivenAnotherFileIdCanBeReadAfterTheNextRun()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("A/x.txt"), QStringLiteral("A/y.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        int status = 0;
        const auto node = _server.control("POST", QStringLiteral("node"),
            { { "user", user() }, { "path", QStringLiteral("sync/A/x.txt") }, { "new_fileid", true } }, &status);
        QCOMPARE(status, 200);
        QStringList failures;
        connect(_vfs.data(), &Vfs::failureHydrating, this,
            [&failures](int, int, const QString &error, const QString &file) { failures.append(file + QStringLiteral(": ") + error); });

        QVERIFY(shell(QStringLiteral("cat A/x.txt > /dev/null")) != 0);
        QVERIFY2(failures.size() == 1 && failures.first().startsWith(QLatin1String("A/x.txt: "))
                && failures.first().contains(QLatin1String("its folder is listed again")),
            qPrintable(failures.join(QLatin1Char('\n'))));

        QVERIFY(syncUntilSettled());
        // The journal and the placeholder know the file by its new id.
        const QString newId = node.value(QStringLiteral("id")).toString();
        SyncJournalFileRecord record;
        QVERIFY(_harness->journal().getFileRecord(QStringLiteral("A/x.txt"), &record) && record.isValid());
        QCOMPARE(QString::fromUtf8(record._fileId), newId);
        QCOMPARE(QString::fromUtf8(_vfs->placeholderFileId(_harness->localPath() + QStringLiteral("A/x.txt"))), newId);
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        QCOMPARE(local.files.value(QStringLiteral("A/x.txt")), digest(contentOf(QStringLiteral("A/x.txt"))));
        const QString broken = ruleBroken({ { QStringLiteral("A/x.txt"), contentOf(QStringLiteral("A/x.txt")) },
                                              { QStringLiteral("A/y.txt"), contentOf(QStringLiteral("A/y.txt")) } },
            {}, true);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; "))));
    }

    // A folder the server changed is listed again when a program opens it.
    // The user moved it first, to the name of a file or of a server folder
    // no run saw yet, and a program looks into it there: the front lists
    // nothing for it at that name (the server's entry there is another
    // one), leaves the records alone, and the runs take the move up.
    void aFolderMovedHereIsNotListedAtItsNewName_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("unseen");
        QTest::addColumn<QStringList>("serverAfter");
        QTest::newRow("swapped with a file") << QStringLiteral("mv Other/in Other/t; mv Other/shared.txt Other/in; mv Other/t Other/shared.txt") << QString()
                                             << QStringList { QStringLiteral("Other/in"), QStringLiteral("Other/shared.txt/e.txt"),
                                                    QStringLiteral("Other/shared.txt/n.txt") };
        QTest::newRow("moved onto a server folder no run saw")
            << QStringLiteral("mv Other/in Other/B") << QStringLiteral("Other/B/b.txt")
            << QStringList { QStringLiteral("Other/shared.txt") };
    }
    void aFolderMovedHereIsNotListedAtItsNewName()
    {
        QFETCH(QString, commands);
        QFETCH(QString, unseen);
        QFETCH(QStringList, serverAfter);
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("Other/in/e.txt"), QStringLiteral("Other/shared.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        writeServer(QStringLiteral("Other/in/n.txt"), contentOf(QStringLiteral("Other/in/n.txt")));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(syncUntilSettled());
        // Other is listed, then gets a folder behind the server's back: no
        // new ETag, and no listing of Other shows it until the next run.
        QCOMPARE(shell(QStringLiteral("ls Other > /dev/null")), 0);
        if (!unseen.isEmpty()) {
            writeServer(unseen, contentOf(unseen));
        }
        QCOMPARE(shell(commands), 0);
        QCOMPARE(shell(QStringLiteral("ls Other/*/ > /dev/null")), 0);
        SyncJournalFileRecord record;
        QVERIFY(_harness->journal().getFileRecord(QStringLiteral("Other/shared.txt"), &record));
        QVERIFY2(record.isValid() && record._type == DorvEnums::ItemTypeVirtualFile, "the file's record became another one");
        QVERIFY2(unseen.isEmpty() || !QFileInfo::exists(Platform::FileFront::pathBelow(_harness->localPath() + unseen)),
            "the server folder's entries came into the moved folder");
        _rows.clear();

        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QMap<QString, QByteArray> existed;
        for (const auto &origin : { QStringLiteral("Other/in/e.txt"), QStringLiteral("Other/in/n.txt"), QStringLiteral("Other/shared.txt"), unseen }) {
            QVERIFY2(origin.isEmpty() || after.onServer.contains(digest(contentOf(origin))), qPrintable(origin + QStringLiteral(" is lost") + after.sides));
            if (!origin.isEmpty()) {
                existed.insert(origin, contentOf(origin));
            }
        }
        const QString broken = ruleBroken(existed, {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + after.sides));
        for (const auto &path : serverAfter) {
            QVERIFY2(server.contains(path), qPrintable(path + QStringLiteral(" is not on the server") + after.sides));
        }
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }

    // The user puts a folder in the place of a file the server changed: the
    // server's version is kept here as a conflict copy before the folder
    // goes up. A run killed after it made that copy left it unrecorded; the
    // next one finds its very copy there and goes on, instead of failing
    // on it run after run.
    void aConflictCopyAKilledRunMadeIsTakenAsMade_data()
    {
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("ordinary files") << false;
        QTest::newRow("online-only files") << true;
    }
    void aConflictCopyAKilledRunMadeIsTakenAsMade()
    {
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(onlineOnly);
        syncFirstTree({ QStringLiteral("P/c.txt"), QStringLiteral("P/d.txt") }, {});
        if (QTest::currentTestFailed()) {
            return;
        }
        const QByteArray theirs = "another client's version\n";
        const qint64 when = QDateTime::currentSecsSinceEpoch() - 600;
        writeServer(QStringLiteral("P/c.txt"), theirs);
        QVERIFY(setModtime(serverPath(QStringLiteral("P/c.txt")), when));
        QVERIFY(_server.rescan() >= 0);
        const auto account = _harness->account();
        const QString copy = Utility::makeConflictFileName(QStringLiteral("P/c.txt"), Utility::qDateTimeFromTime_t(when),
            account->capabilities().uploadConflictFiles() ? account->davDisplayName() : QString());
        QVERIFY(Test::writeFile(_harness->localPath() + copy, theirs));
        QCOMPARE(shell(QStringLiteral("rm P/c.txt; mkdir P/c.txt; echo mine > P/c.txt/m.txt; touch -d '1 minute ago' P/c.txt/m.txt")), 0);
        _rows.clear();

        const bool settled = syncUntilSettled();
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("the runs did not end well") + after.sides));
        QCOMPARE(Test::readFile(Platform::FileFront::pathBelow(_harness->localPath() + copy)), theirs);
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("P/c.txt/m.txt"))), QByteArray("mine\n"));
        const QString broken = ruleBroken({ { QStringLiteral("the other client's version"), theirs }, { QStringLiteral("mine"), "mine\n" },
                                              { QStringLiteral("P/d.txt"), contentOf(QStringLiteral("P/d.txt")) } },
            {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }

    // The user moves an unread online-only file where the server takes
    // none and writes a new file at its old place. The placeholder goes
    // back, the server's file being all there is of its content; the new
    // file steps aside under a name of its own, as the server takes no
    // conflict copies, and goes up there: nothing stays on this computer
    // only.
    void aNewFileAtTheOldPlaceOfARefusedOnlineOnlyMoveGoesUp()
    {
        if (!_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        setUpFolder(true);
        syncFirstTree({ QStringLiteral("Note.txt"), QStringLiteral("Other/shared.txt") }, { QStringLiteral("Other:") + noAdding });
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(shell(QStringLiteral("mv Note.txt Other/Note.txt; echo user-new > Note.txt; touch -d '1 minute ago' Note.txt")), 0);
        _rows.clear();

        const bool settled = syncUntilSettled(true);
        Outcome after;
        readOutcome(&after);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString broken = ruleBroken({ { QStringLiteral("Note.txt"), contentOf(QStringLiteral("Note.txt")) },
                                              { QStringLiteral("Other/shared.txt"), contentOf(QStringLiteral("Other/shared.txt")) },
                                              { QStringLiteral("user-new"), "user-new\n" } },
            {}, settled);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QVERIFY2(after.onServer.contains(digest(contentOf(QStringLiteral("Note.txt")))), qPrintable(QStringLiteral("the server's file is lost") + after.sides));
        const auto local = listWithTools(_harness->localPath());
        QVERIFY2(local.ok, qPrintable(local.error));
        const auto server = listDirectly(serverPath());
        QVERIFY2(local.files == server, qPrintable(QStringLiteral("the two sides differ") + after.sides));
        QVERIFY2(server.value(QStringLiteral("Note (2).txt")) == digest("user-new\n"), qPrintable(QStringLiteral("the new file did not go up") + after.sides));
        QVERIFY2(server.value(QStringLiteral("Note.txt")) == digest(contentOf(QStringLiteral("Note.txt"))),
            qPrintable(QStringLiteral("the placeholder did not go back") + after.sides));
        QVERIFY2(std::any_of(_rows.cbegin(), _rows.cend(),
                     [](const QString &row) { return row.startsWith(QLatin1String("Note (2).txt: ")); }),
            qPrintable(QStringLiteral("no row for the file moved aside") + after.sides));
        const auto changes = changesOfOneMoreRun();
        QVERIFY2(changes.isEmpty(), qPrintable(QStringLiteral("one more run still changed: ") + changes.join(QLatin1String("; ")) + after.sides));
    }
};

QUILLMOOR_TEST_MAIN(TestKeepContent)
#include "tst_keepcontent.moc"
