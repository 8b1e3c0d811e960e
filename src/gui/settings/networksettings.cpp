/*
 * Connects the proxy and bandwidth form to one account. The constructor fills the form from the
 * account and only then connects the save slots, because many setters emit the same signals as the
 * user's edits. After that, each change makes a save method read its whole half of the form, set
 * it on the account and save the account. The remaining checks only change the display: a red
 * border for an empty proxy host and a note about accounts on localhost.
 */
#include "networksettings.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "folders/folderman.h"
#include "networksettingsform.h"
#include "theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>

namespace VRN {

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _ui(new NetworkSettingsForm)
    , _account(account)
{
    _ui->setupUi(this);
    setAutoFillBackground(false);

    // toggled() reports changes only, so the starting visibility has to be set by hand.
    _ui->manualSettings->setVisible(_ui->manualProxyRadioButton->isChecked());
    _ui->proxyGroupBox->setVisible(!Theme::doNotUseProxy());

    _ui->hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _ui->userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _ui->passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));

    // Each entry carries its QNetworkProxy type as data: loadProxySettings() finds the entry by
    // it, and saveProxySettings() casts it back.
    _ui->typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _ui->typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    // The form creates these three disabled. Once they are enabled here, the state of authWidgets
    // alone decides whether the user and password fields can be edited.
    _ui->authRequiredcheckBox->setEnabled(true);
    _ui->userLineEdit->setEnabled(true);
    _ui->passwordLineEdit->setEnabled(true);
    _ui->authWidgets->setEnabled(_ui->authRequiredcheckBox->isChecked());
    connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, _ui->authWidgets, &QWidget::setEnabled);
    connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, _ui->manualSettings, &QWidget::setVisible);
    connect(_ui->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    loadProxySettings();

    // Connected after loading, so that filling the form writes nothing back.
    connect(_ui->typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    // buttonClicked() fires for user clicks but not for setChecked(), so code that switches the
    // radio button has to save by itself, as showEvent() does.
    connect(_ui->proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    // editingFinished() comes on Enter or when the field loses focus, so a half-typed host name is
    // not saved at each key press.
    connect(_ui->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_ui->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    // The border, unlike the saving, follows every key press.
    connect(_ui->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    // Loaded before the connections below, since setValue() on the spin boxes would otherwise save
    // the account while the form is half filled.
    loadBWLimitSettings();
    // "No limit" is already checked when the form is built, so loading an unlimited account
    // toggles nothing; without these calls the spin boxes and units would stay visible.
    _ui->downloadSpinBox->setVisible(_ui->downloadLimitRadioButton->isChecked());
    _ui->downloadSpinBoxLabel->setVisible(_ui->downloadLimitRadioButton->isChecked());
    _ui->uploadSpinBox->setVisible(_ui->uploadLimitRadioButton->isChecked());
    _ui->uploadSpinBoxLabel->setVisible(_ui->uploadLimitRadioButton->isChecked());

    connect(_ui->uploadLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->noUploadLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->downloadLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->noDownloadLimitRadioButton, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    // valueChanged() also fires while typing, so every intermediate number is saved and passed on
    // to the folders.
    connect(_ui->downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_ui->uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings()
{
    // The form object has no parent and is deleted here; its widgets are children of this page and
    // are deleted by Qt.
    delete _ui;
}

QSize NetworkSettings::sizeHint() const
{
    // The width is a fixed preference, while the height follows the layout.
    return { 720, QWidget::sizeHint().height() };
}

void NetworkSettings::loadProxySettings()
{
    // With a forced system proxy the account's own values are not read, and the disabled group
    // keeps the user from changing them.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _ui->systemProxyRadioButton->setChecked(true);
        _ui->proxyGroupBox->setEnabled(false);
        return;
    }

    const auto type = _account->proxyType();
    const auto port = _account->proxyPort();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        _ui->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The entry is chosen before the manual button is checked; checking the button shows the
        // manual fields through its toggled() connection.
        _ui->typeComboBox->setCurrentIndex(_ui->typeComboBox->findData(type));
        _ui->manualProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _ui->noProxyRadioButton->setChecked(true);
        break;
    // Other proxy types leave the form's initial choice, "No proxy", in place.
    default:
        break;
    }

    _ui->hostLineEdit->setText(_account->proxyHostName());
    // Port 0 counts as not set and becomes 8080, while a stored 3128 is shown as it is.
    _ui->portSpinBox->setValue(port == 0 ? 8080 : port);
    _ui->authRequiredcheckBox->setChecked(_account->proxyNeedsAuth());
    _ui->userLineEdit->setText(_account->proxyUser());
    _ui->passwordLineEdit->setText(_account->proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    // Only values above NoLimit in the enum select "Limit to", so the order of the enumerators
    // matters here.
    const auto manual = [](Account::AccountNetworkTransferLimitSetting setting) {
        return static_cast<int>(setting) > static_cast<int>(Account::AccountNetworkTransferLimitSetting::NoLimit);
    };
    if (manual(_account->downloadLimitSetting())) {
        _ui->downloadLimitRadioButton->setChecked(true);
    } else {
        _ui->noDownloadLimitRadioButton->setChecked(true);
    }
    // The limit is cut while still unsigned: 4294967295 becomes 999999, whereas converting it to
    // int first could give a negative number.
    _ui->downloadSpinBox->setValue(int(qMin(_account->downloadLimit(), 999999u)));

    if (manual(_account->uploadLimitSetting())) {
        _ui->uploadLimitRadioButton->setChecked(true);
    } else {
        _ui->noUploadLimitRadioButton->setChecked(true);
    }
    _ui->uploadSpinBox->setValue(int(qMin(_account->uploadLimit(), 999999u)));
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();

    const auto user = _ui->userLineEdit->text();
    const auto password = _ui->passwordLineEdit->text();
    const auto host = _ui->hostLineEdit->text();
    const auto port = _ui->portSpinBox->value();
    const auto needsAuth = _ui->authRequiredcheckBox->isChecked();

    auto type = QNetworkProxy::NoProxy;
    if (_ui->noProxyRadioButton->isChecked()) {
        type = QNetworkProxy::NoProxy;
    } else if (_ui->systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_ui->manualProxyRadioButton->isChecked()) {
        // A manual proxy without a host is never stored as such.
        type = host.isEmpty() ? QNetworkProxy::NoProxy : static_cast<QNetworkProxy::ProxyType>(_ui->typeComboBox->currentData().toInt());
    }

    // Host, port and login are passed on even when the type is NoProxy, so the typed values are
    // not dropped when the proxy is switched off.
    _account->setProxySettings(type, host, port, needsAuth, user, password);
    const auto accountManager = AccountManager::instance();
    // The account may have no state in the manager; then there is no connection to retry, but the
    // settings are still saved.
    if (const auto accountState = accountManager->accountFromUserId(_account->userIdAtHostWithPort())) {
        accountState->freshConnectionAttempt();
    }
    accountManager->saveAccount(_account);
}

void NetworkSettings::saveBWLimitSettings()
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    const auto downloadLimit = _ui->downloadSpinBox->value();
    const auto uploadLimit = _ui->uploadSpinBox->value();

    // This value remains only if neither radio button of the pair is checked.
    auto downloadSetting = Setting::LegacyGlobalLimit;
    if (_ui->downloadLimitRadioButton->isChecked()) {
        downloadSetting = Setting::ManualLimit;
    } else if (_ui->noDownloadLimitRadioButton->isChecked()) {
        downloadSetting = Setting::NoLimit;
    }
    auto uploadSetting = Setting::LegacyGlobalLimit;
    if (_ui->uploadLimitRadioButton->isChecked()) {
        uploadSetting = Setting::ManualLimit;
    } else if (_ui->noUploadLimitRadioButton->isChecked()) {
        uploadSetting = Setting::NoLimit;
    }

    _account->setDownloadLimitSetting(downloadSetting);
    // The number is stored whichever button is checked, so choosing "Limit to" again brings back
    // the earlier value. The spin boxes allow no negative numbers, so the conversion to unsigned
    // keeps the value.
    _account->setDownloadLimit(unsigned(downloadLimit));
    _account->setUploadLimitSetting(uploadSetting);
    _account->setUploadLimit(unsigned(uploadLimit));
    AccountManager::instance()->saveAccount(_account);
    // Comes after the setters, so the new limits are in the account when the folders are told
    // about the change.
    FolderMan::instance()->setDirtyNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // isEnabled() is also false when a parent is disabled, so a group locked by a forced system
    // proxy gets no red border.
    if (_ui->hostLineEdit->isEnabled() && _ui->hostLineEdit->text().isEmpty()) {
        _ui->hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    } else {
        _ui->hostLineEdit->setStyleSheet(QString());
    }
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_ui->manualProxyRadioButton->isChecked()) {
        // Looks at all accounts, not just this page's, and stops at the first match.
        for (const auto &accountState : AccountManager::instance()->accounts()) {
            const auto host = accountState->account()->url().host(QUrl::FullyDecoded);
            const QHostAddress address(host);
            if (host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || address == QHostAddress::LocalHostIPv6) {
                visible = true;
                break;
            }
        }
    }
    _ui->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, such as restoring a minimised window, and
    // leave the choice alone. When the program shows the page, a manual proxy without a host falls
    // back to "No proxy", which matches what saveProxySettings() stores for it.
    if (!event->spontaneous() && _ui->manualProxyRadioButton->isChecked() && _ui->hostLineEdit->text().isEmpty()) {
        _ui->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    // Repeated on each show, because accounts may have been added or removed since the page was
    // built.
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

}
