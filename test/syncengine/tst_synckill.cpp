#include "driverfixture.h"
#include "localtools.h"

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

using namespace VRN;
using Test::DriverFolder;
using Test::DriverRun;

// The sync client killed at random points of its runs: the next runs lose
// and corrupt nothing and end with both trees as the edits made them.
class TestSyncKill : public QObject
{
    Q_OBJECT

private:
    Test::TestServer _server;
    Test::TestServer _plainServer; // stores no checksums
    DriverFolder _folder;
    // Why online-only files cannot be served to other programs here; empty
    // where they can.
    QString _noFrontReason;
    // What both trees must hold: path -> content.
    QMap<QString, QByteArray> _expected;

    void editLocal(const QString &path, const QByteArray &contents)
    {
        _folder.writeLocal(path, contents);
        _expected.insert(path, contents);
    }
    void editServer(const QString &path, const QByteArray &contents)
    {
        _folder.writeServer(path, contents);
        _expected.insert(path, contents);
    }
    // Files the same on both sides whose local copies get new inodes before
    // every run: discovery records each of them again inside the run's
    // open transaction, which the kills cut.
    static constexpr int sameFiles = 60;
    static QString samePath(int k) { return QStringLiteral("same/%1.txt").arg(k); }

    void writeSameOnBothSides(const QString &path, const QByteArray &contents)
    {
        editLocal(path, contents);
        const QString server = _folder.serverPath(path);
        QDir().mkpath(QFileInfo(server).absolutePath());
        QVERIFY(QFile::copy(_folder.localPath(path), server));
        QVERIFY(setModified(server, QFileInfo(_folder.localPath(path)).lastModified()));
    }

