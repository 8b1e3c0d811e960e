/*
 * Runs a Python test server as a child process, or attaches to one that is already up, and lets a
 * test steer it over HTTP. Both start and attachToFixture call stop first and then load a JSON
 * description through readInfo into _info, from which the URL, port, users and data folder are
 * read; before that these come back empty or zero. The calls that change or inspect the server go
 * through control, which blocks in a local event loop until the answer is there. Failures leave a
 * message in _errorString.
 */
#include "testserver.h"

#include "daemonprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace VRN::Test {

namespace {
    // The time limit for one HTTP exchange, shared by davLoginStatus and control; the start of the
    // server has its own limit in the options.
    constexpr int controlTimeoutMs = 30000;

    // The environment variable wins over the path compiled in; one set to an empty string counts
    // as not set.
    QString defaultInfoFile()
    {
        const QString fromEnvironment = qEnvironmentVariable("QUILLMOOR_TEST_SERVER_INFO");
        return fromEnvironment.isEmpty() ? QStringLiteral(QUILLMOOR_TEST_SERVER_INFO) : fromEnvironment;
    }
}

TestServer::TestServer() = default;

// Ends a server started here. An attached fixture has no _process, so it is only forgotten and
// goes on running.
TestServer::~TestServer()
{
    stop();
}

bool TestServer::start()
{
    return start(Options());
}

// Starts the server in a fresh temporary folder and waits for its ready file, which tells the port
// and the rest of the description. Whatever ran or was attached before is dropped first, also when
// this start then fails.
bool TestServer::start(const Options &options)
{
    stop();
    // A new folder for each start means that a ready file left by an earlier server cannot be
    // taken for this one's.
    _workDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmoor-testserver-XXXXXX"));
    if (!_workDir->isValid()) {
        _errorString = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    const QString readyFile = _workDir->filePath(QStringLiteral("ready.json"));
    QStringList arguments { QStringLiteral(QUILLMOOR_TEST_SERVER_SCRIPT), QStringLiteral("--data"),
        _workDir->filePath(QStringLiteral("data")), QStringLiteral("--port"), QStringLiteral("0"),
        QStringLiteral("--ready-file"), readyFile };
    for (const QString &user : options.users) {
        arguments << QStringLiteral("--user") << user;
    }
    if (options.tls) {
        if (!makeCertificate(_workDir->path())) {
            return false;
        }
        arguments << QStringLiteral("--tls-cert") << _workDir->filePath(QStringLiteral("server.crt"))
                  << QStringLiteral("--tls-key") << _workDir->filePath(QStringLiteral("server.key"));
    }
    arguments << options.extraArguments;

    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Nothing here reads the server's standard output, and a pipe nobody empties would block the
    // server once full. Its errors are forwarded to the test's own error stream.
    _process->setStandardOutputFile(QProcess::nullDevice());
    endWithParent(_process.get());
    _process->start(QStringLiteral(QUILLMOOR_PYTHON3), arguments);
    if (!_process->waitForStarted(options.startTimeoutMs)) {
        _errorString = QStringLiteral("cannot run %1: %2").arg(QStringLiteral(QUILLMOOR_PYTHON3), _process->errorString());
        _process.reset();
        return false;
    }
    // The clock starts only after waitForStarted, so the limit holds for each of the two waits:
    // with 10000 ms, a start may take nearly 20 s before it is given up.
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(readyFile)) {
        if (_process->state() != QProcess::Running) {
            _errorString = QStringLiteral("the test server exited with code %1").arg(_process->exitCode());
            _process.reset();
            return false;
        }
        if (timer.elapsed() > options.startTimeoutMs) {
            _errorString = QStringLiteral("the test server did not start within %1 ms").arg(options.startTimeoutMs);
            // Stopping leaves _errorString alone, so the message set above is still there for the
            // caller.
            stop();
            return false;
        }
        QThread::msleep(10);
    }
    // The file is parsed as soon as it exists, with no second try, so it has to appear with its
    // whole content in place.
    if (!readInfo(readyFile)) {
        stop();
        return false;
    }
    return true;
}

bool TestServer::makeCertificate(const QString &folder)
{
    QProcess openssl;
    // openssl reports problems on its error stream; merged, they end up in readAll and so in the
    // message below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
            folder + QStringLiteral("/server.key"), QStringLiteral("-out"), folder + QStringLiteral("/server.crt") });
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        _errorString = QStringLiteral("openssl req failed: %1").arg(QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    // From here on a path that is not empty makes control and davLoginStatus trust this
    // certificate. stop clears it, so it must be set after the stop in start.
    _caCertificatePath = folder + QStringLiteral("/server.crt");
    return true;
}

// Uses a server that something else started. An empty infoFile means the default one. Without a
// "ca_certificate" entry the path stays empty and requests keep the default TLS settings.
bool TestServer::attachToFixture(const QString &infoFile)
{
    stop();
    const QString file = infoFile.isEmpty() ? defaultInfoFile() : infoFile;
    if (!readInfo(file)) {
        return false;
    }
    _caCertificatePath = _info.value(QStringLiteral("ca_certificate")).toString();
    return true;
}

