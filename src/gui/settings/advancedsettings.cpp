/*
 * Builds the page for advanced sync options, keeps its switches and spin boxes in step with
 * ConfigFile, and starts the ignore list editor and the debug archive. The Ui class creates the
 * widgets, and the constructor connects them before loading the stored values. Changes are written
 * at once by the slots, with no apply step. _currentlyLoading tells the main save slot and the
 * poll interval slot that a change comes from loading and must not be written back. The folder
 * limit, the notification and the automatic stop form a chain in which each option needs the one
 * before it. Account signals reload the page or decide whether the poll interval row is shown.
 */
#include "advancedsettings.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "configfile.h"
#include "debugarchive.h"
#include "folders/folderman.h"
#include "ignorelisteditor.h"
#include "integration/navigationpanehelper.h"
#include "settingsform.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QOperatingSystemVersion>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QStandardPaths>

namespace VRN {

namespace Ui {
    // Holds plain pointers to the page's widgets and layouts. They have no value until setupUi has
    // run, and the objects belong to the Qt parent tree, not to this class.
    class AdvancedSettings
    {
    public:
        QVBoxLayout *pageLayout;
        QGroupBox *advancedGroupBox;
        QVBoxLayout *largeFoldersLayout;
        QHBoxLayout *newFolderLimitRow;
        QLabel *newFolderLimitLabel;
        QSpinBox *newFolderLimitSpinBox;
        // The unit shown behind the limit's spin box.
        QLabel *label;
        SettingsSwitch *newFolderLimitCheckBox;
        QFrame *existingFolderLimitSeparator;
        QHBoxLayout *existingFolderLimitRow;
        QLabel *existingFolderLimitLabel;
        SettingsSwitch *existingFolderLimitCheckBox;
        QFrame *stopExistingFolderNowBigSyncSeparator;
        QHBoxLayout *stopExistingFolderNowBigSyncRow;
        QLabel *stopExistingFolderNowBigSyncLabel;
        SettingsSwitch *stopExistingFolderNowBigSyncCheckBox;
        QFrame *remotePollIntervalSeparator;
        // Wraps the poll interval row in a widget, because a layout has no visibility of its own
        // and the row must be hidden as a whole.
        QWidget *horizontalLayoutWidget_remotePollInterval;
        QHBoxLayout *remotePollIntervalRow;
        QLabel *remotePollIntervalLabel;
        QSpinBox *remotePollIntervalSpinBox;
        QLabel *labelInterval;
        QGroupBox *syncBehaviorGroupBox;
        QVBoxLayout *syncBehaviorLayout;
        QHBoxLayout *newExternalStorageRow;
        QLabel *newExternalStorageLabel;
        SettingsSwitch *newExternalStorage;
        QFrame *moveFilesToTrashSeparator;
        QHBoxLayout *moveFilesToTrashRow;
        QLabel *moveFilesToTrashLabel;
        SettingsSwitch *moveFilesToTrashCheckBox;
        QFrame *showInExplorerNavigationPaneSeparator;
        QWidget *showInExplorerNavigationPaneRowWidget;
        QHBoxLayout *showInExplorerNavigationPaneRow;
        QLabel *showInExplorerNavigationPaneLabel;
        SettingsSwitch *showInExplorerNavigationPaneCheckBox;
        QGroupBox *advancedActionsGroupBox;
        QHBoxLayout *advancedActionsLayout;
        QPushButton *ignoredFilesButton;
        QPushButton *debugArchiveButton;

