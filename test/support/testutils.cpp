/*
 * Gives tests surroundings of their own and small helpers for files, memory and network replies.
 * The folder and zone set-ups work through environment variables, so they have to run before the
 * code under test reads those; the test main macro isolates the folders before it creates the
 * application object. One temporary folder per process backs both the isolation and the query for
 * its path. The memory helpers go through the kernel's files under /proc.
 */
#include "testutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace VRN::Test {

namespace {
    // Null until isolateUserFolders() has run; a set pointer also marks the environment as done.
    QTemporaryDir *homeDir = nullptr;
}

void useZoneWhereItIsNoon()
{
    // At 09:30 UTC this is 34200, so eastMinutes is (43200 - 34200) / 60 = 150 and the zone
    // "<NOON>-02:30" shows 12:00. At 18:00 UTC it is 64800, which gives -360 and "<NOON>+06:00",
    // again 12:00.
    const int secondsOfDay = QTime(0, 0).secsTo(QDateTime::currentDateTimeUtc().time());
    // East of UTC when it is morning there, west when afternoon: at most
    // twelve hours, in whole minutes as zones are.
    const int eastMinutes = (12 * 3600 - secondsOfDay) / 60;
    // A POSIX zone counts its offset westwards.
    const QString zone = QStringLiteral("<NOON>%1%2:%3")
                             .arg(eastMinutes > 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(eastMinutes) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(eastMinutes) % 60, 2, 10, QLatin1Char('0'));
    qputenv("TZ", zone.toLatin1());
    // Setting TZ alone need not change a zone the C library has already read.
    tzset();
}

void isolateUserFolders()
{
    // A second call keeps the first folder, so paths handed out before stay valid.
    if (homeDir) {
        return;
    }
    homeDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/quillmoor-test-home-XXXXXX"));
    if (!homeDir->isValid()) {
        // Going on would let the test write to the user's real folders, so the process ends here.
        qFatal("no private home folder for the test: %s", qPrintable(homeDir->errorString()));
    }
    const QString home = homeDir->path();
    for (const char *sub : { ".config", ".local/share", ".cache", "runtime" }) {
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    }
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toLocal8Bit());
    // The desktop's session bus leads to the user's keyring, notifications
    // and file manager; a test that needs a bus starts its own
    // (KeychainSession).
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("QUILLMOOR_MACHINE_REGISTRY_DIR", (home + QStringLiteral("/machine-registry")).toLocal8Bit());
}

QString isolatedHome()
{
    return homeDir ? homeDir->path() : QString();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // An error (-1) and a short write both count as failure.
    return file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened looks the same as an empty one; peakMemory() turns this
        // into its 0 for unknown.
        return {};
    }
    return file.readAll();
}

QString sourceDir()
{
    // Run outside CTest, the tree this build was made from.
    const QString fromEnvironment = qEnvironmentVariable("QUILLMOOR_TEST_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(QUILLMOOR_SOURCE_DIR) : fromEnvironment;
}

qint64 peakMemory(qint64 pid)
{
    const auto status = readFile(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    // A line "VmHWM:    5120 kB" leaves "5120" between the label (6 characters) and the unit, so
    // the result is 5120 * 1024 = 5242880.
    const auto line = status.mid(status.indexOf("VmHWM:") + 6);
    return line.left(line.indexOf("kB")).trimmed().toLongLong() * 1024;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        // For this value the kernel sets the peak resident size back to the present one.
        clear.write("5");
    }
}

bool settle(QNetworkAccessManager *manager, int timeoutMs)
{
    // Replies are children of their access manager until they are deleted.
    const auto running = [manager] {
        const auto replies = manager->findChildren<QNetworkReply *>();
        return std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) { return reply->isRunning(); });
    };
    // qWaitFor() keeps the event loop turning between checks, without which the replies could not
    // finish.
    if (!QTest::qWaitFor([&running] { return !running(); }, timeoutMs)) {
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

}
