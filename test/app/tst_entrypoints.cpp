// The ways into the program besides its windows: links of the "bm" scheme,
// the account set-up options, the legacy account selection.

#include "app/accountsetupcommandlinemanager.h"
#include "appfixture.h"
#include "configfile.h"
#include "guitestmain.h"
#include "app/legacyaccountselectiondialog.h"
#include "logcapture.h"
#include "socketapi/editlocallymanager.h"
#include "tray/systray.h"
#include "app/urischemehandler.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

using namespace VRN;

// Runs bm links, command line options, a password file and the account selection dialog through
// their handlers and compares the results with fixed values. The link and option tests are table
// driven: a _data slot fills rows, and the slot of the same name runs once per row. State is
// shared through the settings folder, which initTestCase() creates once, and through the
// singletons that the handlers use. Qt Test calls init() before each row as well as each plain
// test, so an override stored by one row is gone before the next.
class TestEntryPoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<VRN::Test::SettingsFolder> _settings;

private slots:
    void initTestCase() { _settings = std::make_unique<VRN::Test::SettingsFolder>(); }
    void init() { _settings->clear(); }

    // An empty "override" column means that no server restriction is set, and an empty "server"
    // column that no server URL is expected back.
    void testParseUri_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("override");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");

        const auto login = int(UriSchemeHandler::Action::Login);
        const auto invalid = int(UriSchemeHandler::Action::Invalid);
        // The override may be a JSON array of objects with a "url" key, as here, or one plain
        // address, as in the "single override" row.
        const auto list = QStringLiteral("[{\"url\":\"https://one.example\"},{\"url\":\"https://two.example:8443/cloud\"}]");
        QTest::newRow("login") << "bm://login/server:https://cloud.example" << "" << login << "https://cloud.example" << "";
        QTest::newRow("encoded server") << "bm://login/server:https%3A%2F%2Fcloud.example%2Fsub" << "" << login << "https://cloud.example/sub" << "";
        QTest::newRow("action in capitals") << "bm://LOGIN/server:https://cloud.example" << "" << login << "https://cloud.example" << "";
        QTest::newRow("open") << "bm://open/alice/doc.txt?token=x" << "" << int(UriSchemeHandler::Action::Open) << "" << "";
        QTest::newRow("other scheme") << "https://login/server:https://cloud.example" << "" << invalid << ""
                                      << "The supplied URL does not use the supported scheme.";
        QTest::newRow("other action") << "bm://share/x" << "" << invalid << "" << "The supplied URL action is not supported.";
        // Case counts in the path prefix though not in the action: "LOGIN" is accepted above,
        // while "Server:" is refused here.
        QTest::newRow("path prefix case") << "bm://login/Server:https://cloud.example" << "" << invalid << ""
                                          << "The login URL must use the bm://login/server:{server} path.";
        QTest::newRow("ftp server") << "bm://login/server:ftp://cloud.example" << "" << invalid << ""
                                    << "The login URL contains an invalid server URL.";
        QTest::newRow("no host") << "bm://login/server:https://" << "" << invalid << "" << "The login URL contains an invalid server URL.";
        QTest::newRow("allowed, other case and port") << "bm://login/server:HTTPS://ONE.example:443/" << list << login
                                                      << "HTTPS://ONE.example:443/" << "";
        QTest::newRow("allowed with path") << "bm://login/server:https://two.example:8443/cloud" << list << login
                                           << "https://two.example:8443/cloud" << "";
        // The port is part of the match: 8443 is listed for two.example only, so one.example on
        // 8443 is refused.
        QTest::newRow("other port refused") << "bm://login/server:https://one.example:8443" << list << invalid << ""
                                            << "The login URL is not allowed by the configured server restriction.";
        QTest::newRow("single override") << "bm://login/server:https://one.example" << "https://one.example/" << login
                                         << "https://one.example" << "";
        // An override that is no usable address still restricts: the login is refused, not let
        // through as it is with an empty override.
        QTest::newRow("unusable override") << "bm://login/server:https://one.example" << "not a url" << invalid << ""
                                           << "The login URL is not allowed by the configured server restriction.";
    }

    void testParseUri()
    {
        QFETCH(QString, link);
        QFETCH(QString, override);
        QFETCH(int, action);
        QFETCH(QString, server);
        QFETCH(QString, error);
        // parseUri() takes only the link, so the restriction has to reach it through the stored
        // settings and must be written before the call.
        ConfigFile().setOverrideServerUrl(override);
        const auto parsed = UriSchemeHandler::parseUri(QUrl(link));
        QCOMPARE(int(parsed.action), action);
        QCOMPARE(parsed.serverUrl, server.isEmpty() ? QUrl() : QUrl(server, QUrl::TolerantMode));
        QCOMPARE(parsed.errorMessage, error);
    }

    void testHandleUri()
    {
        // A spy records only what is emitted after its construction, so it has to exist before
        // handleUri() runs. The count is read without waiting, so the signal must come during the
        // call itself.
        QSignalSpy edit(EditLocallyManager::instance(), &EditLocallyManager::requestReceived);
        QVERIFY(UriSchemeHandler::handleUri(QUrl(QStringLiteral("bm://open/alice/doc.txt?token=abc"))));
        QCOMPARE(edit.count(), 1);

        QSignalSpy messages(Systray::instance(), &Systray::messageShown);
        QVERIFY(!UriSchemeHandler::handleUri(QUrl(QStringLiteral("bm://nothing"))));
        QCOMPARE(messages.count(), 1);
        // The first index picks the emission, the second its argument: this is the first argument
        // of the only message.
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Could not handle link"));
    }

    void testAccountSetupOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("vfs");
        QTest::newRow("complete") << QStringList { "--userid", "alice", "--serverurl", "https://cloud.example" } << true << "" << true << false;
        // An option name that follows is not taken as the value: "--serverurl" after "--userid"
        // counts as a missing user id.
        QTest::newRow("user id without value") << QStringList { "--userid", "--serverurl", "https://cloud.example" } << false
                                               << "userid not specified" << false << false;
        QTest::newRow("password source last") << QStringList { "--apppassword" } << false << "apppassword not specified" << false << false;
        // Accepted and parsed are separate results: this option is valid by itself, but without a
        // user id and server URL the set-up does not count as parsed.
        QTest::newRow("vfs on") << QStringList { "--isvfsenabled", "1" } << true << "" << false << true;
        QTest::newRow("vfs word") << QStringList { "--isvfsenabled", "abc" } << true << "" << false << false;
        // The bad address is not reported as an error; it shows only in isCommandLineParsed()
        // staying false.
        QTest::newRow("invalid server url") << QStringList { "--userid", "a", "--serverurl", "http://[::1" } << true << "" << false << false;
        // Option names are case-sensitive, and an unknown one is refused without a message.
        QTest::newRow("other case") << QStringList { "--USERID", "a" } << false << "" << false << false;
    }

    void testAccountSetupOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        QFETCH(bool, parsed);
        QFETCH(bool, vfs);
        // The manager is a singleton that keeps the values it has parsed, so a fresh one is needed
        // or a row would see the options of the row before.
        AccountSetupCommandLineManager::destroy();
        auto manager = AccountSetupCommandLineManager::instance();
        QStringListIterator it(arguments);
        bool allAccepted = true;
        QString message;
        while (it.hasNext() && allAccepted) {
            // The parser takes an option's value from the same iterator, so the next round starts
            // at the next option: the four arguments of "complete" need two rounds. Stopping at
            // the first refusal keeps that option's message.
            allAccepted = manager->parseCommandLineOption(it.next(), it, message);
        }
        QCOMPARE(allAccepted, accepted);
        QCOMPARE(message, error);
        QCOMPARE(manager->isCommandLineParsed(), parsed);
        QCOMPARE(manager->isVfsEnabled(), vfs);
    }

    void testAppPasswordSource()
    {
        QTemporaryDir dir;
        VRN::Test::writeFile(dir.filePath(QStringLiteral("secret")), "s3cret|with pipe\nsecond line\n");
        QString password;
        QString error;
        QVERIFY(AccountSetupCommandLineManager::readAppPassword(dir.filePath(QStringLiteral("secret")), &password, &error));
        // Only the first line is the password, without its line break, and the "|" stays part of
        // it.
        QCOMPARE(password, QStringLiteral("s3cret|with pipe"));
        // The argument may be the password itself: the error never repeats it.
        QVERIFY(!AccountSetupCommandLineManager::readAppPassword(dir.filePath(QStringLiteral("missing")), &password, &error));
        // The reason has to be in the error while the file name, "missing", must not be.
        QVERIFY2(error.contains(QLatin1String("No such file")) && !error.contains(QLatin1String("missing")), qPrintable(error));
    }

    void testLegacyAccountSelection()
    {
        LegacyAccountSelectionDialog dialog({ { QStringLiteral("7"), QStringLiteral("Max - https://b") },
            { QStringLiteral("3"), QStringLiteral("Lee - https://a") }, { QStringLiteral("5"), QStringLiteral("Kim - https://c") } });
        // The boxes start checked, and the ids come back sorted, not in the order 7, 3, 5 in which
        // they were given.
        QCOMPARE(dialog.selectedAccountIds(), QStringList({ QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("7") }));
        const auto boxes = dialog.findChildren<QCheckBox *>();
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Max - https://b"));
        // The boxes keep the given order, so index 2 is Kim with id 5, and clearing it leaves 3
        // and 7.
        boxes.at(2)->setChecked(false);
        QCOMPARE(dialog.selectedAccountIds(), QStringList({ QStringLiteral("3"), QStringLiteral("7") }));
        for (auto box : boxes) {
            box->setChecked(false);
        }
        QVERIFY(dialog.selectedAccountIds().isEmpty());
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included at its end for
// the Q_OBJECT code to be built.
QUILLMOOR_GUI_TEST_MAIN(TestEntryPoints)
#include "tst_entrypoints.moc"