        // Creates the groups from top to bottom and sets the texts last, when each widget exists.
        // It must run once, before anything else uses the pointers.
        void setupUi(QWidget *page)
        {
            using namespace SettingsForm;
            if (page->objectName().isEmpty()) {
                page->setObjectName(QStringLiteral("VRN__AdvancedSettings"));
            }
            page->resize(667, 360);
            pageLayout = new QVBoxLayout(page);
            pageLayout->setObjectName(QStringLiteral("pageLayout"));
            pageLayout->setSpacing(12);
            pageLayout->setContentsMargins(0, 0, 0, 0);

            // The helper returns the group box and hands back its inner layout through the pointer
            // argument; the rows below are added to that layout.
            advancedGroupBox = addGroupBox(pageLayout, page, "advancedGroupBox", &largeFoldersLayout, "largeFoldersLayout");
            newFolderLimitRow = new QHBoxLayout;
            newFolderLimitRow->setObjectName(QStringLiteral("newFolderLimitRow"));
            newFolderLimitLabel = newLabel(advancedGroupBox, "newFolderLimitLabel");
            newFolderLimitRow->addWidget(newFolderLimitLabel);
            newFolderLimitSpinBox = new QSpinBox(advancedGroupBox);
            newFolderLimitSpinBox->setObjectName(QStringLiteral("newFolderLimitSpinBox"));
            // A spin box clamps what it is given, so a stored limit above 999999 would show as
            // 999999.
            newFolderLimitSpinBox->setRange(0, 999999);
            newFolderLimitSpinBox->setValue(99);
            newFolderLimitRow->addWidget(newFolderLimitSpinBox);
            label = newLabel(advancedGroupBox, "label");
            newFolderLimitRow->addWidget(label);
            newFolderLimitRow->addStretch();
            newFolderLimitCheckBox = new SettingsSwitch(advancedGroupBox);
            newFolderLimitCheckBox->setObjectName(QStringLiteral("newFolderLimitCheckBox"));
            newFolderLimitCheckBox->setChecked(true);
            // The buddy is the switch at the row's end rather than the spin box beside the label.
            newFolderLimitLabel->setBuddy(newFolderLimitCheckBox);
            newFolderLimitRow->addWidget(newFolderLimitCheckBox);
            largeFoldersLayout->addLayout(newFolderLimitRow);

            existingFolderLimitSeparator = addSeparator(largeFoldersLayout, advancedGroupBox, "existingFolderLimitSeparator");
            // Returns the row and fills in both the label and the switch pointer, so these are
            // usable only after the call.
            existingFolderLimitRow = addSwitchRow(largeFoldersLayout, advancedGroupBox, "existingFolderLimitRow",
                &existingFolderLimitLabel, "existingFolderLimitLabel",
                &existingFolderLimitCheckBox, "existingFolderLimitCheckBox");
            stopExistingFolderNowBigSyncSeparator = addSeparator(largeFoldersLayout, advancedGroupBox, "stopExistingFolderNowBigSyncSeparator");
            stopExistingFolderNowBigSyncRow = addSwitchRow(largeFoldersLayout, advancedGroupBox, "stopExistingFolderNowBigSyncRow",
                &stopExistingFolderNowBigSyncLabel, "stopExistingFolderNowBigSyncLabel",
                &stopExistingFolderNowBigSyncCheckBox, "stopExistingFolderNowBigSyncCheckBox");
            remotePollIntervalSeparator = addSeparator(largeFoldersLayout, advancedGroupBox, "remotePollIntervalSeparator");

            horizontalLayoutWidget_remotePollInterval = new QWidget(advancedGroupBox);
            horizontalLayoutWidget_remotePollInterval->setObjectName(QStringLiteral("horizontalLayoutWidget_remotePollInterval"));
            remotePollIntervalRow = new QHBoxLayout(horizontalLayoutWidget_remotePollInterval);
            remotePollIntervalRow->setObjectName(QStringLiteral("remotePollIntervalRow"));
            remotePollIntervalRow->setContentsMargins(0, 0, 0, 0);
            remotePollIntervalLabel = newLabel(horizontalLayoutWidget_remotePollInterval, "remotePollIntervalLabel");
            remotePollIntervalRow->addWidget(remotePollIntervalLabel);
            remotePollIntervalSpinBox = new QSpinBox(horizontalLayoutWidget_remotePollInterval);
            remotePollIntervalSpinBox->setObjectName(QStringLiteral("remotePollIntervalSpinBox"));
            // Five seconds is the shortest interval the page offers; a smaller stored value is
            // displayed as 5.
            remotePollIntervalSpinBox->setRange(5, 999999);
            remotePollIntervalLabel->setBuddy(remotePollIntervalSpinBox);
            remotePollIntervalRow->addWidget(remotePollIntervalSpinBox);
            labelInterval = newLabel(horizontalLayoutWidget_remotePollInterval, "labelInterval");
            // The text contains a link, so the label is set to rich text, opens the link in the
            // browser itself and lets it be reached by mouse and keyboard.
            labelInterval->setTextFormat(Qt::RichText);
            labelInterval->setOpenExternalLinks(true);
            labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            remotePollIntervalRow->addWidget(labelInterval);
            remotePollIntervalRow->addStretch();
            largeFoldersLayout->addWidget(horizontalLayoutWidget_remotePollInterval);

            syncBehaviorGroupBox = addGroupBox(pageLayout, page, "syncBehaviorGroupBox", &syncBehaviorLayout, "syncBehaviorLayout");
            newExternalStorageRow = addSwitchRow(syncBehaviorLayout, syncBehaviorGroupBox, "newExternalStorageRow",
                &newExternalStorageLabel, "newExternalStorageLabel",
                &newExternalStorage, "newExternalStorage");
            moveFilesToTrashSeparator = addSeparator(syncBehaviorLayout, syncBehaviorGroupBox, "moveFilesToTrashSeparator");
            moveFilesToTrashRow = addSwitchRow(syncBehaviorLayout, syncBehaviorGroupBox, "moveFilesToTrashRow",
                &moveFilesToTrashLabel, "moveFilesToTrashLabel",
                &moveFilesToTrashCheckBox, "moveFilesToTrashCheckBox");
            showInExplorerNavigationPaneSeparator =
                addSeparator(syncBehaviorLayout, syncBehaviorGroupBox, "showInExplorerNavigationPaneSeparator");
            // This row sits in a widget of its own, so its layout is installed on that widget and
            // the shared helper only fills it. The margins are cleared to line it up with the
            // plain rows.
            showInExplorerNavigationPaneRowWidget = new QWidget(syncBehaviorGroupBox);
            showInExplorerNavigationPaneRowWidget->setObjectName(QStringLiteral("showInExplorerNavigationPaneRowWidget"));
            showInExplorerNavigationPaneRow = new QHBoxLayout(showInExplorerNavigationPaneRowWidget);
            showInExplorerNavigationPaneRow->setObjectName(QStringLiteral("showInExplorerNavigationPaneRow"));
            showInExplorerNavigationPaneRow->setContentsMargins(0, 0, 0, 0);
            fillSwitchRow(showInExplorerNavigationPaneRow, showInExplorerNavigationPaneRowWidget,
                &showInExplorerNavigationPaneLabel, "showInExplorerNavigationPaneLabel",
                &showInExplorerNavigationPaneCheckBox, "showInExplorerNavigationPaneCheckBox");
            syncBehaviorLayout->addWidget(showInExplorerNavigationPaneRowWidget);

            advancedActionsGroupBox = new QGroupBox(page);
            advancedActionsGroupBox->setObjectName(QStringLiteral("advancedActionsGroupBox"));
            advancedActionsLayout = new QHBoxLayout(advancedActionsGroupBox);
            advancedActionsLayout->setObjectName(QStringLiteral("advancedActionsLayout"));
            // The leading stretch pushes both buttons to the right edge.
            advancedActionsLayout->addStretch();
            ignoredFilesButton = new QPushButton(advancedActionsGroupBox);
            ignoredFilesButton->setObjectName(QStringLiteral("ignoredFilesButton"));
            advancedActionsLayout->addWidget(ignoredFilesButton);
            debugArchiveButton = new QPushButton(advancedActionsGroupBox);
            debugArchiveButton->setObjectName(QStringLiteral("debugArchiveButton"));
            advancedActionsLayout->addWidget(debugArchiveButton);
            pageLayout->addWidget(advancedActionsGroupBox);

            // Takes up the spare height, so the groups stay together at the top when the page is
            // taller than its content.
            pageLayout->addSpacerItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

            // Each call places its second widget directly after its first, so the calls have to
            // follow the chain in order. The limit's switch comes before its spin box, although it
            // stands to the right of it, because it enables the box.
            QWidget::setTabOrder(newFolderLimitCheckBox, newFolderLimitSpinBox);
            QWidget::setTabOrder(newFolderLimitSpinBox, existingFolderLimitCheckBox);
            QWidget::setTabOrder(existingFolderLimitCheckBox, stopExistingFolderNowBigSyncCheckBox);
            QWidget::setTabOrder(stopExistingFolderNowBigSyncCheckBox, remotePollIntervalSpinBox);
            QWidget::setTabOrder(remotePollIntervalSpinBox, newExternalStorage);
            QWidget::setTabOrder(newExternalStorage, moveFilesToTrashCheckBox);
            QWidget::setTabOrder(moveFilesToTrashCheckBox, showInExplorerNavigationPaneCheckBox);
            QWidget::setTabOrder(showInExplorerNavigationPaneCheckBox, ignoredFilesButton);
            QWidget::setTabOrder(ignoredFilesButton, debugArchiveButton);
            // The signal fires only on a change, so the starting states must agree: the switch was
            // set on above and the spin box starts enabled. Loading a disabled limit then flips
            // the switch and greys out the box.
            QObject::connect(newFolderLimitCheckBox, &QAbstractButton::toggled, newFolderLimitSpinBox, &QWidget::setEnabled);
            retranslateUi(page);
        }

