// Start-up to the event loop with 1, 10 and 50 accounts restored, beside a
// bare QApplication start of the same program. Each start is a fresh child
// process of this program; the child measures from the top of main() to
// the first turn of its event loop, the parent the whole process.
//
//   app_bench_startup [--repeat N] [--accounts 1,10,50]

#include "app/application.h"
#include "quillmoorversion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Child: start, report the milliseconds to the first event-loop turn, quit.
template <class App>
int child(int argc, char **argv, const QElapsedTimer &clock)
{
    // The mode is no argument of the program.
    std::vector<char *> arguments { argv[0] };
    // Keeps the program name and skips argv[1], the mode: "prog --child-app --confdir X" becomes
    // "prog --confdir X".
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    // Counted before the terminating null is added, since argc does not include it. Qt keeps a
    // reference to this count and uses the array later, so both are declared before the
    // application and outlive it.
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    App app(count, arguments.data());
    // A zero timer cannot fire before exec() runs the event loop, so the constructor's whole cost
    // is in the figure.
    QTimer::singleShot(0, &app, [&clock] {
        std::printf("%.3f\n", clock.nsecsElapsed() / 1e6);
        // Standard output is a pipe here and therefore buffered. The parent reads all of it as one
        // number, so nothing else may be printed there.
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}

// Writes a settings file with accounts numbered from 0. The stream is declared after the file, so
// it is destroyed first and flushes its text while the file is still open.
void writeSettings(const QString &confDir, int accounts)
{
    QFile file(confDir + QStringLiteral("/quillmoor.cfg"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&file);
    out << "[General]\nclientVersion=" << QStringLiteral(QUILLMOOR_VERSION_STRING) << "\n[Accounts]\nversion=13\n";
    // Each doubled backslash writes a single one, the group separator of Qt's INI format. The
    // server address is on the local machine, so the start does not depend on a remote host.
    for (int i = 0; i < accounts; ++i) {
        out << i << "\\version=13\n" << i << "\\url=http://127.0.0.1:9/\n" << i << "\\dav_user=user" << i << "\n"
            << i << "\\displayName=User " << i << "\n" << i << "\\authType=webflow\n" << i << "\\webflow_user=user" << i << "\n";
    }
}

// The first figure comes from the child and leaves out process creation and library loading; the
// second is taken by the parent and includes these and the shutdown.
struct Sample
{
    double toEventLoopMs = 0;
    double wallMs = 0;
};

// Fails when the child does not finish within 60 seconds or exits with a nonzero code; the sample
// is then left untouched.
bool runChild(const QString &mode, const QStringList &arguments, const QProcessEnvironment &env, Sample *sample)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    // The mode must be the first argument, because main() looks for it only in argv[1].
    process.start(QCoreApplication::applicationFilePath(), QStringList { mode } + arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return false;
    }
    sample->wallMs = wall.nsecsElapsed() / 1e6;
    sample->toEventLoopMs = QString::fromLatin1(process.readAllStandardOutput()).trimmed().toDouble();
    return true;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char **argv)
{
    // Started before all else. The child modes are handled before the parent's application object
    // is built, since a process may hold only one and the child makes its own.
    QElapsedTimer clock;
    clock.start();
    if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) {
        return child<QApplication>(argc, argv, clock);
    }
    if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0) {
        // The child's own arguments follow the mode, as the program gets them.
        return child<VRN::Application>(argc, argv, clock);
    }

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({ QStringLiteral("repeat"), QStringLiteral("Starts per configuration."), QStringLiteral("N"), QStringLiteral("15") });
    parser.addOption({ QStringLiteral("accounts"), QStringLiteral("Account counts."), QStringLiteral("LIST"), QStringLiteral("1,10,50") });
    parser.addHelpOption();
    parser.process(app);
    // Text that is no number converts to 0 and is raised to 1, so a median always has a value.
    const int repeat = std::max(1, parser.value(QStringLiteral("repeat")).toInt());

    QTemporaryDir home;
    QTemporaryDir runtime;
    // The runtime directory is expected to be accessible to its owner alone.
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A copy of the parent's environment; the changes reach only the children.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The keychain is not part of the start: its jobs finish in the event loop.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    // Stops at the first failed start and fills the result only when all repeats succeeded. The
    // two medians are taken separately and may come from different starts.
    const auto measure = [&](const QString &mode, const QStringList &arguments, Sample *result) {
        std::vector<double> toLoop;
        std::vector<double> wall;
        for (int i = 0; i < repeat; ++i) {
            Sample sample;
            if (!runChild(mode, arguments, env, &sample)) {
                return false;
            }
            toLoop.push_back(sample.toEventLoopMs);
            wall.push_back(sample.wallMs);
        }
        result->toEventLoopMs = median(toLoop);
        result->wallMs = median(wall);
        return true;
    };

    // Measured first, because every later ratio divides by it.
    Sample bare;
    if (!measure(QStringLiteral("--child-bare"), {}, &bare)) {
        std::fprintf(stderr, "the bare start failed\n");
        return 1;
    }
    std::printf("start-up to the event loop, median of %d starts (ms)\n", repeat);
    std::printf("%-28s %14s %14s %10s\n", "configuration", "to event loop", "whole process", "ratio");
    std::printf("%-28s %14.1f %14.1f %10s\n", "bare QApplication", bare.toEventLoopMs, bare.wallMs, "1.00");
    for (const auto &countText : parser.value(QStringLiteral("accounts")).split(QLatin1Char(','))) {
        const int accounts = countText.toInt();
        // One folder serves all repeats of an account count, so whatever the first start writes
        // there is present for the later ones.
        QTemporaryDir conf;
        writeSettings(conf.path(), accounts);
        Sample sample;
        const QStringList arguments { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--logfile"),
            conf.filePath(QStringLiteral("start.log")) };
        if (!measure(QStringLiteral("--child-app"), arguments, &sample)) {
            std::fprintf(stderr, "the start with %d accounts failed\n", accounts);
            return 1;
        }
        const auto label = QStringLiteral("quillmoor, %1 account(s)").arg(accounts).toStdString();
        // The lower bound avoids a division by zero. A start of 120 ms beside a bare one of 40 ms
        // prints 3.00.
        std::printf("%-28s %14.1f %14.1f %10.2f\n", label.c_str(), sample.toEventLoopMs, sample.wallMs,
            sample.toEventLoopMs / std::max(0.001, bare.toEventLoopMs));
    }
    return 0;
}
