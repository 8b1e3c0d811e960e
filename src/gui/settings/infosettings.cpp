/*
 * Builds the settings page with the about text, the help and legal notice buttons and the update
 * controls. The constructor creates the widgets, fills the channel list and calls
 * customizeStyle(), which ends in slotUpdateInfo(). That method runs again whenever the updater
 * reports a new download state, so everything in it must bear repeated calls. Settings are read
 * from and written to a ConfigFile opened on the spot; the page itself remembers the last channel
 * list and which connections exist. A newly chosen channel other than the default is confirmed in
 * a message box first, then stored and followed by an update check.
 */
#include "infosettings.h"

#include "configfile.h"
#include "guiutility.h"
#include "legalnotice.h"
#include "settingsform.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"
#include "updater/hfupdater.h"
#include "updater/updater.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace VRN {

namespace Ui {
    // Holds the page's widgets and layouts and builds them in one go. Everything hangs below the
    // page in Qt's parent tree, so this object can be deleted on its own without touching a
    // widget.
    class InfoSettings
    {
    public:
        QVBoxLayout *pageLayout;
        QGroupBox *aboutAndUpdatesGroupBox;
        QHBoxLayout *aboutLayout;
        QLabel *infoAndUpdatesLabel;
        QPushButton *usageDocumentationButton;
        QPushButton *legalNoticeButton;
        QGroupBox *updatesGroupBox;
        QVBoxLayout *updatesGroupBoxLayout;
        QWidget *updatesContainer;
        QVBoxLayout *updatesLayout;
        QHBoxLayout *updateInfoRow;
        QLabel *updateStateLabel;
        QLabel *updateChannelLabel;
        QComboBox *updateChannel;
        QPushButton *restoreUpdateChannelButton;
        QFrame *updateControlsSeparator;
        QHBoxLayout *updateControlsRow;
        QLabel *autoCheckForUpdatesLabel;
        QPushButton *restartButton;
        QPushButton *updateButton;
        SettingsSwitch *autoCheckForUpdatesCheckBox;