        // Sets each visible text that setupUi left blank. It touches nothing but texts, so it can
        // be repeated after a language change.
        void retranslateUi(QWidget *page)
        {
            // Looks the texts up under the page class's own name, since this class is not a
            // QObject and has no tr of its own.
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::AdvancedSettings", text); };
            page->setWindowTitle(tr("Form"));
            newFolderLimitLabel->setText(tr("Ask for confirmation before synchronizing new folders larger than"));
            label->setText(tr("MB"));
            existingFolderLimitLabel->setText(tr("Notify when synchronised folders grow larger than specified limit"));
            stopExistingFolderNowBigSyncLabel->setText(tr("Automatically disable synchronisation of folders that overcome limit"));
            remotePollIntervalLabel->setText(tr("Server poll interval"));
            labelInterval->setText(tr("seconds (if <a href=\"https://brightmere.org/push\">Brightmere Push</a> is unavailable)"));
            newExternalStorageLabel->setText(tr("Ask for confirmation before synchronizing external storages"));
            moveFilesToTrashLabel->setText(tr("Move removed files to trash"));
#ifdef Q_OS_WIN
            // The ampersand marks the shortcut letter, which acts on the label's buddy.
            showInExplorerNavigationPaneLabel->setText(tr("Show sync folders in &Explorer's navigation pane"));
#else
            // No Explorer here: the desktop's own file manager.
            showInExplorerNavigationPaneLabel->setText(tr("Show sync folders in the &file manager's side pane"));
#endif
            ignoredFilesButton->setText(tr("Edit &Ignored Files"));
            debugArchiveButton->setText(tr("Create Debug Archive"));
        }
    };
}

// Builds the page, connects the widgets, loads the settings and only then listens to the account
// manager. Since the widget connections exist before the first load, that load depends on the
// _currentlyLoading guard.
AdvancedSettings::AdvancedSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::AdvancedSettings)
{
    _ui->setupUi(this);

    // Long translations may wrap instead of forcing the page wider.
    for (auto label : { _ui->newFolderLimitLabel, _ui->existingFolderLimitLabel, _ui->stopExistingFolderNowBigSyncLabel, _ui->labelInterval,
             _ui->newExternalStorageLabel, _ui->moveFilesToTrashLabel, _ui->showInExplorerNavigationPaneLabel }) {
        label->setWordWrap(true);
    }
    // Item 0 is the label in these rows, so it takes the spare width and the switches line up at
    // the right.
    for (auto row : { _ui->newFolderLimitRow, _ui->existingFolderLimitRow, _ui->stopExistingFolderNowBigSyncRow, _ui->newExternalStorageRow,
             _ui->moveFilesToTrashRow, _ui->showInExplorerNavigationPaneRow }) {
        row->setStretch(0, 1);
    }
    // Here item 2 is the text behind the spin box: the label is 0 and the spin box 1. Inserting a
    // widget earlier in the row would shift this index.
    _ui->remotePollIntervalRow->setStretch(2, 1);

    auto actionsLabel = new QLabel(tr("Advanced"), this);
    actionsLabel->setObjectName(QStringLiteral("advancedActionsLabel"));
    // Goes in front of the stretch, so the caption stands at the left while the buttons stay at
    // the right.
    _ui->advancedActionsLayout->insertWidget(0, actionsLabel);

    // These switches and the limit's spin box share one slot that writes all of their values, so
    // it does not matter which of them sent the signal.
    connect(_ui->newFolderLimitCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->existingFolderLimitCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->stopExistingFolderNowBigSyncCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->newExternalStorage, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->moveFilesToTrashCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    // This option has a slot of its own because it must also be passed to the navigation pane
    // helper, not just stored.
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::slotShowInExplorerNavigationPane);
    connect(_ui->remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::slotRemotePollIntervalChanged);
    connect(_ui->ignoredFilesButton, &QPushButton::clicked, this, &AdvancedSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QPushButton::clicked, this, &AdvancedSettings::slotCreateDebugArchive);

    loadMiscSettings();

    auto manager = AccountManager::instance();
    // An added account causes a full reload, so the page shows what the configuration holds by
    // then.
    connect(manager, &AccountManager::accountAdded, this, &AdvancedSettings::loadMiscSettings);
    connect(manager, &AccountManager::accountAdded, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(manager, &AccountManager::accountRemoved, this, &AdvancedSettings::updatePollIntervalVisibility);
    // Push support is read from the capabilities, so the poll row has to be judged again when they
    // change.
    connect(manager, &AccountManager::capabilitiesChanged, this, &AdvancedSettings::updatePollIntervalVisibility);

    applySettingsPageLayout(this);
}

AdvancedSettings::~AdvancedSettings()
{
    // Frees only the holder of the pointers; the widgets are children of the page and are
    // destroyed by QWidget afterwards.
    delete _ui;
}

// Asks for a fixed width of 720 and leaves the height to the layout.
QSize AdvancedSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void AdvancedSettings::slotStyleChanged()
{
    applySettingsPageLayout(this);
}

// Copies the stored settings into the widgets, working down the chain of dependent options so that
// each one can look at the widget set before it.
void AdvancedSettings::loadMiscSettings()
{
    // Setting a widget emits its change signal. Without this flag the first changed switch would
    // trigger a save and write the other widgets' values before they had been loaded. The rollback
    // restores the flag on leaving the method, whichever way that happens.
    QScopedValueRollback<bool> loading(_currentlyLoading, true);
    ConfigFile cfg;
    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui->moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());

    const auto [limitEnabled, limit] = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(limitEnabled);
    _ui->newFolderLimitSpinBox->setValue(int(limit));

    const bool limitOn = _ui->newFolderLimitCheckBox->isChecked();
    _ui->existingFolderLimitCheckBox->setEnabled(limitOn);
    _ui->existingFolderLimitLabel->setEnabled(limitOn);
    // Shown as on only if the limit is on too. A stored notification setting of true with the
    // limit off therefore appears unchecked and disabled.
    _ui->existingFolderLimitCheckBox->setChecked(limitOn && cfg.notifyExistingFoldersOverLimit());

    const bool notify = _ui->existingFolderLimitCheckBox->isChecked();
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(notify);
    // Relies on the notification switch just set, so limit off leads to notification off and then
    // to stop off.
    _ui->stopExistingFolderNowBigSyncCheckBox->setChecked(notify && cfg.stopSyncingExistingFoldersOverLimit());

    // The configuration counts milliseconds and the page whole seconds; the division drops the
    // rest, so 30500 is shown as 30.
    _ui->remotePollIntervalSpinBox->setValue(int(cfg.remotePollInterval().count() / 1000));
    updatePollIntervalVisibility();
}

