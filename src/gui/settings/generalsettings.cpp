/*
 * Builds a page of switches for stored settings. setupUi() creates the widgets, the constructor
 * connects them and fills them from ConfigFile and the autostart state, and from then on a toggle
 * runs a slot that stores the new value. loadMiscSettings() runs again whenever an account is
 * added, so filling the monochrome switch has to be told apart from a user's click;
 * _loadingSettings does that for saveMiscSettings(). The server notification switch also governs
 * whether the three rows below it can be used.
 */
#include "generalsettings.h"

#include "app/accountmanager.h"
#include "configfile.h"
#include "settingsform.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"
#include "utility.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QScopedValueRollback>

namespace VRN {

namespace Ui {
    // Holds plain pointers to the page's widgets and layouts, unset until setupUi() has run. Qt's
    // parent-child tree owns the objects themselves, so deleting this holder frees none of them.
    class GeneralSettings
    {
    public:
        QVBoxLayout *pageLayout;
        QGroupBox *generalGroupBox;
        QVBoxLayout *generalSettingsLayout;
        QHBoxLayout *autostartRow;
        QLabel *autostartLabel;
        SettingsSwitch *autostartCheckBox;
        QFrame *startupSeparator;
        QWidget *monoIconsRowWidget;
        QHBoxLayout *monoIconsRow;
        QLabel *monoIconsLabel;
        SettingsSwitch *monoIconsCheckBox;
        QGroupBox *fileProviderGroupBox;
        QVBoxLayout *fileProviderSettingsLayout;
        QHBoxLayout *fileProviderRow;
        QLabel *fileProviderLabel;
        SettingsSwitch *fileProviderCheckBox;
        QHBoxLayout *fileProviderDescriptionRow;
        QLabel *fileProviderDescriptionLabel;
        QGroupBox *notificationsGroupBox;
        QVBoxLayout *notificationsSettingsLayout;
        QHBoxLayout *serverNotificationsRow;
        QLabel *serverNotificationsLabel;
        SettingsSwitch *serverNotificationsCheckBox;
        QFrame *serverNotificationsSeparator;
        QHBoxLayout *chatNotificationsRow;
        QLabel *chatNotificationsLabel;
        SettingsSwitch *chatNotificationsCheckBox;
        QFrame *chatNotificationsSeparator;
        QHBoxLayout *callNotificationsRow;
        QLabel *callNotificationsLabel;
        SettingsSwitch *callNotificationsCheckBox;
        QFrame *callNotificationsSeparator;
        QHBoxLayout *quotaWarningNotificationsRow;
        QLabel *quotaWarningNotificationsLabel;
        SettingsSwitch *quotaWarningNotificationsCheckBox;

