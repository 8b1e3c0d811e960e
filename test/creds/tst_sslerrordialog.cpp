// Certificate errors: the report of the certificate-error dialog, its trust
// box, and the handler every account gets, against test servers with
// self-signed and back-dated certificates made by openssl: a refusal
// connects nothing (and is not asked again), a trusted certificate is
// approved for the account, and a host under strict transport security is
// refused without asking.

#include "account.h"
#include "app/accountmanager.h"
#include "certificates.h"
#include "creds/webflowcredentials.h"
#include "guitestmain.h"
#include "simplenetworkjob.h"
#include "creds/ssldialogerrorhandler.h"
#include "creds/sslerrordialog.h"
#include "testserver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VRN;

// Each connection test starts its own server and runs a timer that plays the user, because the
// dialog is modal and comes up while the test waits for its request. The report and the handler
// are also called directly, with errors built by hand and accounts whose address is never
// contacted. The three certificates are made once in initTestCase() and serve as fixed inputs.
class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _folder;
    // Carries organization, unit and country, so the report has all the subject fields to show.
    VRN::Test::MadeCertificate _current;
    // Back-dated to 2015 for the SHA-1 rule, and without a unit, to show how a missing field is
    // reported.
    VRN::Test::MadeCertificate _old;
    // Serves as the certificate that the account has approved beforehand.
    VRN::Test::MadeCertificate _plain;

    // The dialogs that came up, and what they showed; each is answered as
    // the user would, ticking the box for `trust`.
    struct DialogAnswer
    {
        // Decides both steps of the answer: the box is ticked and OK clicked, or Cancel is clicked
        // with the box left alone.
        bool trust = false;
        // Gets one entry for each dialog answered, so its size is the number of questions asked.
        QStringList reports;
    };

    // A modal dialog holds up the code that opened it, so the answer has to come from a timer
    // running in the dialog's own event loop. The lambda keeps just the pointer, so the timer has
    // to be deleted before `answer` goes out of scope.
    QTimer *answerDialogs(DialogAnswer *answer)
    {
        auto timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [answer] {
            // The cast gives null when no modal window is open or it is of another type; the next
            // tick then looks again.
            auto dialog = qobject_cast<SslErrorDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            // Read before any button is clicked, since the click ends the dialog.
            answer->reports << dialog->reportHtml();
            auto buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"));
            if (answer->trust) {
                // By default mouseClick() aims at the centre, which can miss in a check box that
                // is wider than its text; the corner hits the indicator. The tick must precede OK,
                // because OK is disabled until then and click() on a disabled button does nothing.
                QTest::mouseClick(dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect")), Qt::LeftButton, {}, QPoint(2, 2));
                buttons->button(QDialogButtonBox::Ok)->click();
            } else {
                buttons->button(QDialogButtonBox::Cancel)->click();
            }
        });
        timer->start();
        return timer;
    }

    AccountPtr makeAccount(const QUrl &url)
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("alice-app-password")));
        account->setUrl(url);
        return account;
    }

    // The HTTP status of a PROPFIND through the account (0 when the
    // connection failed) and the reply's error.
    static std::pair<int, QNetworkReply::NetworkError> request(const AccountPtr &account)
    {
        QNetworkRequest request;
        request.setRawHeader("Depth", "0");
        auto job = account->sendRequest("PROPFIND", account->davUrl(), request);
        job->setIgnoreCredentialFailure(true);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        if (!done.wait(30000)) {
            return { -1, QNetworkReply::UnknownNetworkError };
        }
        auto reply = done.at(0).at(0).value<QNetworkReply *>();
        // Without an HTTP response the attribute is an invalid QVariant, and toInt() turns that
        // into 0.
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error() };
    }

    // Passes the certificate and key as plain arguments, so the server presents exactly the one
    // the test wants to see in the report.
    bool startServer(VRN::Test::TestServer *server, const VRN::Test::MadeCertificate &certificate)
    {
        VRN::Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--tls-cert"), certificate.certificatePath, QStringLiteral("--tls-key"), certificate.keyPath };
        return server->start(options);
    }