// Writes the shared group of options in one go and then updates which dependent switches can be
// used. The poll interval and the navigation pane have their own slots.
void AdvancedSettings::saveMiscSettings()
{
    if (_currentlyLoading) {
        return;
    }
    // Each value includes the one before it, so the configuration never gets a notification
    // without a limit, or a stop without a notification. With the limit off, both are written as
    // false even if their switches are still checked.
    const bool limitOn = _ui->newFolderLimitCheckBox->isChecked();
    const bool notify = limitOn && _ui->existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && _ui->stopExistingFolderNowBigSyncCheckBox->isChecked();

    ConfigFile cfg;
    cfg.setMoveToTrash(_ui->moveFilesToTrashCheckBox->isChecked());
    // The size is stored even when the limit is off, so the number is still there when it is
    // switched on again.
    cfg.setNewBigFolderSizeLimit(limitOn, _ui->newFolderLimitSpinBox->value());
    cfg.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(notify);
    cfg.setStopSyncingExistingFoldersOverLimit(stop);

    // Only the enabled state changes here, not the check marks. Turning the limit off and on again
    // during the same visit therefore brings back the earlier choices, and the second save writes
    // them again.
    _ui->existingFolderLimitCheckBox->setEnabled(limitOn);
    _ui->existingFolderLimitLabel->setEnabled(limitOn);
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(notify);
}

