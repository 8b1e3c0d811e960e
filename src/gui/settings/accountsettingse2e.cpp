// The account page's end-to-end encryption panel, encrypting a sub-folder,
// and bringing encrypted folders back once keys are available.

#include "accountsettings.h"

#include "account.h"
#include "accountsettingsform.h"
#include "app/accountstate.h"
#include "app/userprompt.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "folders/folderman.h"
#include "mnemonicdialogform.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include <cmath>

namespace VRN {

// The category is defined in accountsettings.cpp; this only makes it known here.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace {
    // These ids are stored in the "id" property of the actions and are how an action is found
    // again. They are not translated, unlike the button texts, so the lookup works in every
    // language.
    const auto setupEncryptionId = QStringLiteral("setup_encryption");
    const auto forgetEncryptionId = QStringLiteral("forget_encryption");
    const auto migrateCertificateId = QStringLiteral("migrate_certificate");
    const auto displayMnemonicId = QStringLiteral("display_mnemonic");

    // The callback runs only when the user chose to encrypt.
    void addEncryptButtons(QMessageBox *box, const std::function<void()> &callback)
    {
        // The standard buttons are kept and only relabelled, so the box still knows which one is
        // its cancel button, for the Escape key for example.
        box->setStandardButtons(QMessageBox::Cancel | QMessageBox::Ok);
        box->button(QMessageBox::Cancel)->setText(AccountSettings::tr("Do not encrypt folder"));
        const auto encryptButton = box->button(QMessageBox::Ok);
        encryptButton->setText(AccountSettings::tr("Encrypt folder"));
        // The callback is captured by value because the box outlives the function that opened it.
        // With the box as context, the connection ends together with it.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [encryptButton, callback](QAbstractButton *clicked) {
            if (clicked == encryptButton) {
                callback();
            }
        });
    }
}

void AccountSettings::setupE2eEncryption()
{
    // Connected before anything is initialized, so that encrypted folders come back as soon as
    // keys are available. The unique connection keeps a repeated set-up from running the slot
    // twice.
    const auto account = _accountState->account();
    const auto e2e = account->e2e();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync,
        Qt::UniqueConnection);

    // With the keys already loaded, the panel goes straight to its finished state and no
    // initialization is started.
    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }

    showEncryptionSetupMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        // The signal may arrive after the account state has gone, so the guarded pointer is
        // checked first.
        if (!_accountState) {
            return;
        }
        // A public key shows that the account already has an encryption identity, so the text asks
        // for the existing mnemonic instead of offering a first set-up.
        if (!_accountState->account()->e2e()->getPublicKey().isNull()) {
            _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has been initialized on this account with another device."
                                                    "<br>Enter the unique mnemonic to have the encrypted folders synchronize on this "
                                                    "device as well."));
        }
    });
    // Loading the page must not create keys. Generation is allowed only in
    // slotE2eEncryptionGenerateKeys, which runs at the user's wish, and the flag has to be set
    // before initialize().
    account->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

QAction *AccountSettings::encryptionMessageAction(const QString &text, const QString &id)
{
    const auto actions = _ui->encryptionMessage->actions();
    for (const auto action : actions) {
        // An action that is already there is returned as it is, and the text passed in is ignored.
        // This keeps repeated calls from adding a second button for the same purpose.
        if (action->property("id") == QVariant(id)) {
            return action;
        }
    }
    auto action = new QAction(text, this);
    if (!id.isEmpty()) {
        action->setProperty("id", id);
    }
    _ui->encryptionMessage->addAction(action);
    // Actions on the message widget have no buttons of their own, so the row is rebuilt as soon as
    // one is added.
    updateEncryptionMessageButtons();
    return action;
}