private slots:
    void initTestCase()
    {
        // Both ways of addressing the local machine are named, so a wrong host name is not among
        // the reasons for refusing a connection.
        const QStringList names { QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost") };
        _current = VRN::Test::makeCertificate(_folder.path(), QStringLiteral("current"), QStringLiteral("/CN=127.0.0.1/O=Quill Test/OU=Sync/C=DE"), names);
        _old = VRN::Test::makeCertificate(_folder.path(), QStringLiteral("old"), QStringLiteral("/CN=127.0.0.1/O=Quill Test"), names,
            QStringLiteral("20151231120000Z"));
        _plain = VRN::Test::makeCertificate(_folder.path(), QStringLiteral("plain"), QStringLiteral("/CN=plain"), names);
        // Two null certificates compare equal, so a failed openssl run could otherwise let later
        // comparisons pass.
        QVERIFY(!_current.certificate().isNull() && !_old.certificate().isNull() && !_plain.certificate().isNull());
        // Confirms that the back-dating took effect: 31 December 2015 is the last day on which a
        // certificate still counts as older than 2016.
        QCOMPARE(_old.certificate().effectiveDate().date(), QDate(2015, 12, 31));
    }

    // What the report says about the failing certificates.
    void testReport()
    {
        // Nothing connects here; the address supplies the host name for the report's heading.
        auto account = makeAccount(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        const auto current = _current.certificate();
        const auto old = _old.certificate();
        account->addApprovedCerts({ _plain.certificate() });

        SslErrorDialog dialog(account);
        // Approved already: nothing to ask.
        QVERIFY(dialog.examineErrors({ QSslError(QSslError::SelfSignedCertificate, _plain.certificate()) }));
        QVERIFY(dialog.unapprovedCertificates().isEmpty());
        // With nothing left to ask, the connection counts as trusted although the box was not
        // ticked.
        QVERIFY(dialog.trustConnection());

        SslErrorDialog report(account);
        // Four errors: two for one certificate, one for another and one without any certificate,
        // to see how they are grouped.
        QVERIFY(!report.examineErrors({ QSslError(QSslError::SelfSignedCertificate, current),
            QSslError(QSslError::HostNameMismatch, current), QSslError(QSslError::CertificateExpired, old),
            QSslError(QSslError::UnableToGetLocalIssuerCertificate) }));
        // Each certificate is listed once, in the order of its first error; the error without a
        // certificate adds no entry.
        QCOMPARE(report.unapprovedCertificates(), (QList<QSslCertificate> { current, old }));
        const auto html = report.reportHtml();
        QVERIFY(html.contains(QLatin1String("Cannot connect securely to <i>127.0.0.1</i>:")));
        // One section per certificate, with all its errors, each followed by a rule.
        QCOMPARE(html.count(QLatin1String("<hr/>")), 2);
        // Both errors of the first certificate stand in one block, in the order they were given.
        QVERIFY(html.contains(QStringLiteral("<div id=\"ca_error\"><p>%1</p><p>%2</p></div>")
                .arg(QSslError(QSslError::SelfSignedCertificate, current).errorString(), QSslError(QSslError::HostNameMismatch, current).errorString())));
        // The error without a certificate belongs to no section, so it is listed under a heading
        // of its own.
        QVERIFY(html.contains(QLatin1String("<h4>Additional errors:</h4>")));
        // SHA-1 only for the certificate from before 2016.
        QCOMPARE(html.count(QLatin1String("Fingerprint (SHA1)")), 1);
        QCOMPARE(html.count(QLatin1String("Fingerprint (SHA-256)")), 2);
        // Ties the single SHA-1 line counted above to the old certificate.
        QVERIFY(SslErrorDialog::certificateHtml(old).contains(QLatin1String("Fingerprint (SHA1)")));
        QVERIFY(html.contains(QLatin1String("Organization: Quill Test<br/>Unit: Sync<br/>Country: DE")));
        // The old certificate has no unit; the placeholder has angle brackets of its own and must
        // be escaped to be visible.
        QVERIFY(html.contains(QLatin1String("Unit: &lt;not specified&gt;")));
        // In a self-signed certificate the issuer is the subject itself.
        QVERIFY(html.contains(QLatin1String("Issuer: 127.0.0.1")));
        const auto sha256 = QCryptographicHash::hash(current.toDer(), QCryptographicHash::Sha256).toHex();
        // Fingerprints are written as hex pairs joined by colons: a digest starting "ab12" must
        // appear as "ab:12". Two pairs are enough to check the format and the right digest.
        QVERIFY(html.contains(QString::fromLatin1(sha256.left(2) + ':' + sha256.mid(2, 2))));

        // OK follows the trust box; cancel answers no even when it is ticked.
        auto ok = report.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        auto box = report.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        // The box starts unticked, so the user cannot accept without a deliberate click.
        QVERIFY(!ok->isEnabled());
        box->click();
        QVERIFY(ok->isEnabled());
        QVERIFY(report.trustConnection());
        // Unticking takes the consent back; it does not stick after the first click.
        box->click();
        QVERIFY(!ok->isEnabled());
        QVERIFY(!report.trustConnection());
    }

    // A real connection to a server whose certificate nobody vouches for.
    void testConnection_data()
    {
        // The first column picks the certificate and with it whether a SHA-1 line is expected; the
        // second is the user's answer.
        QTest::addColumn<bool>("oldCertificate");
        QTest::addColumn<bool>("trust");
        QTest::newRow("refused") << false << false;
        QTest::newRow("trusted") << false << true;
        QTest::newRow("before 2016, trusted") << true << true;
    }

    void testConnection()
    {
        QFETCH(bool, oldCertificate);
        QFETCH(bool, trust);
        const auto &certificate = oldCertificate ? _old : _current;
        VRN::Test::TestServer server;
        QVERIFY2(startServer(&server, certificate), qPrintable(server.errorString()));
        auto account = makeAccount(server.url());
        // Set up before the request, because the approval is given while that request is still
        // running.
        QSignalSpy saveWanted(account.data(), &Account::wantsAccountSaved);
        DialogAnswer answer;
        answer.trust = trust;
        // The timer has to run before the request is sent, or nobody would answer the dialog it
        // opens.
        auto answering = answerDialogs(&answer);

        const auto first = request(account);
        QCOMPARE(answer.reports.size(), 1);
        QCOMPARE(answer.reports.first().contains(QLatin1String("Fingerprint (SHA1)")), oldCertificate);
        if (trust) {
            // 207 Multi-Status is the WebDAV answer to a successful PROPFIND, so the request went
            // on after the approval.
            QCOMPARE(first.first, 207);
            QCOMPARE(account->approvedCerts(), QList<QSslCertificate> { certificate.certificate() });
            // The approval must be saved with the account, and one decision asks for one save.
            QCOMPARE(saveWanted.size(), 1);
        } else {
            // A refusal ends in the TLS handshake, so there is no HTTP status, just the network
            // error.
            QCOMPARE(first, std::make_pair(0, QNetworkReply::SslHandshakeFailedError));
            QVERIFY(account->approvedCerts().isEmpty());
            QVERIFY(saveWanted.isEmpty());
        }
        // The decision holds: no second question, the same outcome.
        account->clearQNAMCache();
        // With the cache cleared first, the second request has to stand on the remembered decision
        // rather than on the earlier connection.
        QCOMPARE(request(account).first, trust ? 207 : 0);
        // Still the one report from the first request: neither a yes nor a no is asked for again.
        QCOMPARE(answer.reports.size(), 1);
        delete answering;
    }

    // A host under strict transport security is refused without a question;
    // another host is asked about.
    void testStrictTransportSecurity()
    {
        auto account = makeAccount(QUrl(QStringLiteral("https://localhost:1/")));
        // The policy runs for a day, so it is in force throughout the test, and it names localhost
        // alone, without its subdomains.
        account->networkAccessManager()->addStrictTransportSecurityHosts(
            { QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1), {}, QStringLiteral("localhost")) });
        DialogAnswer answer;
        // A dialog would be accepted if one came up, so the refusal below can only be due to the
        // transport policy.
        answer.trust = true;
        auto answering = answerDialogs(&answer);
        const QList<QSslError> errors { QSslError(QSslError::SelfSignedCertificate, _current.certificate()) };
        QList<QSslCertificate> approve;
        SslDialogErrorHandler handler;
        QVERIFY(!handler.handleErrors(errors, {}, &approve, account));
        QVERIFY(answer.reports.isEmpty());
        QVERIFY(approve.isEmpty());

        // The errors and the handler stay the same; the new host has no policy, and that alone
        // brings the question back.
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        QVERIFY(handler.handleErrors(errors, {}, &approve, account));
        QCOMPARE(answer.reports.size(), 1);
        // The accepted certificate is handed back through the list.
        QCOMPARE(approve, QList<QSslCertificate> { _current.certificate() });
        // Without a list to hand the certificate back in, the answer is no, even from a user who
        // would trust it.
        QVERIFY(!handler.handleErrors(errors, {}, nullptr, account));
        delete answering;
    }

    // A server that announced strict transport security over a trusted
    // connection is not asked about once its certificate is no longer
    // trusted: the request fails with the strict-transport text.
    void testServerAnnouncesStrictTransportSecurity()
    {
        VRN::Test::TestServer server;
        VRN::Test::TestServer::Options options;
        options.tls = true;
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        // The announced policy lasts an hour, well beyond the end of the test.
        QVERIFY(server.addFault({ { "set_headers", QJsonObject { { "Strict-Transport-Security", "max-age=3600" } } }, { "times", 0 } }) >= 0);
        auto url = server.url();
        // Strict transport security applies to host names and not to IP addresses, so the server
        // is addressed by name.
        url.setHost(QStringLiteral("localhost"));
        auto account = makeAccount(url);
        // Kept unchanged, so the account can be put back to not knowing the server's CA.
        const auto untrusted = account->getOrCreateSslConfig();
        auto trusted = untrusted;
        trusted.setCaCertificates(untrusted.caCertificates() + server.caCertificates());
        account->setSslConfiguration(trusted);
        DialogAnswer answer;
        answer.trust = true;
        auto answering = answerDialogs(&answer);

        // The header counts only when it arrives over a connection without certificate errors, so
        // this first request needs the trusted configuration.
        QCOMPARE(request(account).first, 207);
        const auto policies = account->networkAccessManager()->strictTransportSecurityHosts();
        // Makes sure the policy was recorded; the second half of the test depends on it.
        QVERIFY(std::any_of(policies.cbegin(), policies.cend(), [](const QHstsPolicy &policy) { return policy.host() == QLatin1String("localhost"); }));

        // The trust is withdrawn and the cache cleared before the next request, so that one meets
        // the certificate as an unknown one.
        account->setSslConfiguration(untrusted);
        account->clearQNAMCache();
        // Sent by hand because request() returns just the status and the error, while the
        // strict-transport text has to be read from the reply.
        QNetworkRequest request;
        request.setRawHeader("Depth", "0");
        auto job = account->sendRequest("PROPFIND", account->davUrl(), request);
        job->setIgnoreCredentialFailure(true);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait(30000));
        auto reply = done.at(0).at(0).value<QNetworkReply *>();
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(AbstractNetworkJob::hstsErrorStringFromReply(reply).contains(QLatin1String("strict transport security")));
        // The timer was ready to accept, so an empty list shows that no dialog was opened.
        QVERIFY(answer.reports.isEmpty());
        QVERIFY(account->approvedCerts().isEmpty());
        delete answering;
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestSslErrorDialog)
#include "tst_sslerrordialog.moc"
