// The account page's windows on a real display, reached as a user reaches
// them: the tray menu's "Settings" opens the settings window on the
// account's page, with the folder and its server folders, an unchecked one
// showing the selective-sync panel; "Connection settings" opens the network
// settings; the encryption panel's "Display mnemonic" the mnemonic; the
// folder's menu "Create new folder" the folder-creation dialog; "Add Folder
// Sync Connection" the folder wizard, whose pages end in a new folder. Each
// is saved as a screenshot when asked for.

#include "../folders/folderfixture.h"
#include "clientsideencryption.h"
#include "folderdialogs/foldercreationdialog.h"
#include "folderdialogs/folderwizard.h"
#include "folderdialogs/folderwizardlocalpath.h"
#include "folderdialogs/folderwizardremotepath.h"
#include "folderdialogs/folderwizardselectivesync.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "settings/accountsettings.h"
#include "settings/networksettings.h"
#include "settings/settingsdialog.h"
#include "tray/systray.h"
#include "widgetchecks.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

using namespace VRN;
using VRN::Test::clickAt;
using VRN::Test::DisplaySession;
using VRN::Test::FolderFixture;
using VRN::Test::labelsFit;
using VRN::Test::shoot;
using VRN::Test::typeText;

namespace {

QPushButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (const auto button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// A click in the middle of a row or item of a view.
bool clickIn(QAbstractItemView *view, const QRect &rect, int button = 1)
{
    return clickAt(view->viewport()->mapToGlobal(rect.center()), button);
}

template <typename T>
T *shownChild(QObject *parent)
{
    for (const auto child : parent->findChildren<T *>()) {
        if (child->isVisible() && child->windowHandle() && child->windowHandle()->isExposed()) {
            return child;
        }
    }
    return nullptr;
}

}

class TestAccountWindows : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    QString alice() { return _fixture.server().user(0).name; }

    Folder *_folder = nullptr;
    std::unique_ptr<harrowfieldGui> _gui;

