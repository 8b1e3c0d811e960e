// The settings window and its fixed pages offscreen: the navigation follows
// the accounts, every switch writes the settings file at once (and only
// then), the autostart switch makes and removes the desktop's autostart
// entry, and the small dialogs of the pages.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "logger.h"
#include "markuptrap.h"
#include "platform/autostart.h"
#include "settings/accountsettings.h"
#include "settings/advancedsettings.h"
#include "settings/elidedlabel.h"
#include "settings/generalsettings.h"
#include "settings/ignorelisteditor.h"
#include "settings/infosettings.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"
#include "settings/proxyauthdialog.h"
#include "settings/settingsdialog.h"
#include "settings/settingspagestyle.h"
#include "settings/settingsswitch.h"
#include "theme.h"
#include "tray/systray.h"
#include "updater/updater.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include <unistd.h>

using namespace VRN;

namespace {
// Opens the settings by file name, independently of the page under test. A key that is not there
// gives an invalid QVariant, and the cases use isValid() on it to prove that nothing was written.
// Keys inside a group are given as "group/key".
QVariant stored(const QString &key)
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
}

// Changes a setting behind the back of the pages: one that is already open shows the new value
// only after it has loaded its settings again.
void store(const QString &key, const QVariant &value)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

// Looks a widget up by its object name, at any depth below the parent. A wrong name or type gives
// null, which most callers use unchecked, so renaming a widget in a page means renaming it here
// too.
template <class T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

SettingsSwitch *toggle(QWidget *page, const char *name)
{
    return child<SettingsSwitch>(page, name);
}

// The entries in the order they stand in the tool bar. A separator is an action without text and
// gives an empty string, so it keeps its place in the list.
QStringList toolBarTexts(SettingsDialog &dialog)
{
    QStringList texts;
    for (auto action : dialog.findChild<QToolBar *>()->actions()) {
        texts.append(action->text());
    }
    return texts;
}

// The file name is put together here from the application's name, so a change to how the entry is
// named has to be made here as well.
QString autostartEntry()
{
    return Platform::Autostart::userFolder() + QLatin1Char('/') + Theme::instance()->appName() + QStringLiteral(".desktop");
}

// Takes only a box that is visible. One that was closed may remain a child of the page until it is
// deleted, and must not count as an open question.
QMessageBox *openMessageBox(QWidget *parent)
{
    for (auto box : parent->findChildren<QMessageBox *>()) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}
}

class TestSettingsPages : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;

