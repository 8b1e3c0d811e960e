// The account page's connection line and quota, its account actions and the
// shortcuts to the account's tray windows.

#include "accountsettings.h"

#include "account.h"
#include "accountsettingsform.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "folderstatusview.h"
#include "guiutility.h"
#include "networksettings.h"
#include "sslbutton.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace VRN {

// Only declares the category; exactly one other source file has to define it, or linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText.clear();
    } else {
        // Negative totals other than -1 mean an unlimited quota: show what is used.
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    slotAccountStateChanged();
}

// Rebuilds the page's state-dependent parts from _accountState. It runs for quota updates as well
// as state changes, so each step has to tolerate being repeated while the state stays the same.
void AccountSettings::slotAccountStateChanged()
{
    if (!_accountState) {
        return;
    }
    const auto state = _accountState->state();
    const auto account = _accountState->account();

    // Without a connection there is no server to name, so the certificate button, the folder
    // states and the stored quota text are all left alone here.
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        _ui->sslButton->updateAccountState(_accountState);

        for (auto folder : FolderMan::instance()->map()) {
            _model->slotUpdateFolderState(folder);
        }

        // The password of a URL never reaches the page or the log.
        const auto safeUrl = account->url().adjusted(QUrl::RemovePassword).toString();
        // Both arguments go in with one arg call, so a percent sequence inside the URL is not
        // mistaken for a place marker. The URL is escaped because the label gets it as HTML.
        const auto server = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(safeUrl), Utility::escape(safeUrl));
        auto serverWithUser = server;
        // Without credentials the text names the server alone. With them, the display name is
        // preferred and the credentials' user name stands in when it is empty.
        if (const auto credentials = account->credentials()) {
            auto user = account->davDisplayName();
            if (user.isEmpty()) {
                user = credentials->user();
            }
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }
        const auto appName = Utility::escape(Theme::instance()->appNameGUI());
        // Error texts end up between HTML tags in the label, so each is escaped first. The lambda
        // is called only for the two states that list errors.
        const auto escapedErrors = [this] {
            QStringList errors;
            for (const auto &error : _accountState->connectionErrors()) {
                errors.append(Utility::escape(error));
            }
            return errors;
        };

        switch (state) {
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::Connected: {
            QStringList errors;
            // An unsupported version does not change the state: the label still says connected,
            // but the non-empty error list switches it to the error style.
            if (account->serverVersionUnsupported()) {
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(Utility::escape(account->serverVersion()));
            }
            // An empty _quotaText means no quota is known, so the form without brackets is used.
            if (_quotaText.isEmpty()) {
                showConnectionLabel(tr("Connected to %1.").arg(serverWithUser), errors);
            } else {
                showConnectionLabel(tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText), errors);
            }
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::NetworkError:
            showConnectionLabel(tr("Unable to connect to %1.").arg(appName), escapedErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, server), escapedErrors());
            break;
        case AccountState::AskingCredentials:
            showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
            break;
        // The branch above has already dealt with this state; the case lets the switch name it
        // without a default.
        case AccountState::Disconnected:
            break;
        }
    }

    const bool isPublicShareLink = account->isPublicShareLink();
    // A public share link cannot be signed in or out of, so the button disappears and removal is
    // worded as leaving the share.
    _ui->_toggleSignInOutButton->setVisible(!isPublicShareLink);
    _ui->_toggleSignInOutButton->setText(_accountState->isSignedOut() ? tr("Log in") : tr("Log out"));
    _ui->_removeAccountButton->setText(isPublicShareLink ? tr("Leave share") : tr("Remove account"));
    _ui->accountActionsDescription->setText(isPublicShareLink ? tr("Remove this public share connection from the client.")
                                                              : tr("Log out, log back in, or remove this account from the client."));

    updateAccountShortcutVisibility();

    // This only governs expanding by the user; the calls below can still open and close rows from
    // code.
    _ui->_folderList->setItemsExpandable(state == AccountState::Connected);

    if (state == AccountState::Connected) {
        if (_model->isDirty()) {
            doExpand();
        }
        refreshSelectiveSyncStatus();
        // The flag keeps encryption setup to the first connected pass, whereas the check after it
        // runs on each connected pass, quota updates included.
        if (!_e2eSetupDone) {
            setupE2eEncryption();
            _e2eSetupDone = true;
        }
        checkClientSideEncryptionState();
    } else {
        // Outside the connected state, open top-level rows are folded, since the user can no
        // longer expand or collapse them.
        for (int i = 0; i < _model->rowCount(); ++i) {
            if (_ui->_folderList->isExpanded(_model->index(i))) {
                _ui->_folderList->setExpandedQuickly(_model->index(i), false);
            }
        }
        refreshSelectiveSyncStatus();
    }
}