void AdvancedSettings::slotRemotePollIntervalChanged(int seconds)
{
    // Without this check, loading 30500 milliseconds would set the box to 30 and write back 30000,
    // changing the setting without any user action.
    if (_currentlyLoading) {
        return;
    }
    // Converts back to milliseconds, so 30 seconds are stored as 30000.
    ConfigFile().setRemotePollInterval(std::chrono::milliseconds(qint64(seconds) * 1000));
}

// Stores the choice and also hands it to the helper, so it takes effect now and is still known at
// the next start.
void AdvancedSettings::slotShowInExplorerNavigationPane(bool checked)
{
    ConfigFile().setShowInExplorerNavigationPane(checked);
    FolderMan::instance()->navigationPaneHelper().setShowInExplorerNavigationPane(checked);
}

// Hides the poll interval as soon as one account offers push notifications for files, even if
// others do not. With no accounts, or none offering push, the row stays visible.
void AdvancedSettings::updatePollIntervalVisibility()
{
    bool pushForFiles = false;
    for (const auto &state : AccountManager::instance()->accounts()) {
        // The account and its state are checked for null before the capabilities are read, so an
        // incomplete entry simply counts as having no push.
        if (state && state->account() && state->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files)) {
            pushForFiles = true;
            break;
        }
    }
    _ui->horizontalLayoutWidget_remotePollInterval->setVisible(!pushForFiles);
    // The line above the row goes with it, otherwise a separator with nothing below it would
    // remain.
    _ui->remotePollIntervalSeparator->setVisible(!pushForFiles);
}