        void setupUi(QWidget *page)
        {
            using namespace SettingsForm;
            if (page->objectName().isEmpty()) {
                page->setObjectName(QStringLiteral("VRN__InfoSettings"));
            }
            page->resize(667, 280);
            pageLayout = new QVBoxLayout(page);
            pageLayout->setObjectName(QStringLiteral("pageLayout"));
            pageLayout->setSpacing(12);
            pageLayout->setContentsMargins(0, 0, 0, 0);

            aboutAndUpdatesGroupBox = new QGroupBox(page);
            aboutAndUpdatesGroupBox->setObjectName(QStringLiteral("aboutAndUpdatesGroupBox"));
            aboutLayout = new QHBoxLayout(aboutAndUpdatesGroupBox);
            aboutLayout->setObjectName(QStringLiteral("aboutLayout"));
            infoAndUpdatesLabel = newLabel(aboutAndUpdatesGroupBox, "infoAndUpdatesLabel");
            QSizePolicy stretching(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
            // The label gets the spare width of the row, so a long about text wraps beside the
            // buttons instead of pushing them out.
            stretching.setHorizontalStretch(1);
            infoAndUpdatesLabel->setSizePolicy(stretching);
            infoAndUpdatesLabel->setWordWrap(true);
            aboutLayout->addWidget(infoAndUpdatesLabel);
            aboutLayout->addSpacerItem(new QSpacerItem(24, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
            usageDocumentationButton = new QPushButton(aboutAndUpdatesGroupBox);
            usageDocumentationButton->setObjectName(QStringLiteral("usageDocumentationButton"));
            aboutLayout->addWidget(usageDocumentationButton);
            legalNoticeButton = new QPushButton(aboutAndUpdatesGroupBox);
            legalNoticeButton->setObjectName(QStringLiteral("legalNoticeButton"));
            aboutLayout->addWidget(legalNoticeButton);
            pageLayout->addWidget(aboutAndUpdatesGroupBox);

            // The helper gets the address of updatesGroupBoxLayout and fills it in; the container
            // is added to that layout below.
            updatesGroupBox = addGroupBox(pageLayout, page, "updatesGroupBox", &updatesGroupBoxLayout, "updatesGroupBoxLayout");
            updatesContainer = new QWidget(updatesGroupBox);
            updatesContainer->setObjectName(QStringLiteral("updatesContainer"));
            updatesLayout = new QVBoxLayout(updatesContainer);
            updatesLayout->setObjectName(QStringLiteral("updatesLayout"));
            updatesLayout->setSpacing(0);
            updatesLayout->setContentsMargins(0, 0, 0, 0);
            updatesGroupBoxLayout->addWidget(updatesContainer);

            updateInfoRow = new QHBoxLayout;
            updateInfoRow->setObjectName(QStringLiteral("updateInfoRow"));
            updateStateLabel = newLabel(updatesContainer, "updateStateLabel");
            QSizePolicy stateStretching(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
            stateStretching.setHorizontalStretch(1);
            updateStateLabel->setSizePolicy(stateStretching);
            updateStateLabel->setWordWrap(true);
            updateStateLabel->setOpenExternalLinks(true);
            updateInfoRow->addWidget(updateStateLabel);
            updateInfoRow->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
            updateChannelLabel = newLabel(updatesContainer, "updateChannelLabel");
            updateChannelLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
            updateInfoRow->addWidget(updateChannelLabel);
            updateChannel = new QComboBox(updatesContainer);
            updateChannel->setObjectName(QStringLiteral("updateChannel"));
            updateChannel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            updateInfoRow->addWidget(updateChannel);
            restoreUpdateChannelButton = new QPushButton(updatesContainer);
            restoreUpdateChannelButton->setObjectName(QStringLiteral("restoreUpdateChannelButton"));
            // Off until loadUpdateChannelsList() has compared the current channel with the default
            // one.
            restoreUpdateChannelButton->setEnabled(false);
            updateInfoRow->addWidget(restoreUpdateChannelButton);
            updatesLayout->addLayout(updateInfoRow);

            // Divides the row with state and channel from the row with the check controls. It goes
            // into the layout between the two, so the order of these calls is the order on screen.
            updateControlsSeparator = addSeparator(updatesLayout, updatesContainer, "updateControlsSeparator");

            updateControlsRow = new QHBoxLayout;
            updateControlsRow->setObjectName(QStringLiteral("updateControlsRow"));
            autoCheckForUpdatesLabel = newLabel(updatesContainer, "autoCheckForUpdatesLabel");
            updateControlsRow->addWidget(autoCheckForUpdatesLabel);
            updateControlsRow->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
            restartButton = new QPushButton(updatesContainer);
            restartButton->setObjectName(QStringLiteral("restartButton"));
            restartButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            updateControlsRow->addWidget(restartButton);
            updateButton = new QPushButton(updatesContainer);
            updateButton->setObjectName(QStringLiteral("updateButton"));
            updateButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            updateControlsRow->addWidget(updateButton);
            autoCheckForUpdatesCheckBox = new SettingsSwitch(updatesContainer);
            autoCheckForUpdatesCheckBox->setObjectName(QStringLiteral("autoCheckForUpdatesCheckBox"));
            autoCheckForUpdatesCheckBox->setChecked(true);
            // Makes the label's "&A" shortcut act on the switch, which has no text of its own
            // here. The switch must exist before it can be the buddy.
            autoCheckForUpdatesLabel->setBuddy(autoCheckForUpdatesCheckBox);
            updateControlsRow->addWidget(autoCheckForUpdatesCheckBox);
            updatesLayout->addLayout(updateControlsRow);

            pageLayout->addSpacerItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

            // Each call links one pair, and the second widget of a pair is the first of the next.
            // A new control has to be put into this chain at its place, or the Tab key won't
            // follow the order on screen.
            QWidget::setTabOrder(usageDocumentationButton, legalNoticeButton);
            QWidget::setTabOrder(legalNoticeButton, updateChannel);
            QWidget::setTabOrder(updateChannel, restoreUpdateChannelButton);
            QWidget::setTabOrder(restoreUpdateChannelButton, restartButton);
            QWidget::setTabOrder(restartButton, updateButton);
            QWidget::setTabOrder(updateButton, autoCheckForUpdatesCheckBox);
            // Runs last, since it sets texts on widgets created above.
            retranslateUi(page);
        }

        void retranslateUi(QWidget *page)
        {
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::InfoSettings", text); };
            page->setWindowTitle(tr("Form"));
            // A placeholder: the constructor puts aboutText() in its place right after setupUi().
            infoAndUpdatesLabel->setText(tr("Desktop client x.x.x"));
            usageDocumentationButton->setText(tr("Usage Documentation"));
            legalNoticeButton->setText(tr("Legal Notice"));
            updateChannelLabel->setText(tr("Update channel"));
            restoreUpdateChannelButton->setText(tr("Restore &Default"));
            autoCheckForUpdatesLabel->setText(tr("&Automatically check for updates"));
            // A single "&" marks the shortcut letter and a double one shows as a real ampersand,
            // so the button reads "Restart & Update" with R as its shortcut.
            restartButton->setText(tr("&Restart && Update"));
            updateButton->setText(tr("Check Now"));
        }
    };
}

InfoSettings::InfoSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui::InfoSettings)
{
    _ui->setupUi(this);

    _ui->infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);
    _ui->infoAndUpdatesLabel->setText(aboutText());
    _ui->infoAndUpdatesLabel->setOpenExternalLinks(true);

    // With the Ignored policy the width hint of the text no longer counts. A long status message
    // then wraps in the space there is and doesn't force the page wider.
    _ui->updateStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _ui->autoCheckForUpdatesLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _ui->autoCheckForUpdatesLabel->setWordWrap(true);
    // Index 0 is the label that was added first to each row. Putting another item in front of it
    // would hand the stretch to that item.
    _ui->updateInfoRow->setStretch(0, 1);
    _ui->updateControlsRow->setStretch(0, 1);

    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &InfoSettings::slotShowLegalNotice);
    connect(_ui->usageDocumentationButton, &QPushButton::clicked, this,
        [this] { Utility::openBrowser(QUrl(Theme::instance()->helpUrl()), this); });

