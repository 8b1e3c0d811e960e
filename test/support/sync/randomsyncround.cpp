#include "randomsyncround.h"

#include <algorithm>

#include "discoveryharness.h"
#include "localtools.h"
#include "testserver.h"
#include "testutils.h"

#include "excludedfiles.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "vfs.h"
#include "vfsoff.h"
#include "vfspluginloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>

#include <memory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcRandomSync, "quillmoor.test.randomsync", QtInfoMsg)

namespace VRN::Test::RandomSync {

namespace {

    QByteArray md5(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

    QString orNone(const QString &path) { return path.isEmpty() ? QStringLiteral("-") : path; }

    bool isBelowAny(const QString &path, const QSet<QString> &folders)
    {
        for (QString p = path; !p.isEmpty(); p = p.left(std::max<qsizetype>(p.lastIndexOf(QLatin1Char('/')), 0))) {
            if (folders.contains(p))
                return true;
        }
        return false;
    }

    // What the runs until the engine settled saw.
    struct Settling
    {
        bool settled = false;
        bool timedOut = false;
        bool lastSucceeded = false;
        int runs = 0;
        QStringList lastChanges; // what the last run changed
        QStringList history; // one line per run: what it did
        QStringList rows; // "path: status message" of the last run's problems
        QSet<QString> rowPaths;
    };

    QString instructionName(DorvEnums::SyncInstructions instruction)
    {
        switch (instruction) {
        case DorvEnums::DORV_INSTRUCTION_NEW:
            return QStringLiteral("NEW");
        case DorvEnums::DORV_INSTRUCTION_REMOVE:
            return QStringLiteral("REMOVE");
        case DorvEnums::DORV_INSTRUCTION_RENAME:
            return QStringLiteral("RENAME");
        case DorvEnums::DORV_INSTRUCTION_SYNC:
            return QStringLiteral("SYNC");
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
            return QStringLiteral("CONFLICT");
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
            return QStringLiteral("TYPE_CHANGE");
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
            return QStringLiteral("IGNORE");
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return QStringLiteral("ERROR");
        default:
            return QStringLiteral("instruction %1").arg(int(instruction));
        }
    }

    bool changesSomething(const SyncFileItem &item)
    {
        if (item._status != SyncFileItem::Success)
            return false;
        return item._instruction
            & (DorvEnums::DORV_INSTRUCTION_NEW | DorvEnums::DORV_INSTRUCTION_REMOVE | DorvEnums::DORV_INSTRUCTION_RENAME
                | DorvEnums::DORV_INSTRUCTION_SYNC | DorvEnums::DORV_INSTRUCTION_CONFLICT | DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE);
    }

    // Runs as the folder does, again while the engine asks for more or the
    // last run still changed something; at most `maxRuns` runs.
    Settling settle(SyncEngine &engine, int maxRuns)
    {
        Settling result;
        QList<SyncFileItemPtr> items;
        const auto connection = QObject::connect(&engine, &SyncEngine::itemCompleted,
            [&items](const SyncFileItemPtr &item, ErrorCategory) { items.append(item); });
        QSignalSpy finished(&engine, &SyncEngine::finished);
        for (int run = 0; run < maxRuns; ++run) {
            items.clear();
            result.runs = run + 1;
            QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
            if (!finished.wait(120000)) {
                result.timedOut = true;
                break;
            }
            result.lastSucceeded = finished.last().first().toBool();
            result.lastChanges.clear();
            result.rows.clear();
            result.rowPaths.clear();
            for (const auto &item : std::as_const(items)) {
                const QString what = QStringLiteral("%1%2 (instruction %3, status %4) %5")
                                         .arg(item->_file, item->_renameTarget.isEmpty() ? QString() : QStringLiteral(" -> ") + item->_renameTarget)
                                         .arg(int(item->_instruction))
                                         .arg(int(item->_status))
                                         .arg(item->_errorString);
                if (changesSomething(*item))
                    result.lastChanges.append(what);
                if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                    result.rows.append(what);
                    for (const auto &path : { item->_file, item->_renameTarget, item->_originalFile }) {
                        if (!path.isEmpty())
                            result.rowPaths.insert(path);
                    }
                }
            }
            QStringList done;
            for (const auto &item : std::as_const(items)) {
                if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE && item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA)
                    done.append(QStringLiteral("%1 %2%3 (%4, status %5)")
                                    .arg(instructionName(item->_instruction), item->_file,
                                        item->_renameTarget.isEmpty() ? QString() : QStringLiteral(" -> ") + item->_renameTarget,
                                        item->_direction == SyncFileItem::Up ? QStringLiteral("up") : QStringLiteral("down"))
                                    .arg(int(item->_status)));
            }
            result.history.append(QStringLiteral("run %1%2: %3")
                                      .arg(run + 1)
                                      .arg(engine.isAnotherSyncNeeded() == NoFollowUp ? QString() : QStringLiteral(" (asks for another)"),
                                          done.isEmpty() ? QStringLiteral("nothing") : done.join(QLatin1String(", "))));
            if (engine.isAnotherSyncNeeded() == NoFollowUp && result.lastChanges.isEmpty()) {
                result.settled = true;
                break;
            }
        }
        QObject::disconnect(connection);
        return result;
    }

