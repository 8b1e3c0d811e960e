#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace VRN::Test {

class TestServer;
struct TestServerUser;

// One finished run of the program.
struct ProgramRun
{
    int exitCode = -2; // -2: did not finish in time, -3: crashed
    QString out;
    QString err;
};

// A program started for a test; asked to quit, else killed, when it goes.
class RunningProgram : public QProcess
{
public:
    ~RunningProgram() override;
};

// The real program as a user starts it: the build's `quillmoor` (named by
// QUILLMOOR_PROGRAM) in the test's own home and XDG folders
// (isolateUserFolders()), with a private runtime folder of its own, so its
// sockets and single-instance channel meet no other test's.
class ProgramUnderTest
{
public:
    // False, with a reason in errorString(), without the program or folder.
    bool init();
    QString errorString() const { return _error; }

    QString path() const { return _path; }
    QString runtimeDir() const;

    // The system environment with `platform` as the Qt platform and the
    // private runtime folder.
    QProcessEnvironment environment(const QString &platform = QStringLiteral("offscreen")) const;

    // Runs the program to its end with `input` on standard input (none
    // when null).
    ProgramRun run(const QStringList &arguments, const QProcessEnvironment &environment, const QByteArray &input = QByteArray(),
        int timeoutMs = 60000) const;

    // Starts the program as the tray application on `confDir`, its log in
    // the folder's run.log, its output passed on; false when it did not start.
    bool start(RunningProgram &program, const QString &confDir, const QProcessEnvironment &environment) const;

    // Sets up `user`'s account on `server` with its first sync folder
    // `localDir`, the app password on standard input; the set-up's exit code
    // (-1 when it did not finish) and, when asked for, its error output.
    int setUpAccount(const QString &confDir, const TestServer &server, const TestServerUser &user, const QString &localDir,
        const QProcessEnvironment &environment, const QStringList &extraArguments = {}, QByteArray *errorOutput = nullptr) const;

private:
    QString _path;
    std::unique_ptr<QTemporaryDir> _runtime;
    QString _error;
};

}