    loadUpdateChannelsList();
    customizeStyle();
}

InfoSettings::~InfoSettings()
{
    delete _ui;
}

// Asks for a fixed width of 720 and leaves the height to the layout.
QSize InfoSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

// Works on a copy of the theme's text and recolours the links in it for the current background.
// The result is right for the palette at the time of the call, so it has to be fetched again after
// a style change.
QString InfoSettings::aboutText()
{
    auto text = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(text);
    return text;
}

void InfoSettings::slotStyleChanged()
{
    customizeStyle();
}

// Serves both the first display and later style changes. Link colours are baked into the rich
// text, so the about text and, through slotUpdateInfo(), the update status are set anew.
void InfoSettings::customizeStyle()
{
    applySettingsPageLayout(this);
    _ui->infoAndUpdatesLabel->setText(aboutText());
    slotUpdateInfo();
}

// Knows four channel names and returns an empty string for others, so a caller that shows the
// result needs a fallback, as slotUpdateInfo() has. The result is for display; the configuration
// and the combo box entries use the untranslated names.
QString InfoSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable")) {
        return tr("stable");
    }
    if (channel == QLatin1String("beta")) {
        return tr("beta");
    }
    if (channel == QLatin1String("daily")) {
        return tr("daily");
    }
    if (channel == QLatin1String("enterprise")) {
        return tr("enterprise");
    }
    return {};
}

