/*
 * Runs the theme singleton's icon, image address and colour lookups and compares the results with
 * the images built into the program, mostly pixel by pixel. The singleton lives through the whole
 * run, so its tray setting, its cached icons, the two registry values and the application palette
 * are shared by the tests. initTestCase() installs a fake dark mode source once, and init() puts
 * settings, registry and palette back before each test function and each data row. The icon cache
 * is not cleared there, so a test that depends on how an icon is first built must be the first to
 * ask for it. The helpers at the top bring icons and resource files into one pixel format so that
 * they can be compared.
 */
#include "darkmodesource.h"
#include "guitestmain.h"
#include "platform/registry.h"
#include "theme.h"

#include <QtTest>

using namespace VRN;

namespace {

// Answers with whatever its fields hold at the moment of the call, so a test switches the reported
// mode by assigning to a field, without touching the real desktop settings.
class FakeDarkModeSource : public DarkModeSource
{
public:
    bool registryAppTheme = false;
    // init() resets only registryAppTheme. A test that changes this field has to put it back
    // itself.
    ColorScheme scheme = ColorScheme::Unknown;

    bool usesRegistryAppTheme() const override { return registryAppTheme; }
    ColorScheme colorScheme() const override { return scheme; }
};

const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");

// Writes a DWORD below the personalisation key; a negative value removes it.
void setPersonalizeValue(const QString &name, int value)
{
    using Platform::Registry;
    // A missing value is a state of its own in these tests, hence the negative marker. init() also
    // removes values that were never written, so the result of the removal is not compared.
    if (value < 0) {
        Registry::deleteValue(Registry::CurrentUser, personalizeKey, name);
    } else {
        // The cast cannot wrap, as negative numbers took the other branch. A failing QCOMPARE
        // marks the test as failed but returns only from this helper, so the calling test runs on.
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, personalizeKey, name, Registry::dwordValue(static_cast<quint32>(value))),
            Registry::Success);
    }
}

void setTrayDark(bool dark)
{
    // The registry value says "light", the parameter says "dark", so the meaning is turned round:
    // dark writes 0, light writes 1.
    setPersonalizeValue(QStringLiteral("SystemUsesLightTheme"), dark ? 0 : 1);
}

// The form QFile and QImage understand. The addresses for QML name the same files with "qrc:" in
// place of the leading colon.
const QString prefix = QStringLiteral(":/client/theme/");