void AccountSettings::updateEncryptionMessageButtons()
{
    // The rebuild can be started by a click on one of these very buttons, as when the certificate
    // is migrated. deleteLater() lets that click finish before the button is destroyed.
    for (auto button : std::as_const(_encryptionMessageButtons)) {
        _ui->encryptionMessageButtonsLayout->removeWidget(button);
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    auto layout = _ui->encryptionMessageButtonsLayout;
    // New buttons go in front of the stretch, which pushes them to one side. With the stretch at
    // index 0 and two actions, the buttons take 0 and 1 and the stretch moves to 2.
    int insertAt = -1;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            insertAt = i;
            break;
        }
    }
    // A layout without a stretch gets one now; being the last item, its index is count() - 1.
    if (insertAt < 0) {
        layout->addStretch();
        insertAt = layout->count() - 1;
    }

    const auto actions = _ui->encryptionMessage->actions();
    for (const auto action : actions) {
        auto button = new QPushButton(action->text(), _ui->encryptionMessage);
        // Copies the whole state of the action each time, since the changed signal does not say
        // what has changed.
        const auto copyState = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        // Called once by hand, because the signal reports only later changes.
        copyState();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The button is the context of this connection, so the action no longer calls the lambda
        // once the button is destroyed.
        connect(action, &QAction::changed, button, copyState);
        layout->insertWidget(insertAt++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    // Works on a copy of the list and stops at the first match, which is enough because
    // encryptionMessageAction keeps ids unique. An unknown id changes nothing.
    const auto actions = _ui->encryptionMessage->actions();
    for (const auto action : actions) {
        if (action->property("id").toString() == actionId) {
            _ui->encryptionMessage->removeAction(action);
            // The action may be the one whose signal is being handled, so it is deleted later; the
            // button row is rebuilt at once and no longer contains it.
            action->deleteLater();
            updateEncryptionMessageButtons();
            return;
        }
    }
}

void AccountSettings::setEncryptionPanelVisible(bool visible)
{
    // The message sits inside the frame. Hiding only the message would leave an empty frame, and
    // showing only the frame would leave the message hidden.
    _ui->encryptionMessage->setVisible(visible);
    if (_encryptionPanel) {
        _encryptionPanel->setVisible(visible);
    }
}

void AccountSettings::checkClientSideEncryptionState()
{
    const auto account = _accountState->account();
    const auto available = account->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account->displayName() << "Client Side Encryption" << available;
    // Nothing happens when the server lacks the feature: the panel stays as the caller left it, so
    // a caller that wants it hidden has to do that first.
    if (available) {
        setEncryptionPanelVisible(true);
    }
}

void AccountSettings::showEncryptionSetupMessage()
{
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), palette()));
    // The text and the action are only prepared here. The panel stays hidden until
    // checkClientSideEncryptionState finds that the server offers encryption.
    setEncryptionPanelVisible(false);
    _ui->encryptionMessageLabel->setText(tr("This account supports end-to-end encryption, but it needs to be set up first."));
    auto action = encryptionMessageAction(tr("Set up encryption"), setupEncryptionId);
    // The action is found again on later calls; one connection is enough.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    const auto account = _accountState->account();
    const auto e2e = account->e2e();

    auto forgetAction = encryptionMessageAction(tr("Forget encryption setup"), forgetEncryptionId);
    // A unique connection does not work with lambdas, so a property on the action remembers that
    // it is connected. Without it, each further call would add a connection, and one click would
    // ask the question several times.
    if (!forgetAction->property("hf_connected").toBool()) {
        forgetAction->setProperty("hf_connected", true);
        connect(forgetAction, &QAction::triggered, this, [this] {
            if (_accountState) {
                forgetEncryptionOnDeviceForAccount(_accountState->account());
            }
        });
    }

    // Migration is offered beside the other actions; the current set-up stays usable in the panel
    // meanwhile.
    if (e2e->userCertificateNeedsMigration()) {
        slotE2eEncryptionCertificateNeedMigration();
    }

    // Without a mnemonic on this device there is nothing to display, and the action is not
    // offered.
    if (!e2e->getMnemonic().isEmpty()) {
        auto mnemonicAction = encryptionMessageAction(tr("Display mnemonic"), displayMnemonicId);
        if (!mnemonicAction->property("hf_connected").toBool()) {
            mnemonicAction->setProperty("hf_connected", true);
            connect(mnemonicAction, &QAction::triggered, this, [this] {
                if (_accountState) {
                    // The mnemonic is fetched at the time of the click and not captured, so the
                    // action shows the current one and keeps no copy of it.
                    displayMnemonic(_accountState->account()->e2e()->getMnemonic());
                }
            });
        }
    }

    _ui->encryptionMessageLabel->setText(
        tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new files added to it."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg"), palette()));
    setEncryptionPanelVisible(true);
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    auto action = encryptionMessageAction(tr("Migrate certificate to a new one"), migrateCertificateId);
    if (!action->property("hf_connected").toBool()) {
        action->setProperty("hf_connected", true);
        connect(action, &QAction::triggered, this, [this] {
            if (_accountState) {
                migrateCertificateForAccount(_accountState->account());
            }
        });
    }
}

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const auto account = _accountState->account();
    // Connected before initialize(), so that the result cannot be missed. If setupE2eEncryption
    // ran earlier, its connections are older and run first, so the label text set by this slot is
    // the one that stays.
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotE2eEncryptionInitializationFinished,
        Qt::UniqueConnection);
    // Unlike the set-up on loading the page, this run may create keys and may ask the user for the
    // mnemonic; both flags must be set before initialize().
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const auto account = _accountState->account();
    const auto e2e = account->e2e();
    // The slot belongs to the one run the user started. Initializations that happen later must not
    // show the mnemonic again or start another sync.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (e2e->isInitialized()) {
        // The set-up action goes first, so that the panel does not offer it next to the actions
        // for a finished set-up.
        removeActionFromEncryptionMessage(setupEncryptionId);
        slotE2eEncryptionMnemonicReady();
        // Only a newly created mnemonic is shown unasked; one that the user has just typed in is
        // already known to them.
        if (isNewMnemonicGenerated) {
            displayMnemonic(e2e->getMnemonic());
        }
        emit account->wantsFoldersSynced();
    }
    // Done after failure as well as success, so that later initializations in the background do
    // not ask the user.
    account->setAskUserForMnemonic(false);
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    // The dialog lives on the stack, which works because exec() returns only after it has been
    // closed.
    QDialog widget;
    MnemonicDialogForm ui;
    ui.setupUi(&widget);
    widget.setWindowTitle(tr("End-to-end encryption mnemonic"));
    ui.label->setText(
        tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. Please note it down and keep "
           "it safe. You will need it to set-up the synchronization of encrypted folders on your other devices."));
    QFont monoFont(QStringLiteral("Monospace"));
    monoFont.setStyleHint(QFont::TypeWriter);
    ui.mnemonicTextEdit->setFont(monoFont);
    ui.mnemonicTextEdit->setPlainText(mnemonic);
    ui.mnemonicTextEdit->setStyleSheet(QStringLiteral("QTextEdit{ color: black; background: lightgrey; border-style: inset;}"));
    const QFontMetricsF metrics(ui.mnemonicTextEdit->font());
    // Room for two lines of text plus document margin and frame on both sides. With a line spacing
    // of 16.3, a margin of 4 and a frame of 1 this is 32.6 + 8 + 2 = 42.6, rounded up to 43 so
    // that the second line is not cut. The font has to be set before it is measured.
    ui.mnemonicTextEdit->setFixedHeight(int(std::ceil(2 * metrics.lineSpacing() + 2 * ui.mnemonicTextEdit->document()->documentMargin()
        + 2 * ui.mnemonicTextEdit->frameWidth())));
    ui.mnemonicTextEdit->setFocus(Qt::OtherFocusReason);
    // With all the text selected, the mnemonic can be copied right away, and the alignment below
    // applies to the whole of it.
    ui.mnemonicTextEdit->selectAll();
    ui.mnemonicTextEdit->setAlignment(Qt::AlignCenter);
    // The dialog may grow but not shrink: a size of 400 by 300 with a hint of 380 by 340 becomes
    // 400 by 340.
    widget.resize(widget.sizeHint().expandedTo(widget.size()));
    widget.exec();
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const
{
    // The text contains <br> tags, so the user name is escaped to keep characters such as < from
    // being read as markup. The answer 0 is the first button, OK; any other answer leaves
    // everything as it is.
    const auto answer = UserPrompt::ask({ UserPrompt::Question, tr("Forget the end-to-end encryption on this device"),
        tr("Do you want to forget the end-to-end encryption settings for %1 on this device?").arg(Utility::escape(account->davUser()))
            + QStringLiteral("<br><br>")
            + tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted files from this device.<br>However, "
                 "the encrypted files will remain on the server and all your other devices, if configured."),
        { tr("OK"), tr("Cancel") }, { UserPrompt::AcceptRole, UserPrompt::RejectRole }, 1 });
    if (answer != 0) {
        return;
    }
    // Connected before the data is forgotten, as the signal may come during that call. The panel
    // and the local files are dealt with only in forgetE2eEncryption, after the keys are gone.
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption, Qt::UniqueConnection);
    account->e2e()->forgetSensitiveData();
}

