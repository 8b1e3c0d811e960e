#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace VRN::Test {

struct TestServerUser
{
    QString name;
    QString password;
    QString appPassword; // the first app password; empty when the user has none
};

// The Brightmere-protocol test server (test/server/run_server.py) for
// integration tests. Either start an own instance on a free loopback port
// with a temporary data folder:
//
//     VRN::Test::TestServer server;
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     QUrl dav = server.davUrl(QStringLiteral("alice"));
//
// or attach to the shared instance of the CTest fixture "testserver" (tests
// registered with FIXTURES_REQUIRED testserver):
//
//     QVERIFY2(server.attachToFixture(), qPrintable(server.errorString()));
//
// The control interface (test/server/README.md) injects faults, reads the
// request log, resets the server and takes up changes made directly in the
// data folder (filesPath(), then rescan()).
class TestServer
{
public:
    struct Options
    {
        bool tls = false; // HTTPS with a certificate made by `openssl req`
        QStringList users; // NAME:PASSWORD[:APP_PASSWORD[,...]]; empty: alice and bob
        QStringList extraArguments; // further options of run_server.py
        int startTimeoutMs = 10000;
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool start();
    bool start(const Options &options);
    // Reads the description the fixture wrote; by default the file named by
    // QUILLMOOR_TEST_SERVER_INFO in the environment, else the build's one.
    bool attachToFixture(const QString &infoFile = QString());
    // Stops an own instance; forgets an attached one.
    void stop();

    bool isRunning() const;
    QString errorString() const;

    QUrl url() const;
    quint16 port() const;
    QUrl davUrl(const QString &user) const; // url/remote.php/dav/files/<user>/
    // HTTP status of a depth-0 PROPFIND of the user's files with these Basic credentials.
    int davLoginStatus(const QString &user, const QString &password) const;
    QList<TestServerUser> users() const;
    TestServerUser user(int index = 0) const;
    QString dataDir() const;
    // Where the server keeps a user's file on disk.
    QString filesPath(const QString &user, const QString &relativePath = QString()) const;
    QString caCertificatePath() const; // empty without TLS
    QList<QSslCertificate> caCertificates() const;

    // One JSON call to /__control/<path>; an empty object on failure.
    QJsonObject control(const QByteArray &verb, const QString &path, const QJsonObject &body = QJsonObject(),
        int *httpStatus = nullptr);
    bool reset(bool keepFiles = false);
    int rescan(); // number of changes found, -1 on failure
    int addFault(const QJsonObject &rule); // the rule's id, -1 on failure
    bool clearFaults();
    int faultHits(int id); // requests the rule matched so far, -1 when it is not there
    QJsonArray requestLog(int since = 0);
    // Client connections open or waiting to be accepted, the control
    // interface's own left out; -1 on failure.
    int openConnections();
    QJsonObject tree(const QString &user); // path -> item metadata
    bool writeFile(const QString &user, const QString &path, const QByteArray &contents);
    bool setConfig(const QJsonObject &changes);

private:
    bool readInfo(const QString &file);
    bool makeCertificate(const QString &folder);

    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QTemporaryDir> _workDir;
    QJsonObject _info;
    QString _caCertificatePath;
    QString _errorString;
};

}
