#include "randomsyncround.h"

#include <algorithm>

#include "contentrule.h"
#include "discoveryharness.h"
#include "account.h"
#include "localtools.h"
#include "randomsynchold.h"
#include "randomsynckill.h"
#include "randomsyncopenfile.h"
#include "randomsyncsettle.h"
#include "testserver.h"
#include "testutils.h"

#include "excludedfiles.h"
#include "platform/filefront.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"
#include "vfsoff.h"
#include "vfspluginloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcRandomSync, "quillmoor.test.randomsync", QtInfoMsg)

namespace VRN::Test::RandomSync {

namespace {

    QByteArray md5(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

    QString orNone(const QString &path) { return path.isEmpty() ? QStringLiteral("-") : path; }

    QString trashFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

    // The sync as the program runs it in this process: the engine and its
    // virtual-file object. A kill round starts another one after the kill,
    // as the program starts again.
    struct Client
    {
        QSharedPointer<Vfs> vfs;
        std::unique_ptr<SyncEngine> engine;
        bool onlineOnly = false;
        bool unregisterAtEnd = true;

        Client() = default;
        Q_DISABLE_COPY_MOVE(Client)
        ~Client()
        {
            // The front goes before the folder does.
            engine.reset();
            if (onlineOnly && vfs) {
                vfs->stop();
                if (unregisterAtEnd)
                    vfs->unregisterFolder();
            }
        }
    };

    std::unique_ptr<Client> startClient(DiscoveryHarness &harness, SyncJournalDb &journal, bool onlineOnly, QString *error)
    {
        auto client = std::make_unique<Client>();
        client->onlineOnly = onlineOnly;
        if (onlineOnly) {
            client->vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
            if (!client->vfs) {
                *error = QStringLiteral("no cloud-files plug-in");
                return {};
            }
            auto params = harness.vfsSetupParams(QStringLiteral("randomsync"), QStringLiteral("{3f9a7c21-5d4e-4b8a-9c6f-1e2d3a4b5c6d}"));
            params.journal = &journal;
            client->vfs->start(params);
        } else {
            client->vfs = QSharedPointer<VfsOff>::create();
        }
        SyncOptions options = harness.options;
        options._vfs = client->vfs;
        client->engine = std::make_unique<SyncEngine>(harness.account(), harness.localPath(), options, harness.remotePath, &journal);
        client->engine->excludedFiles().addExcludeFilePath(sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        client->engine->excludedFiles().reloadExcludeFiles();
        QObject::connect(client->engine.get(), &SyncEngine::aboutToRemoveAllFiles,
            [](SyncFileItem::Direction, const std::function<void(bool)> &answer) { answer(false); });
        return client;
    }

    QString parentPath(const QString &path)
    {
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    // A program that opened a file, and what the file held then.
    struct OpenedFile
    {
        std::unique_ptr<HeldOpenFile> program;
        QString path;
        int content = -1; // what the model has at the path
        QList<int> opened; // the versions the program may have opened
    };

}

Round::Round(TestServer &server, quint64 seed, bool onlineOnly, Mode mode)
    : _server(server)
    , _seed(seed)
    , _onlineOnly(onlineOnly)
    , _mode(mode)
{
}

QList<Op> Round::generate(const World &synced) const
{
    World probe = synced;
    Random random = Random::mixed(_seed, 1);
    QList<Op> ops;
    int tag = 0;
    const auto randomOps = [&](int count, const std::function<Op()> &next) {
        for (int k = 0; k < count; ++k, ++tag) {
            const Op op = next();
            probe.apply(op);
            ops.append(op);
        }
    };
    const auto anyOp = [&] { return probe.randomOp(random, tag); };
    const auto duringOp = [&] { return probe.randomDuringOp(random, tag); };
    switch (_mode) {
    case Mode::Between:
        randomOps(1 + random.below(maxOps), anyOp);
        break;
    case Mode::Edits: {
        // One synced file, followed on each side through its moves.
        QStringList files;
        for (auto it = probe.server().cbegin(); it != probe.server().cend(); ++it) {
            if (!it->isDir)
                files.append(it.key());
        }
        QString localHot = files[random.below(int(files.size()))];
        QString serverHot = localHot;
        randomOps(2 + random.below(maxOps - 1), [&] {
            // A move of a folder above it leaves the file followed no more.
            for (QString *hot : { &localHot, &serverHot }) {
                const auto &tree = hot == &localHot ? probe.local() : probe.server();
                if (!tree.contains(*hot) || tree.value(*hot).isDir)
                    hot->clear();
            }
            const Op op = probe.randomEditOp(random, tag, localHot, serverHot);
            QString &hot = op.side == Side::Local ? localHot : serverHot;
            if (op.path == hot && (op.verb == QLatin1String("mv") || op.verb == QLatin1String("swap")))
                hot = op.target;
            else if (op.verb == QLatin1String("swap") && op.target == hot)
                hot = op.path;
            else if (op.path == hot && op.verb == QLatin1String("rm"))
                hot.clear();
            return op;
        });
        break;
    }
    case Mode::During:
    case Mode::Deep:
        randomOps(_mode == Mode::Deep ? 10 + random.below(6) : 1 + random.below(5), anyOp);
        ops.append(probe.holdStep(random));
        randomOps(1 + random.below(_mode == Mode::Deep ? 3 : 4), duringOp);
        break;
    case Mode::Kill:
        randomOps(1 + random.below(maxOps), anyOp);
        random = Random::mixed(_seed, 2);
        ops.append(Op { Side::Run, QStringLiteral("kill"), QString::number(1 + random.below(8)),
            random.chance(50) ? QStringLiteral("handled") : QStringLiteral("dropped"), -1 });
        break;
    }
    return ops;
}

Outcome Round::run(const std::optional<QList<Op>> &givenOps)
{
    Outcome outcome;
    World world(_seed, _onlineOnly ? QStringLiteral("online-only") : QStringLiteral("ordinary"), _mode);
    const QString user = _server.user(0).name;
    const auto serverPath = [this, &user](const QString &path) { return _server.filesPath(user, QStringLiteral("sync/") + path); };
    const auto fail = [&outcome](const QString &failure, const QString &message) {
        outcome.failure = failure;
        outcome.message = message;
        return outcome;
    };
    for (auto it = world.rights().cbegin(); it != world.rights().cend(); ++it)
        outcome.setup += QStringLiteral("%1%2 %3").arg(outcome.setup.isEmpty() ? QString() : QStringLiteral(", "), it.key(), rightsName(it.value()));

    // Rights as a server gives them: the same to everything below a folder.
    // A change of rights gives the entry a new ETag, as a share's does, so
    // that the next run sees it.
    QHash<QString, QString> given;
    const auto applyRights = [this, &user, &world, &given] {
        QHash<QString, QString> now;
        for (auto it = world.server().cbegin(); it != world.server().cend(); ++it) {
            const QString letters = permissionLetters(world.rightsAt(it.key()), it->isDir);
            now.insert(it.key(), letters);
            // A run going on may have moved or removed it meanwhile.
            if (!QFileInfo::exists(_server.filesPath(user, QStringLiteral("sync/") + it.key())))
                continue;
            QJsonObject body { { "user", user }, { "path", QStringLiteral("sync/") + it.key() }, { "permissions", letters } };
            if (!given.isEmpty() && given.value(it.key()) != letters)
                body.insert("touch", true);
            int status = 0;
            _server.control("POST", QStringLiteral("node"), body, &status);
            // Gone meanwhile, as above, or not yet stored (an upload landing).
            if (status == 404)
                continue;
            if (status != 200)
                return false;
        }
        given = now;
        return true;
    };

    if (!_server.reset() || !QDir().mkpath(serverPath(QString())))
        return fail(QStringLiteral("set-up"), QStringLiteral("the test server could not be reset"));
    for (auto it = world.server().cbegin(); it != world.server().cend(); ++it) {
        if (it->isDir ? !QDir().mkpath(serverPath(it.key())) : !writeFile(serverPath(it.key()), world.contents()[it->content].bytes))
            return fail(QStringLiteral("set-up"), QStringLiteral("cannot write the server's %1").arg(it.key()));
    }
    if (_server.rescan() < 0 || !applyRights())
        return fail(QStringLiteral("set-up"), QStringLiteral("the test server did not take the tree"));
    QDir(trashFolder()).removeRecursively();

    DiscoveryHarness harness;
    harness.useServer(_server.url(), user, _server.user(0).password);
    harness.remotePath = QStringLiteral("/sync");
    // A kill round keeps the journal where the sync as a process finds it.
    std::unique_ptr<SyncJournalDb> folderJournal;
    if (_mode == Mode::Kill) {
        folderJournal = std::make_unique<SyncJournalDb>(
            harness.localPath() + SyncJournalDb::makeDbName(harness.localPath(), harness.account()->url(), harness.remotePath, user));
    }
    SyncJournalDb &journal = folderJournal ? *folderJournal : harness.journal();
    QString error;
    auto client = startClient(harness, journal, _onlineOnly, &error);
    if (!client)
        return fail(QStringLiteral("set-up"), error);
    const auto stopClient = qScopeGuard([&journal, &client] {
        journal.close();
        client.reset();
    });

    const auto first = settle(*client->engine, maxRuns);
    if (!first.settled || !first.lastSucceeded)
        return fail(QStringLiteral("first sync"), QStringLiteral("the first sync did not end well: %1").arg(first.rows.join(QLatin1String("; "))));
    Random random(_seed);
    if (_onlineOnly) {
        // Folders looked into, and some files read: both kinds of entries.
        QString reads = QStringLiteral("ls -R > /dev/null");
        for (auto it = world.server().cbegin(); it != world.server().cend(); ++it) {
            if (!it->isDir && random.chance(40)) {
                reads += QStringLiteral(" && cat '%1' > /dev/null").arg(it.key());
                world.markRead(it.key());
            }
        }
        const auto shell = runShell(harness.localPath(), reads);
        if (!shell.finished || shell.exitCode != 0)
            return fail(QStringLiteral("first sync"), QStringLiteral("the synced files cannot be read: ") + QString::fromUtf8(shell.err));
    }
    world.markSynced();

    // The operations, on the model first: it gives each one's commands and
    // contents, and skips those that no longer apply.
    const QList<Op> wanted = givenOps ? *givenOps : generate(world);
    // Named before they run: a crash's last lines show them.
    qCInfo(lcRandomSync) << "seed" << _seed << modeName(_mode) << (_onlineOnly ? "online-only:" : "ordinary:") << opsText(wanted);
    const auto stepAt = std::find_if(wanted.cbegin(), wanted.cend(), [](const Op &op) { return op.isRunStep(); });
    QList<Op> before(wanted.cbegin(), stepAt);
    const std::optional<Op> step = stepAt == wanted.cend() ? std::nullopt : std::optional<Op>(*stepAt);
    const QList<Op> during = stepAt == wanted.cend() ? QList<Op>() : QList<Op>(stepAt + 1, wanted.cend());

    // `expected`: the files (relative path -> md5) the server must hold
    // at the path for the operation to happen; the server checks that at
    // once with the change, so that a run's upload cannot land between.
    const auto serverOp = [&](const Op &op, const std::optional<QMap<QString, QByteArray>> &expected = std::nullopt) {
        QJsonObject body { { "user", user }, { "path", QStringLiteral("sync/") + op.path } };
        if (expected) {
            QJsonObject sums;
            for (auto it = expected->cbegin(); it != expected->cend(); ++it)
                sums.insert(it.key(), QString::fromLatin1(it.value()));
            body.insert("expect_md5", sums);
        }
        if (op.verb == QLatin1String("mv")) {
            body.insert("op", "move");
            body.insert("to", QStringLiteral("sync/") + op.target);
        } else if (op.verb == QLatin1String("rm")) {
            body.insert("op", "delete");
        } else if (op.verb == QLatin1String("mkdir")) {
            body.insert("op", "mkdir");
        } else if (op.verb == QLatin1String("new") || op.verb == QLatin1String("edit")) {
            body.insert("op", "write");
            body.insert("content_base64", QString::fromLatin1(world.contents()[world.server().value(op.path).content].bytes.toBase64()));
        }
        int status = 200;
        if (body.contains("op"))
            _server.control("POST", QStringLiteral("fs"), body, &status);
        return status;
    };

    // The server's operations all happen before the local ones (the local
    // ones run as one script afterwards): the model takes them in that
    // order too, which matters where a local program reads what the server
    // has now (an online-only file opened for the first time).
    std::stable_partition(before.begin(), before.end(), [](const Op &op) { return op.side == Side::Server; });
    QString script;
    QStringList opened;
    for (const auto &op : std::as_const(before)) {
        QString command;
        if (!world.apply(op, &command))
            continue;
        outcome.ops.append(op);
        if (op.side == Side::Local) {
            script += QStringLiteral("{ %1; } || echo 'failed: %2' >&2\n").arg(command, op.text().replace(QLatin1Char('\''), QLatin1Char('_')));
            if (op.verb == QLatin1String("open"))
                opened.append(op.path);
            continue;
        }
        const int status = serverOp(op);
        if (status != 200)
            return fail(QStringLiteral("server operation failed"), QStringLiteral("\"%1\" answered %2").arg(op.text()).arg(status));
    }
    if (!applyRights())
        return fail(QStringLiteral("server operation failed"), QStringLiteral("rights could not be set"));
    if (_mode == Mode::Kill) {
        // Written a moment ago counts as still being written: the sync as a
        // process leaves such files for later, where the kill should meet
        // their uploads.
        script += QStringLiteral("find . -path ./.sync_\\* -prune -o -type f -newer %1 -exec touch -d @$(( $(date +%s) - 5 )) {} + 2>/dev/null || :\n")
                      .arg(QStringLiteral("'") + journal.databaseFilePath() + QStringLiteral("'"));
    }
    if (!script.isEmpty()) {
        const auto shell = runShell(harness.localPath(), script);
        if (!shell.finished || !shell.err.isEmpty())
            return fail(QStringLiteral("local operation failed"), QString::fromUtf8(shell.err).trimmed());
    }

    // Programs that keep files open across the runs; they read them after.
    std::vector<OpenedFile> openFiles;
    QStringList notes; // what happened around the runs, for the report
    QList<QPair<QString, QString>> findings; // failures seen on the way: class, text
    // Edits during a run whose file could not be read right after them:
    // the path and the bytes the edit appended.
    QList<QPair<QString, QByteArray>> unreadEdits;
    // Edits during a run whose file the run moved right after them: the
    // path and the bytes the edit appended.
    QList<QPair<QString, QByteArray>> movedEdits;
    const auto openFile = [&](const QString &path, bool duringRun) {
        OpenedFile file { std::make_unique<HeldOpenFile>(), path, world.localContentAt(path), {} };
        QString why;
        if (file.content < 0)
            return;
        if (!file.program->open(harness.localPath(), path, &why)) {
            notes.append(QStringLiteral("%1 could not be opened: %2").arg(path, why));
            // An unread online-only file whose server entry moved away
            // since it was listed cannot come down until a run saw that.
            if (!file.program->wasGone() && world.placeholderReadable(file.content))
                findings.append({ QStringLiteral("unreadable"), QStringLiteral("%1 could not be opened: %2").arg(path, why) });
            return;
        }
        // Once a run started, the path may hold the server's version of
        // the file: the one of its versions the descriptor's size matches.
        file.opened = duringRun && file.program->openedSize() >= 0
            ? world.versionsWithSize(file.content, file.program->openedSize())
            : QList<int> { file.content };
        openFiles.push_back(std::move(file));
    };
    for (const auto &path : std::as_const(opened))
        openFile(path, false);

    // An operation during a run happens only where the run left its
    // entries as the model has them; otherwise it is skipped, and says so.
    const auto applyDuring = [&](const Op &op) {
        World probe = world;
        QString command;
        if (!probe.apply(op, &command)) {
            notes.append(QStringLiteral("does not apply: ") + op.text());
            return;
        }
        outcome.ops.append(op);
        if (op.side == Side::Server) {
            const QFileInfo at(serverPath(op.path));
            bool there = true;
            // What removes or replaces server content does so only where the
            // server holds what the model has there: the run may have sent
            // the user's version up first, or do so right now.
            QMap<QString, QByteArray> modelled;
            for (auto it = world.server().cbegin(); it != world.server().cend(); ++it) {
                if (!it->isDir && (it.key() == op.path || it.key().startsWith(op.path + QLatin1Char('/'))))
                    modelled.insert(it.key().mid(op.path.size() + 1), md5(world.contents()[it->content].bytes));
            }
            std::optional<QMap<QString, QByteArray>> expected;
            if (op.verb == QLatin1String("mv"))
                there = at.exists() && !QFileInfo::exists(serverPath(op.target)) && QFileInfo(serverPath(parentPath(op.target))).isDir();
            else if (op.verb == QLatin1String("rm")) {
                there = at.exists();
                expected = modelled;
            }
            else if (op.verb == QLatin1String("new") || op.verb == QLatin1String("mkdir"))
                there = !at.exists() && QFileInfo(serverPath(parentPath(op.path))).isDir();
            else if (op.verb == QLatin1String("edit")) {
                there = at.isFile();
                expected = modelled;
            }
            else if (op.verb == QLatin1String("rights"))
                there = at.isDir();
            std::swap(world, probe);
            if (!there || serverOp(op, expected) != 200) {
                std::swap(world, probe);
                notes.append(QStringLiteral("skipped during the run: ") + op.text());
            } else if (!applyRights()) {
                findings.append({ QStringLiteral("server operation failed"), QStringLiteral("rights could not be set after ") + op.text() });
            }
            return;
        }
        // An edit reads its file back at once: the run may have brought
        // another version down first, or move the file right after.
        const bool edit = op.verb == QLatin1String("edit");
        // An unread online-only file whose server entry went since the
        // last listing has no content to append to: the append is to fail.
        const bool appendMayFail = edit && !world.placeholderReadable(world.localContentAt(op.path));
        const QString readBack = edit ? QStringLiteral(" && { cat %1 || { [ -e %1 ] && echo unreadable >&2; }; }").arg(World::quoted(op.path)) : QString();
        const auto shell = runShell(harness.localPath(),
            QStringLiteral("if %1; then { %2; } && echo applied%3; else echo skipped; fi").arg(world.localGuard(op), command, readBack));
        if (!shell.out.startsWith("applied\n")) {
            notes.append(QStringLiteral("skipped during the run: ") + op.text() + QLatin1Char(' ') + QString::fromUtf8(shell.err).trimmed());
            return;
        }
        if (edit) {
            QString why;
            if (appendMayFail && !shell.err.contains(World::appendedToGoneFileMark())) {
                // Refused, so the file holds what it held: nothing to find.
                notes.append(QStringLiteral("the edit of %1 was refused: the server no longer has the file there").arg(op.path));
            } else if (shell.err.contains("unreadable")) {
                unreadEdits.append({ op.path, world.editBytes(op) });
            } else if (shell.exitCode != 0) {
                notes.append(QStringLiteral("%1 went elsewhere right after its edit during the run: what it holds is not known").arg(op.path));
                movedEdits.append({ op.path, world.editBytes(op) });
            } else if (!world.applyObservedEdit(op, shell.out.mid(8), &why)) {
                notes.append(why);
                if (why.contains(QLatin1String("of no version")))
                    findings.append({ QStringLiteral("unreadable"), why });
            }
            return;
        }
        std::swap(world, probe);
        if (op.verb == QLatin1String("open"))
            openFile(op.path, true);
    };

    const auto runSteps = [&]() -> Settling {
        if (!step)
            return settle(*client->engine, maxRuns);
        if (step->verb == QLatin1String("hold")) {
            RequestHold hold(_server, *step);
            QString why;
            if (!hold.install(&why)) {
                notes.append(why);
                return settle(*client->engine, maxRuns);
            }
            world.markDuringRun();
            return settle(*client->engine, maxRuns, [&](const std::function<bool()> &ended) {
                if (hold.waitUntilHeld(ended))
                    notes.append(QStringLiteral("run 1 held at ") + step->text());
                else
                    notes.append(QStringLiteral("run 1 ended before %1: what follows happened after it").arg(step->text()));
                for (const auto &op : during)
                    applyDuring(op);
                hold.release();
            });
        }
        // The killed run is the sync as a process; afterwards the program
        // starts again on the same journal.
        if (_onlineOnly)
            journal.keyValueStoreSet(QStringLiteral("syncdriver_vfs_mode"), int(Vfs::WindowsCfApi));
        // The journal first: in the folder, it is a file the front serves.
        journal.close();
        client->unregisterAtEnd = false;
        client.reset();
        QTemporaryDir confdir;
        const auto killed = runKilled(_server, *step,
            { QStringLiteral("--server"), _server.url().toString(), QStringLiteral("--user"), user, QStringLiteral("--password"),
                _server.user(0).password, QStringLiteral("--remote-folder"), QStringLiteral("sync"), QStringLiteral("--local-folder"),
                harness.localPath(), QStringLiteral("--confdir"), confdir.path(), QStringLiteral("--timeout"), QStringLiteral("120"),
                QStringLiteral("--single-run"), QStringLiteral("--vfs"), _onlineOnly ? QStringLiteral("cfapi") : QStringLiteral("off") });
        notes.append(!killed.started ? QStringLiteral("the sync as a process did not start")
                : killed.killed      ? QStringLiteral("killed at ") + step->text()
                                     : QStringLiteral("the run ended before %1").arg(step->text()));
        if (_onlineOnly)
            Platform::FileFront::removeStaleMount(QDir::cleanPath(harness.localPath()));
        client = startClient(harness, journal, _onlineOnly, &error);
        if (!client) {
            Settling none;
            none.history.append(error);
            return none;
        }
        return settle(*client->engine, maxRuns);
    };
    if (step)
        outcome.ops.append(*step);

    // Reads what the programs holding files open get now.
    const auto readOpenFiles = [&] {
        for (auto &file : openFiles) {
            QByteArray bytes;
            QString why;
            if (file.program->read(&bytes, &why)) {
                // Its own file, as it was or as edits made it: never another
                // file's bytes, nor zeros.
                if (std::none_of(file.opened.cbegin(), file.opened.cend(), [&](int version) { return world.isVersionOf(version, bytes); }))
                    findings.append({ QStringLiteral("unreadable"),
                        QStringLiteral("a program that held %1 open read %2 bytes of no version of it").arg(file.path).arg(bytes.size()) });
            } else if (!_onlineOnly || why.contains(QLatin1String("No such file or directory"))
                || (world.serverHoldsVersionOf(file.content) && !world.pathOf(world.local(), file.content).isEmpty())) {
                // A placeholder stands for what the server has; the user's
                // own removal or replacement of it may take it away, and
                // the read then fails (EIO), but an open handle never
                // loses its file.
                findings.append({ QStringLiteral("unreadable"), QStringLiteral("a program that held %1 open: %2").arg(file.path, why) });
            }
        }
        openFiles.clear();
    };

    // The checks of the state the runs left.
    struct Verdict
    {
        QString failure;
        QString message;
    };
    const auto check = [&](const Settling &runs) -> Verdict {
        QStringList problems;
        QString failure;
        const auto report = [&failure, &problems](const QString &kind, const QString &text) {
            if (failure.isEmpty())
                failure = kind;
            problems.append(kind + QStringLiteral(": ") + text);
        };
        for (const auto &[kind, text] : std::as_const(findings))
            report(kind, text);
        if (!client)
            report(QStringLiteral("set-up"), runs.history.join(QLatin1String("; ")));
        if (runs.timedOut)
            report(QStringLiteral("run timed out"), QStringLiteral("run %1 did not end within two minutes").arg(runs.runs));

        const auto local = listThroughTools(harness.localPath());
        if (!local.ok)
            return Verdict { QStringLiteral("local tree unreadable"), local.error };
        const auto server = listDirectly(serverPath(QString()));
        // The home trash, where content goes from any file system.
        const auto trash = listDirectly(trashFolder() + QStringLiteral("/files"));
        ContentRule rule;
        rule.setTrees(local, server, trash);
        rule.setRows(runs.rowPaths, runs.refusedFolderMoves);
        rule.setExcluded([&](const QString &path) {
            return World::isExcludedName(path)
                || (client && client->engine->excludedFiles().isExcluded(harness.localPath() + path, harness.localPath(), false));
        });
        rule.setSettled(runs.settled || runs.timedOut,
            QStringLiteral("still busy after %1 runs; the last one: %2").arg(maxRuns).arg(runs.lastChanges.join(QLatin1String("; "))));
        const auto hasRow = [&rule](const QString &path) { return rule.hasRow(path); };
        // Where an edit that was not read back went: appended to some
        // version of its file, here, on the server or in the trash; the
        // versions found so are `edited`.
        const auto placesOfEdit = [&world, &rule](const QByteArray &added, QSet<int> *edited) {
            QStringList places;
            for (int content = 0; content < world.contents().size(); ++content) {
                const QByteArray bytes = world.contents()[content].bytes + added;
                const auto at = rule.placesOf(bytes);
                places += at;
                if (rule.inTrash(bytes))
                    places.append(QStringLiteral("trash"));
                if (edited && (!at.isEmpty() || rule.inTrash(bytes)))
                    edited->insert(content);
            }
            return places;
        };
        for (const auto &[path, added] : std::as_const(unreadEdits)) {
            const auto places = placesOfEdit(added, nullptr);
            // A write that said it went well, and is gone, is content lost.
            report(places.isEmpty() ? QStringLiteral("lost") : QStringLiteral("unreadable"),
                QStringLiteral("%1 could not be read right after an edit during the run; the edit is %2")
                                                     .arg(path, places.isEmpty() ? QStringLiteral("nowhere now") : QStringLiteral("at ") + places.join(QLatin1String(", "))));
        }

        const auto describeContent = [&world](int content) {
            return QStringLiteral("\"%1\" (synced at %2; the user left it at %3, the server at %4)")
                .arg(world.contents()[content].origin, orNone(world.pathOf(world.base(), content)), orNone(world.pathOf(world.local(), content)),
                    orNone(world.pathOf(world.server(), content)));
        };
        // The model does not know what an edit whose file moved away at
        // once appended to: the version found with the edit is that one,
        // and it lives on in its edit. An edit found nowhere is lost.
        QSet<int> editedAway;
        for (const auto &[path, added] : std::as_const(movedEdits)) {
            if (placesOfEdit(added, &editedAway).isEmpty())
                report(QStringLiteral("lost"), QStringLiteral("the edit of %1 during the run, which the run moved right after, is nowhere now").arg(path));
        }
        for (const int content : world.mustSurvive()) {
            if (!editedAway.contains(content))
                rule.existed(world.contents()[content].bytes, describeContent(content));
        }
        // An edit made inside a move the server refused stays with that
        // move where the user put it, and the server keeps the old version
        // where the move left from: both sides show a row, and nothing of
        // the edit reached the server. That old version did not come back.
        const auto keptForRefusedMove = [&](int content, const QStringList &places) {
            const int edit = world.latestEdit(content);
            if (edit < 0)
                return false;
            for (const auto &place : places) {
                if (!place.startsWith(QLatin1String("server:")) || !hasRow(place.mid(7)))
                    return false;
            }
            const auto editPlaces = rule.placesOf(world.contents()[edit].bytes);
            return !editPlaces.isEmpty() && std::all_of(editPlaces.cbegin(), editPlaces.cend(), [&hasRow](const QString &place) {
                return place.startsWith(QLatin1String("local:")) && hasRow(place.mid(6));
            });
        };
        // New rights show every entry below as changed on the server: a file
        // edited here meanwhile is a conflict whose copy beside the server's
        // version holds the edit, with its row. That version did not come back.
        const auto keptBesideConflictCopy = [&](int content, const QStringList &places) {
            const int edit = world.latestEdit(content);
            if (edit < 0)
                return false;
            const auto editPlaces = rule.placesOf(world.contents()[edit].bytes);
            const auto pathOfPlace = [](const QString &place) { return place.mid(place.indexOf(QLatin1Char(':')) + 1); };
            return std::all_of(places.cbegin(), places.cend(), [&](const QString &place) {
                const QString path = pathOfPlace(place);
                return world.rightsChangedAt(path) && std::any_of(editPlaces.cbegin(), editPlaces.cend(), [&](const QString &editPlace) {
                    const QString copy = pathOfPlace(editPlace);
                    return Utility::isConflictFile(copy) && hasRow(copy) && QFileInfo(copy).path() == QFileInfo(path).path();
                });
            });
        };
        for (const int content : world.deletedForGood()) {
            rule.removed(world.contents()[content].bytes, describeContent(content), [&, content](const QStringList &places) {
                return keptForRefusedMove(content, places) || keptBesideConflictCopy(content, places);
            });
        }
        for (const auto &[kind, text] : rule.check())
            report(kind, text);

        if (failure.isEmpty())
            return Verdict {};
        QStringList serverLines, localLines;
        for (auto it = server.files.cbegin(); it != server.files.cend(); ++it)
            serverLines.append(it.key());
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it)
            localLines.append(it.key());
        if (!notes.isEmpty())
            problems.append(QStringLiteral("around the runs: ") + notes.join(QLatin1String("; ")));
        problems.append(QStringLiteral("runs after the operations: ") + runs.history.join(QLatin1String("; ")));
        problems.append(QStringLiteral("rows of the last run: ") + (runs.rows.isEmpty() ? QStringLiteral("none") : runs.rows.join(QLatin1String("; "))));
        problems.append(QStringLiteral("local files: ") + localLines.join(QLatin1String(", ")));
        problems.append(QStringLiteral("server files: ") + serverLines.join(QLatin1String(", ")));
        if (!trash.files.isEmpty())
            problems.append(QStringLiteral("trash: ") + QStringList(trash.files.keys()).join(QLatin1String(", ")));
        return Verdict { failure, problems.join(QLatin1Char('\n')) };
    };

    auto runs = runSteps();
    readOpenFiles();
    if (!notes.isEmpty())
        qCInfo(lcRandomSync) << "around the runs:" << notes.join(QLatin1String("; "));
    auto verdict = check(runs);
    if (_onlineOnly && !verdict.failure.isEmpty() && client) {
        // Reading every file fetched what the placeholders stood for; an
        // online-only file in a folder's place waits for that.
        verdict = check(settle(*client->engine, maxRuns));
        if (!verdict.failure.isEmpty())
            verdict.message = QStringLiteral("after every file was read and the runs settled again:\n") + verdict.message
                + QStringLiteral("\nruns before every file was read: ") + runs.history.join(QLatin1String("; "));
    }
    if (verdict.failure.isEmpty())
        return outcome;
    return fail(verdict.failure, verdict.message);
}

Outcome shorten(TestServer &server, quint64 seed, bool onlineOnly, Mode mode, const Outcome &failed, int tries)
{
    // Delta debugging over the operations that applied: drop chunks of
    // halving size while the same kind of failure remains.
    Outcome shortest = failed;
    int chunk = std::max<int>(int(shortest.ops.size()) / 2, 1);
    const auto operations = [](const QList<Op> &ops) { return std::count_if(ops.cbegin(), ops.cend(), [](const Op &op) { return !op.isRunStep(); }); };
    while (tries > 0 && operations(shortest.ops) > 1) {
        bool dropped = false;
        for (int start = 0; start < shortest.ops.size() && tries > 0;) {
            QList<Op> fewer = shortest.ops.mid(0, start);
            for (const auto &op : shortest.ops.mid(start, chunk)) {
                if (op.isRunStep())
                    fewer.append(op);
            }
            fewer += shortest.ops.mid(start + chunk);
            if (fewer.size() == shortest.ops.size()) {
                start += chunk;
                continue;
            }
            --tries;
            const auto outcome = Round(server, seed, onlineOnly, mode).run(fewer);
            if (outcome.failure == failed.failure) {
                qCInfo(lcRandomSync) << "still" << outcome.failure << "with" << opsText(outcome.ops);
                shortest = outcome;
                dropped = true;
            } else {
                start += chunk;
            }
        }
        if (!dropped) {
            if (chunk == 1)
                break;
            chunk = std::max(chunk / 2, 1);
        }
    }
    return shortest;
}

}
