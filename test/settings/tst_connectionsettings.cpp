// An account's connection settings: the proxy and bandwidth form, loaded
// from and saved to the account and the settings file, the proxy taking
// effect at once through tinyproxy against the test server; and the
// certificate button with a chain made by the openssl command line.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "proxyserver.h"
#include "settings/networksettings.h"
#include "settings/sslbutton.h"
#include "utility.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidgetAction>

#include <memory>

using namespace VRN;
using VRN::Test::FolderFixture;

namespace {

// Looks a form's widget up by object name. The type also matches subclasses, so a check may ask
// for QAbstractButton or plain QWidget. With no match the result is null, and the tests use it
// without a check: the names here must stay the same as the object names in the form.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// Root CA, intermediate and server certificate, each signed by the one before.
struct Chain
{
    QList<QSslCertificate> certificates; // server first
    // Standard error of the openssl command that failed. A file that could not be written adds
    // nothing here, so callers go by the number of certificates, not by this text.
    QString error;
};

// Builds the chain inside dir. The first step that fails ends it and leaves the certificate list
// empty, which the caller sees because it asks for exactly three.
Chain makeChain(const QString &dir)
{
    Chain chain;
    // Runs one openssl command to its end. All commands share the working directory, so a bare
    // name such as root.key, written by one, is found by the next.
    const auto run = [&](const QStringList &arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir);
        openssl.start(QStringLiteral("openssl"), arguments);
        // A program that could not be started and one still running after 30 seconds both end the
        // wait with false; the exit code counts only for a command that finished.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            chain.error += QString::fromLocal8Bit(openssl.readAllStandardError());
            return false;
        }
        return true;
    };
    // The file is closed when the lambda returns, so its contents are on disk before openssl reads
    // them. A short write counts as failure too.
    const auto write = [&dir](const QString &name, const QByteArray &contents) {
        QFile file(dir + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    const QString days = QStringLiteral("30");
    // The order matters: a signing step needs the extension file, the request and the signer's key
    // and certificate from earlier steps. CA:TRUE makes the intermediate a certificate that may
    // issue others, and leaf.ext gives the server certificate the two names that its sheet must
    // list.
    if (!write(QStringLiteral("ca.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n")
        || !write(QStringLiteral("leaf.ext"), "subjectAltName=DNS:cloud.example,DNS:files.example\n")
        || !run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem", "-days", days, "-subj",
            "/C=DE/ST=Berlin/O=Quill Test/OU=Roots/CN=Quill Root CA" })
        || !run({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "mid.key", "-out", "mid.csr", "-subj",
            "/O=Quill Test/OU=Issuing/CN=Quill Intermediate" })
        || !run({ "x509", "-req", "-in", "mid.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial", "-out", "mid.pem",
            "-days", days, "-extfile", "ca.ext" })
        || !run({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
            "/O=Quill Test/CN=cloud.example" })
        || !run({ "x509", "-req", "-in", "leaf.csr", "-CA", "mid.pem", "-CAkey", "mid.key", "-CAcreateserial", "-out", "leaf.pem",
            "-days", days, "-extfile", "leaf.ext" })) {
        return chain;
    }
    // Server first, root last, the order the test relies on: index 0 is the server's certificate
    // and index 2 the root. A file that yields no certificate makes the list shorter than three.
    for (const auto name : { "leaf.pem", "mid.pem", "root.pem" }) {
        chain.certificates += QSslCertificate::fromPath(dir + QLatin1Char('/') + QLatin1String(name));
    }
    return chain;
}

// The menu as a user opens it.
QMenu *openedMenu(SslButton &button)
{
    // Sending the signal by hand lets the button fill its menu without a popup on the screen,
    // which would need a user to close it. The entries are read right after this call, so they
    // must be there when it returns.
    emit button.menu()->aboutToShow();
    return button.menu();
}

