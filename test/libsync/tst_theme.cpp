/*
 * Checks the texts, colours, switches and dark mode decision of Theme, which is a single object
 * shared by all the tests here. Before each test and row, init() gives it a fresh fake source, the
 * original palette and a clean registry value. The override address and the on/off switches are
 * not reset there, so tests that change them have to leave them in a state the following ones can
 * start from. The dark mode tests set the fake's fields and the registry first, then ask the
 * theme.
 */
#include "darkmodesource.h"
#include "guitestmain.h"
#include "platform/registry.h"
#include "theme.h"

#include "quillmoorversion.h"

#include <QtTest>

using namespace VRN;

namespace {

// Lets a test decide what the platform reports. Changing a field sends no signal; a test that
// needs one calls announceChange(). Q_OBJECT is not needed, as the signal is declared in the base
// class.
class FakeDarkModeSource : public DarkModeSource
{
public:
    bool registryAppTheme = false;
    // Unknown makes the theme judge by the window colour of the palette, as
    // testUnknownSchemeFollowsWindowColour() relies on.
    ColorScheme scheme = ColorScheme::Unknown;

    bool usesRegistryAppTheme() const override { return registryAppTheme; }
    ColorScheme colorScheme() const override { return scheme; }
    void announceChange() { emit colorSchemeChanged(); }
};

const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");

// 0 asks for dark applications, 1 for light ones, and a negative number removes the value to stand
// for a setting that was never made. The result of deleting is not checked, because the value may
// well be absent already. A failed write marks the test as failed, but QCOMPARE then returns from
// this helper only and the caller goes on.
void setAppsUseLightTheme(int value)
{
    using Platform::Registry;
    if (value < 0) {
        Registry::deleteValue(Registry::CurrentUser, personalizeKey, QStringLiteral("AppsUseLightTheme"));
    } else {
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, personalizeKey, QStringLiteral("AppsUseLightTheme"),
                     Registry::dwordValue(static_cast<quint32>(value))),
            Registry::Success);
    }
}

// Collects the messages of one stretch of code.
QStringList capturedMessages;
// Qt takes a plain function as message handler, with no place for a context, so the messages go
// into a list at file level. While it is installed they do not reach the test log.
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

    Theme *theme() { return Theme::instance(); }
    // Not owned: the theme holds the object. The pointer is good until the next init() installs
    // another source.
    FakeDarkModeSource *_source = nullptr;
    QPalette _originalPalette;

