#include "driverfixture.h"

#include <QElapsedTimer>
#include <QJsonObject>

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
    DriverFolder _folder;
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
    static QByteArray someBytes(int maxSize)
    {
        return DriverFolder::randomBytes(1 + int(QRandomGenerator::global()->bounded(maxSize)));
    }

    // Runs until a run succeeds with nothing left to do.
    bool converge(QString *log)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto run = _folder.run();
            log->append(run.describe().left(3000) + QLatin1Char('\n'));
            if (run.succeeded() && run.nothingToDo()) {
                return true;
            }
        }
        return false;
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
    }

    void killedRunsConverge()
    {
        QVERIFY(_folder.reset(_server));
        for (int k = 0; k < 3; ++k) {
            editLocal(QStringLiteral("local_%1.txt").arg(k), someBytes(5000));
            editServer(QStringLiteral("server_%1.txt").arg(k), someBytes(5000));
        }
        QVERIFY(_folder.serverChanged());
        QString log;
        QVERIFY2(converge(&log), qPrintable(log));

        // Every request in the folder takes a little while, so that the
        // kills land inside runs.
        QVERIFY(_server.addFault({{QStringLiteral("path"), QStringLiteral("/sync(/|$)")}, {QStringLiteral("delay_ms"), 25},
                    {QStringLiteral("times"), 0}})
            >= 0);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo() << "kill points from seed" << seed;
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

            // A run killed after a random moment.
            const int killAfterMs = int(random.bounded(killWindowMs));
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
            QStringList localCopies;
            QStringList serverCopies;
            const auto local = DriverFolder::tree(_folder.localPath(), &localCopies);
            const auto server = DriverFolder::tree(_folder.serverPath(), &serverCopies, true);
            QVERIFY2(localCopies.isEmpty() && serverCopies.isEmpty(), qPrintable(localCopies.join(QLatin1Char(' ')) + log));
            QCOMPARE(DriverFolder::differences(filesOnly(local), _expected, QStringLiteral("local"), QStringLiteral("expected")), QString());
            QCOMPARE(DriverFolder::differences(local, server, QStringLiteral("local"), QStringLiteral("server")), QString());
        }
        QCOMPARE(killed, 20);
    }
};

QUILLMOOR_TEST_MAIN(TestSyncKill)
#include "tst_synckill.moc"