// The raw action texts in menu order, with leading spaces and doubled "&" kept. There is one text
// per action, so an index found here also fits menu->actions().
QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (const auto action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

QString sheetOf(QMenu *submenu)
{
    // The sheet is the label inside the submenu's first action. An empty submenu, another kind of
    // action or another widget gives an empty string. The submenu itself must not be null.
    const auto widgetAction = qobject_cast<QWidgetAction *>(submenu->actions().value(0));
    const auto label = widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

}

class TestConnectionSettings : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    // QSettings cannot be copied or moved. Returning the temporary directly works because it is
    // built in the caller's variable; returning a named local would not compile.
    QSettings accountSettings()
    {
        return QSettings(_fixture.configFile(), QSettings::IniFormat);
    }

    // The value of a key of the first account's group in the settings file.
    QVariant storedAccountValue(const QString &key)
    {
        // Goes through the account groups and takes the first one that has the key. If none has it
        // the result is an invalid variant, which toInt() turns into 0.
        auto settings = accountSettings();
        settings.beginGroup(QStringLiteral("Accounts"));
        for (const auto &group : settings.childGroups()) {
            settings.beginGroup(group);
            if (settings.contains(key)) {
                return settings.value(key);
            }
            // Back up to "Accounts", or the next group would be looked for inside this one.
            settings.endGroup();
        }
        return {};
    }

private slots:
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }

    // Runs before each test function and before each data row as well, so the four proxy rows each
    // start afresh.
    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
    }

    // init() clears only ahead of a test; this clears up after the last one.
    void cleanupTestCase() { _fixture.clear(); }

    // How stored proxy values show, and what the form makes of them.
    void testProxyLoadAndSave_data()
    {
        // QFETCH needs exactly the type declared here, which is why the rows cast the proxy enum
        // to int.
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<QString>("checkedButton");
        QTest::addColumn<int>("shownPort");
        QTest::addColumn<int>("typeAfterShow");

        QTest::newRow("system") << int(QNetworkProxy::DefaultProxy) << "proxy.example" << 3128 << "systemProxyRadioButton" << 3128
                                << int(QNetworkProxy::DefaultProxy);
        // A stored port of 0 shows as 8080, while the stored type stays SOCKS5.
        QTest::newRow("socks, port 0") << int(QNetworkProxy::Socks5Proxy) << "socks.example" << 0 << "manualProxyRadioButton" << 8080
                                       << int(QNetworkProxy::Socks5Proxy);
        // The one row whose type changes by showing: HTTP without a host checks "no proxy", and
        // the account then holds NoProxy.
        QTest::newRow("http without host") << int(QNetworkProxy::HttpProxy) << "" << 8000 << "noProxyRadioButton" << 8000
                                           << int(QNetworkProxy::NoProxy);
        // A type the form has no button for also shows as "no proxy", but here the account keeps
        // its stored type.
        QTest::newRow("unknown type") << int(QNetworkProxy::FtpCachingProxy) << "ftp.example" << 21 << "noProxyRadioButton" << 21
                                      << int(QNetworkProxy::FtpCachingProxy);
    }

    void testProxyLoadAndSave()
    {
        QFETCH(int, storedType);
        QFETCH(QString, storedHost);
        QFETCH(int, storedPort);
        QFETCH(QString, checkedButton);
        QFETCH(int, shownPort);
        QFETCH(int, typeAfterShow);

        auto state = VRN::Test::offlineAccount();
        auto account = state->account();
        // Authentication is on in every row, so the user and password must show even where no
        // manual proxy is checked.
        account->setProxySettings(QNetworkProxy::ProxyType(storedType), storedHost, storedPort, true, QStringLiteral("pu"), QStringLiteral("pp"));

        NetworkSettings settings(account);
        // A child widget counts as visible only while its window is shown, so the check of the
        // manual settings below needs this.
        settings.show();
        QVERIFY(child<QRadioButton>(&settings, qPrintable(checkedButton))->isChecked());
        QCOMPARE(child<QLineEdit>(&settings, "hostLineEdit")->text(), storedHost);
        QCOMPARE(child<QSpinBox>(&settings, "portSpinBox")->value(), shownPort);
        QVERIFY(child<QAbstractButton>(&settings, "authRequiredcheckBox")->isChecked());
        QCOMPARE(child<QLineEdit>(&settings, "userLineEdit")->text(), QStringLiteral("pu"));
        QCOMPARE(child<QLineEdit>(&settings, "passwordLineEdit")->text(), QStringLiteral("pp"));
        QCOMPARE(child<QWidget>(&settings, "manualSettings")->isVisible(), checkedButton == QLatin1String("manualProxyRadioButton"));
        // Showing writes only a manual proxy without host (as no proxy).
        QCOMPARE(int(account->proxyType()), typeAfterShow);
        QCOMPARE(settings.sizeHint().width(), 720);
    }

    // Every change is written at once: to the account, the settings file
    // and (the password) the keychain, and a connected account checks its
    // connection again.
    void testProxyChangesTakeEffect()
    {
        VRN::Test::ProxyServer proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto account = state->account();

        NetworkSettings settings(account);
        settings.show();
        QSignalSpy stateChanged(state, &AccountState::stateChanged);
        child<QRadioButton>(&settings, "manualProxyRadioButton")->click();
        // A manual proxy without a host is no proxy, marked red.
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(child<QLineEdit>(&settings, "hostLineEdit")->styleSheet(), QStringLiteral("border: 1px solid red"));
        // The localhost note: the account's server is on 127.0.0.1.
        QVERIFY(child<QLabel>(&settings, "labelLocalhost")->isVisible());
        // That save checked the connection again, as a user would see it finish.
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        // Drops the signals of the first save, so the check further down sees only those caused by
        // entering the proxy.
        stateChanged.clear();

        auto host = child<QLineEdit>(&settings, "hostLineEdit");
        host->setText(proxy.host());
        QCOMPARE(host->styleSheet(), QString());
        auto port = child<QSpinBox>(&settings, "portSpinBox");
        port->setValue(proxy.port());
        // setValue() does not send editingFinished, which comes when a user presses Enter or
        // leaves the field, so the test sends it.
        emit port->editingFinished();
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->proxyHostName(), proxy.host());
        QCOMPARE(account->proxyPort(), int(proxy.port()));
        QCOMPARE(storedAccountValue(QStringLiteral("networkProxyType")).toInt(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(storedAccountValue(QStringLiteral("networkProxyPort")).toInt(), int(proxy.port()));
        // The connection is checked again, now through the proxy.
        QVERIFY(!stateChanged.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        // Being connected does not tell which way the request went; the status.php request in the
        // proxy's own log does.
        QTRY_VERIFY2_WITH_TIMEOUT(proxy.log().contains(QStringLiteral("status.php")), qPrintable(proxy.log()), 10000);

        // Back to no proxy: the server is reached directly again.
        child<QRadioButton>(&settings, "noProxyRadioButton")->click();
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(storedAccountValue(QStringLiteral("networkProxyType")).toInt(), int(QNetworkProxy::NoProxy));
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        // With the proxy stopped, the fresh attempt cannot go through it.
        proxy.stop();
        state->freshConnectionAttempt();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
    }

    // Limits: what shows for each stored mode, and every step saved.
    void testBandwidthLimits()
    {
        using Setting = Account::AccountNetworkTransferLimitSetting;
        auto state = VRN::Test::offlineAccount();
        auto account = state->account();
        account->setDownloadLimitSetting(Setting::ManualLimit);
        account->setDownloadLimit(250);
        account->setUploadLimitSetting(Setting::ManualLimit);
        account->setUploadLimit(0);

        {
            NetworkSettings settings(account);
            settings.show();
            QVERIFY(child<QRadioButton>(&settings, "downloadLimitRadioButton")->isChecked());
            QCOMPARE(child<QSpinBox>(&settings, "downloadSpinBox")->value(), 250);
            QVERIFY(child<QSpinBox>(&settings, "downloadSpinBox")->isVisible());
            // The spin box's minimum.
            QCOMPARE(child<QSpinBox>(&settings, "uploadSpinBox")->value(), 1);

            // A save writes both limits: changing only the download limit also turns the stored
            // upload limit of 0 into the 1 its spin box shows.
            child<QSpinBox>(&settings, "downloadSpinBox")->setValue(300);
            QCOMPARE(account->downloadLimit(), 300u);
            QCOMPARE(account->uploadLimit(), 1u);
            QCOMPARE(storedAccountValue(QStringLiteral("networkDownloadLimit")).toInt(), 300);

            child<QRadioButton>(&settings, "noDownloadLimitRadioButton")->click();
            QCOMPARE(account->downloadLimitSetting(), Setting::NoLimit);
            // The value stays stored; the spin box hides.
            QCOMPARE(account->downloadLimit(), 300u);
            QVERIFY(!child<QSpinBox>(&settings, "downloadSpinBox")->isVisible());
            QCOMPARE(storedAccountValue(QStringLiteral("networkDownloadLimitSetting")).toInt(), int(Setting::NoLimit));
        }

        // The first form is gone with its block, so a new one loads this setting. An automatic
        // limit shows as "no limit".
        account->setUploadLimitSetting(Setting::AutoLimit);
        NetworkSettings settings(account);
        settings.show();
        QVERIFY(child<QRadioButton>(&settings, "noUploadLimitRadioButton")->isChecked());
        // The button is already checked, so this click sends clicked but no toggled signal. The
        // setting must still change from AutoLimit to NoLimit.
        child<QRadioButton>(&settings, "noUploadLimitRadioButton")->click();
        QCOMPARE(account->uploadLimitSetting(), Setting::NoLimit);
    }

    // No TLS connection is made: the chain is put straight into the account. Only the server's
    // certificate is approved, so its sheet must carry the approval note and the root's must not.
    void testCertificateButton()
    {
        QTemporaryDir dir;
        const auto chain = makeChain(dir.path());
        QVERIFY2(chain.certificates.size() == 3, qPrintable(chain.error));
        const auto &leaf = chain.certificates.at(0);
        const auto &root = chain.certificates.at(2);

        auto state = VRN::Test::offlineAccount();
        auto account = state->account();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        account->_peerCertificateChain = chain.certificates;
        account->setApprovedCerts({ leaf });

        SslButton button;
        // Nothing known yet: an empty menu.
        QVERIFY(openedMenu(button)->actions().isEmpty());

        button.updateAccountState(state);
        // A new top-level widget counts as hidden until it is shown, so this proves that the
        // update showed the button.
        QVERIFY(!button.isHidden());
        QVERIFY(!button.icon().isNull());
        QVERIFY(button.toolTip().startsWith(QStringLiteral("This connection is encrypted using ")));

        // The server's version text with "&", which marks no accelerator.
        account->setServerVersion(QStringLiteral("31.0 R&D"));
        // The version was set after updateAccountState(), so the menu has to read the account when
        // it opens.
        auto menu = openedMenu(button);
        const auto texts = entryTexts(menu);
        QCOMPARE(texts.first(), QStringLiteral("Server version: 31.0 R&&D"));
        QVERIFY(texts.contains(QStringLiteral("No support for SSL session tickets/identifiers")));
        const auto infoAt = texts.indexOf(QStringLiteral("Certificate information:"));
        // A missing heading gives -1, and index 0 is the server version. All that follows the
        // heading is compared, so no entry may come after the certificates.
        QVERIFY(infoAt > 0);
        // The root first, the server's own certificate last and most indented.
        QCOMPARE(texts.mid(infoAt + 1),
            QStringList({ "Quill Root CA (self-signed)", "  Quill Intermediate", "    cloud.example" }));
        // Entries without a submenu are plain information and cannot be chosen.
        for (const auto action : menu->actions()) {
            if (!action->menu()) {
                QVERIFY(!action->isEnabled());
            }
        }

        const auto leafSheet = sheetOf(menu->actions().last()->menu());
        // Two names, one per line.
        const auto names = QStringList(leaf.subjectAlternativeNames().values());
        QCOMPARE(names.size(), 2);
        QVERIFY(leafSheet.contains(names.join(QStringLiteral("<br/>"))));
        QVERIFY(leafSheet.contains(QStringLiteral("<p><b>Note:</b> This certificate was manually approved</p>")));
        QVERIFY(leafSheet.contains(QStringLiteral("<td style=\"vertical-align: bottom;\">Quill Intermediate</td>")));
        // SHA-256 in two lines of 16 pairs.
        const auto sha256 = Utility::formatFingerprint(leaf.digest(QCryptographicHash::Sha256).toHex().left(32), false);
        QCOMPARE(sha256.split(QLatin1Char(' ')).size(), 16);
        QVERIFY(leafSheet.contains(sha256 + QStringLiteral("<br/>")));
        const auto rootSheet = sheetOf(menu->actions().at(infoAt + 1)->menu());
        // "Roots" is the organizational unit makeChain() gave the root. Finding it also shows that
        // the sheet is not empty, without which the check for a missing approval note would prove
        // nothing.
        QVERIFY(rootSheet.contains(QStringLiteral("Roots")));
        QVERIFY(rootSheet.contains(root.expiryDate().date().toString(Qt::TextDate)));
        QVERIFY(!rootSheet.contains(QStringLiteral("manually approved")));

        // Each opening starts afresh; nothing of the last one stays behind.
        const auto children = menu->children().size();
        for (int i = 0; i < 3; ++i) {
            // No events are processed between the openings, so entries only marked for later
            // deletion would still count as children and the number would grow.
            openedMenu(button);
        }
        QCOMPARE(menu->children().size(), children);
        QCOMPARE(entryTexts(menu), texts);

        // Plain HTTP.
        account->setUrl(QUrl(QStringLiteral("http://cloud.example")));
        button.updateAccountState(state);
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        QCOMPARE(entryTexts(openedMenu(button)).last(), QStringLiteral("The connection is not secure"));

        // Not connected: hidden.
        state->setState(AccountState::Disconnected);
        button.updateAccountState(state);
        QVERIFY(button.isHidden());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