// Keeps to one editor at a time: a second click brings the open one forward instead of creating
// another.
void AdvancedSettings::slotIgnoreFilesEditor()
{
    if (_ignoreEditor) {
        // The editor is the page's child: brought to the front here, as the
        // controller does with its top-level windows.
        _ignoreEditor->showNormal();
        _ignoreEditor->raise();
        _ignoreEditor->activateWindow();
        return;
    }
    _ignoreEditor = new IgnoreListEditor(this);
    // Closing deletes the editor, so _ignoreEditor has to be null by the next click; the check
    // above would otherwise reach a deleted object.
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    // Returns at once, so the page does not wait here for the editor to close.
    _ignoreEditor->open();
}

// Asks for a target file, suggesting a name in the documents folder, and starts the archive there.
void AdvancedSettings::slotCreateDebugArchive()
{
    const auto url = QFileDialog::getSaveFileUrl(this, tr("Create Debug Archive"), QUrl::fromLocalFile(proposedDebugArchivePath()),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    // A cancelled dialog returns an empty URL, which is not a local file, so this covers
    // cancelling as well as remote targets.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        return;
    }
    createDebugArchive(url.toLocalFile());
}

QString AdvancedSettings::proposedDebugArchivePath()
{
    // A folder that does not exist would be taken for the file's name.
    auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents location is unknown, missing or not a
    // folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    // For an application named "Demo" this gives "Demo-debug-archive.zip" inside the chosen
    // folder.
    return QDir(folder).filePath(QStringLiteral("%1-debug-archive.zip").arg(Theme::instance()->appName()));
}

// Starts the archive and returns; the result arrives later through the job's finished signal.
void AdvancedSettings::createDebugArchive(const QString &filename)
{
    // One archive at a time: the button waits for the running one.
    _ui->debugArchiveButton->setEnabled(false);
    auto job = DebugArchive::start(filename, this);
    // The page is the connection's context, so the lambda is not called once the page has been
    // destroyed. The file name is captured by value because the reference may be gone by then.
    connect(job, &DebugArchive::finished, this, [this, filename](bool success) {
        // Comes before the success check, so the button is usable again after a failed run too.
        _ui->debugArchiveButton->setEnabled(true);
        if (!success) {
            return;
        }
        auto box = new QMessageBox(QMessageBox::Information, tr("Debug Archive Created"),
            tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(filename), QMessageBox::Ok, this);
        // The message box is opened without blocking, so it must delete itself when the user
        // closes it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

}