// Loads the description only if it is a JSON object with a "url"; otherwise _info keeps what it
// had, which is nothing, as both callers have run stop before.
bool TestServer::readInfo(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        _errorString = QStringLiteral("cannot read %1 (is the test server fixture running?)").arg(file);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    // Valid JSON without a "url" fails here too, and the parser's part of the message then says
    // that no error occurred.
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("url"))) {
        _errorString = QStringLiteral("%1 is not a test server description: %2").arg(file, error.errorString());
        return false;
    }
    _info = doc.object();
    return true;
}

// Brings the object back to its unstarted state and may be called at any time, also twice. The
// process has to end before _workDir goes, because the server's data lies in that folder and is
// deleted with it.
void TestServer::stop()
{
    if (_process) {
        if (_process->state() != QProcess::NotRunning) {
            _process->terminate();
            // The server gets 10 s to end by itself and another 10 s after the kill, so this can
            // block for about 20 s.
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished(10000);
            }
        }
        _process.reset();
    }
    _workDir.reset();
    _info = QJsonObject();
    _caCertificatePath.clear();
}

// For a server started here this is the state of its process. For an attached one it only says
// that a description was loaded, not that the server answers.
bool TestServer::isRunning() const
{
    if (_process) {
        return _process->state() == QProcess::Running;
    }
    return !_info.isEmpty();
}

// The message of the last failure. A later success does not clear it, so it means something only
// right after a call that failed.
QString TestServer::errorString() const
{
    return _errorString;
}

QUrl TestServer::url() const
{
    return QUrl(_info.value(QStringLiteral("url")).toString());
}

quint16 TestServer::port() const
{
    return static_cast<quint16>(_info.value(QStringLiteral("port")).toInt());
}

// Appends to the path of the server's URL: with the path "/cloud" and the user "alice" it gives
// "/cloud/remote.php/dav/files/alice/". The URL's path should not end in a slash, or there would
// be two.
QUrl TestServer::davUrl(const QString &user) const
{
    QUrl dav = url();
    dav.setPath(dav.path() + QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/'));
    return dav;
}

// Returns the HTTP status of a PROPFIND on the user's root folder, such as 207 for a login that
// works and 401 for one refused. It is 0 when no HTTP answer came, be it a timeout or a failed
// connection.
int TestServer::davLoginStatus(const QString &user, const QString &password) const
{
    QNetworkRequest request(davUrl(user));
    request.setRawHeader("Depth", "0");
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    if (!_caCertificatePath.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities instead of adding to it, so only a chain to the
        // test certificate is accepted.
        ssl.setCaCertificates(caCertificates());
        request.setSslConfiguration(ssl);
    }
    // A manager of its own for each call keeps cached logins and open connections of earlier calls
    // out of the result. The reply is declared after it and so is destroyed first, while its
    // parent still exists.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, "PROPFIND"));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(controlTimeoutMs);
    loop.exec();
    return reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QList<TestServerUser> TestServer::users() const
{
    QList<TestServerUser> result;
    const QJsonArray list = _info.value(QStringLiteral("users")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        const QJsonArray apps = entry.value(QStringLiteral("app_passwords")).toArray();
        // Only the first app password is kept; it is empty for a user who has none.
        result.append({ entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("password")).toString(),
            apps.isEmpty() ? QString() : apps.first().toString() });
    }
    return result;
}

// An index out of range gives a default-constructed user, not a failure.
TestServerUser TestServer::user(int index) const
{
    const QList<TestServerUser> all = users();
    return index >= 0 && index < all.size() ? all.at(index) : TestServerUser();
}

QString TestServer::dataDir() const
{
    return _info.value(QStringLiteral("data_dir")).toString();
}

// Where a user's file lies on disk. The path is cleaned: "a//b/" for "alice" ends in
// "/alice/files/a/b", and an empty relativePath gives the files folder itself.
QString TestServer::filesPath(const QString &user, const QString &relativePath) const
{
    QString path = dataDir() + QLatin1Char('/') + user + QStringLiteral("/files");
    if (!relativePath.isEmpty()) {
        path += QLatin1Char('/') + relativePath;
    }
    return QDir::cleanPath(path);
}

QString TestServer::caCertificatePath() const
{
    return _caCertificatePath;
}

QList<QSslCertificate> TestServer::caCertificates() const
{
    return _caCertificatePath.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(_caCertificatePath);
}

// Sends one control request and returns the JSON object of the answer, also for an error status,
// where _errorString is set as well. An empty object alone does not prove a failure; callers that
// must know pass httpStatus.
QJsonObject TestServer::control(const QByteArray &verb, const QString &path, const QJsonObject &body, int *httpStatus)
{
    // Set first, so that the early returns for no server and for a timeout leave 0, which no
    // caller takes for success.
    if (httpStatus) {
        *httpStatus = 0;
    }
    if (_info.isEmpty()) {
        _errorString = QStringLiteral("the test server is not running");
        return {};
    }
    QUrl target = url();
    // The query is split off because setPath would encode the "?" as part of the path.
    // "log?since=5" becomes the path "/__control/log" with the query "since=5". Unlike in davUrl,
    // the path of the server's URL is replaced.
    const int query = path.indexOf(QLatin1Char('?'));
    const QString endpoint = query < 0 ? path : path.left(query);
    target.setPath(QStringLiteral("/__control/") + endpoint);
    if (query >= 0) {
        target.setQuery(path.mid(query + 1));
    }
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!_caCertificatePath.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(caCertificates());
        request.setSslConfiguration(ssl);
    }
    QNetworkAccessManager manager;
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, payload);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A rescan (a reset and a tree make one too) of a large tree takes
    // minutes, and the caller goes on as if it had finished.
    static const QStringList rescanning{QStringLiteral("rescan"), QStringLiteral("reset"), QStringLiteral("tree")};
    // The endpoint is compared without its query, so "tree?user=alice" has no limit either.
    if (!rescanning.contains(endpoint)) {
        timeout.start(controlTimeoutMs);
    }
    // Other events of this thread are handled during the wait, so slots and timers of the test may
    // run before control returns.
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        _errorString = QStringLiteral("control call %1 timed out").arg(path);
        delete reply;
        return {};
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus) {
        *httpStatus = status;
    }
    const QJsonObject result = QJsonDocument::fromJson(reply->readAll()).object();
    // A connection that failed has no status and reads as 0, so it is reported here too.
    if (status < 200 || status >= 300) {
        _errorString = QStringLiteral("control call %1 failed with %2: %3")
                           .arg(path, QString::number(status), result.value(QStringLiteral("error")).toString());
    }
    delete reply;
    return result;
}

