// Runs real requests with every log category of the library switched on and
// checks that no password, app password or cookie reaches the log.

#include "account.h"
#include "jsonapijob.h"
#include "replyerrors.h"
#include "simplenetworkjob.h"
#include "utility.h"

#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>

using namespace VRN;

namespace {

// Shared by both tests, because a Qt message handler is a plain function and cannot capture a test
// object.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

// Puts the category in front of the message, so that a test can tell which logger wrote a line.
// The message is then passed on to the earlier handler and still appears in the test output.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + message);
    previousHandler(type, context, message);
}

}

class TestRequestLogSecrets : public QObject
{
    Q_OBJECT

private slots:
    void noSecretsInTheLog()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto user = server.user();

        // The rules must be in force before the first request, or its headers would not be logged
        // and the search for secrets would prove nothing.
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\nsync.httplogger.info=true"));
        previousHandler = qInstallMessageHandler(collect);

        auto account = Account::create();
        account->setUrl(server.url());
        account->setCredentials(new Test::TestCredentials(user.name, user.password));

        // A reply that sets a cookie; the jar sends it back on the next request.
        QVERIFY(server.addFault({ { "path", "status\\.php$" }, { "times", 1 },
                    { "set_headers", QJsonObject { { "Set-Cookie", "sid=cookie-s3cret-value; Path=/; HttpOnly" } } } }) >= 0);
        // Two rounds are needed: the first reply sets the cookie, the second request sends it
        // back. That covers the cookie in both directions.
        for (int i = 0; i < 2; ++i) {
            const auto job = account->sendRequest("GET", server.url().resolved(QUrl("status.php")));
            QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
            QVERIFY(finished.wait(10000));
        }

        // An authenticated request whose reply carries a new app password.
        const auto job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/core/getapppassword"));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        const auto appPassword = received.at(0).at(0).toJsonDocument().object().value("ocs").toObject().value("data")
                                     .toObject().value("apppassword").toString();
        // A secret must really have been received. An empty string is contained in every text, so
        // the loop below would otherwise fail with a misleading message.
        QVERIFY(!appPassword.isEmpty());

        // Collecting stops before the checks, so that their own output cannot end up in the text
        // being searched.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());

        const auto all = logLines.join(QLatin1Char('\n'));
        // These two lines show that the HTTP logger was active and saw the app password request.
        // Without them an empty log would pass.
        QVERIFY(all.contains(QStringLiteral("sync.httplogger")));
        QVERIFY(all.contains(QStringLiteral("getapppassword")));
        // The last entry is the encoded "name:password" pair as a Basic Authorization header
        // carries it. A search for the plain password would not find it.
        const QStringList secrets { user.password, appPassword, QStringLiteral("cookie-s3cret-value"),
            QString::fromLatin1((user.name + QLatin1Char(':') + user.password).toUtf8().toBase64()) };
        for (const auto &secret : secrets) {
            QVERIFY2(!all.contains(secret), qPrintable(QStringLiteral("secret in the log: ") + secret));
        }
        // The header names must still be logged with their values replaced, which also shows that
        // both headers went through the logger.
        QVERIFY(all.contains(QStringLiteral("Authorization: Basic [redacted]")));
        QVERIFY(all.contains(QStringLiteral("Set-Cookie: [redacted]")));
    }

    // A password written into the server URL: Qt puts the URL into its error
    // texts, the jobs log request URLs.
    void noUserInfoOfTheServerUrl()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto user = server.user();
        QUrl url = server.url();
        url.setUserName(user.name);
        // Differs from the password in the credentials, so a match can only come from the URL.
        url.setPassword(QStringLiteral("url-s3cret"));

        // Drops what the other test collected, so that the checks below see only this run.
        logLines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\nsync.httplogger.info=true"));
        previousHandler = qInstallMessageHandler(collect);

        auto account = Account::create();
        account->setUrl(url);
        account->setDavUser(user.name);
        account->setCredentials(new Test::TestCredentials(user.name, user.password));
        // Gives two kinds of failure: missing.txt is never created, while the path ending in
        // "broken" is answered with 500.
        QVERIFY(server.addFault({ { "path", "broken$" }, { "status", 500 } }) >= 0);

        QStringList texts;
        for (const auto &path : { QStringLiteral("missing.txt"), QStringLiteral("broken") }) {
            const auto job = account->sendRequest("GET", Utility::concatUrlPath(account->davUrl(), path));
            QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
            QVERIFY(finished.wait(10000));
            const auto reply = finished.first().first().value<QNetworkReply *>();
            QVERIFY(reply->error() != QNetworkReply::NoError);
            // Error texts can reach the user without passing through the log, so all three sources
            // are gathered and searched as well.
            texts << reply->errorString() << job->errorString() << replyErrorText(*reply);
        }

        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());

        const auto all = logLines.join(QLatin1Char('\n')) + texts.join(QLatin1Char('\n'));
        QVERIFY(all.contains(QStringLiteral("missing.txt")));
        // The name is searched for with "@" behind it, as it would stand before a host. That
        // catches a URL stripped of its password only, while the bare name may occur elsewhere.
        for (const auto &secret : { QStringLiteral("url-s3cret"), user.name + QLatin1Char('@') }) {
            QVERIFY2(!all.contains(secret), qPrintable(QStringLiteral("user information in the log: ") + all));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestRequestLogSecrets)
#include "tst_requestlogsecrets.moc"
