// The updater: versions, the update information, the download of an
// installer from the test server with its checksum, the offer at start-up
// and the installer start (recorded, never run).

#include "appfixture.h"
#include "configfile.h"
#include "guitestmain.h"
#include "testserver.h"
#include "testutils.h"
#include "updater/hfupdater.h"
#include "updater/installerlauncher.h"
#include "updater/installerverifier.h"
#include "updater/nsisupdater.h"
#include "updater/updateinfo.h"
#include "app/userprompt.h"
#include "utility.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

using namespace VRN;

// Drives NSISUpdater against a local test server and checks what it leaves in its download state,
// in the settings file and on disk. A test sets the server's answer with offer(), builds an
// updater on updateUrl(), calls checkForUpdate() and then waits in an event loop, because the
// answer arrives later. Two hooks set in initTestCase() stand in for the installer start and the
// user prompt: they append to _launches and _prompts and answer with _launchSucceeds and
// _promptAnswer. init() puts this shared state back before each test function and each data row,
// so a test may change it freely.
class TestUpdater : public QObject
{
    Q_OBJECT

    VRN::Test::TestServer _server;
    // Made in initTestCase(), not together with the object. init() dereferences it without a
    // check, so it has to exist before the first test runs.
    std::unique_ptr<VRN::Test::SettingsFolder> _settings;
    QList<InstallerLauncher::Launch> _launches;
    // The result the recorder reports for an installer start. With false a start is still recorded
    // in _launches but counts as failed.
    bool _launchSucceeds = true;
    QList<UserPrompt::Request> _prompts;
    // The prompt hook's answer. The tests use -1 for a prompt that is closed without a choice and
    // 0 for the first button, which is OK in the start-up offer.
    int _promptAnswer = -1;

    QUrl updateUrl() const { return Utility::concatUrlPath(_server.url(), QStringLiteral("/client/")); }

    void offer(const QJsonObject &fields)
    {
        // The download address is filled in only when the test gives installer bytes and no
        // address of its own. The "download missing" row and the redirect row therefore keep the
        // addresses they set themselves.
        auto body = fields;
        if (!body.contains(QStringLiteral("downloadurl")) && body.contains(QStringLiteral("installer"))) {
            body.insert(QStringLiteral("downloadurl"), Utility::concatUrlPath(_server.url(), QStringLiteral("/client/download/installer.msi")).toString());
        }
        _server.control("POST", QStringLiteral("update"), body);
    }

    // Each call opens the settings file through a new object. The temporary writes its changes out
    // when it is destroyed, so a setValue() on it needs no sync() afterwards.
    QSettings settings() const { return QSettings(ConfigFile().configFile(), QSettings::IniFormat); }

    // Runs `call` inside the application's event loop, as in the program,
    // and tells whether it asked the program to quit.
    static bool quitsProgram(const std::function<void()> &call)
    {
        // The quit event is what tells a real request to quit from the fallback exit(0) below.
        // Both end the loop, but exit() sends no such event, so the return of exec() alone would
        // prove nothing.
        class QuitWatch : public QObject
        {
        public:
            bool asked = false;
            bool eventFilter(QObject *, QEvent *event) override
            {
                asked = asked || event->type() == QEvent::Quit;
                // The event is only noted and passed on. Returning true would swallow it, and the
                // quit would no longer take effect.
                return false;
            }
        } watch;
        // Shared with the timer callbacks because the inner one can still be pending when this
        // function has returned. If `call` quits the program first, that leftover timer fires in a
        // later event loop; without the flag its exit(0) could end the next quitsProgram() loop
        // before its own call has run.
        auto looping = std::make_shared<bool>(true);
        qApp->installEventFilter(&watch);
        // A zero timer runs `call` only once exec() is processing events. A quit requested before
        // that would have no loop to end.
        QTimer::singleShot(0, qApp, [call, looping] {
            call();
            // The loop ends here also when nothing asked it to.
            QTimer::singleShot(0, qApp, [looping] {
                if (*looping) {
                    QCoreApplication::exit(0);
                }
            });
        });
        qApp->exec();
        *looping = false;
        // The filter is a local object, so it is taken off the application before it goes out of
        // scope.
        qApp->removeEventFilter(&watch);
        return watch.asked;
    }

private slots:
    void initTestCase()
    {
        // updateUrl() and offer() build their addresses from the running server. When this check
        // fails, Qt Test runs none of the test functions.
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _settings = std::make_unique<VRN::Test::SettingsFolder>();
        // The start is appended before the result is returned, so failed starts are counted as
        // well. testDownloadAndInstall() relies on this when it expects one launch after the
        // failed start and two after the second.
        InstallerLauncher::setRecorder([this](const InstallerLauncher::Launch &launch) {
            _launches.append(launch);
            return _launchSucceeds;
        });
        UserPrompt::setHook([this](const UserPrompt::Request &request) {
            _prompts.append(request);
            return _promptAnswer;
        });
    }