void InfoSettings::loadUpdateChannelsList()
{
    ConfigFile cfg;
    const auto validChannels = cfg.validUpdateChannels();
    const auto currentChannel = cfg.currentUpdateChannel();
    // The combo box is refilled when the list differs from the one it was last filled from;
    // otherwise its selection is left alone.
    if (validChannels != _updateChannelsList) {
        _updateChannelsList = validChannels;
        // clear(), addItems() and setCurrentIndex() each can change the current text. Unblocked,
        // that would call slotUpdateChannelChanged() once it is connected, as if the user had
        // chosen a channel.
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->clear();
        _ui->updateChannel->addItems(validChannels);
        const int index = validChannels.indexOf(currentChannel);
        // indexOf() gives -1 for a channel that isn't in the list; the first entry is shown then,
        // and the stored channel stays as it is.
        _ui->updateChannel->setCurrentIndex(index >= 0 ? index : 0);
    }
    const auto defaultChannel = cfg.defaultUpdateChannel();
    // The "&" makes the first letter of the channel name the shortcut: with "stable" as the
    // default the button reads "Restore to stable" and S triggers it.
    _ui->restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    _ui->restoreUpdateChannelButton->setEnabled(defaultChannel != currentChannel);

    // Connecting again on another call would run both slots twice per change. The connections come
    // after the first fill, so that fill can't trigger them either.
    if (!_channelConnectionsMade) {
        _channelConnectionsMade = true;
        connect(_ui->updateChannel, &QComboBox::currentTextChanged, this, &InfoSettings::slotUpdateChannelChanged);
        connect(_ui->restoreUpdateChannelButton, &QPushButton::clicked, this, &InfoSettings::slotRestoreUpdateChannel);
    }
}

void InfoSettings::slotUpdateChannelChanged()
{
    // The combo box holds the channels' own names: the entry is the channel,
    // wherever it stands in the list.
    const auto channel = _ui->updateChannel->currentText();
    ConfigFile cfg;
    const auto previousChannel = cfg.currentUpdateChannel();
    // Nothing to do when the combo box merely returns to the stored channel. Without this test
    // such a change would open the warning again.
    if (channel == previousChannel) {
        return;
    }
    // Going to the default channel needs no confirmation and skips the message box.
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _ui->restoreUpdateChannelButton->setEnabled(true);

    auto text = tr("The channel determines which upgrades will be offered to install:\n"
                   "- stable: contains tested versions considered reliable\n",
        "starts list of available update channels, stable is always available");
    // The explanation follows the channels on offer: if "enterprise" is among them, it is
    // described in place of beta and daily.
    if (cfg.validUpdateChannels().contains(QStringLiteral("enterprise"))) {
        text += tr("- enterprise: contains stable versions for customers.\n\nDowngrading versions is not possible "
                   "immediately: changing from stable to enterprise means waiting for the new enterprise version.",
            "list of available update channels to enterprise users and downgrading warning");
    } else {
        text += tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                   "- daily: contains versions created daily only for testing and development\n\n"
                   "Downgrading versions is not possible immediately: changing from beta to stable means waiting for the "
                   "new stable version.",
            "list of available update channels to non enterprise users and downgrading warning");
    }

    auto box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), text, QMessageBox::NoButton, this,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // open() returns at once, so the answer is handled here later. The channel names are captured
    // by value because the locals are gone by then. Closing the box in any way other than the
    // accept button counts as a refusal, and nothing is stored.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, channel, previousChannel] {
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
        } else {
            _ui->updateChannel->setCurrentText(updateChannelToLocalized(previousChannel));
        }
    });
    box->open();
}

// Stores the channel first, then gives the updater a freshly fetched URL, then starts the check. A
// check before setUpdateUrl() would still ask the address set earlier. If there is no updater or
// it is of another kind, the cast gives null and the channel is just stored.
void InfoSettings::setAndCheckNewUpdateChannel(const QString &newChannel)
{
    ConfigFile().setUpdateChannel(newChannel);
    if (auto updater = qobject_cast<HFUpdater *>(Updater::instance())) {
        updater->setUpdateUrl(Updater::updateUrl());
        updater->checkForUpdate();
    }
}

void InfoSettings::restoreUpdateChannel()
{
    const auto defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setEnabled(false);
    _ui->updateChannel->setCurrentText(updateChannelToLocalized(defaultChannel));
    setAndCheckNewUpdateChannel(defaultChannel);
}

void InfoSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void InfoSettings::slotShowLegalNotice()
{
    auto notice = new LegalNotice(this);
    // Each click creates a new dialog, and this attribute deletes it on closing; otherwise closed
    // dialogs would pile up as children of the page until it is destroyed.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

// Brings the update controls in line with the configuration and the updater's state. It is called
// from customizeStyle() and on every downloadStateChanged, hence the unique connections and the
// flag for the link handler.
void InfoSettings::slotUpdateInfo()
{
    ConfigFile cfg;
    auto updater = Updater::instance();
    // With checks switched off or no updater, the whole group is hidden and no connection is made.
    // A later call shows it again if that has changed.
    if (cfg.skipUpdateCheck() || !updater) {
        _ui->updatesContainer->hide();
        _ui->updatesGroupBox->hide();
        return;
    }
    _ui->updatesGroupBox->show();
    _ui->updatesContainer->show();

    connect(_ui->updateButton, &QPushButton::clicked, this, &InfoSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(_ui->autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this, &InfoSettings::slotToggleAutoUpdateCheck,
        Qt::UniqueConnection);
    // The switch starts as on, so a stored "off" makes it emit toggled() here.
    // slotToggleAutoUpdateCheck() then writes back the value just read, which changes nothing.
    _ui->autoCheckForUpdatesCheckBox->setChecked(cfg.autoUpdateCheck());

    auto hfUpdater = qobject_cast<HFUpdater *>(updater);
    // Other kinds of updater get the group and the switch; status text, links and the restart
    // button need an HFUpdater.
    if (!hfUpdater) {
        return;
    }
    connect(hfUpdater, &HFUpdater::downloadStateChanged, this, &InfoSettings::slotUpdateInfo, Qt::UniqueConnection);
    connect(_ui->restartButton, &QPushButton::clicked, hfUpdater, &HFUpdater::slotStartInstaller, Qt::UniqueConnection);

    auto status = hfUpdater->statusString(HFUpdater::RichText);
    if (cfg.serverHasValidSubscription()) {
        const auto channel = cfg.currentUpdateChannel();
        const auto localized = updateChannelToLocalized(channel);
        // A channel without a translation appears under its own name: "nightly" gives an empty
        // localized string, so "nightly" itself goes into the sentence.
        status += QStringLiteral("<br/>")
            + tr("Connected to an enterprise system. Update channel (%1) cannot be changed.").arg(localized.isEmpty() ? channel : localized);
    }
    // Done after the last piece is appended, so that links anywhere in the status get the right
    // colour.
    Theme::replaceLinkColorStringBackgroundAware(status);
    // While this is on, QLabel opens links itself and doesn't emit linkActivated(), and the
    // handler below would not be called.
    _ui->updateStateLabel->setOpenExternalLinks(false);
    // Qt::UniqueConnection doesn't work for lambdas, so a flag keeps this to one connection.
    // Without it, one click would open the browser as many times as this method has run.
    if (!_linkConnectionMade) {
        _linkConnectionMade = true;
        connect(_ui->updateStateLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    }
    _ui->updateStateLabel->setText(status);

    const int state = hfUpdater->downloadState();
    // Once an update is downloaded, restart is offered and a new check is blocked. While checking
    // or downloading, restart is hidden and the check button is off; in other states the check
    // button is on.
    _ui->restartButton->setVisible(state == HFUpdater::Downloaded);
    _ui->updateButton->setEnabled(state != HFUpdater::Checking && state != HFUpdater::Downloading && state != HFUpdater::Downloaded);
}

void InfoSettings::slotUpdateCheckNow()
{
    auto updater = qobject_cast<HFUpdater *>(Updater::instance());
    if (updater && !ConfigFile().skipUpdateCheck()) {
        // Disabled before the check starts, so a second click can't start another one in the
        // meantime. slotUpdateInfo() enables it again when the updater's state allows.
        _ui->updateButton->setEnabled(false);
        updater->checkForUpdate();
    }
}

// Takes the state from the switch itself, so it stores the right value whether the user or
// slotUpdateInfo() changed it.
void InfoSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile().setAutoUpdateCheck(_ui->autoCheckForUpdatesCheckBox->isChecked(), QString());
}

}
