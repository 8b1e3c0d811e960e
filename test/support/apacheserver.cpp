/*
 * Runs a private Apache httpd for a test out of a temporary folder. start() ends any earlier
 * server, then in up to three attempts makes a fresh folder, picks a port, writes certificate,
 * password file and configuration into the folder and launches the daemon through the helpers of
 * daemonprocess. _tls and _port are set before that, since the configuration and url() are built
 * from them. The folder outlives stop(), so the logs and served files stay readable until the next
 * start() or the destructor.
 */
#include "apacheserver.h"

#include "daemonprocess.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace VRN::Test {

namespace {

    const char *const apacheBinary = "/usr/sbin/apache2";
    const char *const moduleDir = "/usr/lib/apache2/modules";

    // True only when the file opened and took every byte, so a short write counts as a failure
    // like an unopened file.
    bool writeText(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
    }

    // A missing or unreadable file gives the same empty array as an empty one; callers cannot tell
    // these apart.
    QByteArray readText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Apache's worker processes run as nobody when started by root: the
    // folders they read and write must be open to them.
    void openUp(const QString &path, bool writable)
    {
        // Gives mode 0755, or 0777 when `writable`. QTemporaryDir creates its folder for the owner
        // alone, so without this the workers could not even pass through it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther
                | (writable ? (QFileDevice::WriteGroup | QFileDevice::WriteOther) : QFileDevice::Permissions()));
    }

}

ApacheServer::ApacheServer() = default;

// The stop must come first: _workDir is declared after _process and so is destroyed before it,
// which would delete the folder under a running server.
ApacheServer::~ApacheServer()
{
    stop();
}

bool ApacheServer::start()
{
    return start(Options());
}