bool TestServer::reset(bool keepFiles)
{
    int status = 0;
    control("POST", QStringLiteral("reset"), { { QStringLiteral("keep_files"), keepFiles } }, &status);
    return status == 200;
}

int TestServer::rescan()
{
    int status = 0;
    const QJsonObject result = control("POST", QStringLiteral("rescan"), {}, &status);
    // -1 means that the call failed; 0 is a rescan that reported no changes.
    return status == 200 ? result.value(QStringLiteral("changes")).toInt() : -1;
}

int TestServer::addFault(const QJsonObject &rule)
{
    int status = 0;
    const QJsonObject result = control("POST", QStringLiteral("faults"), rule, &status);
    return status == 200 ? result.value(QStringLiteral("id")).toInt(-1) : -1;
}

bool TestServer::clearFaults()
{
    int status = 0;
    control("DELETE", QStringLiteral("faults"), {}, &status);
    return status == 200;
}

// Asks for all rules and picks the one with this id; -1 when it is not listed or the call failed.
int TestServer::faultHits(int id)
{
    for (const auto &rule : control("GET", QStringLiteral("faults")).value(QStringLiteral("faults")).toArray()) {
        if (rule.toObject().value(QStringLiteral("id")).toInt() == id) {
            return rule.toObject().value(QStringLiteral("hits")).toInt();
        }
    }
    return -1;
}

// An empty array can mean no entries or a failed call.
QJsonArray TestServer::requestLog(int since)
{
    return control("GET", QStringLiteral("log?since=%1").arg(since)).value(QStringLiteral("entries")).toArray();
}

int TestServer::openConnections()
{
    // Only the connection count of the answer is used; -1 stands for a failed call or an answer
    // without one.
    return control("GET", QStringLiteral("log?since=2147483647")).value(QStringLiteral("connections")).toInt(-1);
}

// Turns the server's list of nodes into an object keyed by path, so a test can look an entry up
// directly. Of two nodes with the same path the later one stays.
QJsonObject TestServer::tree(const QString &user)
{
    QJsonObject result;
    const QJsonArray nodes = control("GET", QStringLiteral("tree?user=%1").arg(user)).value(QStringLiteral("nodes")).toArray();
    for (const QJsonValue &node : nodes) {
        result.insert(node.toObject().value(QStringLiteral("path")).toString(), node);
    }
    return result;
}

// The server does the writing. The contents travel as base64, since a JSON string cannot carry
// arbitrary bytes.
bool TestServer::writeFile(const QString &user, const QString &path, const QByteArray &contents)
{
    int status = 0;
    control("POST", QStringLiteral("fs"),
        { { QStringLiteral("op"), QStringLiteral("write") }, { QStringLiteral("user"), user },
            { QStringLiteral("path"), path }, { QStringLiteral("content_base64"), QString::fromLatin1(contents.toBase64()) } },
        &status);
    return status == 200;
}

// Sends just the given settings. With an empty object the request goes out without a body, as
// control leaves it off.
bool TestServer::setConfig(const QJsonObject &changes)
{
    int status = 0;
    control("PATCH", QStringLiteral("config"), changes, &status);
    return status == 200;
}

}