    static bool setModified(const QString &path, const QDateTime &time)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
    }

    // The same bytes and time under a new inode.
    bool renewLocalInodes()
    {
        for (int k = 0; k < sameFiles; ++k) {
            const QString path = _folder.localPath(samePath(k));
            const QString copy = path + QStringLiteral(".renewed");
            const QDateTime modified = QFileInfo(path).lastModified();
            if (!QFile::copy(path, copy) || !setModified(copy, modified)
                || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
                return false;
            }
        }
        return true;
    }

    // Sizes and kill points come from one seed, so that a failing run can
    // be replayed with QUILLMOOR_SYNCKILL_SEED set to the seed it logged.
    QRandomGenerator _random;

    QByteArray someBytes(int maxSize) { return DriverFolder::randomBytes(1 + int(_random.bounded(maxSize))); }

    static quint32 seedFromEnvironment()
    {
        bool ok = false;
        const quint32 seed = qEnvironmentVariable("QUILLMOOR_SYNCKILL_SEED").toUInt(&ok);
        return ok ? seed : QRandomGenerator::global()->generate();
    }

    // Runs until a run succeeds with nothing left to do.
    bool converge(QString *log, const QStringList &extra = {})
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto run = _folder.run(extra);
            log->append(run.describe().left(3000) + QLatin1Char('\n'));
            if (run.succeeded() && run.nothingToDo()) {
                return true;
            }
        }
        return false;
    }

    QString journalPath() const
    {
        const auto names = QDir(_folder.localPath()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        return names.size() == 1 ? _folder.localPath(names.first()) : QString();
    }

    // The file records of the folder's journal by path.
    QHash<QString, SyncJournalFileRecord> fileRecords() const
    {
        QHash<QString, SyncJournalFileRecord> records;
        SyncJournalDb journal(journalPath());
        journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            if (record._type == DorvEnums::ItemTypeFile) {
                records.insert(record.path(), record);
            }
        });
        journal.close();
        return records;
    }

    // A record is whole when it describes the file on both sides.
    bool isWhole(const SyncJournalFileRecord &record, const QJsonObject &serverTree) const
    {
        const QString path = record.path();
        const auto onServer = serverTree.value(QStringLiteral("sync/") + path).toObject();
        const QFileInfo local(_folder.localPath(path));
        struct stat st;
        return ::stat(QFile::encodeName(local.filePath()).constData(), &st) == 0 && record._inode == quint64(st.st_ino)
            && record._fileSize == local.size() && record._modtime == local.lastModified().toSecsSinceEpoch()
            && record._fileSize == onServer.value(QStringLiteral("size")).toInteger()
            && record._modtime == onServer.value(QStringLiteral("mtime")).toInteger()
            && QString::fromUtf8(record._etag) == onServer.value(QStringLiteral("etag")).toString();
    }

    // Both trees hold what the edits made them, without conflict copies.
    void verifyTrees(const QString &log)
    {
        QStringList localCopies;
        QStringList serverCopies;
        const auto local = DriverFolder::tree(_folder.localPath(), &localCopies);
        const auto server = DriverFolder::tree(_folder.serverPath(), &serverCopies, true);
        QVERIFY2(localCopies.isEmpty() && serverCopies.isEmpty(), qPrintable(localCopies.join(QLatin1Char(' ')) + log));
        QCOMPARE(DriverFolder::differences(filesOnly(local), _expected, QStringLiteral("local"), QStringLiteral("expected")), QString());
        QCOMPARE(DriverFolder::differences(local, server, QStringLiteral("local"), QStringLiteral("server")), QString());
    }

    bool startPlainServer()
    {
        Test::TestServer::Options options;
        options.extraArguments = {QStringLiteral("--checksum-types="), QStringLiteral("--no-checksums")};
        return _plainServer.isRunning() || _plainServer.start(options);
    }

    // Lists `folders` through the front of a driver run held at its start,
    // as a user's program looks in: the run's provider fills them with
    // placeholders of their entries (the folders among them hold nothing
    // here yet).
    void lookIntoThroughFront(const QStringList &folders, const QStringList &mode)
    {
        const int hold = _server.addFault({{QStringLiteral("method"), QStringLiteral("PROPFIND")},
            {QStringLiteral("path"), QStringLiteral("/sync/?$")}, {QStringLiteral("delay_ms"), 60000},
            {QStringLiteral("until_removed"), true}});
        QVERIFY(hold >= 0);
        QProcess process;
        auto environment = _folder.environment;
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("on"));
        process.setProcessEnvironment(environment);
        process.start(DriverFolder::driverPath(), _folder.driverArguments(mode));
        QVERIFY(process.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (process.state() == QProcess::Running && !deadline.hasExpired() && _server.faultHits(hold) < 1) {
            process.waitForFinished(10);
        }
        QVERIFY2(process.state() == QProcess::Running && _server.faultHits(hold) >= 1, process.readAllStandardOutput().right(3000).constData());
        QStringList arguments;
        for (const auto &folder : folders) {
            arguments.append(_folder.localPath(folder));
        }
        const auto listing = Test::runProgram(QStringLiteral("ls"), arguments);
        QVERIFY(_server.clearFaults());
        QVERIFY(process.waitForFinished(120000));
        const QString log = QString::fromUtf8(listing.err + process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(listing.finished && listing.exitCode == 0, qPrintable(log));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(log));
        // Each holds here the entries it holds on the server.
        const auto entries = [&folders](const QMap<QString, QByteArray> &tree) {
            QStringList paths = tree.keys();
            paths.removeIf([&folders](const QString &path) {
                return !folders.contains(path.chopped(path.endsWith(QLatin1Char('/'))).section(QLatin1Char('/'), 0, -2));
            });
            return paths;
        };
        const auto here = entries(DriverFolder::tree(_folder.localPath()));
        QVERIFY(!here.isEmpty());
        QCOMPARE(here, entries(DriverFolder::tree(_folder.serverPath(), nullptr, true)));
    }

    static QMap<QString, QByteArray> filesOnly(const QMap<QString, QByteArray> &tree)
    {
        QMap<QString, QByteArray> files;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/'))) {
                files.insert(it.key(), it.value());
            }
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(DriverFolder::driverPath()), qPrintable(DriverFolder::driverPath()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _noFrontReason = Test::useFileFrontWhereAvailable();
    }

    void killedRunsConverge()
    {
        const quint32 seed = seedFromEnvironment();
        _random.seed(seed);
        qInfo() << "kill points from seed" << seed << "(replay with QUILLMOOR_SYNCKILL_SEED)";
        QVERIFY(_folder.reset(_server));
        _expected.clear();
        for (int k = 0; k < 3; ++k) {
            editLocal(QStringLiteral("local_%1.txt").arg(k), someBytes(5000));
            editServer(QStringLiteral("server_%1.txt").arg(k), someBytes(5000));
        }
        for (int k = 0; k < sameFiles; ++k) {
            writeSameOnBothSides(samePath(k), someBytes(100));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));

        // Every request in the folder takes a little while, so that the
        // kills land inside runs.
        QVERIFY(_server.addFault({{QStringLiteral("path"), QStringLiteral("/sync(/|$)")}, {QStringLiteral("delay_ms"), 25},
                    {QStringLiteral("times"), 0}})
            >= 0);

        // Rounds go on until 20 runs were killed before their end.
        int killed = 0;
        // Kill points fall inside the length of the last run that ended
        // by itself, so that most runs are cut short.
        int killWindowMs = 700;
        for (int i = 0; killed < 20 && i < 60; ++i) {
            // Edits on both sides, on paths of their own.
            editLocal(QStringLiteral("L/%1.bin").arg(i), someBytes(200000));
            editLocal(QStringLiteral("local_%1.txt").arg(i % 3), someBytes(5000));
            if (i >= 3) {
                QVERIFY(DriverFolder::removeAll(_folder.localPath(QStringLiteral("L/%1.bin").arg(i - 3))));
                _expected.remove(QStringLiteral("L/%1.bin").arg(i - 3));
            }
            editServer(QStringLiteral("S/%1.bin").arg(i), someBytes(200000));
            editServer(QStringLiteral("server_%1.txt").arg(i % 3), someBytes(5000));
            if (i >= 2) {
                const QString from = QStringLiteral("S/%1.bin").arg(i - 2);
                const QString to = QStringLiteral("S/moved/%1.bin").arg(i - 2);
                QVERIFY(DriverFolder::move(_folder.serverPath(from), _folder.serverPath(to)));
                _expected.insert(to, _expected.take(from));
            }
            QVERIFY(_folder.serverChanged());
            QVERIFY(renewLocalInodes());

            // A run killed after a random moment.
            const int killAfterMs = int(_random.bounded(killWindowMs));
            QProcess process;
            _folder.startDriver(process);
            QVERIFY(process.waitForStarted());
            QElapsedTimer clock;
            clock.start();
            if (!process.waitForFinished(killAfterMs)) {
                process.kill();
                process.waitForFinished();
                ++killed;
            } else {
                killWindowMs = qMax(50, int(clock.elapsed()));
            }
            log = QStringLiteral("round %1, killed after %2 ms (seed %3)\n").arg(i).arg(clock.elapsed()).arg(seed);

            QVERIFY2(converge(&log), qPrintable(log));
            verifyTrees(log);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        QCOMPARE(killed, 20);
    }

    // A first sync over a local copy identical to the server's files,
    // killed while discovery records them in the journal: the records it
    // committed survive whole, and the next run records the rest without
    // moving a byte.
    void killInDiscoveryKeepsCommittedRecords()
    {
        // Without checksums on the server, discovery itself recognises the
        // identical files by size and time and records them.
        QVERIFY2(startPlainServer(), qPrintable(_plainServer.errorString()));
        QVERIFY(_folder.reset(_plainServer));
        _expected.clear();
        _random.seed(1);
        // Discovery commits every 2000 records: two commits and some more.
        const int files = 4300;
        for (int k = 0; k < files; ++k) {
            writeSameOnBothSides(QStringLiteral("same/%1.txt").arg(k), someBytes(100));
        }
        // A folder whose listing keeps discovery from ending before the kill.
        writeSameOnBothSides(QStringLiteral("slow/x.txt"), someBytes(100));
        QVERIFY(_folder.serverChanged());
        QVERIFY(_plainServer.addFault({{QStringLiteral("method"), QStringLiteral("PROPFIND")},
                    {QStringLiteral("path"), QStringLiteral("/sync/slow/?$")}, {QStringLiteral("delay_ms"), 60000}})
            >= 0);

        // Killed once the journal has logged discovery's second commit of
        // records: the first has reached the disk by then.
        QProcess process;
        auto environment = _folder.environment;
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("brightmere.sync.database.debug=true"));
        process.setProcessEnvironment(environment);
        process.setReadChannel(QProcess::StandardError);
        process.start(DriverFolder::driverPath(), _folder.driverArguments({}));
        QVERIFY(process.waitForStarted());
        QByteArray log;
        const QDeadlineTimer deadline(60000);
        while (log.count("\"Discovered items\"") < 2 && process.state() == QProcess::Running && !deadline.hasExpired()) {
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            log += process.readAllStandardError();
        }
        const bool killedInDiscovery = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        QVERIFY2(killedInDiscovery, log.right(3000).constData());

        QVERIFY(!journalPath().isEmpty());
        const QJsonObject server = _plainServer.tree(_folder.user());
        const auto recordsIn = [&](const QString &folder, QStringList *broken) {
            int count = 0;
            for (const auto &record : fileRecords()) {
                if (!folder.isEmpty() && !record.path().startsWith(folder + QLatin1Char('/'))) {
                    continue;
                }
                ++count;
                if (!isWhole(record, server)) {
                    broken->append(record.path());
                }
            }
            return count;
        };
        QStringList broken;
        const int recordedBeforeKill = recordsIn(QStringLiteral("same"), &broken);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char(' '))));
        // Some records were committed, the rest were cut with the open
        // transaction.
        QVERIFY2(recordedBeforeKill > 0 && recordedBeforeKill < files, qPrintable(QString::number(recordedBeforeKill)));

        const auto next = _folder.run();
        QVERIFY2(next.succeeded() && next.nothingToDo(), qPrintable(next.describe()));
        QStringList localCopies;
        const auto local = DriverFolder::tree(_folder.localPath(), &localCopies);
        QVERIFY2(localCopies.isEmpty(), qPrintable(localCopies.join(QLatin1Char(' '))));
        QCOMPARE(DriverFolder::differences(filesOnly(local), _expected, QStringLiteral("local"), QStringLiteral("expected")), QString());
        QCOMPARE(DriverFolder::differences(local, DriverFolder::tree(_folder.serverPath(), nullptr, true), QStringLiteral("local"),
                     QStringLiteral("server")),
            QString());
        QCOMPARE(recordsIn(QString(), &broken), files + 1);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char(' '))));
    }

    void killDuringMovesLosesNothing_data()
    {
        QTest::addColumn<bool>("oneByOne");
        QTest::addColumn<int>("files");
        // More than two batches of records.
        QTest::newRow("folder moved") << false << 1200;
        QTest::newRow("files moved one by one") << true << 300;
    }

    // A folder moved locally, or its files moved one by one between the
    // folder and its sub-folders, the run killed while it moves them (the
    // records of the folder's files after the server's MOVE; the files one
    // MOVE each, while discovery's checks of their old paths are bounded):
    // nothing is lost, the next runs converge without sending or fetching
    // a file, and every record describes its file.
    void killDuringMovesLosesNothing()
    {
        QFETCH(bool, oneByOne);
        QFETCH(int, files);
        const quint32 seed = seedFromEnvironment();
        _random.seed(seed);
        // Without checksums on the server, discovery itself recognises
        // files that are the same on both sides.
        QVERIFY2(startPlainServer(), qPrintable(_plainServer.errorString()));
        QVERIFY(_folder.reset(_plainServer));
        _expected.clear();
        const auto inSubFolder = [](int k) { return QStringLiteral("a/%1/%2.txt").arg(k % 10).arg(k); };
        const auto inFolder = [](int k) { return QStringLiteral("a/%1.txt").arg(k); };
        for (int k = 0; k < files; ++k) {
            writeSameOnBothSides(inSubFolder(k), someBytes(50));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));

        int killedMidRun = 0;
        for (int round = 0; round < 4; ++round) {
            if (oneByOne) {
                // Up into the folder, then back into the sub-folders.
                for (int k = 0; k < files; ++k) {
                    const QString from = round % 2 == 0 ? inSubFolder(k) : inFolder(k);
                    const QString to = round % 2 == 0 ? inFolder(k) : inSubFolder(k);
                    QVERIFY(DriverFolder::move(_folder.localPath(from), _folder.localPath(to)));
                    _expected.insert(to, _expected.take(from));
                }
            } else {
                const QString from = round % 2 == 0 ? QStringLiteral("a") : QStringLiteral("b");
                const QString to = round % 2 == 0 ? QStringLiteral("b") : QStringLiteral("a");
                QVERIFY(DriverFolder::move(_folder.localPath(from), _folder.localPath(to)));
                QMap<QString, QByteArray> moved;
                for (auto it = _expected.cbegin(); it != _expected.cend(); ++it) {
                    moved.insert(to + it.key().mid(from.size()), it.value());
                }
                _expected = moved;
            }

            // Killed once the driver has told of a random number of finished
            // items; it prints them in chunks, so the kill may come a little
            // later, or after its end.
            const int killAfterItems = 1 + int(_random.bounded(files));
            // Connections another test left waiting on the server.
            const int connectionsBefore = _plainServer.openConnections();
            QProcess process;
            _folder.startDriver(process);
            QVERIFY(process.waitForStarted());
            int items = 0;
            QByteArray pending;
            while (items < killAfterItems && process.state() == QProcess::Running) {
                process.waitForReadyRead(100);
                pending += process.readAllStandardOutput();
                const auto end = pending.lastIndexOf('\n');
                items += int(pending.left(end + 1).count("Item: "));
                pending.remove(0, end + 1);
            }
            if (process.state() == QProcess::Running) {
                process.kill();
                ++killedMidRun;
            }
            process.waitForFinished();
            log = QStringLiteral("round %1, killed after %2 items (seed %3)\n").arg(round).arg(items).arg(seed);
            QTRY_VERIFY_WITH_TIMEOUT(_plainServer.openConnections() <= connectionsBefore, 30000);

            const int logStart = _plainServer.control("GET", QStringLiteral("log?since=2147483647")).value(QStringLiteral("last")).toInt();
            QVERIFY2(converge(&log), qPrintable(log));
            QStringList transfers;
            const QString prefix = QStringLiteral("/remote.php/dav/files/%1/sync/").arg(_folder.user());
            for (const auto &value : _plainServer.requestLog(logStart)) {
                const auto method = value.toObject().value(QStringLiteral("method")).toString();
                const auto path = value.toObject().value(QStringLiteral("path")).toString();
                if ((method == QLatin1String("PUT") || method == QLatin1String("GET")) && path.startsWith(prefix)) {
                    transfers.append(method + QLatin1Char(' ') + path);
                }
            }
            QVERIFY2(transfers.isEmpty(), qPrintable(transfers.mid(0, 10).join(QLatin1Char('\n')) + QLatin1Char('\n') + log));

            verifyTrees(log);
            if (QTest::currentTestFailed()) {
                return;
            }
            const auto serverTree = _plainServer.tree(_folder.user());
            const auto records = fileRecords();
            QCOMPARE(records.size(), files);
            for (const auto &record : records) {
                QVERIFY2(_expected.contains(record.path()) && isWhole(record, serverTree), qPrintable(record.path() + log));
            }
        }
        // Most kills come while the records move.
        QVERIFY2(killedMidRun >= 2, qPrintable(QString::number(killedMidRun)));
    }

    void killAfterAMoveLosesNothing_data()
    {
        // What moves where, on which side; the folder moved also has a file
        // changed in it on the server, or removed in it here.
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The request the run is killed at, held by the server until then;
        // the server handles it after the kill or never.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<bool>("handled");
        const QString folder = QStringLiteral("P");
        const QString moved = QStringLiteral("K/moved");
        const QString download = QStringLiteral("/sync/K/moved/");
        const QString removal = QStringLiteral("/sync/K/moved/sub/x\\.txt$");
        QTest::newRow("the server moved a folder and changed a file in it: killed at a download there")
            << true << folder << moved << QStringLiteral("GET") << download << false;
        QTest::newRow("the server moved a folder and changed a file in it: killed once a download there is done")
            << true << folder << moved << QStringLiteral("GET") << download << true;
        QTest::newRow("moved here, a file in it removed: killed at its removal on the server")
            << false << folder << moved << QStringLiteral("DELETE") << removal << false;
        QTest::newRow("moved here, a file in it removed: killed once it is removed on the server")
            << false << folder << moved << QStringLiteral("DELETE") << removal << true;
        // Another client changes the file after the kill.
        QTest::newRow("the server moved a file: killed at a later download, the file changed on the server since")
            << true << QStringLiteral("P/a.txt") << QStringLiteral("K/a.txt") << QStringLiteral("GET") << QStringLiteral("/sync/Z/") << false;
    }

    // An entry moved, on the server or here, the run killed after it applied
    // the move on the other side and before it recorded it: the next run sees
    // one move both sides made, not two new entries. No old version comes
    // back as a conflict copy, nothing removed comes back, and the server's
    // changes arrive.
    void killAfterAMoveLosesNothing()
    {
        QFETCH(bool, onServer);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, method);
        QFETCH(QString, heldPath);
        QFETCH(bool, handled);
        QVERIFY(_folder.reset(_server));
        _expected.clear();
        _random.seed(4);
        for (const auto &path : {QStringLiteral("P/a.txt"), QStringLiteral("P/b.txt"), QStringLiteral("P/sub/c.txt"),
                 QStringLiteral("P/sub/x.txt"), QStringLiteral("K/k.txt")}) {
            editServer(path, someBytes(500));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));

        const bool folderMoves = from == QLatin1String("P");
        if (onServer) {
            // A change in the folder, or work for the run after the move.
            editServer(folderMoves ? QStringLiteral("P/sub/c.txt") : QStringLiteral("Z/new.txt"), someBytes(500));
            QVERIFY(DriverFolder::move(_folder.serverPath(from), _folder.serverPath(to)));
            QVERIFY(_folder.serverChanged());
        } else {
            QVERIFY(DriverFolder::move(_folder.localPath(from), _folder.localPath(to)));
        }
        QMap<QString, QByteArray> moved;
        for (auto it = _expected.cbegin(); it != _expected.cend(); ++it) {
            const bool below = it.key() == from || it.key().startsWith(from + QLatin1Char('/'));
            moved.insert(below ? to + it.key().mid(from.size()) : it.key(), it.value());
        }
        _expected = moved;
        if (!onServer) {
            QVERIFY(DriverFolder::removeAll(_folder.localPath(QStringLiteral("K/moved/sub/x.txt"))));
            _expected.remove(QStringLiteral("K/moved/sub/x.txt"));
        }

        const int rule = _server.addFault({{QStringLiteral("method"), method}, {QStringLiteral("path"), heldPath},
            {QStringLiteral("delay_ms"), 60000}, {handled ? QStringLiteral("until_removed") : QStringLiteral("until_client_goes"), true}});
        QVERIFY(rule >= 0);
        QProcess process;
        _folder.startDriver(process);
        QVERIFY(process.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (process.state() == QProcess::Running && !deadline.hasExpired() && _server.faultHits(rule) < 1) {
            process.waitForFinished(10);
        }
        const bool killedAtTheRequest = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        QVERIFY2(killedAtTheRequest, process.readAllStandardOutput().right(3000).constData());
        // The entry moved on the other side before the kill.
        QVERIFY(QFileInfo::exists(_folder.localPath(to)) && !QFileInfo::exists(_folder.localPath(from)));
        QVERIFY(QFileInfo::exists(_folder.serverPath(to)) && !QFileInfo::exists(_folder.serverPath(from)));
        QVERIFY(_server.clearFaults());
        QTRY_COMPARE_WITH_TIMEOUT(_server.openConnections(), 0, 30000);
        if (!folderMoves) {
            editServer(to, someBytes(500));
            QVERIFY(_folder.serverChanged());
        }

        QVERIFY2(converge(&log), qPrintable(log));
        verifyTrees(log);
        // Each file has its record at its new place.
        const auto serverTree = _server.tree(_folder.user());
        const auto records = fileRecords();
        QCOMPARE(records.size(), int(_expected.size()));
        for (const auto &record : records) {
            QVERIFY2(_expected.contains(record.path()) && isWhole(record, serverTree), qPrintable(record.path() + log));
        }
    }

    void cutSwapPutsBackWhatMovedAside_data()
    {
        QTest::addColumn<QString>("vfs");
        // The entries that swap names here, "first:second", one swap after
        // the other: an entry moved by a swap before takes part by its new
        // name.
        QTest::addColumn<QStringList>("swaps");
        QTest::addColumn<QJsonObject>("fault");
        // Killed once the fault holds the run, or left to end.
        QTest::addColumn<bool>("kill");
        // Killed runs only: the next run killed too once this fault holds
        // it while it puts back what went aside (none when empty).
        QTest::addColumn<QJsonObject>("putBackFault");

        const auto move = [](const QString &path, const QJsonObject &effect) {
            QJsonObject rule = effect;
            rule.insert(QStringLiteral("method"), QStringLiteral("MOVE"));
            rule.insert(QStringLiteral("path"), path);
            return rule;
        };
        // An entry moved aside or into its freed name (%1), and the moves
        // from the temporary names.
        const QString movedFrom = QStringLiteral("/sync/%1/?$");
        const QString fromAside = QStringLiteral("\\.moving-[0-9a-f]{8}/?$");
        const QJsonObject held{{QStringLiteral("delay_ms"), 60000}, {QStringLiteral("until_client_goes"), true}, {QStringLiteral("times"), 0}};
        const auto after = [](QJsonObject effect, int skip) {
            effect.insert(QStringLiteral("skip"), skip);
            return effect;
        };
        // Slow enough that the client never reaches its limit on an
        // answer's size and goes on: the run stays in it until killed.
        const QJsonObject endless{
            {QStringLiteral("endless"), QJsonObject{{QStringLiteral("chunk"), 1}, {QStringLiteral("interval_ms"), 1000}}}};
        struct Cut
        {
            const char *name;
            // Which entry %1 is: the first of a swap, or the second.
            bool second;
            QString path;
            QJsonObject effect;
            bool kill;
        };
        const std::vector<Cut> cuts{
            {"killed while the server moves an entry aside", false, movedFrom, endless, true},
            {"killed while the server moves an entry into the name it left", true, movedFrom, endless, true},
            {"killed before the moves from the temporary names", false, fromAside, held, true},
            {"killed between the moves from the temporary names", false, fromAside, after(held, 1), true},
            {"connection lost once the server moved an entry aside", false, movedFrom, {{QStringLiteral("drop"), QStringLiteral("after")}}, false},
            {"the moves from the temporary names fail", false, fromAside, {{QStringLiteral("status"), 503}, {QStringLiteral("times"), 2}}, false},
        };
        // Ordinary files that swap names go up as edits: they do not move.
        struct Swap
        {
            const char *name;
            QString vfs;
            QStringList swaps;
        };
        const std::vector<Swap> swaps{
            {"online-only files swap names", QStringLiteral("cfapi"), {QStringLiteral("a.txt:b.txt")}},
            {"a folder and an ordinary file swap names", QStringLiteral("off"), {QStringLiteral("A:a.txt")}},
            {"a folder and an online-only file swap names", QStringLiteral("cfapi"), {QStringLiteral("A:a.txt")}},
        };
        for (const auto &swap : swaps) {
            for (const auto &cut : cuts) {
                const QString entry = swap.swaps.first().section(QLatin1Char(':'), cut.second ? 1 : 0, cut.second ? 1 : 0);
                const QString path = cut.path.contains(QLatin1String("%1")) ? cut.path.arg(QRegularExpression::escape(entry)) : cut.path;
                QTest::addRow("%s, %s", swap.name, cut.name)
                    << swap.vfs << swap.swaps << move(path, cut.effect) << cut.kill << QJsonObject();
            }
        }
        // A folder inside a folder swaps names with a file there, and the
        // outer folder with a file: the inner folder goes aside first, then
        // the outer one, which takes it along; each step cut.
        struct NestedCut
        {
            const char *name;
            QString path;
            QJsonObject effect;
            bool kill;
        };
        const std::vector<NestedCut> nestedCuts{
            {"killed while the server moves the inner folder aside", movedFrom.arg(QStringLiteral("A/S")), endless, true},
            {"killed between the moves aside", movedFrom.arg(QStringLiteral("A")), endless, true},
            {"killed while the server moves the outer file into the folder's name", movedFrom.arg(QStringLiteral("a\\.txt")), endless, true},
            {"killed while the server moves the inner file into the folder's name", QStringLiteral("/sync/[^/]+/s\\.txt$"), endless, true},
            {"killed before the moves from the temporary names", fromAside, held, true},
            {"killed between the moves from the temporary names", fromAside, after(held, 1), true},
            {"killed after the moves from the temporary names", fromAside, after(endless, 1), true},
            {"connection lost once the server moved the outer folder aside", movedFrom.arg(QStringLiteral("A")),
                {{QStringLiteral("drop"), QStringLiteral("after")}}, false},
            {"the moves from the temporary names fail", fromAside, {{QStringLiteral("status"), 503}, {QStringLiteral("times"), 4}}, false},
        };
        // Online-only, A holds nothing here to swap until a program looks
        // in: one does first.
        const QStringList nested{QStringLiteral("A/S:A/s.txt"), QStringLiteral("A:a.txt")};
        // Both folders aside: the next run puts back the outer one, then
        // the inner one from inside it, and is cut there too.
        const QJsonObject bothAside = move(fromAside, held);
        const std::pair<const char *, QString> kinds[]{
            {"nested swaps", QStringLiteral("off")}, {"online-only nested swaps", QStringLiteral("cfapi")}};
        for (const auto &[name, vfs] : kinds) {
            for (const auto &cut : nestedCuts) {
                QTest::addRow("%s, %s", name, cut.name) << vfs << nested << move(cut.path, cut.effect) << cut.kill << QJsonObject();
            }
            QTest::addRow("%s, killed again between the put-backs", name)
                << vfs << nested << bothAside << true << move(fromAside, after(held, 1));
            QTest::addRow("%s, killed again once the inner folder is back", name)
                << vfs << nested << bothAside << true << move(fromAside, after(endless, 1));
        }
    }

    // Entries that swap names here go to temporary names on the server
    // first. A run cut between those moves and the renames from there leaves
    // nothing at a temporary name: the next run puts each entry back or
    // where it goes, the same entry (by its file id) under its new name, and
    // both sides end alike.
    void cutSwapPutsBackWhatMovedAside()
    {
        QFETCH(QString, vfs);
        QFETCH(QStringList, swaps);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, kill);
        QFETCH(QJsonObject, putBackFault);
        const QStringList mode{QStringLiteral("--vfs"), vfs, QStringLiteral("--retry-delay"), QStringLiteral("0")};
        const bool onlineOnly = vfs != QLatin1String("off");
        // Online-only, the folders of entries that swap names inside them
        // are looked into first, which fills them here.
        QStringList lookedInto;
        for (const auto &swap : swaps) {
            for (const auto &entry : swap.split(QLatin1Char(':'))) {
                const QString folder = entry.section(QLatin1Char('/'), 0, -2);
                if (onlineOnly && !folder.isEmpty() && !lookedInto.contains(folder)) {
                    lookedInto.append(folder);
                }
            }
        }
        if (!lookedInto.isEmpty() && !_noFrontReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        }
        QVERIFY(_folder.reset(_server));
        _expected.clear();
        _random.seed(3);
        for (const auto &path : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("A/x.txt"), QStringLiteral("A/s.txt"),
                 QStringLiteral("A/S/z.txt"), QStringLiteral("B/y.txt")}) {
            editServer(path, someBytes(5000));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log, mode), qPrintable(log));
        if (!lookedInto.isEmpty()) {
            lookIntoThroughFront(lookedInto, mode);
            if (QTest::currentTestFailed()) {
                return;
            }
            QVERIFY2(converge(&log, mode), qPrintable(log));
        }
        const auto serverIds = [this] {
            QHash<QString, QVariant> ids;
            const auto tree = _server.tree(_folder.user());
            for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
                if (it.key().startsWith(QLatin1String("sync/"))) {
                    const QString path = it.key().mid(5).chopped(it.key().endsWith(QLatin1Char('/')));
                    ids.insert(path, it.value().toObject().value(QStringLiteral("fileid")).toVariant());
                }
            }
            return ids;
        };
        const auto idsBefore = serverIds();

        // Where each path of the tree before the swaps ends.
        const auto swapped = [&swaps](QString path) {
            for (const auto &swap : swaps) {
                const QString first = swap.section(QLatin1Char(':'), 0, 0);
                const QString second = swap.section(QLatin1Char(':'), 1);
                for (const auto &[from, to] : {std::pair(first, second), std::pair(second, first)}) {
                    if (path == from || path.startsWith(from + QLatin1Char('/'))) {
                        path = to + path.mid(from.size());
                        break;
                    }
                }
            }
            return path;
        };
        for (const auto &swap : std::as_const(swaps)) {
            const QString first = swap.section(QLatin1Char(':'), 0, 0);
            const QString second = swap.section(QLatin1Char(':'), 1);
            const QString aside = first + QStringLiteral(".swap");
            QVERIFY(DriverFolder::move(_folder.localPath(first), _folder.localPath(aside)));
            QVERIFY(DriverFolder::move(_folder.localPath(second), _folder.localPath(first)));
            QVERIFY(DriverFolder::move(_folder.localPath(aside), _folder.localPath(second)));
        }
        QMap<QString, QByteArray> expected;
        for (auto it = _expected.cbegin(); it != _expected.cend(); ++it) {
            expected.insert(swapped(it.key()), it.value());
        }
        _expected = expected;

        const auto movedAside = [this] {
            QDirIterator it(_folder.serverPath(), {QStringLiteral("*.moving-*")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            return it.hasNext();
        };
        const auto folderAside = [this] {
            QDirIterator it(_folder.serverPath(), {QStringLiteral("*.moving-*")}, QDir::Dirs | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            return it.hasNext();
        };
        // A run killed once the fault holds it and the server is as given.
        const auto killedAt = [&](const QJsonObject &cut, const std::function<bool()> &heldAt) {
            const int rule = _server.addFault(cut);
            QVERIFY(rule >= 0);
            QProcess process;
            _folder.startDriver(process, mode);
            QVERIFY(process.waitForStarted());
            const QDeadlineTimer deadline(60000);
            while (process.state() == QProcess::Running && !deadline.hasExpired() && _server.faultHits(rule) < 1) {
                process.waitForFinished(10);
            }
            // A request answered without end was handled before its answer.
            QTRY_VERIFY_WITH_TIMEOUT(heldAt(), 10000);
            const bool killedAtTheCut = process.state() == QProcess::Running;
            process.kill();
            process.waitForFinished();
            QVERIFY2(killedAtTheCut, process.readAllStandardOutput().right(3000).constData());
            QTRY_COMPARE_WITH_TIMEOUT(_server.openConnections(), 0, 30000);
            QVERIFY(_server.clearFaults());
        };
        if (kill) {
            killedAt(fault, movedAside);
            if (!putBackFault.isEmpty() && !QTest::currentTestFailed()) {
                // Held in the answer to a folder's put-back: that folder is
                // back, the files swapped with the folders still aside.
                const bool inAnswer = !putBackFault.value(QStringLiteral("endless")).isUndefined();
                killedAt(putBackFault, inAnswer ? [&] { return !folderAside() && movedAside(); } : std::function<bool()>(movedAside));
            }
            if (QTest::currentTestFailed()) {
                return;
            }
        } else {
            const int rule = _server.addFault(fault);
            QVERIFY(rule >= 0);
            const auto run = _folder.run(mode + QStringList{QStringLiteral("--single-run")});
            log = run.describe().left(3000) + QLatin1Char('\n');
            QVERIFY2(_server.faultHits(rule) >= 1 && movedAside(), qPrintable(log));
            QVERIFY(_server.clearFaults());
            // The next run puts them back first, while the renames that
            // failed wait for their retry.
            const auto next = _folder.run(mode + QStringList{QStringLiteral("--single-run")});
            log += next.describe().left(3000) + QLatin1Char('\n');
            QVERIFY2(!movedAside(), qPrintable(log));
            SyncJournalDb journal(journalPath());
            journal.wipeErrorBlacklist();
            journal.close();
        }
        QVERIFY(_server.clearFaults());
        QVERIFY2(converge(&log, mode), qPrintable(log));

        QStringList localCopies;
        QStringList serverCopies;
        const auto local = DriverFolder::tree(_folder.localPath(), &localCopies);
        const auto server = DriverFolder::tree(_folder.serverPath(), &serverCopies, true);
        QVERIFY2(localCopies.isEmpty() && serverCopies.isEmpty(), qPrintable(localCopies.join(QLatin1Char(' ')) + log));
        QVERIFY2(!movedAside(), qPrintable(log));
        QCOMPARE(DriverFolder::differences(filesOnly(server), _expected, QStringLiteral("server"), QStringLiteral("expected")), QString());
        // Moved, never sent again as new entries.
        const auto idsAfter = serverIds();
        for (auto it = idsBefore.cbegin(); it != idsBefore.cend(); ++it) {
            QVERIFY2(idsAfter.value(swapped(it.key())) == it.value(),
                qPrintable(it.key() + QStringLiteral(" is not at ") + swapped(it.key()) + log));
        }
        // Online-only, a folder holds nothing here until a program looks in.
        QStringList filled;
        for (const auto &folder : std::as_const(lookedInto)) {
            filled.append(swapped(folder));
        }
        const auto shown = [onlineOnly, &filled](QStringList paths) {
            paths.removeIf([&](const QString &path) {
                const QString folder = path.chopped(path.endsWith(QLatin1Char('/'))).section(QLatin1Char('/'), 0, -2);
                return onlineOnly && !folder.isEmpty() && !filled.contains(folder);
            });
            paths.sort();
            return paths;
        };
        QCOMPARE(shown(local.keys()), shown(server.keys()));
        QStringList recorded;
        QStringList misplaced;
        SyncJournalDb journal(journalPath());
        journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            // Each placeholder fetches the entry the server has at its name.
            const QByteArray id = QByteArray::number(idsAfter.value(record.path()).toLongLong()).rightJustified(8, '0');
            if (!idsAfter.contains(record.path()) || !record._fileId.startsWith(id)) {
                misplaced.append(record.path());
            }
            if (!record.isDirectory()) {
                recorded.append(record.path());
            }
        });
        journal.close();
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QLatin1Char(' ')) + log));
        QCOMPARE(shown(recorded), shown(_expected.keys()));
        if (!onlineOnly) {
            QCOMPARE(DriverFolder::differences(local, server, QStringLiteral("local"), QStringLiteral("server")), QString());
            const auto serverTree = _server.tree(_folder.user());
            for (const auto &record : fileRecords()) {
                QVERIFY2(isWhole(record, serverTree), qPrintable(record.path() + log));
            }
        }
    }

    // A run cut off once it moved local entries aside for renames, that step
    // done here as the run does it (the note in the journal, then the move;
    // one entry's records had followed it): the next run puts them back
    // before it looks, and sends nothing up under a temporary name. One whose name the user took meanwhile waits with a
    // row until the name is free again; a temporary name the journal never
    // noted is an ordinary file's.
    void cutAfterLocalMoveAsideSendsNothingUp()
    {
        QVERIFY(_folder.reset(_server));
        _expected.clear();
        _random.seed(5);
        for (const auto &path : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"), QStringLiteral("A/x.txt")}) {
            editServer(path, someBytes(500));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));
        const auto inodeOf = [this](const QString &path) {
            struct stat st;
            return ::stat(QFile::encodeName(_folder.localPath(path)).constData(), &st) == 0 ? quint64(st.st_ino) : quint64(0);
        };
        const quint64 inodeA = inodeOf(QStringLiteral("a.txt"));
        const quint64 inodeB = inodeOf(QStringLiteral("b.txt"));
        const quint64 inodeC = inodeOf(QStringLiteral("c.txt"));

        {
            SyncJournalDb journal(journalPath());
            for (const auto *name : {"a.txt", "b.txt", "c.txt"}) {
                const QString path = QString::fromLatin1(name);
                const QString aside = path + QStringLiteral(".moving-0000000") + path.at(0);
                QVERIFY(journal.setLocalMovedAside(aside));
                QVERIFY(DriverFolder::move(_folder.localPath(path), _folder.localPath(aside)));
            }
            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(QStringLiteral("a.txt"), &record) && record.isValid());
            record._path = "a.txt.moving-0000000a";
            QVERIFY(journal.setFileRecord(record) && journal.deleteFileRecord(QStringLiteral("a.txt")));
            journal.commit(QStringLiteral("cut"));
            journal.close();
        }
        const QByteArray oldC = _expected.value(QStringLiteral("c.txt"));
        editLocal(QStringLiteral("c.txt"), "written after the cut");
        editLocal(QStringLiteral("d.txt.moving-0badf00d"), "an ordinary file");

        auto run = _folder.run({QStringLiteral("--single-run")});
        log += run.describe().left(3000) + QLatin1Char('\n');
        // Back as they were: nothing to do for them, and up only the edit and
        // the ordinary file.
        QVERIFY2(inodeOf(QStringLiteral("a.txt")) == inodeA && inodeOf(QStringLiteral("b.txt")) == inodeB, qPrintable(log));
        QVERIFY2(run.count(QStringLiteral("up")) == 2 && run.count(QStringLiteral("down")) == 0, qPrintable(log));
        QVERIFY2(inodeOf(QStringLiteral("c.txt.moving-0000000c")) == inodeC, qPrintable(log));
        QVERIFY2(run.output.contains(QStringLiteral("c.txt.moving-0000000c: Waits to go back to \"c.txt\"")), qPrintable(log));
        QVERIFY2(!QFileInfo::exists(_folder.serverPath(QStringLiteral("c.txt.moving-0000000c"))), qPrintable(log));

        // The name free again: the entry goes back, and up as the edit it is.
        QVERIFY(DriverFolder::move(_folder.localPath(QStringLiteral("c.txt")), _folder.localPath(QStringLiteral("e.txt"))));
        _expected.insert(QStringLiteral("e.txt"), _expected.take(QStringLiteral("c.txt")));
        _expected.insert(QStringLiteral("c.txt"), oldC);
        QVERIFY2(converge(&log), qPrintable(log));
        verifyTrees(log);
        QCOMPARE(inodeOf(QStringLiteral("c.txt")), inodeC);
        const auto server = DriverFolder::tree(_folder.serverPath(), nullptr, true);
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            QVERIFY2(!it.key().contains(QLatin1String(".moving-")) || it.key() == QLatin1String("d.txt.moving-0badf00d"), qPrintable(it.key() + log));
        }
        SyncJournalDb journal(journalPath());
        QCOMPARE(journal.localMovedAsidePaths(), QStringList());
        journal.close();
    }

    // A run killed while it propagates: uploads, downloads, moves and
    // removals on both sides, cut right after the server stored a file
    // whose answer the client never got. The journal holds whole records
    // only, each one committed batch by batch, and the next run finishes
    // the work without sending or fetching again what already arrived.
    void killInPropagationSendsNothingTwice()
    {
        QVERIFY(_folder.reset(_server));
        _expected.clear();
        _random.seed(2);
        const int base = 40;
        const auto basePath = [](int k) { return QStringLiteral("base/%1.txt").arg(k, 2, 10, QLatin1Char('0')); };
        for (int k = 0; k < base; ++k) {
            editLocal(basePath(k), someBytes(100));
        }
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));
        const auto recordsBefore = fileRecords();
        QCOMPARE(recordsBefore.size(), base);

        // Work for every kind of job: a quarter of the synced files removed
        // locally, one removed on the server, one moved locally, one changed
        // on the server; new files on both sides.
        for (int k = 0; k < 10; ++k) {
            QVERIFY(DriverFolder::removeAll(_folder.localPath(basePath(k))));
            _expected.remove(basePath(k));
            QVERIFY(DriverFolder::removeAll(_folder.serverPath(basePath(10 + k))));
            _expected.remove(basePath(10 + k));
            const QString moved = QStringLiteral("moved/%1.txt").arg(20 + k);
            QVERIFY(DriverFolder::move(_folder.localPath(basePath(20 + k)), _folder.localPath(moved)));
            _expected.insert(moved, _expected.take(basePath(20 + k)));
            editServer(basePath(30 + k), someBytes(100));
        }
        for (int k = 0; k < 100; ++k) {
            editServer(QStringLiteral("down/%1.txt").arg(k, 3, 10, QLatin1Char('0')), someBytes(100));
        }
        const int uploads = 700;
        const auto upPath = [](int k) { return QStringLiteral("up/%1.txt").arg(k, 4, 10, QLatin1Char('0')); };
        for (int k = 0; k < uploads; ++k) {
            editLocal(upPath(k), someBytes(100));
        }
        QVERIFY(_folder.serverChanged());

        // The server stores this upload and then never finishes its answer:
        // whatever else the client has done by then, this file is on the
        // server and has no record.
        const QString cutUpload = upPath(500);
        const int cut = _server.addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
            {QStringLiteral("path"), QStringLiteral("/sync/%1$").arg(QRegularExpression::escape(cutUpload))},
            {QStringLiteral("endless"), QJsonObject{{QStringLiteral("chunk"), 1}, {QStringLiteral("interval_ms"), 1000}}}});
        QVERIFY(cut >= 0);
        const QString cutOnServer = _folder.serverPath(cutUpload);
        const qint64 cutSize = _expected.value(cutUpload).size();

        QProcess process;
        _folder.startDriver(process);
        QVERIFY(process.waitForStarted());
        const QDeadlineTimer deadline(120000);
        while (process.state() == QProcess::Running && !deadline.hasExpired()
            && (_server.faultHits(cut) < 1 || QFileInfo(cutOnServer).size() != cutSize)) {
            process.waitForFinished(10);
        }
        const bool killedInPropagation = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        QVERIFY2(killedInPropagation, process.readAllStandardOutput().right(3000).constData());
        QVERIFY(_server.clearFaults());

        // What the server handles after the kill has landed once none of
        // the killed client's connections is left.
        QTRY_COMPARE_WITH_TIMEOUT(_server.openConnections(), 0, 30000);
        const QJsonObject server = _server.tree(_folder.user());

        // Each record is the one from before the run or a whole new one.
        const auto afterKill = fileRecords();
        QStringList broken;
        int uploadsRecorded = 0;
        for (const auto &record : afterKill) {
            const auto old = recordsBefore.value(record.path());
            const bool unchanged = old.isValid() && old._etag == record._etag && old._inode == record._inode
                && old._modtime == record._modtime && old._fileSize == record._fileSize;
            if (!unchanged && !isWhole(record, server)) {
                broken.append(record.path());
            }
            if (record.path().startsWith(QLatin1String("up/"))) {
                ++uploadsRecorded;
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char(' '))));
        // Batches of uploads were committed before the kill, the one of the
        // cut upload was not.
        QVERIFY2(uploadsRecorded > 0, qPrintable(QString::number(uploadsRecorded)));
        QVERIFY(!afterKill.contains(cutUpload));
        QCOMPARE(QFileInfo(cutOnServer).size(), cutSize);

        // Files already the same on both sides must not move again.
        const auto local = DriverFolder::tree(_folder.localPath());
        const auto remote = DriverFolder::tree(_folder.serverPath(), nullptr, true);
        QSet<QString> arrived;
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/')) && remote.contains(it.key()) && remote.value(it.key()) == it.value()) {
                arrived.insert(it.key());
            }
        }
        QVERIFY(arrived.contains(cutUpload));
        qInfo() << "at the kill" << arrived.size() << "files were the same on both sides," << afterKill.size() << "with a record";
        // Requests of the killed run may still reach the log: only those
        // that began after the restart count.
        const int logStart = _server.control("GET", QStringLiteral("log?since=2147483647")).value(QStringLiteral("last")).toInt();
        const double restartedAt = QDateTime::currentMSecsSinceEpoch() / 1000.0;

        const auto next = _folder.run();
        QVERIFY2(next.succeeded(), qPrintable(next.describe()));
        const auto last = _folder.run();
        QVERIFY2(last.succeeded() && last.nothingToDo(), qPrintable(last.describe()));

        QStringList again;
        int sentAfterRestart = 0;
        const QString prefix = QStringLiteral("/remote.php/dav/files/%1/sync/").arg(_folder.user());
        for (const auto &value : _server.requestLog(logStart)) {
            const auto entry = value.toObject();
            const QString method = entry.value(QStringLiteral("method")).toString();
            const QString path = entry.value(QStringLiteral("path")).toString();
            const double began = entry.value(QStringLiteral("time")).toDouble() - entry.value(QStringLiteral("duration_ms")).toDouble() / 1000;
            if (began >= restartedAt && method == QLatin1String("PUT")) {
                ++sentAfterRestart;
            }
            if (began >= restartedAt && (method == QLatin1String("PUT") || method == QLatin1String("GET")) && path.startsWith(prefix)
                && arrived.contains(path.mid(prefix.size()))) {
                again.append(method + QLatin1Char(' ') + path.mid(prefix.size()));
            }
        }
        // The uploads the kill cut off went out after the restart.
        QVERIFY(sentAfterRestart > 0);
        QVERIFY2(again.isEmpty(), qPrintable(again.join(QLatin1Char('\n')) + QLatin1Char('\n') + next.describe()));

        QStringList localCopies;
        QStringList serverCopies;
        const auto localAfter = DriverFolder::tree(_folder.localPath(), &localCopies);
        const auto serverAfter = DriverFolder::tree(_folder.serverPath(), &serverCopies, true);
        QVERIFY2(localCopies.isEmpty() && serverCopies.isEmpty(), qPrintable(localCopies.join(QLatin1Char(' '))));
        // No partial download is left behind.
        QCOMPARE(DriverFolder::differences(DriverFolder::tree(_folder.localPath(), nullptr, true), localAfter, QStringLiteral("local"),
                     QStringLiteral("local without partial downloads")),
            QString());
        QCOMPARE(DriverFolder::differences(filesOnly(localAfter), _expected, QStringLiteral("local"), QStringLiteral("expected")), QString());
        QCOMPARE(DriverFolder::differences(localAfter, serverAfter, QStringLiteral("local"), QStringLiteral("server")), QString());
        const auto serverTree = _server.tree(_folder.user());
        const auto records = fileRecords();
        QCOMPARE(records.size(), int(_expected.size()));
        for (const auto &record : records) {
            QVERIFY2(isWhole(record, serverTree), qPrintable(record.path()));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestSyncKill)
#include "tst_synckill.moc"