// Pixmaps keep their pixels premultiplied: images compare in that form.
QImage argb(const QImage &image)
{
    // Equality of two QImages includes their format, so both sides of a comparison have to pass
    // through here, even when the pixels already agree.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The size is a request: QIcon returns a smaller pixmap when it has no image that large. Comparing
// the result with a resource of the exact size therefore also shows that the icon holds that size.
QImage iconImage(const QIcon &icon, int size, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off)
{
    return argb(icon.pixmap(QSize(size, size), mode, state).toImage());
}

// Colour of a pixel without its alpha: the edges of a drawn line are
// partly transparent, in the line's colour.
QRgb colorAt(const QImage &image, int x, int y)
{
    // pixel() undoes the premultiplication, so half transparent white reads 0x80ffffff and becomes
    // 0xffffff here. A fully transparent pixel gives 0, the same as black; pick positions that are
    // certain to be drawn.
    return image.pixel(x, y) & RGB_MASK;
}

// Without alpha bits, to be compared with colorAt() and not with a raw pixel(), where opaque white
// reads 0xffffffff.
const QRgb black = 0x000000;
const QRgb white = 0xffffff;

QImage resourceImage(const QString &path)
{
    return argb(QImage(prefix + path));
}

// Every image the program asks for by name.
QStringList expectedResources()
{
    // Paths are relative to the prefix. Each flavour contributes 36 of them: six states, each with
    // one drawing and five bitmaps.
    QStringList paths;
    const QStringList states = { "ok", "sync", "pause", "warning", "error", "offline" };
    for (const QString &flavor : { QStringLiteral("colored"), QStringLiteral("white"), QStringLiteral("black") }) {
        for (const QString &state : states) {
            paths << QStringLiteral("%1/state-%2.svg").arg(flavor, state);
            for (int size : { 16, 32, 64, 128, 256 }) {
                // The two-argument arg() fills %1 and %2 in one pass and leaves %3 for the size,
                // as in "white/state-ok-64.png".
                paths << QStringLiteral("%1/state-%2-%3.png").arg(flavor, state).arg(size);
            }
        }
    }
    paths << QStringLiteral("colored/quillmoor-icon.svg");
    // The 24-pixel file has to exist although the application icon does not contain it, see
    // testApplicationIcon().
    for (int size : { 16, 24, 32, 48, 64, 128, 256, 512, 1024 }) {
        paths << QStringLiteral("colored/quillmoor-icon-%1.png").arg(size);
    }
    // These drawings without the "state-" part exist in the coloured folder only; ok(), sync() and
    // their siblings return their addresses.
    for (const QString &state : states) {
        paths << QStringLiteral("colored/%1.svg").arg(state);
    }
    for (const char *status : { "online", "away", "busy", "dnd", "invisible" }) {
        paths << QStringLiteral("colored/user-status-%1.svg").arg(QLatin1String(status));
    }
    paths << "colored/wizard_logo.svg" << "colored/wizard_logo.png" << "colored/wizard_logo@2x.png"
          << "colored/wizard-brightmere.png" << "colored/wizard-brightmere@2x.png";

    // Monochrome icons of the windows and menus: beside the flavour folders
    // and in "black" and "white".
    const QStringList uiIcons = { "account", "activity", "add", "add-bordered", "advanced", "backup", "bell",
        "bm-assistant-app", "calendar", "change", "change-bordered", "clear", "close", "comment", "convert_to_text",
        "delete", "delete-bordered", "edit", "email", "error", "external", "folder", "info", "korrin", "lock",
        "lock-broken", "lock-https", "magnifying-glass", "more", "more-apps", "pause", "play", "public", "reply",
        "search", "settings", "user", "vocle-bordered", "warning", "wizard-groupware", "wizard-vocle" };
    // Three files for each name: one beside the folders, one black and one white. An icon added to
    // the list needs all three.
    for (const QString &icon : uiIcons) {
        paths << icon + QStringLiteral(".svg") << QStringLiteral("black/%1.svg").arg(icon)
              << QStringLiteral("white/%1.svg").arg(icon);
    }
    return paths;
}

} // namespace

// QtTest calls the private slots in the order of their declaration. A slot ending in "_data" fills
// the table for the test of the same name, which then runs once for each row.
class TestThemeIcons : public QObject
{
    Q_OBJECT

    Theme *theme() { return Theme::instance(); }
    // Not owned: the theme receives the object in initTestCase(). The pointer is good only while
    // the theme keeps that source, so no test may install another one.
    FakeDarkModeSource *_source = nullptr;
    // Taken before any test changes the palette, and put back by init().
    QPalette _originalPalette;

private Q_SLOTS:
    void initTestCase()
    {
        // A test run started inside an Ubuntu session would otherwise tint the white tray icons,
        // and the cache would keep them. This has to happen before the first icon is requested.
        qunsetenv("DESKTOP_SESSION");
        _originalPalette = QGuiApplication::palette();
        auto source = std::make_unique<FakeDarkModeSource>();
        // The plain pointer must be taken before the move, which leaves the unique_ptr empty.
        _source = source.get();
        theme()->setDarkModeSource(std::move(source));
    }

    void init()
    {
        // Removed, not set to a default, so that each test starts without any choice in the
        // registry.
        setPersonalizeValue(QStringLiteral("SystemUsesLightTheme"), -1);
        setPersonalizeValue(QStringLiteral("AppsUseLightTheme"), -1);
        theme()->setSystrayUseMonoIcons(false);
        _source->registryAppTheme = false;
        // testColorAwareIconFollowsDarkMode() leaves the dark palette in the application, and
        // icons created without a palette argument take their colours from it.
        QApplication::setPalette(_originalPalette);
    }

