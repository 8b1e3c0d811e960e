/*
 * Runs a D-Bus daemon and a keyring daemon as child processes and redirects this process's session
 * bus address to them. start() works in a fixed order: bus, address, environment variable,
 * keyring, then polling until the secret service owns its name on the bus. A step that fails
 * records its reason and calls stop(), which ends what was started and puts the old address back.
 */
#include "keychainsession.h"

#include "daemonprocess.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QThread>

namespace VRN::Test {

namespace {
    constexpr int startTimeoutMs = 15000;

    // Asks the process to quit, kills it if it is still there after 5 seconds, and leaves the
    // pointer null. A null pointer is accepted, so stop() works after a partial start.
    void endProcess(std::unique_ptr<QProcess> &process)
    {
        if (!process) {
            return;
        }
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        process.reset();
    }
}

KeychainSession::KeychainSession() = default;

KeychainSession::~KeychainSession()
{
    stop();
}

bool KeychainSession::isRunning() const
{
    return _bus && _bus->state() == QProcess::Running && _keyring && _keyring->state() == QProcess::Running;
}

bool KeychainSession::start()
{
    if (isRunning()) {
        return true;
    }
    // One daemon may have died while the other lives; clear both away and restore the environment
    // before starting anew.
    stop();
    _error.clear();
    // The keyring daemon writes its keyrings below XDG_DATA_HOME.
    isolateUserFolders();

    _bus = std::make_unique<QProcess>();
    _bus->setProcessChannelMode(QProcess::SeparateChannels);
    endWithParent(_bus.get());
    _bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    if (!_bus->waitForStarted(startTimeoutMs)) {
        _error = QStringLiteral("cannot start dbus-daemon: ") + _bus->errorString();
        stop();
        return false;
    }
    // Waits in slices of 100 ms, so that a daemon that exits early ends the wait at once instead
    // of after the full 15 seconds.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!_bus->canReadLine() && !deadline.hasExpired() && _bus->state() == QProcess::Running) {
        _bus->waitForReadyRead(100);
    }
    _busAddress = QString::fromUtf8(_bus->readLine().trimmed());
    if (_busAddress.isEmpty()) {
        // The reason is put together before stop(), which destroys the process it is read from.
        _error = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(_bus->readAllStandardError());
        stop();
        return false;
    }
    // Unset and empty are told apart, so that stop() can remove a variable that was not there
    // before.
    _hadPreviousBusAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    _previousBusAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Has to come before the keyring and the dbus-send queries start, as they find the bus through
    // this variable.
    qputenv("DBUS_SESSION_BUS_ADDRESS", _busAddress.toUtf8());

    _keyring = std::make_unique<QProcess>();
    _keyring->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    endWithParent(_keyring.get());
    _keyring->start(QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
    if (!_keyring->waitForStarted(startTimeoutMs)) {
        _error = QStringLiteral("cannot start gnome-keyring-daemon: ") + _keyring->errorString();
        stop();
        return false;
    }
    // The login keyring's password comes on standard input.
    _keyring->write("quillmoor-test");
    _keyring->waitForBytesWritten(startTimeoutMs);
    // End of input tells the daemon that the password is complete.
    _keyring->closeWriteChannel();

    if (!waitForSecretService()) {
        _error = QStringLiteral("the secret service did not appear on the test bus: ")
            + QString::fromUtf8(_keyring->readAllStandardError());
        stop();
        return false;
    }
    return true;
}

// A running keyring process is not enough: it claims its bus name some time after it starts. Gives
// up early if the daemon exits.
bool KeychainSession::waitForSecretService()
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired() && _keyring->state() == QProcess::Running) {
        QProcess query;
        query.start(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                QStringLiteral("string:org.freedesktop.secrets") });
        if (query.waitForFinished(5000) && query.readAllStandardOutput().contains("boolean true")) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// The keyring goes first, as it is a client of the bus. A non-empty _busAddress marks that the
// environment was changed; clearing it makes a second call harmless to the variable.
void KeychainSession::stop()
{
    endProcess(_keyring);
    endProcess(_bus);
    if (!_busAddress.isEmpty()) {
        if (_hadPreviousBusAddress) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", _previousBusAddress);
        } else {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        _busAddress.clear();
    }
}

}