private Q_SLOTS:
    void initTestCase()
    {
        // Must be saved before any test runs, since asking for the system palette in dark mode
        // replaces the palette of the application.
        _originalPalette = QGuiApplication::palette();
    }

    void init()
    {
        auto source = std::make_unique<FakeDarkModeSource>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
        _source = source.get();
        theme()->setDarkModeSource(std::move(source));
        QApplication::setPalette(_originalPalette);
        setAppsUseLightTheme(-1);
    }

    void testSingleBrandedInstance()
    {
        QCOMPARE(Theme::instance(), Theme::instance());
        // metaObject() is virtual, so this names the actual class of the instance and not the
        // Theme type of the pointer.
        QCOMPARE(theme()->metaObject()->className(), "VRN::BrightmereTheme");
        const Theme *base = theme();
        QVERIFY(base->wizardUrlHint().startsWith(QLatin1String("https://")));

        QCOMPARE(theme()->appName(), QStringLiteral("Quillmoor"));
        QCOMPARE(theme()->appNameGUI(), QStringLiteral("Quillmoor"));
        QCOMPARE(theme()->configFileName(), QStringLiteral("quillmoor.cfg"));
        QCOMPARE(theme()->defaultClientFolder(), theme()->appName());
        QVERIFY(theme()->isBranded());
        QCOMPARE(theme()->newBigFolderSizeLimit(), qint64(500));
        QCOMPARE(Theme::defaultColor(), QColor(0x00, 0x82, 0xc9));
        QVERIFY(theme()->updateCheckUrl().startsWith(QLatin1String("https://")));
        QVERIFY(theme()->updateCheckUrl().endsWith(QLatin1String("/client/")));
        QVERIFY(theme()->helpUrl().startsWith(QLatin1String("https://")));
        QCOMPARE(theme()->conflictHelpUrl(), theme()->helpUrl() + QStringLiteral("/conflicts.html"));
        QCOMPARE(theme()->userIDType(), Theme::UserIDUserName);
        QCOMPARE(Theme::themePrefix, ":/client/theme/");
    }

    void testMetaObject()
    {
        const QMetaObject *mo = &Theme::staticMetaObject;
        QStringList signalNames;
        // Starting at methodOffset() leaves out what is inherited from QObject, such as
        // destroyed(). The signals come in the order of their declaration, so moving one in the
        // class breaks the comparison below.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            if (mo->method(i).methodType() == QMetaMethod::Signal) {
                signalNames << QString::fromLatin1(mo->method(i).name());
            }
        }
        QCOMPARE(signalNames,
            (QStringList { "systrayUseMonoIconsChanged", "systemPaletteChanged", "darkModeChanged", "overrideServerUrlChanged",
                "forceOverrideServerUrlChanged", "vfsEnabledChanged", "startLoginFlowAutomaticallyChanged" }));
        // QML reads the theme through its properties.
        QCOMPARE(theme()->property("appName").toString(), QStringLiteral("Quillmoor"));
        QCOMPARE(theme()->property("version").toString(), QStringLiteral(QUILLMOOR_VERSION_STRING));
        // setProperty() returns true only for a declared, writable property; an unknown name would
        // create a dynamic one and return false.
        QVERIFY(theme()->setProperty("isVfsEnabled", true));
        QVERIFY(theme()->isVfsEnabled());
        // The theme outlives this test, and testSwitchSignals() expects the switch to be off when
        // it starts.
        theme()->setVfsEnabled(false);
        QVERIFY(mo->indexOfProperty("systemPalette") >= 0);
        QVERIFY(mo->indexOfProperty("darkMode") >= 0);
    }

    void testOverrideServerUrl()
    {
        QSignalSpy spy(theme(), &Theme::overrideServerUrlChanged);
        theme()->setOverrideServerUrl(QStringLiteral("\"https://a.example\""));
        QCOMPARE(theme()->overrideServerUrl(), QStringLiteral("https://a.example"));
        QCOMPARE(spy.count(), 1);
        theme()->setOverrideServerUrl(QStringLiteral("https://a.example"));
        // Quotes are removed before the new address is compared with the current one, so the
        // quoted form of the same address is no change and sends no signal.
        theme()->setOverrideServerUrl(QStringLiteral("\"https://a.example\""));
        QCOMPARE(spy.count(), 1);

        theme()->setOverrideServerUrl(QStringLiteral("https://b.example/x\""));
        QCOMPARE(theme()->overrideServerUrl(), QStringLiteral("https://b.example/x"));
        theme()->setOverrideServerUrl(QStringLiteral("\""));
        QCOMPARE(theme()->overrideServerUrl(), QString());
        // One signal for each real change: a.example, b.example and finally the empty address. A
        // lone quote leaves nothing behind and counts as clearing.
        QCOMPARE(spy.count(), 3);
    }

    // Only a JSON array with at least one entry counts as several servers, and a single entry is
    // enough. An object or an empty array is valid JSON but does not count. Just the unfinished
    // list leads to a debug message.
    void testMultipleOverrideServers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<bool>("debugMessage");

        QTest::newRow("array") << R"(["https://one.example"])" << true << false;
        QTest::newRow("empty array") << "[]" << false << false;
        QTest::newRow("object") << R"({"url": "https://one.example"})" << false << false;
        // A single address, as the build's own, or nothing at all is no error.
        QTest::newRow("plain address") << "https://one.example" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("broken list") << R"(["https://one.example")" << false << true;
    }

    void testMultipleOverrideServers()
    {
        QFETCH(QString, value);
        QFETCH(bool, multiple);
        QFETCH(bool, debugMessage);

        // The setter ignores an address equal to the current one, so the previous row's value is
        // cleared first. Doing it before the handler is installed keeps messages of this call out
        // of the list.
        theme()->setOverrideServerUrl(QString());
        capturedMessages.clear();
        const auto previous = qInstallMessageHandler(captureHandler);
        theme()->setOverrideServerUrl(value);
        // The former handler comes back before any check, because a failing QCOMPARE leaves the
        // function at once and would otherwise keep the capturing one installed.
        qInstallMessageHandler(previous);

        QCOMPARE(theme()->multipleOverrideServers(), multiple);
        // Searches for part of a message, so other output during the call does not disturb the
        // result.
        const bool logged = !capturedMessages.filter(QStringLiteral("Parsing array of server urls from APPLICATION_SERVER_URL failed:")).isEmpty();
        QCOMPARE(logged, debugMessage);
    }

    void testSwitchSignals()
    {
        QSignalSpy monoSpy(theme(), &Theme::systrayUseMonoIconsChanged);
        theme()->setSystrayUseMonoIcons(false);
        QCOMPARE(monoSpy.count(), 1);
        QCOMPARE(monoSpy.at(0).at(0).toBool(), false);

        QSignalSpy vfsSpy(theme(), &Theme::vfsEnabledChanged);
        theme()->setVfsEnabled(false);
        // The switch is already off, so setting it to off again must stay silent. The two calls
        // with true below give one signal for the same reason.
        QCOMPARE(vfsSpy.count(), 0);
        theme()->setVfsEnabled(true);
        theme()->setVfsEnabled(true);
        QCOMPARE(vfsSpy.count(), 1);
        // Switched back before the next part, as no other code resets it; the two switches further
        // down are treated the same way.
        theme()->setVfsEnabled(false);

        QSignalSpy forceSpy(theme(), &Theme::forceOverrideServerUrlChanged);
        theme()->setForceOverrideServerUrl(false);
        theme()->setForceOverrideServerUrl(true);
        QCOMPARE(forceSpy.count(), 1);
        theme()->setForceOverrideServerUrl(false);

        QSignalSpy loginSpy(theme(), &Theme::startLoginFlowAutomaticallyChanged);
        theme()->setStartLoginFlowAutomatically(true);
        QCOMPARE(loginSpy.count(), 1);
        theme()->setStartLoginFlowAutomatically(false);
    }

    void testStatusHeaderText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << "Sync status is unknown";
        QTest::newRow("running") << 3 << "Sync is running";
        QTest::newRow("problem") << 6 << "Sync was successful but some files were ignored";
        QTest::newRow("paused") << 9 << "Sync is paused";
        // The status arrives as a plain int, so numbers outside the known ones are possible and
        // must give an empty text.
        QTest::newRow("outside") << 10 << "";
        QTest::newRow("negative") << -1 << "";
    }

    void testStatusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(theme()->statusHeaderText(status), text);
    }

    void testColorDarkness()
    {
        QCOMPARE(Theme::getColorDarkness(Qt::black), 1.0);
        QCOMPARE(Theme::getColorDarkness(Qt::white), 0.0);
        // Two neighbouring greys pin the threshold at one half. Grey 127 has a darkness of 1 -
        // 127/255 = 0.502 and counts as dark, while 128 gives 0.498 and does not.
        QVERIFY(Theme::isDarkColor(QColor(127, 127, 127)));
        QVERIFY(!Theme::isDarkColor(QColor(128, 128, 128)));
        QVERIFY(qAbs(Theme::getColorDarkness(QColor(127, 127, 127)) - 0.502) < 0.001);
    }

    void testReplaceLinkColor_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain link") << "see <a href=\"x\">x</a> and <a href=\"y\">y</a>"
                                    << "see <a style='color:#6193dc;' href=\"x\">x</a> and <a style='color:#6193dc;' href=\"y\">y</a>";
        // An existing colour is replaced; no second style attribute is added.
        QTest::newRow("coloured link") << "<a style='color:#123abc;' href=\"x\">"
                                       << "<a style='color:#6193dc;' href=\"x\">";
        // This row and the next show that the search is literal: capital letters or a second blank
        // leave the text as it was.
        QTest::newRow("capitals") << "<A HREF=\"x\">" << "<A HREF=\"x\">";
        QTest::newRow("two blanks") << "<a  href=\"x\">" << "<a  href=\"x\">";
    }

    void testReplaceLinkColor()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // Changes the string in place, so input holds the result afterwards. The background is
        // dark, which selects the link colour the rows expect.
        Theme::replaceLinkColorStringBackgroundAware(input, QColor(20, 20, 20));
        QCOMPARE(input, expected);
    }

    void testSettingsPanelColor()
    {
        QCOMPARE(Theme::settingsPanelColor(theme()->darkPalette()), QColor(66, 66, 66));

        // Window and AlternateBase are equal here, and the expected panel colour is the window
        // colour mixed with 6 % of the white text colour: 53/255 * 0.94 + 0.06 = 0.255 per
        // channel. The tolerance of 0.005 is slightly more than one step of an 8-bit channel.
        QPalette flat;
        flat.setColor(QPalette::Window, QColor(53, 53, 53));
        flat.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
        flat.setColor(QPalette::WindowText, Qt::white);
        const QColor blended = Theme::settingsPanelColor(flat);
        const double expected = 53 / 255.0 * 0.94 + 0.06;
        QVERIFY(qAbs(blended.redF() - expected) < 0.005);
        QVERIFY(qAbs(blended.blueF() - expected) < 0.005);
        QCOMPARE(blended.alphaF(), 1.0f);
    }

    void testDarkMode_data()
    {
        QTest::addColumn<bool>("registryAppTheme");
        QTest::addColumn<int>("appsUseLightTheme");
        QTest::addColumn<DarkModeSource::ColorScheme>("scheme");
        QTest::addColumn<bool>("dark");

        using CS = DarkModeSource::ColorScheme;
        // A registry value of 0 settles the matter, whatever the scheme says. A value of 1 or a
        // missing one does not mean light; the scheme decides then, as the following rows show.
        QTest::newRow("registry dark beats light scheme") << true << 0 << CS::Light << true;
        QTest::newRow("registry light, scheme decides dark") << true << 1 << CS::Dark << true;
        QTest::newRow("registry light, scheme decides light") << true << 1 << CS::Light << false;
        QTest::newRow("registry missing") << true << -1 << CS::Light << false;
        // The registry says dark, but the source reports that this setting does not apply, so the
        // value must have no effect.
        QTest::newRow("registry not read") << false << 0 << CS::Light << false;
        QTest::newRow("scheme dark") << false << -1 << CS::Dark << true;
    }

    void testDarkMode()
    {
        QFETCH(bool, registryAppTheme);
        QFETCH(int, appsUseLightTheme);
        QFETCH(DarkModeSource::ColorScheme, scheme);
        QFETCH(bool, dark);

        _source->registryAppTheme = registryAppTheme;
        _source->scheme = scheme;
        setAppsUseLightTheme(appsUseLightTheme);
        QCOMPARE(theme()->darkMode(), dark);
        // The text colour has to follow the same decision as darkMode(), hence the check within
        // the same row.
        QCOMPARE(theme()->destructiveActionTextColor(), dark ? QColor(0xff, 0xda, 0xd6) : QColor(0xba, 0x1a, 0x1a));
    }

    // init() left the scheme at Unknown and the registry unused, so the brightness of the window
    // colour is all that remains: 53 counts as dark, 240 as light.
    void testUnknownSchemeFollowsWindowColour()
    {
        QPalette palette = _originalPalette;
        palette.setColor(QPalette::Window, QColor(53, 53, 53));
        QApplication::setPalette(palette);
        QVERIFY(theme()->darkMode());
        palette.setColor(QPalette::Window, QColor(240, 240, 240));
        QApplication::setPalette(palette);
        QVERIFY(!theme()->darkMode());
    }

    void testSystemPaletteInRegistryDarkMode()
    {
        _source->registryAppTheme = true;
        setAppsUseLightTheme(0);
        const auto map = theme()->systemPalette();
        QCOMPARE(map.size(), 20);
        QCOMPARE(map.value(QStringLiteral("window")).value<QColor>(), QColor(53, 53, 53));
        QCOMPARE(map.value(QStringLiteral("link")).value<QColor>(), QColor(42, 130, 218));
        QCOMPARE(map.value(QStringLiteral("placeholderText")).value<QColor>(), QColor(44, 44, 44));
        // Asking for the system palette has a side effect in dark mode: the dark palette becomes
        // that of the whole application.
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
        QCOMPARE(theme()->darkPalette().color(QPalette::Disabled, QPalette::Text), QColor(127, 127, 127));
        QCOMPARE(theme()->darkPalette().color(QPalette::Disabled, QPalette::Highlight), QColor(80, 80, 80));

        // Without dark mode the application's own palette is reported.
        _source->registryAppTheme = false;
        _source->scheme = DarkModeSource::ColorScheme::Light;
        // Undoes that side effect by hand, as init() does not run in the middle of a test.
        // Otherwise the dark window colour would still be in place when the map is read.
        QApplication::setPalette(_originalPalette);
        QCOMPARE(theme()->systemPalette().value(QStringLiteral("window")).value<QColor>(),
            _originalPalette.color(QPalette::Window));
    }

    void testDarkModeChangedOncePerSchemeChange()
    {
        QSignalSpy spy(theme(), &Theme::darkModeChanged);
        // Asked twice on purpose. If each call attached its own handler to the source, the one
        // announcement below would be reported twice.
        theme()->darkMode();
        theme()->darkMode();
        _source->announceChange();
        QCOMPARE(spy.count(), 1);
    }

    void testVersionTexts()
    {
        QCOMPARE(theme()->version(), QStringLiteral("34.0.5 (build 20261012)"));
        QCOMPARE(theme()->versionSuffix(), QString());
        QCOMPARE(theme()->about(), QStringLiteral("Quillmoor Desktop Client Version 34.0.5"));

        const QString revision = QStringLiteral(QUILLMOOR_GIT_REVISION);
        QCOMPARE(revision.size(), 40);
        const QString sha = theme()->gitSHA1();
        // The link target holds the full revision of 40 characters and its text the first six. On
        // failure the whole string is printed.
        QVERIFY2(sha.contains(QStringLiteral("<a href=\"%1%2\">%3</a>").arg(QStringLiteral(QUILLMOOR_REVISION_URL_PREFIX), revision, revision.left(6))),
            qPrintable(sha));
        QVERIFY(sha.contains(QStringLiteral("using Qt %1").arg(QString::fromLatin1(qVersion()))));

        const QString details = theme()->aboutDetails();
        QVERIFY(details.startsWith(theme()->about()));
        QVERIFY(details.contains(QStringLiteral("<p>This release was supplied by Quill&Moor.</p>")));
        QVERIFY(details.endsWith(sha));

        // Tests run in the build tree, where the cloud-files plug-in is found.
        const QString info = theme()->aboutInfo();
        QVERIFY(info.startsWith(theme()->about()));
        QVERIFY(info.contains(QStringLiteral("<p><small>Using virtual files plugin: wincfapi</small></p>")));
        QVERIFY(theme()->showVirtualFilesOption());
        QVERIFY(info.endsWith(QStringLiteral("<br>%1-%2").arg(QSysInfo::productType(), QSysInfo::kernelVersion())));

        // With a platform plug-in the report has six lines.
        const QStringList lines = theme()->versionSwitchOutput().split(QLatin1Char('\n'));
        // Each of the six lines ends with a line break, so splitting gives a seventh, empty part,
        // which the last check confirms.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(0), QStringLiteral("Quillmoor version 34.0.5 (build 20261012)"));
        QCOMPARE(lines.at(1), QStringLiteral("Git revision ") + revision);
        // The first number belongs to the Qt library loaded at run time, the second to the headers
        // used for building, and the two may differ.
        QCOMPARE(lines.at(2), QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        // Holds only when the tests run with the offscreen platform plug-in.
        QCOMPARE(lines.at(3), QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QVERIFY(lines.at(4).startsWith(QLatin1String("Using '")));
        QVERIFY(lines.at(5).startsWith(QLatin1String("Running on ")));
        QVERIFY(lines.at(6).isEmpty());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