// Shows the message plainly when there are no errors, or as the first line of a coloured box
// followed by one line per error. Both strings are treated as HTML, so callers must escape any
// outside text before passing it.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const auto errStyle = QLatin1String("color:#ffffff; background-color:#bb4d4d;padding:5px;"
                                        "border-width: 1px; border-style: solid; border-color: #aaaaaa;"
                                        "border-radius:5px;");
    if (errors.isEmpty()) {
        // The link colouring edits its argument in place, so it needs a copy of the const message.
        auto msg = message;
        Theme::replaceLinkColorStringBackgroundAware(msg);
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip({});
        // Clears the box a previous call with errors may have left, otherwise the error colours
        // would stay after recovery.
        _ui->connectLabel->setStyleSheet({});
    } else {
        // The list was taken by value, so prepending does not touch the caller's. One error gives
        // "message<br>error".
        errors.prepend(message);
        auto msg = errors.join(QLatin1String("<br>"));
        qCDebug(lcAccountSettings) << msg;
        // The error box has its own fixed background, so links get a fixed light colour instead of
        // one that follows the theme.
        Theme::replaceLinkColorString(msg, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet(errStyle);
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// Shows the shortcuts only while connected; user status and assistant also need the matching
// server capability. It checks _accountState itself, so it does not depend on the caller having
// done so.
void AccountSettings::updateAccountShortcutVisibility()
{
    if (!_accountState) {
        return;
    }
    const bool connected = _accountState->isConnected();
    const auto &capabilities = _accountState->account()->capabilities();
    _ui->activitiesShortcutButton->setVisible(connected);
    _ui->userStatusShortcutButton->setVisible(connected && capabilities.userStatus());
    _ui->assistantShortcutButton->setVisible(connected && capabilities.bmAssistantEnabled());
    _ui->searchShortcutButton->setVisible(connected);
    _ui->accountShortcutsPanel->setVisible(connected);
}

// The icons are coloured from the palette as it is at the time of the call, so a palette change
// needs another call to show up.
void AccountSettings::updateAccountShortcutIcons()
{
    const auto palette = this->palette();
    _ui->activitiesShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/activity.svg"), palette));
    _ui->userStatusShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/user.svg"), palette));
    _ui->assistantShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/bm-assistant-app.svg"), palette));
    _ui->searchShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/search.svg"), palette));
}

// Signs out unless already signed out, and signs in otherwise. Public share links are refused here
// too, although their button is hidden.
void AccountSettings::slotToggleSignInState()
{
    if (!_accountState || _accountState->account()->isPublicShareLink()) {
        return;
    }
    if (!_accountState->isSignedOut()) {
        _accountState->signOutByUi();
    } else {
        // Certificates rejected before are asked about again.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    }
}

void AccountSettings::slotRemoveAccount()
{
    auto userModel = UserModel::instance();
    // The user model removes by row, so the account is first translated into one; -1 means the
    // model does not hold it and nothing is removed.
    const auto row = userModel->userIndexForAccount(_accountState);
    if (row == -1) {
        return;
    }
    userModel->removeAccount(row);
}

void AccountSettings::showConnectionSettingsDialog()
{
    auto dialog = new QDialog(this);
    // The dialog is created on the heap and outlives this method, so it deletes itself on closing,
    // together with its child widgets.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Connection settings"));
    auto layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto networkSettings = new NetworkSettings(_accountState->account(), dialog);
    // The dialog's layout already adds a margin of 12, so the inner one is dropped to avoid
    // doubling it.
    if (auto networkLayout = networkSettings->layout()) {
        networkLayout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(networkSettings);

    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close button has the reject role, so rejected is the signal that arrives when it is
    // clicked.
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttonBox);

    dialog->resize(networkSettings->sizeHint());
    // Opens window-modal and returns at once, without waiting for the dialog to close.
    dialog->open();
}

// Reveals a folder in the tree from a link of the form path?folder=alias. For
// "Photos/Trips/?folder=2" the path becomes "Photos/Trips" and the alias "2"; a link without the
// folder part is ignored.
void AccountSettings::slotLinkActivated(const QString &link)
{
    const auto parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2) {
        return;
    }
    auto path = parts.at(0);
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const auto alias = parts.at(1);
    const auto folder = FolderMan::instance()->folder(alias);
    auto folderList = _ui->_folderList;

    // An empty path stands for the sync folder's own row, which is opened before the deeper path
    // is looked up.
    const auto folderIndex = _model->indexForPath(folder, QString());
    if (!folderList->isExpanded(folderIndex)) {
        folderList->setExpandedQuickly(folderIndex, true);
    }

    const auto index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Walks up to the top level, opening each closed ancestor, because a row inside a collapsed
    // branch could not be seen.
    auto parentIndex = index.parent();
    while (parentIndex.isValid()) {
        if (!folderList->isExpanded(parentIndex)) {
            folderList->setExpandedQuickly(parentIndex, true);
        }
        parentIndex = parentIndex.parent();
    }
    // With single selection, making the row current also selects it, replacing any earlier
    // selection.
    folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    folderList->setCurrentIndex(index);
    folderList->scrollTo(index);
}

void AccountSettings::slotOpenHF()
{
    // An unset or malformed URL makes the click do nothing.
    if (_serverUrl.isValid()) {
        Utility::openBrowser(_serverUrl);
    }
}

}