    void init()
    {
        _server.reset();
        _settings->clear();
        _launches.clear();
        _prompts.clear();
        _launchSucceeds = true;
        _promptAnswer = -1;
        // The updater stores each installer under this same name. A file left by an earlier test
        // would make testEndlessAnswersEnd() fail, since it demands that no such file exists.
        // Removing a file that is not there does no harm.
        QFile::remove(ConfigFile().configPath() + QStringLiteral("quillmoor-update.msi"));
    }

    void testVersions()
    {
        // The top three bytes hold the first three parts and the low 40 bits hold the build
        // number: 34 is 0x22, then 0x00, 0x05, and 20261012 is 0x1352894.
        QCOMPARE(packVersion(34, 0, 5, 20261012), qint64(0x2200050001352894));
        // This expectation names the program's own version and has to change together with it.
        QCOMPARE(currentPackedVersion(), packVersion(34, 0, 5, 20261012));
        // A large build number must not outweigh a higher third part: 4000000 stays within its own
        // bits, so 1.2.2.4000000 remains below 1.2.3.4.
        QVERIFY(versionStringToPacked(QStringLiteral("1.2.3.4")) > versionStringToPacked(QStringLiteral("1.2.2.4000000")));
        // The parts are compared as numbers. As text, "3.2.10" would sort before "3.2.5".
        QVERIFY(versionStringToPacked(QStringLiteral("3.2.10.1")) > versionStringToPacked(QStringLiteral("3.2.5.20250101")));
        QCOMPARE(versionStringToPacked(QStringLiteral("3.2.5")), packVersion(3, 2, 5, 0));
        // Text without a number and the empty string both give 0, which is lower than the packed
        // value of a real version, so they cannot pass for something newer.
        QCOMPARE(versionStringToPacked(QStringLiteral("abc")), 0);
        QCOMPARE(versionStringToPacked(QString()), 0);
    }

    void testUpdateUrl()
    {
        // A base address whose host is a single dot gives an empty update URL.
        Updater::setBaseUrlForTest(QUrl(QStringLiteral("https://.")));
        QVERIFY(Updater::updateUrl().isEmpty());
        Updater::setBaseUrlForTest(QUrl(QStringLiteral("https://updates.test/client/")));
        const QUrlQuery query(Updater::updateUrl());
        const auto items = query.queryItems();
        // Count and order are both fixed here: the version comes first and the msi flag last. A
        // parameter added to the query changes this number.
        QCOMPARE(items.size(), 11);
        QCOMPARE(items.first(), qMakePair(QStringLiteral("version"), currentVersionString()));
        QCOMPARE(items.last(), qMakePair(QStringLiteral("msi"), QStringLiteral("true")));
        // The override belongs to the class and not to an updater object, so it would outlast this
        // test if it were not put back to an empty URL.
        Updater::setBaseUrlForTest(QUrl());
    }