        // Groups and rows appear from top to bottom in the order they are added here, and each
        // group must exist before its rows, which take it as parent and its layout as target.
        void setupUi(QWidget *page)
        {
            using namespace SettingsForm;
            if (page->objectName().isEmpty()) {
                page->setObjectName(QStringLiteral("VRN__GeneralSettings"));
            }
            page->resize(667, 300);
            pageLayout = new QVBoxLayout(page);
            pageLayout->setObjectName(QStringLiteral("pageLayout"));
            pageLayout->setSpacing(12);
            pageLayout->setContentsMargins(0, 0, 0, 0);

            generalGroupBox = addGroupBox(pageLayout, page, "generalGroupBox", &generalSettingsLayout, "generalSettingsLayout");
            autostartRow = addSwitchRow(generalSettingsLayout, generalGroupBox, "autostartRow", &autostartLabel, "autostartLabel",
                &autostartCheckBox, "autostartCheckBox");
            startupSeparator = addSeparator(generalSettingsLayout, generalGroupBox, "startupSeparator");
            // This row gets a widget of its own because a layout cannot be hidden: the constructor
            // hides the widget, and the row then takes up no space.
            monoIconsRowWidget = new QWidget(generalGroupBox);
            monoIconsRowWidget->setObjectName(QStringLiteral("monoIconsRowWidget"));
            monoIconsRow = new QHBoxLayout(monoIconsRowWidget);
            monoIconsRow->setObjectName(QStringLiteral("monoIconsRow"));
            monoIconsRow->setContentsMargins(0, 0, 0, 0);
            fillSwitchRow(monoIconsRow, monoIconsRowWidget, &monoIconsLabel, "monoIconsLabel", &monoIconsCheckBox, "monoIconsCheckBox");
            generalSettingsLayout->addWidget(monoIconsRowWidget);

            fileProviderGroupBox =
                addGroupBox(pageLayout, page, "fileProviderGroupBox", &fileProviderSettingsLayout, "fileProviderSettingsLayout");
            fileProviderRow = addSwitchRow(fileProviderSettingsLayout, fileProviderGroupBox, "fileProviderRow",
                &fileProviderLabel, "fileProviderLabel",
                &fileProviderCheckBox, "fileProviderCheckBox");
            // A separate row layout gives the description its own left margin, which
            // customizeStyle() sets.
            fileProviderDescriptionRow = new QHBoxLayout;
            fileProviderDescriptionRow->setObjectName(QStringLiteral("fileProviderDescriptionRow"));
            fileProviderDescriptionLabel = newLabel(fileProviderGroupBox, "fileProviderDescriptionLabel");
            fileProviderDescriptionLabel->setWordWrap(true);
            fileProviderDescriptionRow->addWidget(fileProviderDescriptionLabel);
            fileProviderSettingsLayout->addLayout(fileProviderDescriptionRow);

            notificationsGroupBox =
                addGroupBox(pageLayout, page, "notificationsGroupBox", &notificationsSettingsLayout, "notificationsSettingsLayout");
            serverNotificationsRow = addSwitchRow(notificationsSettingsLayout, notificationsGroupBox, "serverNotificationsRow",
                &serverNotificationsLabel, "serverNotificationsLabel",
                &serverNotificationsCheckBox, "serverNotificationsCheckBox");
            serverNotificationsSeparator = addSeparator(notificationsSettingsLayout, notificationsGroupBox, "serverNotificationsSeparator");
            chatNotificationsRow = addSwitchRow(notificationsSettingsLayout, notificationsGroupBox, "chatNotificationsRow",
                &chatNotificationsLabel, "chatNotificationsLabel",
                &chatNotificationsCheckBox, "chatNotificationsCheckBox");
            chatNotificationsSeparator = addSeparator(notificationsSettingsLayout, notificationsGroupBox, "chatNotificationsSeparator");
            callNotificationsRow = addSwitchRow(notificationsSettingsLayout, notificationsGroupBox, "callNotificationsRow",
                &callNotificationsLabel, "callNotificationsLabel",
                &callNotificationsCheckBox, "callNotificationsCheckBox");
            callNotificationsSeparator = addSeparator(notificationsSettingsLayout, notificationsGroupBox, "callNotificationsSeparator");
            quotaWarningNotificationsRow = addSwitchRow(notificationsSettingsLayout, notificationsGroupBox, "quotaWarningNotificationsRow",
                &quotaWarningNotificationsLabel, "quotaWarningNotificationsLabel",
                &quotaWarningNotificationsCheckBox, "quotaWarningNotificationsCheckBox");

            // The stretch takes any spare height, so the groups stay together at the top.
            pageLayout->addStretch(1);

            // Each call places the second widget right after the first in the focus chain, so the
            // pairs have to run in order, each starting with the widget that ended the one before.
            // A new switch needs its pair inserted at the matching place.
            QWidget::setTabOrder(autostartCheckBox, monoIconsCheckBox);
            QWidget::setTabOrder(monoIconsCheckBox, fileProviderCheckBox);
            QWidget::setTabOrder(fileProviderCheckBox, serverNotificationsCheckBox);
            QWidget::setTabOrder(serverNotificationsCheckBox, chatNotificationsCheckBox);
            QWidget::setTabOrder(chatNotificationsCheckBox, callNotificationsCheckBox);
            QWidget::setTabOrder(callNotificationsCheckBox, quotaWarningNotificationsCheckBox);
            retranslateUi(page);
        }

