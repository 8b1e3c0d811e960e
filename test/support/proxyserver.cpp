/*
 * Writes a tinyproxy configuration into a temporary folder and runs the daemon on it until it
 * listens. start() chooses a port, calls writeConfig() and launches the process, up to three times
 * with a new folder and port each round. stop() ends the process but keeps the folder, so the log
 * can still be read afterwards. All failures leave their reason in _errorString.
 */
#include "proxyserver.h"

#include "daemonprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace VRN::Test {

namespace {

    const char *const tinyproxyBinary = "/usr/bin/tinyproxy";

    // tinyproxy's configuration quotes strings with double quotes and has
    // no escapes: refuse what it could not read back.
    bool isPlainWord(const QString &text)
    {
        // An empty text passes, so callers check for that themselves. "proxy user" is refused: its
        // blank would turn one word into two on the BasicAuth line.
        for (const auto c : text) {
            if (c.isSpace() || c == QLatin1Char('"') || c.unicode() < 0x20) {
                return false;
            }
        }
        return true;
    }

}

ProxyServer::ProxyServer() = default;

ProxyServer::~ProxyServer()
{
    stop();
}

bool ProxyServer::start()
{
    return start(Options());
}

// Needs _workDir and _port to be set, as both go into the text.
bool ProxyServer::writeConfig(const Options &options)
{
    const auto root = _workDir->path();
    QString conf;
    conf += QStringLiteral("Port %1\n").arg(_port);
    conf += QStringLiteral("Listen 127.0.0.1\n");
    conf += QStringLiteral("Timeout 30\n");
    conf += QStringLiteral("MaxClients 32\n");
    conf += QStringLiteral("Allow 127.0.0.1\n");
    conf += QStringLiteral("LogLevel Connect\n");
    conf += QStringLiteral("LogFile \"%1/tinyproxy.log\"\n").arg(root);
    conf += QStringLiteral("PidFile \"%1/tinyproxy.pid\"\n").arg(root);
    conf += QStringLiteral("DisableViaHeader Yes\n");
    // One of the two alone is an error, not a proxy without authentication: a user without a
    // password returns false here.
    if (!options.user.isEmpty() || !options.password.isEmpty()) {
        if (!isPlainWord(options.user) || !isPlainWord(options.password) || options.user.isEmpty()
            || options.password.isEmpty()) {
            _errorString = QStringLiteral("proxy user and password must be non-empty words without blanks or quotes");
            return false;
        }
        conf += QStringLiteral("BasicAuth %1 %2\n").arg(options.user, options.password);
    }

    // The file is closed when this method returns, so its content is written out before the daemon
    // reads it.
    QFile file(root + QStringLiteral("/tinyproxy.conf"));
    const auto bytes = conf.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        _errorString = QStringLiteral("cannot write tinyproxy.conf");
        return false;
    }
    return true;
}

bool ProxyServer::start(const Options &options)
{
    // Ends an earlier run first, so a second start() replaces the process instead of leaving it
    // behind.
    stop();
    _errorString.clear();

    // Another process can take the port between freeLocalPort() finding it and tinyproxy binding
    // it, which a new port in the next round gets round. Failures before the launch are not
    // retried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        _workDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmoor-proxy-XXXXXX"));
        if (!_workDir->isValid()) {
            _errorString = QStringLiteral("cannot create a temporary folder");
            return false;
        }
        _port = freeLocalPort();
        if (_port == 0) {
            _errorString = QStringLiteral("no free port");
            return false;
        }
        if (!writeConfig(options)) {
            return false;
        }

        // With -d tinyproxy stays in the foreground, so _process is the daemon itself and can be
        // ended through it.
        if (startListeningDaemon(_process, QString::fromLatin1(tinyproxyBinary),
                { QStringLiteral("-d"), QStringLiteral("-c"), _workDir->path() + QStringLiteral("/tinyproxy.conf") }, _port,
                options.startTimeoutMs, &_errorString)) {
            return true;
        }
        // Without a process there is no output to collect, and the message in _errorString stays
        // as it is.
        if (!_process) {
            return false;
        }
        // Output and log are read now, because stop() ends the process and the next round replaces
        // the folder with the log in it.
        _errorString = QStringLiteral("tinyproxy did not start: %1 %2")
                           .arg(QString::fromLocal8Bit(_process->readAll()), log());
        stop();
    }
    return false;
}

void ProxyServer::stop()
{
    stopDaemon(_process);
}

bool ProxyServer::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

QString ProxyServer::errorString() const
{
    return _errorString;
}

QString ProxyServer::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 ProxyServer::port() const
{
    return _port;
}

QNetworkProxy ProxyServer::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, host(), _port);
}

// Reads the file anew on each call. Before the first start(), or when there is no log file, the
// result is an empty string.
QString ProxyServer::log() const
{
    if (!_workDir) {
        return {};
    }
    QFile file(_workDir->path() + QStringLiteral("/tinyproxy.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}
