#include "programundertest.h"

#include "testserver.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace VRN::Test {

bool ProgramUnderTest::init()
{
    _path = qEnvironmentVariable("QUILLMOOR_PROGRAM");
    if (!QFileInfo::exists(_path)) {
        _error = QStringLiteral("QUILLMOOR_PROGRAM names no program");
        return false;
    }
    _runtime = std::make_unique<QTemporaryDir>();
    if (!_runtime->isValid() || !QFile::setPermissions(_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        _error = QStringLiteral("no private runtime folder: %1").arg(_runtime->errorString());
        return false;
    }
    return true;
}

QString ProgramUnderTest::runtimeDir() const
{
    return _runtime ? _runtime->path() : QString();
}

QProcessEnvironment ProgramUnderTest::environment(const QString &platform) const
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    return env;
}

int ProgramUnderTest::setUpAccount(const QString &confDir, const TestServer &server, const TestServerUser &user, const QString &localDir,
    const QProcessEnvironment &environment, const QStringList &extraArguments, QByteArray *errorOutput) const
{
    QProcess setup;
    setup.setProcessEnvironment(environment);
    setup.start(_path,
        QStringList { QStringLiteral("--confdir"), confDir, QStringLiteral("--userid"), user.name, QStringLiteral("--serverurl"),
            server.url().toString(), QStringLiteral("--localdirpath"), localDir }
            + extraArguments + QStringList { QStringLiteral("--apppassword"), QStringLiteral("-") });
    setup.write(user.appPassword.toUtf8() + '\n');
    setup.closeWriteChannel();
    if (!setup.waitForFinished(60000)) {
        setup.kill();
        setup.waitForFinished();
        return -1;
    }
    if (errorOutput) {
        *errorOutput = setup.readAllStandardError();
    }
    return setup.exitCode();
}

}