void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    // actions() returns a copy, so taking actions off the widget does not disturb the loop.
    for (const auto action : _ui->encryptionMessage->actions()) {
        _ui->encryptionMessage->removeAction(action);
    }
    updateEncryptionMessageButtons();
    // The old certificate is dealt with first; the normal set-up then runs again and puts the
    // fitting actions back into the emptied panel.
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

void AccountSettings::forgetE2eEncryption()
{
    for (const auto action : _ui->encryptionMessage->actions()) {
        _ui->encryptionMessage->removeAction(action);
    }
    updateEncryptionMessageButtons();
    _ui->encryptionMessageLabel->setText({});
    setEncryptionMessageIcon({});
    // The order matters: this call hides the panel and prepares the set-up text, and the next one
    // shows it again if the server supports encryption. The other way round, the panel would end
    // up hidden.
    showEncryptionSetupMessage();
    checkClientSideEncryptionState();

    const auto account = _accountState->account();
    // Local encrypted files are removed only when the keys are really gone; an encryption that is
    // still initialized keeps its files.
    if (!account->e2e()->isInitialized()) {
        FolderMan::instance()->removeE2eFiles(account);
    }
}

bool AccountSettings::checkFolderCanBeEncrypted(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    const auto folder = folderInfo->_folder;
    const auto status = folder->syncResult().status();
    // Without a file id the sub-folder cannot be named to the server, so it has to sync first. The
    // sync status only selects the explanation; the answer is no in each case.
    if (folderInfo->_fileId.isEmpty()) {
        auto text = tr("Please wait for the folder to sync before trying to encrypt it.");
        if (status == SyncResult::Problem) {
            text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has synced successfully");
        } else if (status == SyncResult::Error) {
            text = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced successfully");
        }
        UserPrompt::ask({ UserPrompt::Information, QString(), text, { tr("OK") } });
        return false;
    }

    if (!_accountState->account()->e2e()->isInitialized()) {
        const auto answer = UserPrompt::ask({ UserPrompt::Question, QString(),
            tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.\n"
               "Would you like to do this now?"),
            { tr("OK"), tr("Cancel") }, { UserPrompt::AcceptRole, UserPrompt::RejectRole }, 1 });
        if (answer == 0) {
            // This only starts the set-up, which finishes later. The check therefore fails even
            // after OK, and the user has to choose to encrypt the folder again.
            slotE2eEncryptionGenerateKeys();
        }
        return false;
    }

    const QDir dir(folder->path() + folderInfo->_path);
    // Only an empty folder may be encrypted; the two dot entries are left out, as they would make
    // every folder look filled.
    const auto entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!entries.isEmpty()) {
        UserPrompt::ask({ UserPrompt::Information, QString(),
            tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, then encrypt it."),
            { tr("OK") } });
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    // The tests run from left to right, so the check, which uses both pointers and may show a
    // prompt, is reached only when they are set.
    if (!folderInfo || !folderInfo->_folder || !checkFolderCanBeEncrypted(folderInfo)) {
        return;
    }

    const auto folder = folderInfo->_folder;
    // The answer comes after this method has returned, when the model may have replaced its folder
    // info. The lambda therefore takes copies of the id and path, and the alias instead of the
    // folder pointer.
    const auto fileId = folderInfo->_fileId;
    const auto path = folderInfo->_path;
    const auto folderAlias = folder->alias();
    QPointer<AccountSettings> self(this);
    const auto encryptFolder = [self, fileId, path, folderAlias] {
        if (!self) {
            return;
        }
        // The folder is looked up again by its alias, because it may have been removed while the
        // question was open.
        const auto folder = FolderMan::instance()->folder(folderAlias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << folderAlias << "does not exist anymore";
            UserPrompt::ask({ UserPrompt::Warning, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"), { tr("OK") } });
            return;
        }
        // Sub-folder paths end with a slash, which the job does not want: "Docs/Work/" has 10
        // characters and becomes "Docs/Work" with 9.
        const auto pathWithoutSlash = path.left(path.size() - 1);
        auto job = new EncryptFolderJob(self->_accountState->account(), folder->journalDb(), pathWithoutSlash, pathWithoutSlash,
            folder->remotePath(), fileId, nullptr, {}, nullptr);
        job->setParent(self);
        // The job carries the folder and the path as properties; slotEncryptFolderFinished reads
        // them back to find the row to refresh.
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, self, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };

    // Only the Windows virtual file mode needs the hint about keeping files local; all others get
    // the plain warning. Both lead to the same encryption step.
    if (folder->virtualFilesEnabled() && folder->vfs().mode() == Vfs::WindowsCfApi) {
        confirmFolderEncryptionWithVirtualFiles(encryptFolder);
    } else {
        confirmFolderEncryption(encryptFolder);
    }
}

void AccountSettings::confirmFolderEncryption(const std::function<void()> &callback)
{
    // The box has no parent and deletes itself when closed. open() does not block, so the method
    // returns before the user has answered.
    auto box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::RichText);
    box->setText(tr("End-to-end Encryption"));
    box->setInformativeText(tr("This will encrypt your folder and all files within it. These files will no longer be accessible without "
                               "your encryption mnemonic key. \n<b>This process is not reversible. Are you sure you want to proceed?</b>"));
    addEncryptButtons(box, callback);
    box->open();
}

void AccountSettings::confirmFolderEncryptionWithVirtualFiles(const std::function<void()> &callback)
{
    auto box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(tr("End-to-end Encryption with Virtual Files"));
    box->setInformativeText(tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to "
                               "implicitly download virtual files that are end-to-end encrypted. To get the best experience with virtual "
                               "files and end-to-end encryption, make sure the encrypted folder is marked with \"Make always available "
                               "locally\"."));
    // The buttons and the callback are the same as in the plain warning; only the text differs.
    addEncryptButtons(box, callback);
    box->open();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    // sender() is set only while the slot is called through a signal, so a direct call of this
    // method ends here.
    auto job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job) {
        return;
    }
    if (!job->errorString().isEmpty()) {
        // The server's text, shown as text: a link in it must not open.
        const auto text = QStringLiteral("<qt>") + Utility::escape(job->errorString()).replace(QLatin1Char('\n'), QStringLiteral("<br>"))
            + QStringLiteral("</qt>");
        UserPrompt::ask({ UserPrompt::Warning, tr("Warning"), text, { tr("OK") } });
    }
    const auto folder = job->property("folder").value<Folder *>();
    const auto path = job->property("path").toString();
    // The folder may have gone while the job ran.
    if (folder && FolderMan::instance()->map().values().contains(folder)) {
        const auto index = _model->indexForPath(folder, path);
        // The parent is fetched again, not the sub-folder itself, so that the row of the
        // sub-folder shows its new state.
        _model->resetAndFetch(index.parent());
    }
    // The job is still emitting its signal at this point and so must not be deleted directly.
    job->deleteLater();
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    const auto e2e = _accountState->account()->e2e();
    // After a failed initialization the connection stays in place, and the next attempt gets here
    // again. It is dropped below once the keys are there, so the folders are restored once.
    if (!e2e->isInitialized()) {
        return;
    }
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this, &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    // Every folder of the account gets its encrypted folders back, also
    // after one whose running sync has to end first.
    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const auto foldersToRemoveFromBlacklist = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, &ok);
        // An empty list, either of folders to restore or of excluded ones, leaves nothing to
        // change for this folder; the loop goes on with the next.
        if (foldersToRemoveFromBlacklist.isEmpty()) {
            continue;
        }
        auto blackList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
        if (blackList.isEmpty()) {
            continue;
        }
        // The size shows whether anything was removed. Excluding A/, B/ and C/ and restoring B/
        // leaves 2 of 3, so the list is written; restoring D/ leaves 3 of 3, and no needless sync
        // is scheduled.
        const auto blackListSize = blackList.size();
        for (const auto &pathToRemoveFromBlackList : foldersToRemoveFromBlacklist) {
            blackList.removeAll(pathToRemoveFromBlackList);
        }
        if (blackList.size() == blackListSize) {
            continue;
        }
        // A running sync still works with the old list, so it is ended before the new one is
        // stored; otherwise the list is updated and a sync scheduled directly.
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
        } else {
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }
    }
}

}