private slots:
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        // No update server: the updater is never made by these cases.
        Updater::setBaseUrlForTest(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    }

    // Without the settings file the next case starts from the defaults. The autostart entry is
    // removed too: a case that fails between switching it on and off would leave it, and the next
    // page would start with the switch on.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(ConfigFile().configFile());
        QFile::remove(autostartEntry());
    }

    void testSwitchDrawsItsStateCentred()
    {
        SettingsSwitch settingsSwitch(nullptr);
        QCOMPARE(settingsSwitch.sizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch.minimumSizeHint(), QSize(30, 16));
        // Larger than the hint in both directions, to see the drawing centred: (70 - 30) / 2 = 20
        // to the left and (36 - 16) / 2 = 10 above, so the track covers y 10 to 26 and its centre
        // is at (35, 18).
        settingsSwitch.resize(70, 36);
        // The switch alone, on a transparent image: the track spans x 20 to
        // 50, the knob's middle lies 7 px right of the centre when on, left when off.
        const auto drawn = [&settingsSwitch] {
            // Transparent pixels and no window background in the render flags: whatever the switch
            // does not paint keeps alpha 0.
            QImage image(settingsSwitch.size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            settingsSwitch.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        settingsSwitch.setChecked(true);
        auto image = drawn();
        // With the knob at x 42, x 28 shows the bare track. (5, 18) lies left of the track and
        // (35, 4) above it, so both have to stay unpainted.
        QCOMPARE(image.pixelColor(42, 18), QColor(Qt::white));
        QCOMPARE(image.pixelColor(28, 18), QColor(0, 103, 158));
        QCOMPARE(image.pixelColor(5, 18).alpha(), 0);
        QCOMPARE(image.pixelColor(35, 4).alpha(), 0);
        settingsSwitch.setChecked(false);
        image = drawn();
        QCOMPARE(image.pixelColor(28, 18), QColor(Qt::white));
        QCOMPARE(image.pixelColor(42, 18), QColor(107, 107, 107));

        // Disabled: the track fades, less when on than when off.
        settingsSwitch.setEnabled(false);
        // Each state is measured where its knob is not: the track at x 42 when off and at x 28
        // when on.
        const int offAlpha = drawn().pixelColor(42, 18).alpha();
        settingsSwitch.setChecked(true);
        const int onAlpha = drawn().pixelColor(28, 18).alpha();
        QVERIFY2(onAlpha > offAlpha && onAlpha < 255 && offAlpha > 0, qPrintable(QStringLiteral("%1 %2").arg(onAlpha).arg(offAlpha)));
    }

    void testPageLayoutNormalisesGroupBoxesOnly()
    {
        QWidget page;
        auto outer = new QVBoxLayout(&page);
        outer->setContentsMargins(7, 7, 7, 7);
        auto box = new QGroupBox(&page);
        outer->addWidget(box);
        auto boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(5, 5, 5, 5);
        boxLayout->setSpacing(5);
        // Nested in the box's own layout. The two are treated differently: the row gets margins of
        // 12 and spacing of 8, the layout around it gets 0 for both, so that the rows fill the box
        // from edge to edge.
        auto row = new QHBoxLayout;
        row->setSpacing(1);
        boxLayout->addLayout(row);
        auto grid = new QFormLayout;
        grid->setContentsMargins(3, 3, 3, 3);
        boxLayout->addLayout(grid);
        auto separator = new QFrame(box);
        separator->setObjectName(QStringLiteral("startupSeparator"));
        separator->setFrameShape(QFrame::HLine);
        auto notSeparator = new QFrame(box);
        // Differs from the other frame's name only in the case of one letter. It has to keep its
        // line, so a separator is told by its name, case included, and not by its frame shape.
        notSeparator->setObjectName(QStringLiteral("startupseparator"));
        notSeparator->setFrameShape(QFrame::HLine);
        auto spinBox = new QSpinBox(box);
        auto inside = new SettingsSwitch(box);
        auto outside = new SettingsSwitch(&page);
        // A switch that does not stand in a group box: its size policy has to survive, as do the
        // margins of the page's outer layout.
        outside->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(separator);
        row->addWidget(notSeparator);
        row->addWidget(spinBox);
        row->addWidget(inside);
        outer->addWidget(outside);

        // The second run starts from the result of the first and has to end with the same values,
        // since the layout may be applied to a page more than once.
        for (int run = 0; run < 2; ++run) {
            applySettingsPageLayout(&page);
            QCOMPARE(row->contentsMargins(), QMargins(12, 12, 12, 12));
            QCOMPARE(row->spacing(), 8);
            QCOMPARE(boxLayout->contentsMargins(), QMargins());
            QCOMPARE(boxLayout->spacing(), 0);
            QCOMPARE(grid->contentsMargins(), QMargins(3, 3, 3, 3));
            QCOMPARE(separator->frameShape(), QFrame::NoFrame);
            QCOMPARE(separator->maximumHeight(), 1);
            QCOMPARE(notSeparator->frameShape(), QFrame::HLine);
            QCOMPARE(spinBox->maximumHeight(), 20);
            QCOMPARE(inside->minimumSize(), QSize(30, 16));
            QCOMPARE(inside->maximumSize(), QSize(30, 16));
            QCOMPARE(outside->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(outer->contentsMargins(), QMargins(7, 7, 7, 7));
        }
        // A null page has to be accepted; the call only has to return.
        applySettingsPageLayout(nullptr);
    }

    void testElidedLabelShortensOnResizeOnly()
    {
        ElidedLabel label(QStringLiteral("A rather long text that does not fit"));
        // Shown first because Qt holds back the resize events of a hidden widget until it is
        // shown, and the label shortens its text on such an event.
        label.show();
        label.resize(60, 20);
        QCOMPARE(label.text(), label.fullText());
        label.setElideMode(Qt::ElideRight);
        QCOMPARE(label.text(), label.fullText());
        // One pixel more is enough for a resize event, and the text is still far too long for the
        // width. U+2026 is the ellipsis.
        label.resize(61, 20);
        QVERIFY(label.text().endsWith(QChar(0x2026)));
        // A new text is shown in full again, until the next resize.
        label.setText(QStringLiteral("Another long text that does not fit"));
        QCOMPARE(label.text(), QStringLiteral("Another long text that does not fit"));
    }

    void testGeneralPageWritesEachSwitchAtOnce()
    {
        GeneralSettings page;
        // A fresh file: every notification on, nothing written by loading.
        for (auto name :
            { "serverNotificationsCheckBox", "chatNotificationsCheckBox", "callNotificationsCheckBox", "quotaWarningNotificationsCheckBox" }) {
            QVERIFY2(toggle(&page, name)->isChecked(), name);
        }
        QVERIFY(!toggle(&page, "monoIconsCheckBox")->isChecked());
        // The switch was set from the default, but the key is still missing: filling the page in
        // must not count as a change by the user.
        QVERIFY(!stored(QStringLiteral("monoIcons")).isValid());
        // Asks isHidden() and not isVisible(), because the page is never shown and isVisible()
        // would be false for everything in it.
        QVERIFY(child<QGroupBox>(&page, "fileProviderGroupBox")->isHidden());
        QCOMPARE(page.sizeHint().width(), 720);

        // Chat is switched off ahead of the server switch on purpose. The three dependent rows
        // then hold different values, and the checks below can see that off stays off and on stays
        // on.
        toggle(&page, "chatNotificationsCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("showChatNotifications")).toBool(), false);
        toggle(&page, "monoIconsCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("monoIcons")).toBool(), true);
        QVERIFY(Theme::instance()->systrayUseMonoIcons());
        // Theme is shared by all cases, so the mono icons are switched off again.
        toggle(&page, "monoIconsCheckBox")->click();

        // Server notifications off greys the three rows below and keeps their values.
        toggle(&page, "serverNotificationsCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("optionalServerNotifications")).toBool(), false);
        for (auto name : { "chatNotificationsCheckBox", "callNotificationsCheckBox", "quotaWarningNotificationsCheckBox" }) {
            QVERIFY2(!toggle(&page, name)->isEnabled(), name);
        }
        QVERIFY(!child<QLabel>(&page, "callNotificationsLabel")->isEnabled());
        QVERIFY(!toggle(&page, "chatNotificationsCheckBox")->isChecked());
        QVERIFY(toggle(&page, "callNotificationsCheckBox")->isChecked());
        QCOMPARE(stored(QStringLiteral("showChatNotifications")).toBool(), false);
        toggle(&page, "serverNotificationsCheckBox")->click();
        QVERIFY(toggle(&page, "quotaWarningNotificationsCheckBox")->isEnabled());
        QVERIFY(!toggle(&page, "chatNotificationsCheckBox")->isChecked());

        // A new account makes the page read the file again.
        store(QStringLiteral("showCallNotifications"), false);
        Test::offlineAccount();
        QVERIFY(!toggle(&page, "callNotificationsCheckBox")->isChecked());
    }

    void testAutostartSwitchMakesAndRemovesTheDesktopEntry()
    {
        GeneralSettings page;
        auto autostart = toggle(&page, "autostartCheckBox");
        QVERIFY(autostart->isEnabled());
        QVERIFY(!autostart->isChecked());

        autostart->click();
        QVERIFY(QFile::exists(autostartEntry()));
        const auto entry = QString::fromUtf8(Test::readFile(autostartEntry()));
        // The path is expected in quotes, so that one with spaces stays a single argument.
        QVERIFY2(entry.contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() + QLatin1Char('"')), qPrintable(entry));
        QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), true);

        // A new page shows what the desktop has.
        GeneralSettings again;
        QVERIFY(toggle(&again, "autostartCheckBox")->isChecked());
        toggle(&again, "autostartCheckBox")->click();
        QVERIFY(!QFile::exists(autostartEntry()));
        QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), false);
    }

    void testSystemWideAutostartLocksTheSwitch()
    {
        QTemporaryDir systemConfig;
        QVERIFY(Test::writeFile(systemConfig.filePath(QStringLiteral("autostart/%1.desktop").arg(Theme::instance()->appName())),
            "[Desktop Entry]\nType=Application\nExec=quillmoor\n"));
        const auto previous = qgetenv("XDG_CONFIG_DIRS");
        // The variable is changed only while the page is made, which is when it looks for a
        // system-wide entry. Putting it back before the first check keeps a failure from passing
        // the changed value on to later cases.
        qputenv("XDG_CONFIG_DIRS", systemConfig.path().toLocal8Bit());
        GeneralSettings page;
        qputenv("XDG_CONFIG_DIRS", previous);

        auto autostart = toggle(&page, "autostartCheckBox");
        QVERIFY(autostart->isChecked());
        QVERIFY(!autostart->isEnabled());
        QCOMPARE(autostart->toolTip(), QStringLiteral("You cannot disable autostart because system-wide autostart is enabled."));
        // Set directly because click() has no effect on a disabled button. Even a change that gets
        // through this way must neither be stored nor make an entry.
        autostart->setChecked(false);
        QVERIFY(!stored(QStringLiteral("launchOnSystemStartup")).isValid());
        QVERIFY(!QFile::exists(autostartEntry()));
    }

    void testAdvancedPageStoresEffectiveLimits()
    {
        AdvancedSettings page;
        auto limit = toggle(&page, "newFolderLimitCheckBox");
        auto limitSize = child<QSpinBox>(&page, "newFolderLimitSpinBox");
        auto notify = toggle(&page, "existingFolderLimitCheckBox");
        auto stop = toggle(&page, "stopExistingFolderNowBigSyncCheckBox");
        // The defaults, and a chain of three switches: "notify" counts only while the limit is on,
        // and "stop" only while "notify" is on. "stop" therefore starts out disabled.
        QVERIFY(limit->isChecked());
        QCOMPARE(limitSize->value(), 500);
        QVERIFY(!notify->isChecked() && !stop->isChecked());
        QVERIFY(!stop->isEnabled());
        QCOMPARE(child<QSpinBox>(&page, "remotePollIntervalSpinBox")->value(), 30);
        QVERIFY(toggle(&page, "newExternalStorage")->isChecked());
        QVERIFY(!toggle(&page, "moveFilesToTrashCheckBox")->isChecked());

        limitSize->setValue(750);
        QCOMPARE(stored(QStringLiteral("newBigFolderSizeLimit")).toInt(), 750);
        // The limit switch was not touched, yet its value is in the file now: changing the size
        // stores the switch along with it.
        QCOMPARE(stored(QStringLiteral("useNewBigFolderSizeLimit")).toBool(), true);
        notify->click();
        QVERIFY(stop->isEnabled());
        stop->click();
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);

        // Off: the follow-on values are stored as off, their switches keep their places.
        limit->click();
        QVERIFY(!limitSize->isEnabled());
        QVERIFY(!notify->isEnabled() && !stop->isEnabled());
        QVERIFY(notify->isChecked() && stop->isChecked());
        QCOMPARE(stored(QStringLiteral("useNewBigFolderSizeLimit")).toBool(), false);
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), false);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), false);
        limit->click();
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);

        toggle(&page, "moveFilesToTrashCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("moveToTrash")).toBool(), true);
        toggle(&page, "newExternalStorage")->click();
        QCOMPARE(stored(QStringLiteral("confirmExternalStorage")).toBool(), false);
    }

    // Here the sync folders' entries go to the desktop's file manager, which
    // is no Explorer: the switch says so, and its mnemonic still reaches it.
    void testNavigationPaneSwitchNamesTheFileManager()
    {
        AdvancedSettings page;
        auto label = child<QLabel>(&page, "showInExplorerNavigationPaneLabel");
        QCOMPARE(label->text(), QStringLiteral("Show sync folders in the &file manager's side pane"));
        // buddy() returns a QWidget pointer, and QCOMPARE wants both sides to have the same type,
        // hence the cast.
        QCOMPARE(label->buddy(), static_cast<QWidget *>(toggle(&page, "showInExplorerNavigationPaneCheckBox")));
    }

    void testPollInterval_data()
    {
        QTest::addColumn<QVariant>("storedMs");
        QTest::addColumn<int>("shown");
        // An invalid QVariant stands for a key that is not in the file.
        QTest::newRow("absent") << QVariant() << 30;
        // Stored in milliseconds, shown in seconds: 45000 / 1000 = 45.
        QTest::newRow("45 s") << QVariant(45000) << 45;
        // A value below the minimum is not raised to 5 but replaced by the default of 30.
        QTest::newRow("below 5 s reverts") << QVariant(4000) << 30;
    }

    void testPollInterval()
    {
        QFETCH(QVariant, storedMs);
        QFETCH(int, shown);
        // The interval is kept in the group of the default connection, not at the top level like
        // the other settings read here.
        const auto key = ConfigFile().defaultConnectionGroupName() + QStringLiteral("/remotePollInterval");
        // An absent value is not written at all, as storing an invalid one would still create the
        // key.
        if (storedMs.isValid()) {
            store(key, storedMs);
        }
        AdvancedSettings page;
        auto spinBox = child<QSpinBox>(&page, "remotePollIntervalSpinBox");
        QCOMPARE(spinBox->value(), shown);
        // Loading wrote nothing back.
        QCOMPARE(stored(key), storedMs);
        // The lowest value the box accepts, stored as 5 * 1000.
        spinBox->setValue(5);
        QCOMPARE(stored(key).toInt(), 5000);
        QCOMPARE(spinBox->minimum(), 5);
    }

    void testPushForFilesHidesThePollInterval()
    {
        AdvancedSettings page;
        auto row = child<QWidget>(&page, "horizontalLayoutWidget_remotePollInterval");
        QVERIFY(!row->isHidden());
        auto state = Test::offlineAccount();
        // The row goes as soon as the capabilities of an account offer push for files; the page is
        // already open and has to react to the change.
        state->account()->setCapabilities(QVariantMap { { QStringLiteral("notify_push"),
            QVariantMap { { QStringLiteral("type"), QStringList { QStringLiteral("files") } } } } });
        QVERIFY(row->isHidden());
        QVERIFY(child<QFrame>(&page, "remotePollIntervalSeparator")->isHidden());
        // Without the account nothing pushes changes any more, so the interval is of use again and
        // the row has to come back.
        AccountManager::instance()->removeAccountState(state);
        QVERIFY(!row->isHidden());
    }

    void testIgnoredFilesButtonRaisesTheOpenEditor()
    {
        AdvancedSettings page;
        page.show();
        auto button = child<QPushButton>(&page, "ignoredFilesButton");
        button->click();
        // The QPointer serves two checks: that the second click finds this same editor, and that
        // the editor is really gone after it was closed.
        QPointer<IgnoreListEditor> editor = page.findChild<IgnoreListEditor *>();
        QVERIFY(editor);
        QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
        // A window system activates windows in its own time, so the active window is waited for
        // and not just compared.
        QTRY_COMPARE(QApplication::activeWindow(), editor.data());

        // Put away (minimised, another window active), the open editor comes
        // back to the front at the next click; no second one is made.
        editor->showMinimized();
        page.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &page);
        button->click();
        QCOMPARE(page.findChild<IgnoreListEditor *>(), editor.data());
        QVERIFY(!editor->isMinimized());
        QVERIFY(editor->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), editor.data());

        // Closing deletes the editor a little later. The next click must then make a new one and
        // not reach for the old pointer.
        editor->reject();
        QTRY_VERIFY(!editor);
        button->click();
        QVERIFY(page.findChild<IgnoreListEditor *>());
    }

    // The channel chosen is the entry's own name, wherever the entry stands
    // in the list: here "stable" second and "daily" first.
    void testUpdateChannelReadByItsName_data()
    {
        // The index that gets selected, and whether the page has to ask about it.
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("asked");
        QTest::newRow("stable, in second place: nothing to ask") << 1 << false;
        QTest::newRow("daily, in first place: asked about") << 0 << true;
    }

    void testUpdateChannelReadByItsName()
    {
        QFETCH(int, chosen);
        QFETCH(bool, asked);
        InfoSettings page;
        auto channel = child<QComboBox>(&page, "updateChannel");
        {
            // The list is refilled with signals blocked, so that the page takes none of it for a
            // choice. It then stands on the other entry (1 - 1 = 0 for "stable"), because
            // selecting the entry that is already current would send no signal.
            const QSignalBlocker blocker(channel);
            channel->clear();
            channel->addItems({ QStringLiteral("daily"), QStringLiteral("stable") });
            channel->setCurrentIndex(1 - chosen);
        }
        channel->setCurrentIndex(chosen);
        auto box = openMessageBox(&page);
        QCOMPARE(bool(box), asked);
        if (box) {
            // The question names the channels this build offers.
            QVERIFY(box->text().startsWith(QStringLiteral("The channel determines which upgrades will be offered to install")));
            box->reject();
            QTRY_VERIFY(!openMessageBox(&page));
        }
        // Neither record stores a channel: one question is turned down, and the other record picks
        // "stable", which is the channel the page starts with.
        QVERIFY(!stored(QStringLiteral("updateChannel")).isValid());
    }

    void testUpdateChannelChangeIsConfirmedFirst()
    {
        InfoSettings page;
        auto channel = child<QComboBox>(&page, "updateChannel");
        auto restore = child<QPushButton>(&page, "restoreUpdateChannelButton");
        // This build is branded: its one channel is the default.
        QCOMPARE(channel->count(), ConfigFile().validUpdateChannels().size());
        QCOMPARE(channel->currentText(), QStringLiteral("stable"));
        QCOMPARE(restore->text(), QStringLiteral("Restore to &stable"));
        QVERIFY(!restore->isEnabled());

        // Another channel is asked about first; Cancel goes back to the
        // stored one and stores nothing.
        if (channel->count() < 2) {
            channel->addItem(QStringLiteral("beta"));
        }
        channel->setCurrentIndex(1);
        auto box = openMessageBox(&page);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Changing update channel?"));
        QVERIFY(restore->isEnabled());
        // The button is found by its role, so the case depends neither on its text nor on the
        // order of the buttons.
        for (auto button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::RejectRole) {
                button->click();
            }
        }
        // The selection has to be back as soon as the click returns, so this is compared at once;
        // only the box itself may take a moment to go, which is waited for below.
        QCOMPARE(channel->currentText(), QStringLiteral("stable"));
        QVERIFY(!stored(QStringLiteral("updateChannel")).isValid());
        QTRY_VERIFY(!openMessageBox(&page));

        // Back to the default needs no question.
        restore->click();
        QVERIFY(!openMessageBox(&page));
        QCOMPARE(channel->currentText(), QStringLiteral("stable"));
        QVERIFY(!restore->isEnabled());
    }

    void testAutomaticUpdateCheckSwitch()
    {
        InfoSettings page;
        auto group = child<QGroupBox>(&page, "updatesGroupBox");
        QVERIFY(!group->isHidden());
        auto autoCheck = toggle(&page, "autoCheckForUpdatesCheckBox");
        QVERIFY(autoCheck->isChecked());
        autoCheck->click();
        QCOMPARE(stored(QStringLiteral("autoUpdateCheck")).toBool(), false);

        // The key is written past the page, and the slot is called by hand to make it look again.
        // The whole group goes then, not just the switch.
        store(QStringLiteral("skipUpdateCheck"), true);
        page.slotStyleChanged();
        QVERIFY(group->isHidden());
    }

    void testLegalNoticeShowsTheDistributor()
    {
        InfoSettings page;
        child<QPushButton>(&page, "legalNoticeButton")->click();
        auto notice = page.findChild<LegalNotice *>();
        QVERIFY(notice);
        QVERIFY(notice->testAttribute(Qt::WA_DeleteOnClose));
        auto text = child<QLabel>(notice, "notice")->text();
        QVERIFY2(text.contains(QStringLiteral("Copyright")), qPrintable(text));
        // The first 20 characters are enough to tell the theme's own text.
        QVERIFY2(text.contains(Theme::instance()->aboutDetails().left(20)), qPrintable(text));
        const auto header = child<QLabel>(notice, "header");
        // Forces a palette change on the open notice. The header's size and weight have to hold
        // after it, not only when the notice is first built.
        notice->setPalette(QPalette(Qt::black));
        QCOMPARE(header->font().pointSize(), 20);
        QVERIFY(header->font().bold());
        notice->accept();
    }

    void testWindowWithoutAccounts()
    {
        SettingsDialog dialog(nullptr);
        // The empty string is the separator between the accounts' part and the fixed pages.
        QCOMPARE(toolBarTexts(dialog), (QStringList { QStringLiteral("Add account"), QString(), QStringLiteral("General"),
                                           QStringLiteral("Advanced"), QStringLiteral("Info") }));
        // Waited for because the first page is chosen only when the event loop runs, not in the
        // constructor.
        QTRY_COMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_General"));
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(dialog.minimumSize(), QSize(950, 500));

        // "Add account" asks the tray for the wizard.
        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        dialog.findChild<QAction *>(QStringLiteral("settingsdialog_add_account"))->trigger();
        QCOMPARE(wizard.size(), 1);
    }

    void testWindowFollowsTheAccounts()
    {
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        Test::offlineAccount(QStringLiteral("bob"));
        SettingsDialog dialog(nullptr);
        dialog.show();
        // The first account's page, once the window runs.
        QTRY_COMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + alice->account()->displayName());
        // Its entry shows the user above the host in full, not elided to dots.
        const auto toolBar = dialog.findChild<QToolBar *>();
        // A width of 0 asks for the name without shortening, as testAccountCaption() shows.
        QCOMPARE(toolBar->actions().first()->iconText(), shortDisplayNameForSettings(alice->account().data(), 0));
        QCOMPARE(toolBar->actions().first()->toolTip(), alice->account()->displayName());

        // Made after the first page has settled, so the one signal counted below belongs to the
        // account added next.
        QSignalSpy pageChanged(&dialog, &SettingsDialog::currentPageChanged);
        auto carol = Test::offlineAccount(QStringLiteral("carol"));
        const auto carolName = carol->account()->displayName();
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + carolName);
        QCOMPARE(pageChanged.size(), 1);
        auto texts = toolBarTexts(dialog);
        // The new account's button stands directly in front of "Add account", so their positions
        // differ by one.
        QCOMPARE(texts.indexOf(carolName) + 1, texts.indexOf(QStringLiteral("Add account")));

        // Removing the shown account shows the first one left.
        AccountManager::instance()->removeAccountState(carol);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + alice->account()->displayName());
        QVERIFY(!toolBarTexts(dialog).contains(carolName));
        QVERIFY(dialog.isVisible());

        // With the last account gone the window hides, but its account pages are deleted later, so
        // their number is waited for.
        AccountManager::instance()->shutdown();
        QVERIFY(!dialog.isVisible());
        QTRY_COMPARE(dialog.findChildren<AccountSettings *>().size(), 0);
    }

    // Names from the server show as they are on an account's button: "&"
    // marks no accelerator, markup is no rich text in the tool tip.
    void testAccountButtonShowsNamesAsText()
    {
        auto eve = Test::offlineAccount(QStringLiteral("<i>eve"));
        // The display name carries the "&" and the user name the markup: the button is built from
        // the first, the tool tip from the second.
        eve->account()->setDavDisplayName(QStringLiteral("R&D team"));
        SettingsDialog dialog(nullptr);
        dialog.show();
        const auto toolBar = dialog.findChild<QToolBar *>();
        const auto action = toolBar->actions().first();
        // The text is read from the button itself, where an "&" would become an accelerator, and
        // not from the action.
        auto button = qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
        QVERIFY(button);
        // A button shows "&&" as "&".
        QVERIFY2(button->text().startsWith(QStringLiteral("R&&D team\n")), qPrintable(button->text()));
        QCOMPARE(Test::MarkupTrap::shownText(action->toolTip()), QStringLiteral("<i>eve@127.0.0.1:9"));
    }

    // An account that cannot reach its server shows it on its entry: the
    // avatar faded under the offline mark, also one that arrives meanwhile;
    // whole again once connected.
    void testAccountEntryShowsTheConnection()
    {
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        // One plain colour, so that a single pixel tells which avatar is shown and whether
        // something lies over it.
        const auto avatar = [](Qt::GlobalColor color) {
            QImage image(96, 96, QImage::Format_ARGB32);
            image.fill(color);
            return image;
        };
        alice->setState(AccountState::Connected);
        SettingsDialog dialog(nullptr);
        // As the server's answer brings it.
        alice->account()->setAvatar(avatar(Qt::green));
        const auto toolBar = dialog.findChild<QToolBar *>();
        const auto action = toolBar->actions().first();
        const auto size = toolBar->iconSize();
        // Takes the icon from the action at each call, because a change of state or avatar gives
        // the action a new one.
        const auto shown = [&](QPoint at) { return action->icon().pixmap(size).toImage().pixelColor(at); };
        // Away from the mark, and where the mark goes.
        const QPoint middle(size.width() / 2, size.height() / 3);
        const QPoint corner(size.width() * 4 / 5, size.height() * 4 / 5);
        QCOMPARE(shown(middle), QColor(Qt::green));
        QCOMPARE(shown(corner), QColor(Qt::green));

        alice->setState(AccountState::NetworkError);
        // Below about three quarters of full opacity counts as faded, which leaves room to adjust
        // the exact value. The mark itself has to be fully opaque.
        QVERIFY2(shown(middle).alpha() < 192, qPrintable(shown(middle).name(QColor::HexArgb)));
        QVERIFY2(shown(corner).alpha() == 255 && shown(corner) != QColor(Qt::green), qPrintable(shown(corner).name(QColor::HexArgb)));
        alice->account()->setAvatar(avatar(Qt::blue));
        // Blue and no green: the new avatar has replaced the old one and was faded like it,
        // without waiting for the next change of state.
        QVERIFY(shown(middle).alpha() < 192 && shown(middle).blue() > 0 && shown(middle).green() == 0);
        QVERIFY(shown(corner) != QColor(Qt::blue));

        alice->setState(AccountState::Connected);
        QCOMPARE(shown(middle), QColor(Qt::blue));
        QCOMPARE(shown(corner), QColor(Qt::blue));
    }

    void testInitialAccountShownOnce()
    {
        auto alice = Test::offlineAccount(QStringLiteral("alice"));
        auto bob = Test::offlineAccount(QStringLiteral("bob"));
        auto carol = Test::offlineAccount(QStringLiteral("carol"));
        SettingsDialog dialog(nullptr);
        // The last account added is shown until the window runs.
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + carol->account()->displayName());
        // Called before the event loop has run, so it decides which page replaces the one shown so
        // far; without it that would be the first account's.
        dialog.setInitialAccount(bob);
        QTRY_COMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + bob->account()->displayName());
        // Has to lead to the first account, not back to the initial one: the initial choice counts
        // once and is then used up.
        dialog.showFirstPage();
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + alice->account()->displayName());
    }

    void testAccountCaption_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        // The port is part of the caption only when it is not 80 or 443.
        QTest::newRow("other port") << QStringLiteral("https://cloud.example.org:8443/") << QStringLiteral("cloud.example.org:8443");
        QTest::newRow("443") << QStringLiteral("https://cloud.example.org:443/") << QStringLiteral("cloud.example.org");
        QTest::newRow("80") << QStringLiteral("http://cloud.example.org:80/") << QStringLiteral("cloud.example.org");
        QTest::newRow("no port") << QStringLiteral("https://cloud.example.org/") << QStringLiteral("cloud.example.org");
    }

    void testAccountCaption()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice Liddell"));
        QCOMPARE(shortDisplayNameForSettings(account.data(), 0), QStringLiteral("Alice Liddell\n") + host);
        // Narrow: the user elided at the right, the host in the middle.
        const auto lines = shortDisplayNameForSettings(account.data(), 40).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QChar(0x2026)) && lines.at(0).startsWith(QLatin1Char('A')), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QChar(0x2026)) && !lines.at(1).endsWith(QChar(0x2026)), qPrintable(lines.at(1)));
    }

    void testGeometryIsRemembered()
    {
        {
            SettingsDialog dialog(nullptr);
            dialog.show();
            // Larger than the minimum of 950 x 500 both ways, so a window that merely opened at
            // its minimum would not pass.
            dialog.setGeometry(40, 50, 1100, 640);
            dialog.close();
        }
        QVERIFY(QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("Settings/geometry")));
        SettingsDialog again(nullptr);
        QCOMPARE(again.size(), QSize(1100, 640));
    }

    void testStyleChangeReachesThePages()
    {
        SettingsDialog dialog(nullptr);
        auto general = dialog.findChild<GeneralSettings *>();
        auto row = general->findChild<QHBoxLayout *>(QStringLiteral("serverNotificationsRow"));
        // Spoils the margins on purpose. They can get back to 12 only if the page applies its
        // layout again.
        row->setContentsMargins(1, 1, 1, 1);
        QSignalSpy styleChanged(&dialog, &SettingsDialog::styleChanged);
        // A new palette makes Qt send the window a change event, as a switch of the desktop's
        // colours does.
        dialog.setPalette(QPalette(Qt::darkBlue));
        QVERIFY(!styleChanged.isEmpty());
        QCOMPARE(row->contentsMargins(), QMargins(12, 12, 12, 12));
    }

    void testLogBrowserSwitchesTemporaryLogging()
    {
        auto logger = Logger::instance();
        QVERIFY(!logger->isLoggingToFile());
        LogBrowser browser;
        auto enable = browser.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
        QVERIFY(!enable->isChecked());
        enable->click();
        QCOMPARE(stored(QStringLiteral("logToTemporaryLogDir")).toBool(), true);
        QVERIFY(logger->isTemporaryFolderLogDirActive());
        QCOMPARE(logger->logDir(), Logger::temporaryFolderLogDirPath());
        // The mask covers the group and other bits of QFile's permissions, which are hexadecimal
        // digits and not octal ones. Nothing left under it means that only the owner has access to
        // the folder.
        QCOMPARE(QFileInfo(logger->logDir()).permissions() & 0x0077, QFile::Permissions());
        // Also puts the shared logger back, so that later cases do not write a log.
        enable->click();
        QCOMPARE(stored(QStringLiteral("logToTemporaryLogDir")).toBool(), false);
        QVERIFY(!logger->isTemporaryFolderLogDirActive());
        QVERIFY(logger->logDir().isEmpty());

        // Closing hides it and keeps its geometry.
        browser.show();
        browser.close();
        QVERIFY(!browser.isVisible());
        QVERIFY(QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("LogBrowser/geometry")));
    }

    void testLogFolderMustBeTheUsersOwn()
    {
        const auto folder = Logger::temporaryFolderLogDirPath();
        // A folder left from earlier would be judged instead of a new one, so it is removed first.
        QDir(folder).removeRecursively();
        QVERIFY(Logger::makeTemporaryFolderLogDir());
        QCOMPARE(QFileInfo(folder).ownerId(), uint(geteuid()));
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());

        // Someone else's folder in its place is not taken, whatever its rights.
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0) {
            QSKIP("Only root can give the folder to another user");
        }
        // Refused at each entry point: making the folder, setting up logging, which must stay
        // inactive, and opening the folder from the log browser.
        QVERIFY(!Logger::makeTemporaryFolderLogDir());
        Logger::instance()->setupTemporaryFolderLogDir();
        QVERIFY(!Logger::instance()->isTemporaryFolderLogDirActive());
        QVERIFY(!LogBrowser::openLogFolder());
        // rmdir removes only an empty folder, so this also shows that nothing was logged into the
        // foreign one.
        QVERIFY(QDir().rmdir(folder));
    }

    void testProxyCredentialsDialog()
    {
        ProxyAuthDialog dialog;
        auto user = dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto password = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        QVERIFY(user && password);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Left-over entries, as from an earlier question, which reset() has to clear so that they
        // are not offered again.
        user->setText(QStringLiteral("old"));
        password->setText(QStringLiteral("secret"));
        dialog.show();
        dialog.reset();
        QVERIFY(user->text().isEmpty() && password->text().isEmpty());
        // Focus needs a visible, active window, which is why the dialog was shown before reset(),
        // and it may arrive late.
        QTRY_VERIFY(user->hasFocus());

        dialog.setProxyAddress(QStringLiteral("<b>proxy</b>:3128"));
        auto address = dialog.findChild<QLabel *>(QStringLiteral("proxyAddress"));
        // The address is shown literally, tags included: with automatic text detection the label
        // would turn <b> into bold type.
        QCOMPARE(address->textFormat(), Qt::PlainText);
        QCOMPARE(address->text(), QStringLiteral("<b>proxy</b>:3128"));

        // open() returns at once, where exec() would block and the click on Cancel below would not
        // be reached.
        dialog.open();
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestSettingsPages)
#include "tst_settingspages.moc"