    void testResourcesExist()
    {
        // Collected first and checked once, so that a single failure names all the absent files.
        QStringList missing;
        for (const QString &path : expectedResources()) {
            if (!QFile::exists(prefix + path)) {
                missing << path;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));

        // Every drawing loads.
        for (const QString &path : expectedResources()) {
            QVERIFY2(!QImage(prefix + path).isNull(), qPrintable(path));
        }
        QCOMPARE(QImage(prefix + "colored/state-ok-32.png").size(), QSize(32, 32));
        // size() counts device pixels, hence twice the 200 by 100 of the plain logo.
        QCOMPARE(QImage(prefix + "colored/wizard_logo@2x.png").size(), QSize(400, 200));
    }

    void testImageAddresses_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("expected");

        // The addresses are already fetched while the rows are built, and QtTest does that before
        // init() runs for the first row. They must therefore not depend on anything init() sets
        // up.
        const QString base = QStringLiteral("qrc:/client/theme/colored/");
        QTest::newRow("ok") << theme()->ok() << base + "ok.svg";
        QTest::newRow("sync") << theme()->sync() << base + "sync.svg";
        QTest::newRow("pause") << theme()->pause() << base + "pause.svg";
        QTest::newRow("warning") << theme()->warning() << base + "warning.svg";
        QTest::newRow("error") << theme()->error() << base + "error.svg";
        QTest::newRow("offline") << theme()->offline() << base + "offline.svg";
        // Sizeless: no bitmap of that name, so the drawing.
        QTest::newRow("folderOffline") << theme()->folderOffline() << base + "state-offline.svg";
        // The two connection states differ in form: online gives the drawing, offline the 16-pixel
        // bitmap.
        QTest::newRow("stateOnline") << theme()->stateOnlineImageSource() << base + "state-ok.svg";
        QTest::newRow("stateOffline") << theme()->stateOfflineImageSource() << base + "state-offline-16.png";
        // One drawing for every size.
        QTest::newRow("statusOnline") << theme()->statusOnlineImageSource() << base + "user-status-online.svg";
        QTest::newRow("statusDnd") << theme()->statusDoNotDisturbImageSource() << base + "user-status-dnd.svg";
        QTest::newRow("statusAway") << theme()->statusAwayImageSource() << base + "user-status-away.svg";
        QTest::newRow("statusBusy") << theme()->statusBusyImageSource() << base + "user-status-busy.svg";
        QTest::newRow("statusInvisible") << theme()->statusInvisibleImageSource() << base + "user-status-invisible.svg";
        QTest::newRow("syncStatusOk") << theme()->syncStatusOk() << base + "state-ok-16.png";
        QTest::newRow("syncStatusError") << theme()->syncStatusError() << base + "state-error-16.png";
        QTest::newRow("syncStatusRunning") << theme()->syncStatusRunning() << base + "state-sync-16.png";
        QTest::newRow("syncStatusPause") << theme()->syncStatusPause() << base + "state-pause-16.png";
        QTest::newRow("syncStatusWarning") << theme()->syncStatusWarning() << base + "state-warning-16.png";
        // QML reads them as properties.
        QTest::newRow("property") << theme()->property("stateOfflineImageSource").toUrl() << base + "state-offline-16.png";
    }

    // Checks the text and then the file behind it. For "qrc:/client/theme/colored/ok.svg" the path
    // is "/client/theme/colored/ok.svg", and a colon in front makes it a resource name for QFile.
    void testImageAddresses()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, expected);
        QCOMPARE(url.toString(), expected);
        // An address the windows can load.
        QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
    }

    void testMetaObjectProperties()
    {
        const QMetaObject *mo = &Theme::staticMetaObject;
        QStringList names;
        // Starting at propertyOffset() leaves out what QObject declares itself, such as
        // objectName.
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            names << QString::fromLatin1(mo->property(i).name());
        }
        const QStringList expected = { "branded", "appNameGUI", "appName", "stateOnlineImageSource", "stateOfflineImageSource",
            "statusOnlineImageSource", "statusDoNotDisturbImageSource", "statusAwayImageSource", "statusBusyImageSource",
            "statusInvisibleImageSource", "folderOfflineIcon", "applicationIcon", "version" };
        // Only the first 13 names are compared, in order of declaration. A property appended at
        // the end passes; one inserted, renamed or moved among these fails.
        QCOMPARE(names.mid(0, expected.size()), expected);
        QVERIFY(mo->property(mo->indexOfProperty("applicationIcon")).isConstant());
        QVERIFY(!theme()->property("applicationIcon").value<QIcon>().isNull());
    }

    void testApplicationIcon()
    {
        // No 24-pixel bitmap is asked for, and no 22-pixel one exists.
        const QList<QSize> sizes = theme()->applicationIcon().availableSizes();
        // The list is compared in order, so the sizes have to come out ascending as well as
        // complete.
        QCOMPARE(sizes,
            (QList<QSize> { { 16, 16 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 }, { 256, 256 }, { 512, 512 }, { 1024, 1024 } }));
        QCOMPARE(iconImage(theme()->applicationIcon(), 48), resourceImage("colored/quillmoor-icon-48.png"));
    }

    void testStateIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("image");

        // The states are passed as plain numbers, and several share an image: 1 and 3 both show
        // "state-sync", 2 and 5 both "state-ok".
        QTest::newRow("Undefined") << 0 << "state-warning";
        QTest::newRow("NotYetStarted") << 1 << "state-sync";
        QTest::newRow("SyncPrepare") << 2 << "state-ok";
        QTest::newRow("SyncRunning") << 3 << "state-sync";
        QTest::newRow("SyncAbortRequested") << 4 << "state-pause";
        QTest::newRow("Success") << 5 << "state-ok";
        QTest::newRow("Problem") << 6 << "state-warning";
        QTest::newRow("Error") << 7 << "state-error";
        QTest::newRow("SetupError") << 8 << "state-error";
        QTest::newRow("Paused") << 9 << "state-pause";
        // A number beyond the known states falls back to the error image and not to an empty icon.
        QTest::newRow("outside") << 42 << "state-error";
    }

    void testStateIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, image);

        const QIcon icon = theme()->syncStateIcon(status);
        // The five bitmap sizes from 16 to 256 listed in expectedResources().
        QCOMPARE(icon.availableSizes().size(), 5);
        QCOMPARE(iconImage(icon, 32), resourceImage(QStringLiteral("colored/%1-32.png").arg(image)));
        // Served from the cache on the next request.
        QCOMPARE(theme()->syncStateIcon(status).cacheKey(), icon.cacheKey());

        // The folder icons exist only as drawings, which bitmap icons never load.
        QVERIFY(theme()->folderStateIcon(status).isNull());
    }

    void testFolderStateIconFromDesktopTheme()
    {
        // An icon without an image is built again on the next request, so an
        // icon theme that turns up later is used.
        QVERIFY(theme()->folderStateIcon(8).isNull());

        // Declared before the scope guard and so destroyed after it: the icon search paths are
        // restored while the directory still exists.
        QTemporaryDir dir;
        const QString themeDir = dir.filePath(QStringLiteral("testtheme"));
        QVERIFY(QDir().mkpath(themeDir + QStringLiteral("/16x16/status")));
        QVERIFY(Test::writeFile(themeDir + QStringLiteral("/index.theme"),
            "[Icon Theme]\nName=testtheme\nDirectories=16x16/status\n\n[16x16/status]\nSize=16\nType=Fixed\n"));
        // The file is called "offline" because that is the name state 8 is looked up by in a
        // desktop theme. The content is a known bitmap, so the comparison below can tell that this
        // file was used.
        QVERIFY(QFile::copy(prefix + "colored/state-offline-16.png", themeDir + QStringLiteral("/16x16/status/offline.png")));

        // Icons of a desktop theme follow the current theme: keep it until
        // the end.
        const auto restore = qScopeGuard([oldPaths = QIcon::themeSearchPaths(), oldName = QIcon::themeName()] {
            // The old values were copied when the guard was created, which is why it stands before
            // the two setters. It also runs when a check fails and leaves the test early.
            QIcon::setThemeSearchPaths(oldPaths);
            QIcon::setThemeName(oldName);
        });
        QIcon::setThemeSearchPaths({ dir.path() });
        QIcon::setThemeName(QStringLiteral("testtheme"));
        const QIcon icon = theme()->folderStateIcon(8);

        QVERIFY(!icon.isNull());
        QCOMPARE(iconImage(icon, 16), resourceImage("colored/state-offline-16.png"));
        // "SetupError" and "offline" share the entry.
        QCOMPARE(theme()->folderStateIcon(8).cacheKey(), icon.cacheKey());
    }

    void testTrayFlavour_data()
    {
        QTest::addColumn<bool>("mono");
        QTest::addColumn<int>("systemUsesLightTheme");
        QTest::addColumn<QString>("flavour");

        // The registry asks for a light tray here, yet the colours stay: without the mono setting
        // the value has no effect.
        QTest::newRow("coloured") << false << 1 << "colored";
        // A missing value counts as a dark tray. The flavour names the colour of the icon, not of
        // the tray, so dark goes with "white".
        QTest::newRow("mono, no registry value") << true << -1 << "white";
        QTest::newRow("mono, dark tray") << true << 0 << "white";
        QTest::newRow("mono, light tray") << true << 1 << "black";
    }

    void testTrayFlavour()
    {
        QFETCH(bool, mono);
        QFETCH(int, systemUsesLightTheme);
        QFETCH(QString, flavour);

        setPersonalizeValue(QStringLiteral("SystemUsesLightTheme"), systemUsesLightTheme);
        theme()->setSystrayUseMonoIcons(mono);
        QCOMPARE(theme()->systrayIconFlavor(mono), flavour);
        QVERIFY(theme()->monoIconsAvailable());

        // State 5 maps to "state-ok", and the second argument marks a request for the tray.
        const QIcon trayIcon = theme()->syncStateIcon(5, true);
        QCOMPARE(iconImage(trayIcon, 64), resourceImage(flavour + QStringLiteral("/state-ok-64.png")));
        QCOMPARE(iconImage(theme()->folderOfflineIcon(true), 16), resourceImage(flavour + QStringLiteral("/state-offline-16.png")));

        // Without the tray flag, and for QML, the coloured flavour.
        QCOMPARE(iconImage(theme()->syncStateIcon(5, false), 64), resourceImage("colored/state-ok-64.png"));
        QCOMPARE(iconImage(theme()->property("folderOfflineIcon").value<QIcon>(), 16), resourceImage("colored/state-offline-16.png"));
        // Image paths of this branded build stay coloured in the tray menu too.
        QCOMPARE(theme()->syncStatusOk().toString(), QStringLiteral("qrc:/client/theme/colored/state-ok-16.png"));
    }

    // The flavour has to be part of the cache key; with the state alone, the tray would keep its
    // old icon after a change of the system theme. The local names hide the colour constants: here
    // they are cache keys.
    void testTrayIconsCachedPerFlavour()
    {
        theme()->setSystrayUseMonoIcons(true);
        setTrayDark(true);
        const qint64 white = theme()->syncStateIcon(9, true).cacheKey();
        setTrayDark(false);
        const qint64 black = theme()->syncStateIcon(9, true).cacheKey();
        QVERIFY(white != black);
        // The old entry stays and is served again.
        setTrayDark(true);
        QCOMPARE(theme()->syncStateIcon(9, true).cacheKey(), white);
        // States 4 and 9 both show "state-pause", so they share one entry: the cache goes by
        // image, not by state number.
        QCOMPARE(theme()->syncStateIcon(4, true).cacheKey(), white);
    }

    void testUbuntuTint()
    {
        // Only this test asks for the white error icon, so it is built here.
        theme()->setSystrayUseMonoIcons(true);
        setTrayDark(true);
        // The session name matters while the icon is being built, so it is set just before the
        // request. A cached icon would ignore it.
        qputenv("DESKTOP_SESSION", "ubuntu");
        const QIcon icon = theme()->syncStateIcon(7, true);
        // Unset before the first check, because a failing check returns at once and init() does
        // not clear this variable for the tests that follow.
        qunsetenv("DESKTOP_SESSION");

        for (int size : { 16, 64 }) {
            const QImage source = resourceImage(QStringLiteral("white/state-error-%1.png").arg(size));
            const QImage tinted = iconImage(icon, size);
            QCOMPARE(tinted.size(), source.size());
            int white = 0;
            for (int y = 0; y < source.height(); ++y) {
                for (int x = 0; x < source.width(); ++x) {
                    const QRgb pixel = source.pixel(x, y);
                    // Only fully opaque white survives. Any other pixel, transparent ones
                    // included, must come out as the opaque tint colour.
                    if (pixel == 0xffffffff) {
                        ++white;
                        QCOMPARE(tinted.pixel(x, y), pixel);
                    } else {
                        QCOMPARE(tinted.pixel(x, y), qRgb(0xdf, 0xdb, 0xd2));
                    }
                }
            }
            // Without a single white pixel in the source, the rule that white is kept would have
            // gone unchecked.
            QVERIFY(white > 0);
        }
    }

    void testHidpiFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("expected");

        const QString logo = prefix + "colored/wizard_logo.png";
        QTest::newRow("double") << logo << 2.0 << prefix + "colored/wizard_logo@2x.png";
        // Any ratio above 1 takes the double-size file, as there is no variant between the two.
        QTest::newRow("one and a half") << logo << 1.5 << prefix + "colored/wizard_logo@2x.png";
        QTest::newRow("single") << logo << 1.0 << logo;
        QTest::newRow("no variant") << prefix + "colored/state-ok-16.png" << 2.0 << prefix + "colored/state-ok-16.png";
        // The "@2x" goes in front of the extension, so a name without one comes back unchanged.
        QTest::newRow("no dot") << prefix + "colored/wizard_logo" << 2.0 << prefix + "colored/wizard_logo";
    }

    void testHidpiFileName()
    {
        QFETCH(QString, path);
        QFETCH(qreal, ratio);
        QFETCH(QString, expected);

        // A one-pixel image stands in for the window: only its pixel ratio counts, so no scaled
        // screen is needed.
        QImage device(1, 1, QImage::Format_ARGB32);
        device.setDevicePixelRatio(ratio);
        QCOMPARE(Theme::isHidpi(&device), ratio > 1.0);
        QCOMPARE(Theme::hidpiFileName(path, &device), expected);
    }

    void testMonochromeIconPaths()
    {
        // Without a device the ratio of the application applies. The next line expects the plain
        // file name, so the test needs an unscaled display and says so here first.
        QVERIFY(!Theme::isHidpi());
        QCOMPARE(Theme::hidpiFileName(prefix + "colored/wizard_logo.png"), prefix + "colored/wizard_logo.png");
        // A dark colour selects the white drawing and a light one the black, so that the icon
        // stands out. The bare file name comes back as a full resource path.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("add.svg"), QColor(53, 53, 53)), prefix + "white/add.svg");
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("add.svg"), QColor(240, 240, 240)), prefix + "black/add.svg");

        // The plus of the add icon crosses the centre.
        QCOMPARE(colorAt(iconImage(theme()->uiThemeIcon(QStringLiteral("add.svg"), true), 32), 16, 16), white);
        QCOMPARE(colorAt(iconImage(theme()->uiThemeIcon(QStringLiteral("add.svg"), false), 32), 16, 16), black);
    }

    void testColorAwareIcon_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("highlightedText");
        QTest::addColumn<QRgb>("off");
        QTest::addColumn<QRgb>("on");

        // "off" depends on the base colour alone and "on" on the highlighted text alone. A white
        // base gives a black icon, while white highlighted text gives a white one for the selected
        // state.
        QTest::newRow("light base, light highlight text") << QColor(Qt::white) << QColor(Qt::white) << black << white;
        QTest::newRow("light base, dark highlight text") << QColor(Qt::white) << QColor(20, 20, 20) << black << black;
        QTest::newRow("dark base, light highlight text") << QColor(42, 42, 42) << QColor(Qt::white) << white << white;
        QTest::newRow("dark base, dark highlight text") << QColor(42, 42, 42) << QColor(20, 20, 20) << white << black;
    }

    void testColorAwareIcon()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, highlightedText);
        QFETCH(QRgb, off);
        QFETCH(QRgb, on);

        QPalette palette;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::HighlightedText, highlightedText);
        const QIcon icon = Theme::createColorAwareIcon(prefix + "add.svg", palette);
        QCOMPARE(icon.availableSizes(), QList<QSize> { QSize(64, 64) });
        // The colour has to be the same in each mode, so Qt's own greying for Disabled or shading
        // for Selected must not show.
        for (const auto mode : { QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled }) {
            const QImage offImage = iconImage(icon, 64, mode, QIcon::Off);
            QCOMPARE(colorAt(offImage, 32, 32), off);
            // Transparent stays transparent, inverted or not.
            QCOMPARE(qAlpha(offImage.pixel(2, 2)), 0);
            QCOMPARE(colorAt(iconImage(icon, 64, mode, QIcon::On), 32, 32), on);
        }

        const QImage pixmap = argb(Theme::createColorAwarePixmap(prefix + "add.svg", palette).toImage());
        // Unlike the icon with its 64 pixels, the pixmap is 16 pixels wide, so its centre is at 8,
        // 8.
        QCOMPARE(pixmap.size(), QSize(16, 16));
        QCOMPARE(colorAt(pixmap, 8, 8), off);
        // A transparent pixel would also read as black, so the colour check alone would not prove
        // that anything was drawn.
        QVERIFY(qAlpha(pixmap.pixel(8, 8)) > 0);
    }

    void testColorAwareIconFollowsDarkMode()
    {
        const QString path = prefix + "black/folder.svg";
        // The outline of the folder at the left edge.
        const auto leftEdge = [](const QImage &image) { return colorAt(image, 4, 40); };

        // No palette is passed, so the application's own decides. The check relies on the palette
        // restored by init() being a light one.
        QCOMPARE(leftEdge(iconImage(Theme::createColorAwareIcon(path), 64)), black);

        // Dark mode from the registry puts the built-in dark palette in place.
        _source->registryAppTheme = true;
        setPersonalizeValue(QStringLiteral("AppsUseLightTheme"), 0);
        QVERIFY(theme()->darkMode());
        // Applies the palette for the mode just switched on. The icon is then created anew, since
        // the first one was made for the light palette.
        theme()->systemPaletteHasChanged();
        QCOMPARE(leftEdge(iconImage(Theme::createColorAwareIcon(path), 64)), white);
        // The same spot as in the icon, scaled from 64 to 16 pixels: 4 / 4 = 1 and 40 / 4 = 10.
        QCOMPARE(colorAt(argb(Theme::createColorAwarePixmap(path).toImage()), 1, 10), white);
    }

    void testWizardImages()
    {
        const QPixmap logo = theme()->wizardApplicationLogo();
        QCOMPARE(logo.size(), QSize(200, 100));
        QCOMPARE(argb(logo.toImage()), resourceImage("colored/wizard_logo.png"));
        QCOMPARE(theme()->wizardHeaderLogo().size(), QSize(200, 100));

        // 96 dots per inch: the banner keeps its base size.
        const QImage banner = theme()->wizardHeaderBanner().toImage();
        QCOMPARE(banner.size(), QSize(750, 78));
        // A point 50 pixels from the right edge at about half height has to show the bare
        // background. QColor drops the alpha of the pixel, so only the colour is compared.
        QCOMPARE(QColor(banner.pixel(700, 40)), theme()->wizardHeaderBackgroundColor());

        // An invalid QVariant is how the theme reports that it has no medium of its own for a
        // place in the wizard.
        for (const auto type : { Theme::hFSetupTop, Theme::hFSetupSide, Theme::hFSetupBottom, Theme::hFSetupResultTop }) {
            QVERIFY(!theme()->customMedia(type).isValid());
        }
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file, and the generated code needs the complete class.
QUILLMOOR_GUI_TEST_MAIN(TestThemeIcons)
#include "tst_themeicons.moc"
