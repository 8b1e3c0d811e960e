// Basic credentials asking for a password: the server is probed first and
// only a server that still wants Basic authentication gets the dialog; the
// dialog names the user and account escaped, links to the app-password page
// by server version, shows a keychain read error, and only an accepted
// dialog changes the password. The credentials factory's kinds.

#include "account.h"
#include "app/accountmanager.h"
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "dummycredentials.h"
#include "guitestmain.h"
#include "keychainsession.h"
#include "testserver.h"

#include <QInputDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace VRN;

namespace {
// Lets a test set what the keychain read reported.
class ProbedCredentials : public HttpCredentialsGui
{
public:
    using HttpCredentialsGui::HttpCredentialsGui;
    // Writes the inherited field directly, so the dialog's error line can be tested without making
    // a real keychain read fail.
    void setFetchError(const QString &error) { _fetchErrorString = error; }
};
}

// The keychain session and the test server start once in initTestCase() and are shared by the
// tests after it. The two dialog tests invalidate the password, call askFromUser() and wait for
// what follows; the hint and factory tests work on local objects and send no request.
class TestHttpCredentialsGui : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;

    // Sets the user name both as the DAV user and as the stored "user" setting, taken from the
    // credentials so the two agree. The version is a parameter because the dialog's text and the
    // question whether to ask at all are tested against different ones.
    AccountPtr makeAccount(AbstractCredentials *credentials, const QString &version)
    {
        auto account = AccountManager::createAccount();
        account->setProperty("id", QStringLiteral("3"));
        account->setCredentials(credentials);
        account->setUrl(_server.url());
        account->setDavUser(credentials->user());
        account->setCredentialSetting(QStringLiteral("user"), credentials->user());
        account->setServerVersion(version);
        return account;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        // Even with no delay the dialog does not appear inside askFromUser(); testDialog() checks
        // this.
        HttpCredentialsGui::setAskDelayForTest(0);
    }

    // The rows pin where the path changes with the major version, and that a base address with or
    // without a trailing slash gives a single slash before index.php.
    void testAppPasswordHint_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        QTest::newRow("13") << "https://c.example/" << "13.0.0" << "https://c.example/index.php/settings/user/security";
        QTest::newRow("12") << "https://c.example" << "12.0.4" << "https://c.example/index.php/settings/personal#security";
        // Version 11 gets the newer path but keeps the fragment that version 12 has on the older
        // one.
        QTest::newRow("11") << "https://c.example/sub/" << "11.9.0" << "https://c.example/sub/index.php/settings/user/security#security";
        QTest::newRow("10: no hint") << "https://c.example" << "10.0.0" << QString();
        // Two kinds of escaping meet here: the quote is percent-encoded to %22 by the URL, so it
        // cannot end the href attribute, and the ampersand becomes &amp; for the HTML.
        QTest::newRow("markup in the address") << "https://c.example/a\"b&c" << "31.0.0"
                                               << "https://c.example/a%22b&amp;c/index.php/settings/user/security";
    }

    void testAppPasswordHint()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        const auto hint = HttpCredentialsGui::appPasswordHintText(account.data());
        // An empty link column means no hint at all, not a sentence with an empty address.
        if (link.isEmpty()) {
            QVERIFY(hint.isEmpty());
        } else {
            QCOMPARE(hint, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(link));
        }
    }

    // Accepting stores the new password and answers; the dialog starts with
    // the password that was set aside and names the user escaped.
    void testDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("rejected") << false;
    }

    void testDialog()
    {
        QFETCH(bool, accept);
        // The name holds characters that mean something in HTML, so a missing escape would show in
        // the label.
        auto credentials = new ProbedCredentials(QStringLiteral("a<b&c"), QStringLiteral("old"));
        // 10.0.0 is a version without an app-password hint, which the check for "Click here" below
        // relies on.
        auto account = makeAccount(credentials, QStringLiteral("10.0.0"));
        // Has to come before askFromUser(): the credentials are no longer ready, yet the dialog
        // can still offer "old" as its starting text.
        credentials->invalidateToken();
        credentials->setFetchError(QStringLiteral("no <keyring>"));
        QVERIFY(!credentials->ready());
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        // The server is asked first, so the dialog can appear only after the event loop has run.
        QVERIFY(!credentials->dialog());
        QTRY_VERIFY_WITH_TIMEOUT(credentials->dialog() && credentials->dialog()->isVisible(), 10000);
        auto dialog = credentials->dialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Password"));
        QCOMPARE(dialog->textValue(), QStringLiteral("old"));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        const auto label = dialog->findChild<QLabel *>();
        QVERIFY2(label->text().contains(QLatin1String("Username: a&lt;b&amp;c<br>")), qPrintable(label->text()));
        QVERIFY(label->text().contains(QLatin1String("Reading from keychain failed with error: \"no &lt;keyring&gt;\"")));
        QVERIFY(!label->text().contains(QLatin1String("Click here")));
        // Rich text is set explicitly, so Qt does not have to guess the format, and the escaped
        // characters show as the user typed them.
        QCOMPARE(label->textFormat(), Qt::RichText);

        dialog->setTextValue(QStringLiteral("new"));
        accept ? dialog->accept() : dialog->reject();
        // Accepting and rejecting both answer once, before the call returns, so no waiting is
        // needed here.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(credentials->ready(), accept);
        // A rejected dialog leaves the password empty; the old one that it displayed is not put
        // back.
        QCOMPARE(credentials->password(), accept ? QStringLiteral("new") : QString());
        // The dialog goes away later than the answer, hence the retry.
        QTRY_VERIFY(!credentials->dialog());
    }

    // A server that has moved on to the browser login gets no dialog: the
    // credentials answer unchanged, so that the account signs out.
    void testNoDialogWithoutBasicAuthentication()
    {
        // testDialog() gets its dialog from this same server with an account at 10.0.0; here the
        // account is at 31.0.0.
        auto credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("old"));
        auto account = makeAccount(credentials, QStringLiteral("31.0.0"));
        credentials->invalidateToken();
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        // The answer marks the end of the probe. Without waiting for it, the check for a missing
        // dialog would pass merely by coming too early.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QVERIFY(!credentials->dialog());
        QVERIFY(!credentials->ready());
    }

    // An empty type counts as "http". Names are matched by exact letter case, and an unknown one
    // yields dummy credentials instead of a null pointer.
    void testFactory_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::newRow("http") << "http" << "http";
        QTest::newRow("empty") << "" << "http";
        QTest::newRow("webflow") << "webflow" << "webflow";
        QTest::newRow("dummy") << "dummy" << "dummy";
        QTest::newRow("other letter case") << "Webflow" << "dummy";
        QTest::newRow("unknown") << "shibboleth" << "dummy";
    }

    void testFactory()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        // No account is involved, so the test itself deletes what the factory returns.
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QVERIFY(credentials);
        QCOMPARE(credentials->authType(), authType);
        QVERIFY(credentials->user().isEmpty());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestHttpCredentialsGui)
#include "tst_httpcredentialsgui.moc"