    // The tray menu's "Settings": the settings window on the account's page.
    AccountSettings *openAccountPage(SettingsDialog **window = nullptr)
    {
        auto menu = Systray::instance()->trayContextMenu();
        if (!menu) {
            return nullptr;
        }
        for (const auto action : menu->actions()) {
            if (action->text() == QLatin1String("Settings")) {
                action->trigger();
            }
        }
        SettingsDialog *dialog = nullptr;
        AccountSettings *page = nullptr;
        (void)QTest::qWaitFor([&] {
            for (const auto widget : QApplication::topLevelWidgets()) {
                if (auto found = qobject_cast<SettingsDialog *>(widget); found && found->isVisible()) {
                    dialog = found;
                }
            }
            page = dialog ? qobject_cast<AccountSettings *>(dialog->currentPage()) : nullptr;
            return page && page->isVisible();
        });
        // Clicks go by screen position: the window manager has placed and
        // focused the window first.
        if (dialog && !QTest::qWaitForWindowActive(dialog, 20000)) {
            return nullptr;
        }
        if (window) {
            *window = dialog;
        }
        return page;
    }

private slots:
    void initTestCase()
    {
        VRN::Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--e2ee") };
        QVERIFY2(_fixture.start(options), qPrintable(_fixture.errorString()));
        QVERIFY(_fixture.mkdirsRemote(alice(), { "Documents/Letters", "Documents/Invoices", "Music", "Photos/2024" }));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/report.txt"), QByteArray(120000, 'r')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/Letters/letter.txt"), QByteArray(2048, 'l')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Photos/2024/beach.jpg"), QByteArray(900000, 'p')));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        _folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Quillmoor")));
        QVERIFY(_folder);
        FolderMan::instance()->scheduleFolder(_folder);
        QCOMPARE(FolderFixture::waitForRun(_folder), SyncResult::Success);
        // Keys on this device: the encryption panel offers the mnemonic.
        QMetaObject::invokeMethod(state->account()->e2e(), "setMnemonic", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("lantern quiet ocean amber willow garnet harbor velvet meadow copper signal orbit")));
        _gui = std::make_unique<harrowfieldGui>();
    }

    void cleanupTestCase()
    {
        FolderWizardLocalPath::setDirectoryChooser({});
        _gui.reset();
        _fixture.clear();
    }

    void testAccountPageWindows()
    {
        SettingsDialog *dialog = nullptr;
        auto page = openAccountPage(&dialog);
        QVERIFY(page);
        auto folder = _folder;
        auto model = page->model();
        const auto root = model->index(0);
        QTRY_VERIFY(model->infoForIndex(root) && model->infoForIndex(root)->_fetched && model->rowCount(root) == 3);

        // Choosing what to sync: "Music" unchecked.
        QVERIFY(model->setData(model->indexForPath(folder, QStringLiteral("Music")), Qt::Unchecked, Qt::CheckStateRole));
        auto status = page->findChild<QWidget *>(QStringLiteral("selectiveSyncStatus"));
        // Once its height animation is over.
        QTRY_VERIFY(status->isVisible() && status->maximumHeight() == QWIDGETSIZE_MAX);
        QTRY_VERIFY(labelsFit(dialog));
        QVERIFY(shoot(QStringLiteral("settings-account"), dialog));

        // The connection settings.
        auto connectionSettings = buttonNamed(page, QStringLiteral("Connection settings"));
        QVERIFY(connectionSettings);
        connectionSettings->click();
        QDialog *network = nullptr;
        QTRY_VERIFY((network = page->findChild<QDialog *>()) && network->isVisible() && network->windowHandle()
            && network->windowHandle()->isExposed());
        QVERIFY(network->findChild<NetworkSettings *>());
        // In front, as the window manager placed it.
        QTRY_VERIFY(QApplication::activeWindow() == network);
        QTRY_VERIFY(labelsFit(network));
        QVERIFY(shoot(QStringLiteral("settings-network"), network));
        network->reject();

        // The encryption panel and its mnemonic.
        auto panel = page->findChild<QWidget *>(QStringLiteral("encryptionPanel"));
        QTRY_VERIFY(panel->isVisible());
        auto displayMnemonic = buttonNamed(page, QStringLiteral("Display mnemonic"));
        QVERIFY(displayMnemonic);
        bool shown = false;
        const std::function<void()> shootMnemonic = [&] {
            auto mnemonicDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Mapped and drawn: the picture is taken from the screen.
            if (!mnemonicDialog || !mnemonicDialog->isVisible() || !mnemonicDialog->windowHandle()
                || !mnemonicDialog->windowHandle()->isExposed()) {
                QTimer::singleShot(20, shootMnemonic);
                return;
            }
            QCOMPARE(mnemonicDialog->windowTitle(), QStringLiteral("End-to-end encryption mnemonic"));
            QVERIFY(mnemonicDialog->findChild<QTextEdit *>()->toPlainText().startsWith(QStringLiteral("lantern quiet")));
            QVERIFY(labelsFit(mnemonicDialog));
            QVERIFY(shoot(QStringLiteral("settings-mnemonic"), mnemonicDialog));
            // The panel with the dialog over it, as the user sees them, once
            // the dialog's contents reached the screen.
            QTest::qWait(300);
            QVERIFY(VRN::Test::saveScreenshot(QStringLiteral("settings-encryption"), dialog->frameGeometry()));
            shown = true;
            mnemonicDialog->accept();
        };
        QTimer::singleShot(0, shootMnemonic);
        displayMnemonic->click();
        QVERIFY(shown);
        // Nothing applied: the tree as the journal has it.
        const auto cancel = buttonNamed(page, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        cancel->click();
        dialog->close();
    }

    // The folder's menu makes a folder in it; "Add Folder Sync Connection"
    // walks the wizard to a new folder with its choices.
    void testFolderDialogsFromTheAccountPage()
    {
        SettingsDialog *dialog = nullptr;
        auto page = openAccountPage(&dialog);
        QVERIFY(page);
        auto view = page->findChild<FolderStatusView *>();
        auto model = page->model();
        QTRY_VERIFY(model->infoForIndex(model->index(0)) && model->infoForIndex(model->index(0))->_fetched);

        // Right button on the folder, "Create new folder".
        QVERIFY(clickIn(view, view->visualRect(model->index(0)), 3));
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = shownChild<QMenu>(view)));
        QAction *create = nullptr;
        for (const auto action : menu->actions()) {
            if (action->text() == QLatin1String("Create new folder")) {
                create = action;
            }
        }
        QVERIFY(create);
        QVERIFY(clickAt(menu->mapToGlobal(menu->actionGeometry(create).center())));
        QDialog *creation = nullptr;
        QTRY_VERIFY((creation = shownChild<FolderCreationDialog>(page)));
        auto edit = creation->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
        QTRY_VERIFY(edit->hasFocus());
        // The proposal is selected: typing replaces it; the folder is there.
        QVERIFY(typeText(QStringLiteral("Documents")));
        QTRY_COMPARE(edit->text(), QStringLiteral("Documents"));
        QTRY_VERIFY(creation->findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->isVisible());
        QVERIFY(labelsFit(creation));
        QVERIFY(shoot(QStringLiteral("foldercreation-dialog"), creation));
        creation->reject();
        // The dialog has left the screen before the next click.
        QVERIFY(QTest::qWaitForWindowActive(dialog, 20000));

        // "Add Folder Sync Connection", below the folders.
        const auto localDir = _fixture.newLocalDir(QStringLiteral("Work documents"));
        FolderWizardLocalPath::setDirectoryChooser([localDir](QWidget *, const QString &, const QString &) { return localDir; });
        const auto add = model->index(model->rowCount() - 1);
        QCOMPARE(model->classify(add), FolderStatusModel::AddButton);
        QStyleOptionViewItem option;
        option.initFrom(view);
        const auto button = QRect(view->visualRect(add).topLeft(), view->itemDelegateForIndex(add)->sizeHint(option, add));
        QVERIFY(clickIn(view, button));
        FolderWizard *wizard = nullptr;
        QTRY_VERIFY((wizard = shownChild<FolderWizard>(page)));
        QVERIFY(QTest::qWaitForWindowActive(wizard, 20000));
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(localDir), 10000);
        QTRY_VERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(labelsFit(wizard));
        QVERIFY(shoot(QStringLiteral("folderwizard-local"), wizard));

        QVERIFY(clickAt(wizard->button(QWizard::NextButton)->mapToGlobal(wizard->button(QWizard::NextButton)->rect().center())));
        QTRY_COMPARE(wizard->currentId(), int(FolderWizard::PageRemoteFolder));
        auto tree = wizard->remotePathPage()->folderTreeWidget();
        QTreeWidgetItem *documents = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((documents = childNamed(tree->topLevelItem(0), QStringLiteral("Documents"))), 10000);
        // A click chooses the folder, the right arrow opens it.
        QVERIFY(clickIn(tree, tree->visualItemRect(documents)));
        QTRY_VERIFY(tree->currentItem() == documents && wizard->button(QWizard::NextButton)->isEnabled());
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Right") }));
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(documents, QStringLiteral("Letters")), 10000);
        QCOMPARE(wizard->remotePathPage()->folderEntry()->text(), QStringLiteral("/Documents"));
        QVERIFY(shoot(QStringLiteral("folderwizard-remote"), wizard));

        QVERIFY(clickAt(wizard->button(QWizard::NextButton)->mapToGlobal(wizard->button(QWizard::NextButton)->rect().center())));
        QTRY_COMPARE(wizard->currentId(), int(FolderWizard::PageSelectiveSync));
        auto selective = wizard->selectiveSyncPage()->selectiveSyncWidget();
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(selective->folderTree()->topLevelItem(0), QStringLiteral("Invoices")), 10000);
        // Downloading now rather than virtual files.
        if (auto box = wizard->selectiveSyncPage()->virtualFilesCheckBox(); box && box->isChecked()) {
            QVERIFY(clickAt(box->mapToGlobal(QPoint(5, box->height() / 2))));
            QTRY_VERIFY(!box->isChecked());
        }
        childNamed(selective->folderTree()->topLevelItem(0), QStringLiteral("Invoices"))->setCheckState(0, Qt::Unchecked);
        QVERIFY(shoot(QStringLiteral("folderwizard-selectivesync"), wizard));

        // Finished: the page shows the new folder with what was chosen, and
        // syncing is on again.
        QPointer<FolderWizard> guard(wizard);
        QVERIFY(clickAt(wizard->button(QWizard::FinishButton)->mapToGlobal(wizard->button(QWizard::FinishButton)->rect().center())));
        QTRY_VERIFY(!guard);
        QVERIFY(FolderMan::instance()->isSyncEnabled());
        Folder *added = nullptr;
        QTRY_VERIFY((added = FolderMan::instance()->folderForPath(localDir)));
        QCOMPARE(added->remotePath(), QStringLiteral("/Documents"));
        bool ok = false;
        QCOMPARE(added->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList { QStringLiteral("Invoices/") });
        QTRY_COMPARE(model->rowCount(), 3);
        dialog->close();
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestAccountWindows)
#include "tst_accountwindows.moc"