// Makes a self-signed certificate and its key in _workDir, which must exist by now. The
// subjectAltName carries the IP address because url() names the host by it and clients compare the
// two. `-nodes` leaves the key unencrypted, so Apache can start without asking for a passphrase.
bool ApacheServer::makeCertificate()
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    const auto folder = _workDir->path();
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
            folder + QStringLiteral("/server.key"), QStringLiteral("-out"), folder + QStringLiteral("/server.crt") });
    // waitForFinished() also returns false when openssl could not be started; the message then
    // ends without any program output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        _errorString = QStringLiteral("openssl req failed: %1").arg(QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool ApacheServer::writeConfig(const Options &options)
{
    const auto root = _workDir->path();
    for (const auto sub : { "htdocs", "htdocs/private", "dav", "run", "logs" }) {
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    }
    // Every folder on the way to a served file needs the execute bit, so the root is opened too.
    // Workers write uploads to dav and the lock database to run. The logs folder needs no such
    // step, as Apache's parent process opens the logs before the workers change user.
    openUp(root, false);
    openUp(root + QStringLiteral("/htdocs"), false);
    openUp(root + QStringLiteral("/htdocs/private"), false);
    openUp(root + QStringLiteral("/dav"), true);
    openUp(root + QStringLiteral("/run"), true);

    QByteArray htpasswd;
    for (const auto &user : options.users) {
        // One line per user in Apache's {SHA} format: the Base64 of the raw 20-byte digest, not of
        // its hex text. A user name must hold no colon, since that ends the name field.
        htpasswd += user.first.toUtf8() + ":{SHA}"
            + QCryptographicHash::hash(user.second.toUtf8(), QCryptographicHash::Sha1).toBase64() + '\n';
    }
    if (!writeText(root + QStringLiteral("/htpasswd"), htpasswd)) {
        _errorString = QStringLiteral("cannot write htpasswd");
        return false;
    }
    // The workers read this file during requests, after they changed user, so others need read
    // access.
    QFile::setPermissions(root + QStringLiteral("/htpasswd"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    // Order matters for dav and dav_fs: the second uses functions of the first, which must be
    // loaded already.
    QStringList modules { QStringLiteral("mpm_event"), QStringLiteral("authz_core"), QStringLiteral("authn_core"),
        QStringLiteral("authn_file"), QStringLiteral("authz_user"), QStringLiteral("auth_basic"), QStringLiteral("alias"),
        QStringLiteral("dav"), QStringLiteral("dav_fs"), QStringLiteral("mime"), QStringLiteral("headers") };
    if (options.tls) {
        modules << QStringLiteral("socache_shmcb") << QStringLiteral("ssl");
    }

    QString conf;
    conf += QStringLiteral("ServerRoot \"%1\"\n").arg(root);
    conf += QStringLiteral("PidFile \"%1/run/httpd.pid\"\n").arg(root);
    conf += QStringLiteral("DefaultRuntimeDir \"%1/run\"\n").arg(root);
    conf += QStringLiteral("Listen 127.0.0.1:%1\n").arg(_port);
    conf += QStringLiteral("ServerName 127.0.0.1:%1\n").arg(_port);
    for (const auto &module : std::as_const(modules)) {
        // "dav_fs" becomes `LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so`; a
        // new entry in the list must fit this naming pattern.
        conf += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(module, QLatin1String(moduleDir));
    }
    // Apache refuses to serve requests as root, and User and Group take effect only when root
    // starts it.
    if (::geteuid() == 0) {
        conf += QStringLiteral("User nobody\nGroup nogroup\n");
    }
    // arg() replaces only a percent sign followed by a digit, so the log format's %m, %U and %>s
    // pass through untouched. accessLog() depends on the order and number of these log fields. The
    // private rule belongs to the folder and not to a URL, so it guards /private and
    // /htdocs/private alike.
    conf += QStringLiteral(
        "StartServers 1\n"
        "ServerLimit 1\n"
        "ThreadsPerChild 16\n"
        "MaxRequestWorkers 16\n"
        "KeepAlive On\n"
        "ErrorLog \"%1/logs/error.log\"\n"
        "LogLevel warn\n"
        "LogFormat \"%m %U %>s %{Authorization}i %{Content-Length}i\" testlog\n"
        "CustomLog \"%1/logs/access.log\" testlog\n"
        "TypesConfig /etc/mime.types\n"
        "DocumentRoot \"%1/htdocs\"\n"
        "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
        "<Directory \"%1/htdocs\">\n  Require all granted\n</Directory>\n"
        "Alias /htdocs \"%1/htdocs\"\n"
        "Alias /dav \"%1/dav\"\n"
        "DavLockDB \"%1/run/davlock\"\n"
        "<Directory \"%1/dav\">\n  Dav On\n  Require all granted\n</Directory>\n"
        "<Directory \"%1/htdocs/private\">\n  AuthType Basic\n  AuthName \"private\"\n"
        "  AuthUserFile \"%1/htpasswd\"\n  Require valid-user\n</Directory>\n")
                .arg(root);
    if (options.tls) {
        // Set for the whole server, so its single port speaks HTTPS only. The two files come from
        // makeCertificate(), which must have run before.
        conf += QStringLiteral(
            "SSLEngine on\n"
            "SSLCertificateFile \"%1/server.crt\"\n"
            "SSLCertificateKeyFile \"%1/server.key\"\n"
            "SSLSessionCache \"shmcb:%1/run/ssl_scache(512000)\"\n")
                    .arg(root);
    }
    auto extra = options.extraConfig;
    // Works on a copy, as the options are reused by the next attempt with another port. The text
    // is appended without arg(), so a "%1" in it stays as written.
    extra.replace(QStringLiteral("@PORT@"), QString::number(_port));
    conf += extra + QLatin1Char('\n');

    if (!writeText(root + QStringLiteral("/httpd.conf"), conf.toUtf8())) {
        _errorString = QStringLiteral("cannot write httpd.conf");
        return false;
    }
    return true;
}

bool ApacheServer::start(const Options &options)
{
    stop();
    _errorString.clear();
    _tls = options.tls;

    // freeLocalPort() reserves nothing, so another process may take the port before Apache binds
    // it. Each attempt therefore gets a new port along with a new folder and configuration;
    // assigning _workDir deletes the previous folder.
    for (int attempt = 0; attempt < 3; ++attempt) {
        _workDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmoor-apache-XXXXXX"));
        if (!_workDir->isValid()) {
            _errorString = QStringLiteral("cannot create a temporary folder");
            return false;
        }
        _port = freeLocalPort();
        if (_port == 0) {
            _errorString = QStringLiteral("no free port");
            return false;
        }
        if ((options.tls && !makeCertificate()) || !writeConfig(options)) {
            return false;
        }

        // FOREGROUND keeps httpd from detaching, so _process stays the real server and stopping it
        // reaches Apache.
        if (startListeningDaemon(_process, QString::fromLatin1(apacheBinary),
                { QStringLiteral("-f"), _workDir->path() + QStringLiteral("/httpd.conf"), QStringLiteral("-DFOREGROUND") }, _port,
                options.startTimeoutMs, &_errorString)) {
            return true;
        }
        // A reset process means the binary could not be run at all; the helper has filled
        // _errorString, and no further attempt is made.
        if (!_process) {
            return false;
        }
        // Must precede stop(), which destroys the process and its unread output. After the third
        // failure this message is what errorString() returns.
        _errorString = QStringLiteral("apache did not start: %1 %2")
                           .arg(QString::fromLocal8Bit(_process->readAll()), errorLog());
        stop();
    }
    return false;
}

void ApacheServer::stop()
{
    stopDaemon(_process);
}

bool ApacheServer::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

QString ApacheServer::errorString() const
{
    return _errorString;
}

QUrl ApacheServer::url() const
{
    QUrl url;
    url.setScheme(_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

quint16 ApacheServer::port() const
{
    return _port;
}

QString ApacheServer::documentRoot() const
{
    return _workDir ? _workDir->path() + QStringLiteral("/htdocs") : QString();
}

QString ApacheServer::davRoot() const
{
    return _workDir ? _workDir->path() + QStringLiteral("/dav") : QString();
}

// A self-signed certificate is its own issuer, so a client that trusts this list accepts the
// server. Empty for plain HTTP.
QList<QSslCertificate> ApacheServer::caCertificates() const
{
    if (!_workDir || !_tls) {
        return {};
    }
    return QSslCertificate::fromPath(_workDir->path() + QStringLiteral("/server.crt"));
}

QStringList ApacheServer::accessLog() const
{
    if (!_workDir) {
        return {};
    }
    // Apache writes a request's line only after it sent the reply, so a
    // client may already hold the reply while the line is still on its way:
    // wait until the file has stopped growing.
    const QString path = _workDir->path() + QStringLiteral("/logs/access.log");
    // Compares reads 50 ms apart and ends when the size is unchanged and the last line is
    // complete. An empty log counts as settled after one such pause. After five seconds the latest
    // read is used as it is.
    QByteArray raw = readText(path);
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QThread::msleep(50);
        const QByteArray again = readText(path);
        if (again.size() == raw.size() && (raw.isEmpty() || raw.endsWith('\n'))) {
            break;
        }
        raw = again;
    }
    QStringList lines;
    const auto text = QString::fromUtf8(raw);
    for (const auto &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the Authorization scheme is kept.
        auto parts = line.split(QLatin1Char(' '));
        // "GET /private/a 200 Basic CREDENTIALS -" splits into six fields, and removing index 4
        // leaves "GET /private/a 200 Basic -". Without the header Apache logs "-", which gives
        // five fields and nothing to remove.
        if (parts.size() == 6) {
            parts.removeAt(4);
        }
        lines << parts.join(QLatin1Char(' '));
    }
    return lines;
}

QString ApacheServer::errorLog() const
{
    return _workDir ? QString::fromUtf8(readText(_workDir->path() + QStringLiteral("/logs/error.log"))) : QString();
}

}