    QString trashFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }

}

Round::Round(TestServer &server, quint64 seed, bool onlineOnly)
    : _server(server)
    , _seed(seed)
    , _onlineOnly(onlineOnly)
{
}

Outcome Round::run(const std::optional<QList<Op>> &givenOps)
{
    Outcome outcome;
    World world(_seed, _onlineOnly ? QStringLiteral("online-only") : QStringLiteral("ordinary"));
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
            QJsonObject body { { "user", user }, { "path", QStringLiteral("sync/") + it.key() }, { "permissions", letters } };
            if (!given.isEmpty() && given.value(it.key()) != letters)
                body.insert("touch", true);
            int status = 0;
            _server.control("POST", QStringLiteral("node"), body, &status);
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
    QSharedPointer<Vfs> vfs;
    if (_onlineOnly) {
        vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        if (!vfs)
            return fail(QStringLiteral("set-up"), QStringLiteral("no cloud-files plug-in"));
        vfs->start(harness.vfsSetupParams(QStringLiteral("randomsync"), QStringLiteral("{3f9a7c21-5d4e-4b8a-9c6f-1e2d3a4b5c6d}")));
    } else {
        vfs = QSharedPointer<VfsOff>::create();
    }
    harness.options._vfs = vfs;
    // The front goes before the folder does.
    const auto stopFront = qScopeGuard([&vfs, this] {
        if (_onlineOnly) {
            vfs->stop();
            vfs->unregisterFolder();
        }
    });

    SyncEngine engine(harness.account(), harness.localPath(), harness.options, harness.remotePath, &harness.journal());
    engine.excludedFiles().addExcludeFilePath(sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
    engine.excludedFiles().reloadExcludeFiles();
    QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles,
        [](SyncFileItem::Direction, const std::function<void(bool)> &answer) { answer(false); });

    const auto first = settle(engine, maxRuns);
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
    QList<Op> wanted;
    if (givenOps) {
        wanted = *givenOps;
    } else {
        World probe = world;
        random = Random::mixed(_seed, 1);
        const int count = 1 + random.below(maxOps);
        for (int tag = 0; tag < count; ++tag) {
            const Op op = probe.randomOp(random, tag);
            probe.apply(op);
            wanted.append(op);
        }
    }
    // Named before they run: a crash's last lines show them.
    qCInfo(lcRandomSync) << "seed" << _seed << (_onlineOnly ? "online-only:" : "ordinary:") << opsText(wanted);
    // The server's operations all happen before the local ones (the local
    // ones run as one script afterwards): the model takes them in that
    // order too, which matters where a local program reads what the server
    // has now (an online-only file opened for the first time).
    std::stable_partition(wanted.begin(), wanted.end(), [](const Op &op) { return op.side == Side::Server; });
    QString script;
    for (const auto &op : std::as_const(wanted)) {
        QString command;
        if (!world.apply(op, &command))
            continue;
        outcome.ops.append(op);
        if (op.side == Side::Local) {
            script += QStringLiteral("{ %1; } || echo 'failed: %2' >&2\n").arg(command, op.text().replace(QLatin1Char('\''), QLatin1Char('_')));
            continue;
        }
        QJsonObject body { { "user", user }, { "path", QStringLiteral("sync/") + op.path } };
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
        if (body.contains("op")) {
            int status = 0;
            _server.control("POST", QStringLiteral("fs"), body, &status);
            if (status != 200)
                return fail(QStringLiteral("server operation failed"), QStringLiteral("\"%1\" answered %2").arg(op.text()).arg(status));
        }
    }
    if (!applyRights())
        return fail(QStringLiteral("server operation failed"), QStringLiteral("rights could not be set"));
    if (!script.isEmpty()) {
        const auto shell = runShell(harness.localPath(), script);
        if (!shell.finished || !shell.err.isEmpty())
            return fail(QStringLiteral("local operation failed"), QString::fromUtf8(shell.err).trimmed());
    }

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
        if (runs.timedOut)
            report(QStringLiteral("run timed out"), QStringLiteral("run %1 did not end within two minutes").arg(runs.runs));

        const auto local = listThroughTools(harness.localPath());
        if (!local.ok)
            return Verdict { QStringLiteral("local tree unreadable"), local.error };
        const auto server = listDirectly(serverPath(QString()));
        // The home trash, where content goes from any file system.
        const auto trash = listDirectly(trashFolder() + QStringLiteral("/files"));
        QMultiHash<QByteArray, QString> found;
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it)
            found.insert(it.value(), QStringLiteral("local:") + it.key());
        for (auto it = server.files.cbegin(); it != server.files.cend(); ++it)
            found.insert(it.value(), QStringLiteral("server:") + it.key());
        QSet<QByteArray> trashed;
        for (const auto &sum : trash.files)
            trashed.insert(sum);

        const auto describeContent = [&world](int content) {
            return QStringLiteral("\"%1\" (synced at %2; the user left it at %3, the server at %4)")
                .arg(world.contents()[content].origin, orNone(world.pathOf(world.base(), content)), orNone(world.pathOf(world.local(), content)),
                    orNone(world.pathOf(world.server(), content)));
        };
        for (const int content : world.mustSurvive()) {
            const auto sum = md5(world.contents()[content].bytes);
            if (!found.contains(sum) && !trashed.contains(sum))
                report(QStringLiteral("lost"), describeContent(content));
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
                if (!place.startsWith(QLatin1String("server:")) || !isBelowAny(place.mid(7), runs.rowPaths))
                    return false;
            }
            const auto editPlaces = found.values(md5(world.contents()[edit].bytes));
            return !editPlaces.isEmpty() && std::all_of(editPlaces.cbegin(), editPlaces.cend(), [&runs](const QString &place) {
                return place.startsWith(QLatin1String("local:")) && isBelowAny(place.mid(6), runs.rowPaths);
            });
        };
        for (const int content : world.deletedForGood()) {
            const auto places = found.values(md5(world.contents()[content].bytes));
            if (!places.isEmpty() && !keptForRefusedMove(content, places))
                report(QStringLiteral("came back"), describeContent(content) + QStringLiteral(" is at ") + places.join(QLatin1String(", ")));
        }
        for (const auto &path : local.unreadable) {
            if (!runs.rowPaths.contains(path))
                report(QStringLiteral("unreadable"), QStringLiteral("local %1 cannot be read, and has no row").arg(path));
        }
        if (!runs.settled && !runs.timedOut)
            report(QStringLiteral("endless runs"),
                QStringLiteral("still busy after %1 runs; the last one: %2").arg(maxRuns).arg(runs.lastChanges.join(QLatin1String("; "))));

        // Both sides alike, apart from excluded names and what has a row.
        const auto exempt = [&](const QString &path) {
            return World::isExcludedName(path) || engine.excludedFiles().isExcluded(harness.localPath() + path, harness.localPath(), false)
                || isBelowAny(path, runs.rowPaths);
        };
        QStringList differences;
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it) {
            if (exempt(it.key()))
                continue;
            if (!server.files.contains(it.key()))
                differences.append(QStringLiteral("file %1 only local").arg(it.key()));
            else if (server.files.value(it.key()) != it.value())
                differences.append(QStringLiteral("file %1 differs").arg(it.key()));
        }
        // A refused move's row names where the user put it; its old place on
        // the server goes with that row.
        QSet<QByteArray> keptWithRow;
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it) {
            if (isBelowAny(it.key(), runs.rowPaths))
                keptWithRow.insert(it.value());
        }
        for (auto it = server.files.cbegin(); it != server.files.cend(); ++it) {
            if (!exempt(it.key()) && !local.files.contains(it.key()) && !local.unreadable.contains(it.key()) && !keptWithRow.contains(it.value()))
                differences.append(QStringLiteral("file %1 only on the server").arg(it.key()));
        }
        for (const auto &folder : local.folders) {
            if (!exempt(folder) && !server.folders.contains(folder))
                differences.append(QStringLiteral("folder %1 only local").arg(folder));
        }
        const auto holdsOnlyRowContent = [&server, &keptWithRow](const QString &folder) {
            for (auto it = server.files.cbegin(); it != server.files.cend(); ++it) {
                if (it.key().startsWith(folder + QLatin1Char('/')) && !keptWithRow.contains(it.value()))
                    return false;
            }
            return !keptWithRow.isEmpty();
        };
        for (const auto &folder : server.folders) {
            if (!exempt(folder) && !local.folders.contains(folder) && !holdsOnlyRowContent(folder))
                differences.append(QStringLiteral("folder %1 only on the server").arg(folder));
        }
        if (!differences.isEmpty())
            report(QStringLiteral("sides differ"), differences.join(QLatin1String("; ")));

        if (failure.isEmpty())
            return Verdict {};
        QStringList serverLines, localLines;
        for (auto it = server.files.cbegin(); it != server.files.cend(); ++it)
            serverLines.append(it.key());
        for (auto it = local.files.cbegin(); it != local.files.cend(); ++it)
            localLines.append(it.key());
        problems.append(QStringLiteral("runs after the operations: ") + runs.history.join(QLatin1String("; ")));
        problems.append(QStringLiteral("rows of the last run: ") + (runs.rows.isEmpty() ? QStringLiteral("none") : runs.rows.join(QLatin1String("; "))));
        problems.append(QStringLiteral("local files: ") + localLines.join(QLatin1String(", ")));
        problems.append(QStringLiteral("server files: ") + serverLines.join(QLatin1String(", ")));
        if (!trash.files.isEmpty())
            problems.append(QStringLiteral("trash: ") + QStringList(trash.files.keys()).join(QLatin1String(", ")));
        return Verdict { failure, problems.join(QLatin1Char('\n')) };
    };

    auto verdict = check(settle(engine, maxRuns));
    if (_onlineOnly && !verdict.failure.isEmpty()) {
        // Reading every file fetched what the placeholders stood for; an
        // online-only file in a folder's place waits for that.
        verdict = check(settle(engine, maxRuns));
        if (!verdict.failure.isEmpty())
            verdict.message = QStringLiteral("after every file was read and the runs settled again:\n") + verdict.message;
    }
    if (verdict.failure.isEmpty())
        return outcome;
    return fail(verdict.failure, verdict.message);
}

Outcome shorten(TestServer &server, quint64 seed, bool onlineOnly, const Outcome &failed, int tries)
{
    // Delta debugging over the operations that applied: drop chunks of
    // halving size while the same kind of failure remains.
    Outcome shortest = failed;
    int chunk = std::max<int>(int(shortest.ops.size()) / 2, 1);
    while (tries > 0 && shortest.ops.size() > 1) {
        bool dropped = false;
        for (int start = 0; start < shortest.ops.size() && tries > 0;) {
            const QList<Op> fewer = shortest.ops.mid(0, start) + shortest.ops.mid(start + chunk);
            --tries;
            const auto outcome = Round(server, seed, onlineOnly).run(fewer);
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
