/*
 * Starts the real program in isolated folders, either to its end with captured output or as a
 * long-running process that the test holds. init() has to succeed first, as it finds the
 * executable and creates the runtime folder that environment() hands out. setUpAccount() is built
 * on run(), and its result tells a timeout from the program's own exit codes.
 */
#include "programundertest.h"

#include "testserver.h"
#include "testutils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace VRN::Test {

bool ProgramUnderTest::init()
{
    // The program writes autostart entries, bookmarks, settings and logs
    // below HOME and the XDG folders.
    isolateUserFolders();
    _path = qEnvironmentVariable("QUILLMOOR_PROGRAM");
    if (!QFileInfo::exists(_path)) {
        _error = QStringLiteral("QUILLMOOR_PROGRAM names no program");
        return false;
    }
    _runtime = std::make_unique<QTemporaryDir>();
    // Owner-only access is what the XDG rules ask of a runtime folder.
    if (!_runtime->isValid() || !QFile::setPermissions(_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        _error = QStringLiteral("no private runtime folder: %1").arg(_runtime->errorString());
        return false;
    }
    return true;
}

// Gives the program 20 seconds to shut down in order before it is killed, and waits in both cases
// so that no process outlives the test.
RunningProgram::~RunningProgram()
{
    if (state() == QProcess::NotRunning) {
        return;
    }
    terminate();
    if (!waitForFinished(20000)) {
        kill();
        waitForFinished();
    }
}

bool ProgramUnderTest::start(RunningProgram &program, const QString &confDir, const QProcessEnvironment &environment) const
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(_path, { QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"), confDir + QStringLiteral("/run.log") });
    // True means that the process was launched, not that the program has finished starting up;
    // tests must wait for that themselves.
    return program.waitForStarted();
}

QString ProgramUnderTest::runtimeDir() const
{
    return _runtime ? _runtime->path() : QString();
}

QProcessEnvironment ProgramUnderTest::environment(const QString &platform) const
{
    // Read anew on each call, so variables a test has set in its own process by then are passed
    // on.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    return env;
}

ProgramRun ProgramUnderTest::run(const QStringList &arguments, const QProcessEnvironment &environment, const QByteArray &input,
    int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(_path, arguments);
    // A null input writes nothing, and the program sees end of input at once in both cases, so it
    // cannot hang waiting for more.
    if (!input.isNull()) {
        process.write(input);
    }
    process.closeWriteChannel();
    ProgramRun result;
    // On a timeout the result keeps its initial exit code of -2 and empty output, even if the
    // program had printed something.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

int ProgramUnderTest::setUpAccount(const QString &confDir, const TestServer &server, const TestServerUser &user, const QString &localDir,
    const QProcessEnvironment &environment, const QStringList &extraArguments, QByteArray *errorOutput) const
{
    // The password travels on standard input, not as an argument, where other processes could read
    // it from the process list.
    const auto setup = run(QStringList { QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), user.name, QStringLiteral("--serverurl"),
                               server.url().toString(), QStringLiteral("--localdirpath"), localDir }
            + extraArguments + QStringList { QStringLiteral("--apppassword"), QStringLiteral("-") },
        environment, user.appPassword.toUtf8() + '\n');
    // Only -2 is translated, and errorOutput is then left untouched. A crash comes back as -3.
    if (setup.exitCode == -2) {
        return -1;
    }
    if (errorOutput) {
        *errorOutput = setup.err.toUtf8();
    }
    return setup.exitCode;
}

}