        void retranslateUi(QWidget *page)
        {
            // This class is no QObject and has no tr() of its own. The context string names the
            // page class, so these texts are looked up in the same context as the tr() calls of
            // GeneralSettings.
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::GeneralSettings", text); };
            page->setWindowTitle(tr("Form"));
            autostartLabel->setText(tr("&Launch on System Startup"));
            monoIconsLabel->setText(tr("Use &Monochrome Icons"));
            monoIconsCheckBox->setToolTip(tr("For System Tray"));
            fileProviderLabel->setText(tr("Enable &File Provider"));
            fileProviderDescriptionLabel->setText(
                tr("Files appear in Finder under the \"Locations\" section and do not use local storage space; contents "
                   "download automatically when you open a file. Applies to all accounts and replaces classic sync folders "
                   "and their Finder integration."));
            serverNotificationsLabel->setText(tr("Show Server &Notifications"));
            chatNotificationsLabel->setText(tr("Show Chat Notifications"));
            callNotificationsLabel->setText(tr("Show Call Notifications"));
            quotaWarningNotificationsLabel->setText(tr("Show &Quota Warning Notifications"));
        }
    };
}

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::GeneralSettings)
{
    _ui->setupUi(this);

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    _ui->chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui->quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui->quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));

    const auto appName = Theme::instance()->appName();
    // When autostart is set system-wide, the switch shows on and is locked, and no slot is
    // connected, so the user's own autostart entry is neither read nor changed from here.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        // The slot is already connected when the state is set: if autostart is on,
        // setChecked(true) runs it, and it returns early because the state already matches.
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _ui->autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    loadMiscSettings();

    // Connected after the first load, so that load does not reach the slot; later loads, run when
    // an account is added, are held back by _loadingSettings.
    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    // Without monochrome icons the whole row goes, along with the separator above it, which would
    // otherwise end the group with a stray line.
    const bool monoIconsAvailable = Theme::instance()->monoIconsAvailable();
    _ui->monoIconsCheckBox->setVisible(monoIconsAvailable);
    _ui->monoIconsLabel->setVisible(monoIconsAvailable);
    _ui->monoIconsRowWidget->setVisible(monoIconsAvailable);
    _ui->startupSeparator->setVisible(monoIconsAvailable);
    _ui->fileProviderGroupBox->hide();

    customizeStyle();
}

GeneralSettings::~GeneralSettings()
{
    delete _ui;
}

QSize GeneralSettings::sizeHint() const
{
    // The width is a fixed preference, whatever the layout asks for; only the height follows the
    // contents.
    return { 720, QWidget::sizeHint().height() };
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    applySettingsPageLayout(this);
    // The description lines up with the label above it.
    _ui->fileProviderDescriptionRow->setContentsMargins(_ui->fileProviderRow->contentsMargins().left(), 0, 0, 0);
}

void GeneralSettings::loadMiscSettings()
{
    QScopedValueRollback<bool> loading(_loadingSettings, true);
    ConfigFile cfg;
    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool serverNotifications = cfg.optionalServerNotifications();
    _ui->serverNotificationsCheckBox->setChecked(serverNotifications);
    // The dependent rows are set here as well as in slotToggleOptionalServerNotifications(),
    // because toggled is emitted only on a change. If the switch is still off from its creation
    // and the stored value is false, nothing is emitted, and without these calls the rows would
    // stay usable.
    _ui->chatNotificationsLabel->setEnabled(serverNotifications);
    _ui->chatNotificationsCheckBox->setEnabled(serverNotifications);
    // The stored choice is shown even while the row is disabled, so turning server notifications
    // back on finds it as it was.
    _ui->chatNotificationsCheckBox->setChecked(cfg.showChatNotifications());
    _ui->callNotificationsLabel->setEnabled(serverNotifications);
    _ui->callNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->quotaWarningNotificationsLabel->setEnabled(serverNotifications);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());
}

void GeneralSettings::saveMiscSettings()
{
    // Set while loadMiscSettings() fills the switch; writing then would only store what was just
    // read.
    if (_loadingSettings) {
        return;
    }
    const bool monoIcons = _ui->monoIconsCheckBox->isChecked();
    // Theme gets the value for the running program, ConfigFile keeps it in the settings.
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    ConfigFile().setMonoIcons(monoIcons);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto theme = Theme::instance();
    // Also ends the call that the constructor sets off when it shows the current state.
    if (enable == Utility::hasLaunchOnStartup(theme->appName())) {
        return;
    }
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    // The state is read back rather than assumed, and that result is stored. If enabling fails,
    // enable is true and result false: false is stored and the switch returns to off, with its
    // signals blocked so that this slot does not run again.
    const bool result = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(result);
    if (result != enable) {
        // The change did not take: show what the desktop has.
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(result);
    }
}

// Switching off only disables the rows; the chat, call and quota values stay stored and their
// switches keep their position.
void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    // Labels are listed with their switches so both grey out together. loadMiscSettings() sets the
    // same six widgets, so a new dependent row has to be added in both places.
    const QList<QWidget *> dependentRows { _ui->chatNotificationsLabel, _ui->chatNotificationsCheckBox, _ui->callNotificationsLabel,
        _ui->callNotificationsCheckBox, _ui->quotaWarningNotificationsLabel, _ui->quotaWarningNotificationsCheckBox };
    for (auto widget : dependentRows) {
        widget->setEnabled(enable);
    }
}

// Stores this one value and leaves the other switches alone; the slots for calls and quota
// warnings work alike.
void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

void GeneralSettings::slotFileProviderSwitchClicked(bool)
{
}

}