    void testParse_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("web");
        QTest::newRow("all") << "<harrowfieldclient><version>35.0.0.1</version><web>https://w</web><downloadurl>https://d</downloadurl></harrowfieldclient>"
                             << true << "35.0.0.1" << "https://w";
        QTest::newRow("version only") << "<harrowfieldclient><version>1.2</version></harrowfieldclient>" << true << "1.2" << "";
        // Element names are matched with their letter case. An unknown element is skipped without
        // failing the document, so the parse succeeds with an empty version.
        QTest::newRow("letter case") << "<harrowfieldclient><Version>1.2</Version></harrowfieldclient>" << true << "" << "";
        // Only direct children of the root are read; the version inside x is passed over, and the
        // document still counts as valid.
        QTest::newRow("nested") << "<harrowfieldclient><x><version>1.2</version></x></harrowfieldclient>" << true << "" << "";
        QTest::newRow("other root") << "<otherclient><version>1.2</version></otherclient>" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
        QTest::newRow("broken") << "<harrowfieldclient><version>" << false << "" << "";
    }

    void testParse()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);
        QFETCH(QString, version);
        QFETCH(QString, web);
        // Starts as the opposite of the expected result, so the comparison passes only if
        // parseString() really writes the flag, for success as well as for failure.
        bool parsed = !ok;
        const auto info = UpdateInfo::parseString(xml, &parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(info.version(), version);
        QCOMPARE(info.web(), web);
    }

    // A newer version with an installer: downloaded under a fixed name,
    // checked, recorded, announced; the installer start is recorded and
    // ends the program only because it started.
    void testDownloadAndInstall()
    {
        offer({ { "version", "99.0.0.1" }, { "versionstring", "Quillmoor 99" }, { "installer", "INSTALLER-BYTES" },
            { "checksum", "auto" }, { "web", "https://web.test" } });
        NSISUpdater updater(updateUrl());
        // The spy has to be connected before the check starts, or it could miss the signal.
        QSignalSpy announced(&updater, &HFUpdater::newUpdateAvailable);
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(HFUpdater::Downloaded), 20000);
        QCOMPARE(announced.count(), 1);
        const auto installer = settings().value(QStringLiteral("Updater/updateAvailable")).toString();
        QCOMPARE(installer, ConfigFile().configPath() + QStringLiteral("quillmoor-update.msi"));
        QCOMPARE(VRN::Test::readFile(installer), QByteArray("INSTALLER-BYTES"));
        QCOMPARE(settings().value(QStringLiteral("Updater/updateTargetVersion")).toString(), QStringLiteral("99.0.0.1"));

        // An installer that does not start leaves the program running.
        _launchSucceeds = false;
        // A failed start moves the state to DownloadError but leaves the attempted flag unset. The
        // same updater can still start the installer afterwards, which the second call below
        // depends on.
        QVERIFY(!quitsProgram([&updater] { updater.slotStartInstaller(); }));
        QCOMPARE(_launches.size(), 1);
        QCOMPARE(updater.downloadState(), int(HFUpdater::DownloadError));
        QVERIFY(!settings().value(QStringLiteral("Updater/autoUpdateAttempted")).toBool());

        _launchSucceeds = true;
        QVERIFY(quitsProgram([&updater] { updater.slotStartInstaller(); }));
        QCOMPARE(_launches.size(), 2);
        QCOMPARE(_launches.last().program, QStringLiteral("powershell.exe"));
        // The installer is started through PowerShell, with its path in native separators inside
        // the last argument.
        QVERIFY(_launches.last().arguments.last().contains(QDir::toNativeSeparators(installer)));
        QVERIFY(settings().value(QStringLiteral("Updater/autoUpdateAttempted")).toBool());
    }

    void testBadInstallersAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<int>("state");
        // The version is newer and the bytes are really served, so the wrong checksum is the one
        // thing that stops this installer.
        QTest::newRow("checksum mismatch") << QJsonObject { { "version", "99.0.0.1" }, { "installer", "EVIL" },
            { "checksum", "SHA256:0000000000000000000000000000000000000000000000000000000000000000" } }
                                           << int(HFUpdater::DownloadError);
        QTest::newRow("weak checksum type") << QJsonObject { { "version", "99.0.0.1" }, { "installer", "X" },
            { "checksum", "MD5:021ced8799296ceca557832ab941a50b" } } << int(HFUpdater::DownloadError);
        // No checksum at all: the user is sent to the web page instead.
        QTest::newRow("no checksum") << QJsonObject { { "version", "99.0.0.1" }, { "installer", "X" } } << int(HFUpdater::Checking);
        QTest::newRow("not newer") << QJsonObject { { "version", "1.0.0.0" }, { "installer", "X" }, { "checksum", "auto" } }
                                   << int(HFUpdater::NoUpdate);
        // No installer bytes are given, so offer() leaves the address alone. It points to port 1
        // of this machine, where the connection is expected to fail.
        QTest::newRow("download missing") << QJsonObject { { "version", "99.0.0.1" }, { "checksum", "SHA256:00" },
            { "downloadurl", "http://127.0.0.1:1/nothing.msi" } } << int(HFUpdater::DownloadError);
    }

    void testBadInstallersAreRefused()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(int, state);
        offer(fields);
        NSISUpdater updater(updateUrl());
        updater.checkForUpdate();
        // In the row without a checksum the state stays at Checking, which is also its value while
        // the answer is awaited. The state cannot show the end there, so the prompt does. The
        // other rows are settled once the updater is neither checking nor downloading.
        const auto settled = [&] {
            if (state == HFUpdater::Checking) {
                return !_prompts.isEmpty();
            }
            return updater.downloadState() != HFUpdater::Checking && updater.downloadState() != HFUpdater::Downloading;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        QCOMPARE(updater.downloadState(), state);
        if (state == HFUpdater::Checking) {
            // Closing the notice skips the new version this time.
            QCOMPARE(_prompts.first().title, QStringLiteral("New Version Available"));
            QCOMPARE(_prompts.first().buttons.value(_prompts.first().closeAnswer), QStringLiteral("Skip this time"));
        }
        QVERIFY(settings().value(QStringLiteral("Updater/updateAvailable")).toString().isEmpty());
        // Asking for the installer start after a refusal must not launch anything either.
        updater.slotStartInstaller();
        QVERIFY(_launches.isEmpty());
    }

    // An update server that does not stop sending: the check and the
    // download end at their bounds, and nothing is kept. What Qt reads for
    // them stays bounded also while this thread is held up (a busy machine)
    // right as the request leaves, and after a redirect of the download.
    void testEndlessAnswersEnd_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("download");
        QTest::addColumn<int>("state");
        QTest::newRow("update information") << QStringLiteral("/client$") << QString() << int(HFUpdater::CheckFailed);
        QTest::newRow("installer") << QStringLiteral("installer\\.msi$") << QString() << int(HFUpdater::DownloadError);
        QTest::newRow("redirected installer") << QStringLiteral("installer\\.msi$") << QStringLiteral("latest.msi")
                                              << int(HFUpdater::DownloadError);
    }

    void testEndlessAnswersEnd()
    {
        QFETCH(QString, path);
        QFETCH(QString, download);
        QFETCH(int, state);
        const auto installerUrl = Utility::concatUrlPath(_server.url(), QStringLiteral("/client/download/installer.msi"));
        QJsonObject fields { { "version", "99.0.0.1" }, { "installer", "GOOD" }, { "checksum", "auto" } };
        if (!download.isEmpty()) {
            fields.insert(QStringLiteral("downloadurl"), Utility::concatUrlPath(_server.url(), QStringLiteral("/client/download/") + download).toString());
            // The first address answers with a redirect to installer.msi, and the endless fault
            // added below then applies to the redirect's target. The dot in the file name is
            // escaped because the path is a regular expression.
            QVERIFY(_server.addFault({ { "path", QRegularExpression::escape(download) + QLatin1Char('$') }, { "status", 302 },
                        { "set_headers", QJsonObject { { "Location", installerUrl.toString() } } } })
                >= 0);
        }
        offer(fields);
        QVERIFY(_server.addFault({ { "path", path }, { "endless", true } }) >= 0);
        NSISUpdater updater(updateUrl());
        // A limit of 4 MiB is reached quickly and lies far below the 256 MiB of memory growth
        // tolerated at the end.
        updater.setMaxInstallerSizeForTest(4 * 1024 * 1024);
        // Blocks this thread and its event loop, so the updater cannot react or read. Qt's HTTP
        // code runs in a thread of its own and can go on receiving meanwhile, which is when an
        // unbounded buffer would grow.
        const auto holdUp = [] { QThread::msleep(500); };
        int redirects = 0;
        // Covers the download rows: the hold-up comes as soon as the state turns to Downloading.
        // The update information is held up separately, right after checkForUpdate().
        connect(&updater, &HFUpdater::downloadStateChanged, this, [&] {
            if (updater.downloadState() != HFUpdater::Downloading) {
                return;
            }
            if (download.isEmpty()) {
                holdUp();
                return;
            }
            for (auto reply : updater.findChildren<QNetworkReply *>()) {
                // The redirect's reply goes once the redirected request is on
                // its way: held up right then.
                if (reply->url().path().endsWith(download)) {
                    // The count proves that the hold-up after the redirect really took place.
                    // Without it the row could pass although the critical moment was never tested.
                    connect(reply, &QObject::destroyed, this, [&redirects, holdUp] {
                        ++redirects;
                        holdUp();
                    });
                }
            }
        });
        // The peak is reset first, so that memory used by earlier tests does not hide the growth
        // measured here.
        VRN::Test::resetPeakMemory();
        const auto peakBefore = VRN::Test::peakMemory();
        updater.checkForUpdate();
        holdUp();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), state, 60000);
        QCOMPARE(redirects, download.isEmpty() ? 0 : 1);
        const auto grown = VRN::Test::peakMemory() - peakBefore;
        // Read without a bound the answer takes its whole gibibyte.
        QVERIFY2(grown < 256 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
        QVERIFY(settings().value(QStringLiteral("Updater/updateAvailable")).toString().isEmpty());
        // A download cut off at its bound must leave no partial file under the installer's name.
        QVERIFY(!QFileInfo::exists(ConfigFile().configPath() + QStringLiteral("quillmoor-update.msi")));
    }

    // The update information's links are web addresses or nothing: its web
    // page is opened in the browser and its installer fetched.
    void testOnlyWebLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("kept");
        QTest::newRow("https") << QStringLiteral("https://updates.example.org/client") << true;
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("network share") << QStringLiteral("smb://server/share/setup.exe") << false;
        QTest::newRow("program scheme") << QStringLiteral("ms-settings:windowsupdate") << false;
        QTest::newRow("no scheme") << QStringLiteral("updates.example.org") << false;
    }

    void testOnlyWebLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, kept);
        // A single arg() call replaces both %1, so one row checks the web page and the download
        // address alike. The link is escaped to keep the document well-formed.
        const auto document = QStringLiteral("<harrowfieldclient><version>99.0.0.1</version><web>%1</web><downloadurl>%1</downloadurl>"
                                             "</harrowfieldclient>")
                                  .arg(link.toHtmlEscaped());
        bool ok = false;
        const auto info = UpdateInfo::parseString(document, &ok);
        // A refused link does not fail the document: the parse still succeeds and only the link
        // comes back empty.
        QVERIFY(ok);
        QCOMPARE(info.web(), kept ? link : QString());
        QCOMPARE(info.downloadUrl(), kept ? link : QString());
    }

    // The settings window shows the status as rich text: a web page address
    // with quotes in it is the link's whole target and its text, and opens
    // no attribute of its own.
    void testStatusLinkKeepsTheAddressWhole()
    {
        // The ampersand checks that the address is escaped and unescaped exactly once. The single
        // quotes would end an attribute written in single quotes and start a new one.
        const auto web = QStringLiteral("https://web.test/get?a=1&b='x'onmouseover='alert(1)'");
        // The wrong checksum is deliberate: it brings the updater to DownloadError, whose status
        // text contains the web address.
        offer({ { "version", "99.0.0.1" }, { "installer", "EVIL" },
            { "checksum", "SHA256:0000000000000000000000000000000000000000000000000000000000000000" }, { "web", web } });
        NSISUpdater updater(updateUrl());
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(HFUpdater::DownloadError), 20000);
        QCOMPARE(updater.updateInfo().web(), web);
        QCOMPARE(updater.statusString(), QStringLiteral("Could not download update. Please open %1 to download the update manually.").arg(web));

        QTextDocument shown;
        shown.setHtml(updater.statusString(HFUpdater::RichText));
        // With its markup removed, the rich text has to read exactly like the plain status.
        QCOMPARE(shown.toPlainText(), updater.statusString());
        QStringList anchors;
        // A fragment is a run of text with one character format. An address that broke out of its
        // link would show up as several fragments or as a shorter link text.
        for (auto block = shown.begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                const auto format = fragment.fragment().charFormat();
                if (format.isAnchor()) {
                    QCOMPARE(fragment.fragment().text(), web);
                    QVERIFY(format.anchorNames().isEmpty());
                    anchors.append(format.anchorHref());
                }
            }
        }
        // Exactly one link is allowed, and its target is the unescaped address.
        QCOMPARE(anchors, QStringList { web });
    }

    // At the next start a recorded installer is offered only while it still
    // matches the checksum it was downloaded with.
    void testStartupOffer()
    {
        offer({ { "version", "99.0.0.1" }, { "installer", "GOOD" }, { "checksum", "auto" } });
        {
            // This updater is destroyed before the next one is made, so the start-up offer below
            // can rest only on what was stored in the settings and on disk.
            NSISUpdater updater(updateUrl());
            updater.checkForUpdate();
            QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(HFUpdater::Downloaded), 20000);
        }
        // Closing the offer cancels it.
        NSISUpdater atStartup(updateUrl());
        // handleStartup() returns false whether the offer is cancelled or accepted; only the quit
        // request tells the two apart. The inner QVERIFY leaves just the lambda when it fails, so
        // the loop still ends.
        QVERIFY(!quitsProgram([&atStartup] { QVERIFY(!atStartup.handleStartup()); }));
        QCOMPARE(_prompts.size(), 1);
        QCOMPARE(_prompts.first().buttons.value(_prompts.first().closeAnswer), QStringLiteral("Cancel"));
        QVERIFY(_launches.isEmpty());

        // OK starts the installer, which ends the program.
        _promptAnswer = 0;
        QVERIFY(quitsProgram([&atStartup] { QVERIFY(!atStartup.handleStartup()); }));
        QCOMPARE(_prompts.size(), 2);
        QCOMPARE(_launches.size(), 1);

        // The file changed since: no offer, and the updater state is cleaned.
        settings().setValue(QStringLiteral("Updater/autoUpdateAttempted"), false);
        VRN::Test::writeFile(ConfigFile().configPath() + QStringLiteral("quillmoor-update.msi"), "TAMPERED");
        _prompts.clear();
        // Called without quitsProgram() because neither a prompt nor a quit is expected here.
        QVERIFY(!atStartup.handleStartup());
        QVERIFY(_prompts.isEmpty());
        QCOMPARE(_launches.size(), 1);
        QVERIFY(settings().value(QStringLiteral("Updater/updateAvailable")).toString().isEmpty());
    }

    void testCheckFailures()
    {
        // The pattern accepts the path with and without its final slash. A server error has to end
        // in CheckFailed with its own status text, and not look like an answer without an update.
        QVERIFY(_server.addFault({ { "path", "^/client/?$" }, { "status", 500 } }) >= 0);
        NSISUpdater updater(updateUrl());
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(HFUpdater::CheckFailed), 20000);
        QCOMPARE(updater.statusString(), QStringLiteral("Could not check for new updates."));

        QVERIFY(_server.addFault({ { "path", "^/client/?$" }, { "delay_ms", 3000 } }) >= 0);
        updater.setCheckTimeout(200);
        updater.checkForUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(updater.downloadState(), int(HFUpdater::CheckFailed), 2000);
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// here, after the full declaration; without it the signals and slots code would not link.
QUILLMOOR_GUI_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"
