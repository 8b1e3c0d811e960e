// The account page offscreen, against the test server where a case needs
// it: the connection line (no password, server text escaped), the account
// actions and shortcuts, the encryption panel, the folder list's menus and
// operations (wizard, removal, pause, virtual files), the selective-sync
// panel and big-folder notice, restoring encrypted folders, the folder
// delegate's geometry and the connection settings dialog.

#include "../folders/folderfixture.h"
#include "app/userprompt.h"
#include "certificatefactory.h"
#include "clientsideencryption.h"
#include "folderdialogs/folderwizard.h"
#include "guitestmain.h"
#include "guiutility.h"
#include "logcapture.h"
#include "openedurls.h"
#include "progressinfo.h"
#include "promptrecorder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/networksettings.h"
#include "theme.h"
#include "utility.h"
#include "vfspluginloader.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QJsonObject>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QScopeGuard>

#include <memory>

using namespace VRN;
using VRN::Test::FolderFixture;

namespace {

template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// A box the page opened without blocking, by its title.
QMessageBox *openBox(const QString &title)
{
    for (const auto widget : QApplication::topLevelWidgets()) {
        auto box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

QAbstractButton *buttonOf(QMessageBox *box, const QString &text)
{
    for (const auto button : box->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const auto action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [disabled]"));
        }
    }
    return texts;
}

void setMnemonic(const AccountPtr &account)
{
    QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Qt::DirectConnection, Q_ARG(QString, QStringLiteral("quiet ocean lantern amber")));
}

void enableEncryptionCapability(const AccountPtr &account)
{
    account->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
        QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("2.0") } } } });
}

// Keys on this device, as after a finished encryption set-up.
void giveEncryptionKeys(const AccountPtr &account)
{
    static const auto certificate = [] {
        VRN::Test::CertificateOptions options;
        options.commonName = QStringLiteral("alice");
        return VRN::Test::makeCertificate(options);
    }();
    enableEncryptionCapability(account);
    account->e2e()->setCertificate(certificate.certificate());
    account->e2e()->setPrivateKey(certificate.privateKeyPem);
    setMnemonic(account);
}

// What a label shows of `text`: rich text rendered as Qt would, or the text itself.
struct ShownText
{
    QString plain;
    bool hasLink = false;
};

ShownText shownText(const QString &text)
{
    QTextDocument document;
    if (Qt::mightBeRichText(text)) {
        document.setHtml(text);
    } else {
        document.setPlainText(text);
    }
    ShownText shown { document.toPlainText(), false };
    for (auto block = document.begin(); block != document.end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            shown.hasLink = shown.hasLink || it.fragment().charFormat().isAnchor();
        }
    }
    return shown;
}

// The tool tip on the screen, if any.
QLabel *shownToolTip()
{
    for (const auto widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            return qobject_cast<QLabel *>(widget);
        }
    }
    return nullptr;
}

// The entries of a menu and its sub-menus ("Availability/Free up local space").
QStringList menuEntries(const QMenu *menu, const QString &prefix = QString())
{
    QStringList entries;
    for (const auto action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        entries << prefix + action->text();
        if (action->menu()) {
            entries += menuEntries(action->menu(), prefix + action->text() + QLatin1Char('/'));
        }
    }
    return entries;
}

QAction *menuEntry(const QMenu *menu, const QString &path)
{
    const auto first = path.section(QLatin1Char('/'), 0, 0);
    for (const auto action : menu->actions()) {
        if (action->text() != first) {
            continue;
        }
        return path.contains(QLatin1Char('/')) && action->menu() ? menuEntry(action->menu(), path.section(QLatin1Char('/'), 1)) : action;
    }
    return nullptr;
}

}

class TestAccountSettings : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;
    std::unique_ptr<AccountSettings> _page;
    std::unique_ptr<QAbstractItemModelTester> _tester;

    QString alice() { return _fixture.server().user(0).name; }

    AccountSettings *makePage(AccountState *state)
    {
        _page = std::make_unique<AccountSettings>(state);
        _tester = std::make_unique<QAbstractItemModelTester>(_page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _page->resize(_page->sizeHint().width(), 900);
        return _page.get();
    }

    FolderStatusView *folderList() { return child<FolderStatusView>(_page.get(), "_folderList"); }

    QString connectText() { return child<QLabel>(_page.get(), "connectLabel")->text(); }

    bool selectFolder(Folder *folder)
    {
        const auto index = _page->model()->indexForPath(folder, QString());
        folderList()->setCurrentIndex(index);
        return index.isValid();
    }

    static bool invoke(QObject *object, const char *slot)
    {
        return QMetaObject::invokeMethod(object, slot, Qt::DirectConnection);
    }

    bool mkdirs(const QStringList &paths) { return _fixture.mkdirsRemote(alice(), paths); }

    // Virtual files by suffix, the file front kept off any FUSE device,
    // until the returned guard goes.
    static auto suffixVirtualFiles()
    {
        qputenv("HARROWFIELD_FILE_FRONT", "on");
        qputenv("HARROWFIELD_FUSE_DEVICE", "/nonexistent/fuse");
        return qScopeGuard([] {
            qputenv("HARROWFIELD_FILE_FRONT", "off");
            qunsetenv("HARROWFIELD_FUSE_DEVICE");
        });
    }

    static bool fetched(FolderStatusModel *model, const QModelIndex &index)
    {
        const auto info = model->infoForIndex(index);
        return info && info->_fetched;
    }

    static Qt::CheckState checkState(const QModelIndex &index) { return index.data(Qt::CheckStateRole).value<Qt::CheckState>(); }

    // Opens the sub-folder menu of `index` as a right click does, and
    // chooses `entry` in it (nothing when empty); the menu's entries.
    QStringList useSubFolderMenu(const QModelIndex &index, const QString &entry = QString())
    {
        QStringList entries;
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            seen = true;
            entries = menuEntries(menu);
            const auto chosen = entry.isEmpty() ? nullptr : menuEntry(menu, entry);
            menu->close();
            if (chosen) {
                chosen->trigger();
            }
        });
        const auto rect = folderList()->visualRect(index);
        QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Qt::DirectConnection, Q_ARG(QPoint, rect.center()));
        if (!seen) {
            return { QStringLiteral("no menu") };
        }
        return entries;
    }

    // A folder whose first run has brought the server's folders down.
    Folder *syncedFolder(AccountState *state, const QString &name, const QString &remotePath = QStringLiteral("/"))
    {
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(name), remotePath);
        if (!folder) {
            return nullptr;
        }
        FolderMan::instance()->setSyncEnabled(true);
        FolderMan::instance()->scheduleFolder(folder);
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }

    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
    }

    void cleanup()
    {
        UserPrompt::setHook({});
        _tester.reset();
        _page.reset();
        for (const auto widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget)) {
                widget->deleteLater();
            }
        }
        QCoreApplication::processEvents();
    }

    void cleanupTestCase() { _fixture.clear(); }

    // The connection line says where and as whom, without the URL's
    // password in the text, the link or the log, and with the server's
    // own texts shown as text.
    void testConnectionLine()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("alice"), false);
        auto account = state->account();
        account->setUrl(QUrl(QStringLiteral("http://alice:topsecret@127.0.0.1:9")));
        account->setDavDisplayName(QStringLiteral("Alice <Admin>"));

        VRN::Test::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.gui.account.settings.debug=true"));
        auto page = makePage(state);
        QCOMPARE(connectText(), QStringLiteral("No %1 connection configured.").arg(Theme::instance()->appNameGUI()));
        // Disconnected: the encryption set-up waits for a connection.
        QCOMPARE(child<QLabel>(page, "encryptionMessageLabel")->text(),
            QStringLiteral("End-to-end encryption has not been initialized on this account."));
        QVERIFY(child<QWidget>(page, "accountShortcutsPanel")->isHidden());

        state->setState(AccountState::Connected);
        QVERIFY(!connectText().contains(QStringLiteral("topsecret")));
        QVERIFY(connectText().contains(QStringLiteral("href=\"http://alice@127.0.0.1:9\">http://alice@127.0.0.1:9</a>")));
        QVERIFY(connectText().contains(QStringLiteral("Alice &lt;Admin&gt;")));
        QVERIFY(connectText().startsWith(QStringLiteral("Connected to ")));

        // Quota: used of total; none for 0 or -1; only used for an unlimited one.
        page->slotUpdateQuota(2000000, 500000);
        QVERIFY(connectText().contains(
            QStringLiteral("(%1 of %2 in use).").arg(Utility::octetsToString(500000), Utility::octetsToString(2000000))));
        page->slotUpdateQuota(-1, 500000);
        QVERIFY(connectText().endsWith(QStringLiteral("</a> as Alice &lt;Admin&gt;.")));
        page->slotUpdateQuota(-3, 500000);
        QVERIFY(connectText().contains(QStringLiteral("(%1 in use).").arg(Utility::octetsToString(500000))));

        // An unsupported server: its version is text, on the red line.
        account->setServerVersion(QStringLiteral("19.0.<b>1</b>"));
        state->setState(AccountState::ConfigurationError);
        state->setState(AccountState::Connected);
        QVERIFY(connectText().contains(QStringLiteral("The server version 19.0.&lt;b&gt;1&lt;/b&gt; is unsupported!")));
        QVERIFY(!child<QLabel>(page, "connectLabel")->styleSheet().isEmpty());
        // The line with the link was logged: without the password.
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("127.0.0.1:9")));
        QVERIFY(!log.contains(QtDebugMsg, QStringLiteral("topsecret")));
        QLoggingCategory::setFilterRules(QString());

        state->setState(AccountState::MaintenanceMode);
        QVERIFY(connectText().contains(QStringLiteral("is currently in maintenance mode.")));
        QVERIFY(child<QLabel>(page, "connectLabel")->styleSheet().isEmpty());
    }

    // A server error's text becomes one escaped line below the message.
    void testConnectionErrorsAreText()
    {
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // The page shows the line that connectText() reads.
        QVERIFY(makePage(state));
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/files/alice/?$" }, { "status", 500 },
                    { "message", "<b>Storage</b> <a href=\"http://evil.example\">gone</a>" }, { "times", 0 } })
            >= 0);
        state->freshConnectionAttempt();
        QTRY_VERIFY_WITH_TIMEOUT(state->state() == AccountState::NetworkError || state->state() == AccountState::ConfigurationError, 30000);
        const auto text = connectText();
        QVERIFY2(text.contains(QStringLiteral("&lt;b&gt;Storage&lt;/b&gt;")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("evil.example\">")));
        QVERIFY(text.contains(QStringLiteral("<br>")));
        QVERIFY(_fixture.server().clearFaults());
    }

    // Log out and in; public share links only leave.
    void testAccountActions()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("gina"));
        auto page = makePage(state);
        auto toggle = child<QPushButton>(page, "_toggleSignInOutButton");
        QCOMPARE(toggle->text(), QStringLiteral("Log out"));
        toggle->click();
        QVERIFY(state->isSignedOut());
        QCOMPARE(toggle->text(), QStringLiteral("Log in"));
        QVERIFY(connectText().startsWith(QStringLiteral("Signed out from ")));
        toggle->click();
        QVERIFY(!state->isSignedOut());

        // Shortcuts: what the server offers, while connected.
        state->setState(AccountState::Connected);
        state->account()->setCapabilities({ { QStringLiteral("user_status"), QVariantMap { { QStringLiteral("enabled"), false } } } });
        QVERIFY(!child<QWidget>(page, "accountShortcutsPanel")->isHidden());
        QVERIFY(!child<QWidget>(page, "activitiesShortcutButton")->isHidden());
        QVERIFY(child<QWidget>(page, "userStatusShortcutButton")->isHidden());
        QVERIFY(child<QWidget>(page, "assistantShortcutButton")->isHidden());
        QSignalSpy search(page, &AccountSettings::showSearch);
        child<QPushButton>(page, "searchShortcutButton")->click();
        QCOMPARE(search.size(), 1);
        QCOMPARE(search.first().first().value<AccountState *>(), state);
        QSignalSpy issues(page, &AccountSettings::showIssuesList);
        child<QPushButton>(page, "activitiesShortcutButton")->click();
        QCOMPARE(issues.size(), 1);
    }

    // The panel offers each action once, however often it is refreshed,
    // and each action runs once per click.
    void testEncryptionPanel()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("hank"));
        auto account = state->account();
        enableEncryptionCapability(account);
        setMnemonic(account);
        auto page = makePage(state);
        page->show();
        QVERIFY(child<QWidget>(page, "encryptionPanel")->isVisible());
        QCOMPARE(child<QLabel>(page, "encryptionMessageLabel")->text(),
            QStringLiteral("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new files added to it."));

        invoke(page, "slotE2eEncryptionMnemonicReady");
        invoke(page, "slotE2eEncryptionMnemonicReady");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto buttons = child<QWidget>(page, "encryptionMessage")->findChildren<QPushButton *>();
        QStringList texts;
        for (const auto button : buttons) {
            if (!button->isHidden()) {
                texts << button->text();
            }
        }
        texts.sort();
        QCOMPARE(texts, QStringList({ "Display mnemonic", "Forget encryption setup" }));

        int asked = 0;
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked += request.title == QLatin1String("Forget the end-to-end encryption on this device") ? 1 : 0;
            return 1; // Cancel
        });
        for (const auto button : buttons) {
            if (button->text() == QLatin1String("Forget encryption setup")) {
                button->click();
            }
        }
        QCOMPARE(asked, 1);
        QVERIFY(account->e2e()->isInitialized());

        // The mnemonic, in its modal dialog.
        QString shownMnemonic;
        int dialogs = 0;
        const std::function<void()> closeMnemonic = [&] {
            auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                QTimer::singleShot(10, closeMnemonic);
                return;
            }
            ++dialogs;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("End-to-end encryption mnemonic"));
            const auto edit = dialog->findChild<QTextEdit *>(QStringLiteral("mnemonicTextEdit"));
            shownMnemonic = edit->toPlainText();
            QVERIFY(edit->isReadOnly());
            QVERIFY(edit->textCursor().hasSelection());
            dialog->accept();
        };
        for (const auto button : buttons) {
            if (button->text() == QLatin1String("Display mnemonic")) {
                QTimer::singleShot(0, closeMnemonic);
                button->click();
            }
        }
        QCOMPARE(dialogs, 1);
        QCOMPARE(shownMnemonic, QStringLiteral("quiet ocean lantern amber"));
    }

    // Once keys are there, every folder of the account gets its encrypted
    // folders back; one that syncs first finishes its run.
    void testRestoreEncryptedFoldersOfEveryFolder()
    {
        QVERIFY(mkdirs({ "One/E", "One/X", "Two/E", "Two/X" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto first = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("One")), QStringLiteral("/One"));
        auto second = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Two")), QStringLiteral("/Two"));
        QVERIFY(first && second);
        QVERIFY(first->alias() < second->alias());
        for (auto folder : { first, second }) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "E/", "X/" });
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, { "E/" });
        }
        // The first folder's run stays in its listing for a while.
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/One/?$" }, { "delay_ms", 3000 } }) >= 0);
        FolderMan::instance()->scheduleFolder(first);
        QTRY_VERIFY_WITH_TIMEOUT(first->isSyncRunning(), 20000);

        setMnemonic(state->account());
        auto page = makePage(state);
        page->slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
        bool ok = false;
        QCOMPARE(second->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "X/" }));
        QCOMPARE(second->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, &ok), QStringList());
        // The running one: after its run.
        QTRY_COMPARE_WITH_TIMEOUT(first->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok),
            QStringList({ "X/" }), 20000);
        QCOMPARE(first->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eRestoreList, &ok), QStringList());
    }

    // A second request for a folder whose sync is ending is dropped.
    void testTerminateAndReplaceOnce()
    {
        QVERIFY(mkdirs({ "Busy/A" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Busy")), QStringLiteral("/Busy"));
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Busy/?$" }, { "delay_ms", 3000 } }) >= 0);
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->isSyncRunning(), 20000);

        auto page = makePage(state);
        VRN::Test::LogCapture log;
        QSignalSpy finished(folder, &Folder::syncFinished);
        QMetaObject::invokeMethod(page, "folderTerminateSyncAndUpdateBlackList", Qt::DirectConnection,
            Q_ARG(QStringList, QStringList({ "A/" })), Q_ARG(VRN::Folder *, folder), Q_ARG(QStringList, QStringList()));
        QMetaObject::invokeMethod(page, "folderTerminateSyncAndUpdateBlackList", Qt::DirectConnection,
            Q_ARG(QStringList, QStringList({ "B/" })), Q_ARG(VRN::Folder *, folder), Q_ARG(QStringList, QStringList()));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("is already terminating the sync.")));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "A/" }));
    }

    // The folder menu offers what fits the folder's state.
    void testFolderMenu()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("ivy"));
        auto folder = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Menu")));
        QVERIFY(folder);
        auto page = makePage(state);
        page->show();
        // Shown with one folder, the page expands it; collapsed it offers choosing.
        folderList()->collapse(page->model()->index(0));
        const auto rowRect = folderList()->visualRect(page->model()->index(0));
        QVERIFY(rowRect.isValid());

        const auto menuTexts = [this, rowRect] {
            QMetaObject::invokeMethod(_page.get(), "slotCustomContextMenuRequested", Qt::DirectConnection, Q_ARG(QPoint, rowRect.center()));
            const auto menus = folderList()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
            const auto menu = menus.isEmpty() ? nullptr : menus.last();
            const auto texts = menu ? actionTexts(menu) : QStringList();
            if (menu) {
                menu->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            return texts;
        };
        auto texts = menuTexts();
        QCOMPARE(texts.mid(0, 7),
            QStringList({ "Open folder", "Edit Ignored Files", "Create new folder", "Choose what to sync", "Force sync now", "Pause sync",
                "Remove folder sync connection" }));
        // The menu made the row current: F6 schedules it.
        QCOMPARE(folderList()->currentIndex(), page->model()->index(0));

        folder->setSyncPaused(true);
        texts = menuTexts();
        QVERIFY(texts.contains(QStringLiteral("Resume sync")));
        QVERIFY(!texts.contains(QStringLiteral("Pause sync")));
        QVERIFY(!texts.contains(QStringLiteral("Force sync now")));
        folder->setSyncPaused(false);

        // Disconnected: present, but not offered.
        state->setState(AccountState::Disconnected);
        texts = menuTexts();
        QVERIFY(texts.contains(QStringLiteral("Choose what to sync [disabled]")));
        QVERIFY(texts.contains(QStringLiteral("Force sync now [disabled]")));

        // Below the rows: no menu.
        QMetaObject::invokeMethod(page, "slotCustomContextMenuRequested", Qt::DirectConnection,
            Q_ARG(QPoint, QPoint(rowRect.center().x(), folderList()->viewport()->height() - 1)));
        QVERIFY(folderList()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }

    // Pausing a busy folder asks; the answer applies to the folder asked about.
    void testPauseAndResume()
    {
        QVERIFY(mkdirs({ "P1/A", "P2" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto busy = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("P1")), QStringLiteral("/P1"));
        auto idle = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("P2")), QStringLiteral("/P2"));
        auto page = makePage(state);

        QVERIFY(selectFolder(idle));
        invoke(page, "slotEnableCurrentFolder");
        QVERIFY(idle->syncPaused());
        invoke(page, "slotEnableCurrentFolder");
        QVERIFY(!idle->syncPaused());

        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/P1/?$" }, { "delay_ms", 3000 } }) >= 0);
        FolderMan::instance()->scheduleFolder(busy);
        QTRY_VERIFY_WITH_TIMEOUT(busy->isSyncRunning(), 20000);
        QVERIFY(selectFolder(busy));
        invoke(page, "slotEnableCurrentFolder");
        QVERIFY(!busy->syncPaused());
        auto box = openBox(QStringLiteral("Sync Running"));
        QVERIFY(box);
        // Another row is selected meanwhile.
        QVERIFY(selectFolder(idle));
        box->button(QMessageBox::Yes)->click();
        QVERIFY(busy->syncPaused());
        QVERIFY(!idle->syncPaused());
        QTRY_VERIFY_WITH_TIMEOUT(!busy->isSyncRunning(), 20000);
    }

    // Removal asks first; the answer finds the folder again by name.
    void testRemoveFolder()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("jack"));
        auto keep = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Keep")));
        auto gone = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Gone")));
        auto page = makePage(state);
        const auto keepAlias = keep->alias();
        const auto goneAlias = gone->alias();

        QVERIFY(selectFolder(keep));
        invoke(page, "slotRemoveCurrentFolder");
        auto box = openBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        buttonOf(box, QStringLiteral("Cancel"))->click();
        QVERIFY(FolderMan::instance()->folder(keepAlias));

        QVERIFY(selectFolder(gone));
        invoke(page, "slotRemoveCurrentFolder");
        box = openBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        QVERIFY(box);
        // The folder goes another way while the box is open.
        FolderMan::instance()->removeFolder(gone);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QSignalSpy changed(page, &AccountSettings::folderChanged);
        buttonOf(box, QStringLiteral("Remove Folder Sync Connection"))->click();
        QVERIFY(changed.isEmpty());
        QVERIFY(FolderMan::instance()->folder(keepAlias));
        QVERIFY(!FolderMan::instance()->folder(goneAlias));

        QVERIFY(selectFolder(keep));
        invoke(page, "slotRemoveCurrentFolder");
        box = openBox(QStringLiteral("Confirm Folder Sync Connection Removal"));
        buttonOf(box, QStringLiteral("Remove Folder Sync Connection"))->click();
        QCOMPARE(changed.size(), 1);
        QVERIFY(!FolderMan::instance()->folder(keepAlias));
        QCOMPARE(page->model()->rowCount(), 1);
    }

    // Syncing is off while the folder wizard is open, and back however it
    // ends, also when the page goes away with it.
    void testFolderWizard()
    {
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folderMan = FolderMan::instance();
        auto page = makePage(state);

        invoke(page, "slotAddFolder");
        auto wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        QVERIFY(!folderMan->isSyncEnabled());
        wizard->reject();
        QVERIFY(folderMan->isSyncEnabled());

        invoke(page, "slotAddFolder");
        QVERIFY(!folderMan->isSyncEnabled());
        _tester.reset();
        _page.reset();
        QVERIFY(folderMan->isSyncEnabled());

        // Accepted: the folder with the wizard's choices.
        page = makePage(state);
        invoke(page, "slotAddFolder");
        wizard = page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        const auto localPath = _fixture.newLocalDir(QStringLiteral("Wizard")) + QStringLiteral("/new/deeper");
        wizard->setField(QStringLiteral("sourceFolder"), localPath);
        wizard->setProperty("targetPath", QStringLiteral("/"));
        wizard->setProperty("useVirtualFiles", false);
        wizard->setProperty("selectiveSyncBlackList", QStringList({ "Skip/" }));
        QSignalSpy changed(page, &AccountSettings::folderChanged);
        static_cast<QDialog *>(wizard)->done(QDialog::Accepted);
        QVERIFY(folderMan->isSyncEnabled());
        QCOMPARE(changed.size(), 1);
        const auto folder = folderMan->folderForPath(localPath);
        QVERIFY(folder);
        QVERIFY(QFileInfo(localPath).isDir());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "Skip/" }));
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok), QStringList({ "/" }));
        QCOMPARE(page->model()->rowCount(), 2);
    }

    // Unchecking shows the panel and the warning; Cancel restores, Apply
    // writes; pending folders make the notice, with links to those in the
    // tree and server paths shown as text.
    void testSelectiveSyncPanelAndNotice()
    {
        QVERIFY(mkdirs({ "A", "Big", "Deep" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderMan::instance()->setSyncEnabled(false);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Panel")));
        auto journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "Big/" });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "Big/", "Deep/<b>grown</b>/" });
        // "Deep" cannot be listed: its pending entry stays, without a row.
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Deep/?$" }, { "status", 500 }, { "times", 0 } }) >= 0);
        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->index(0)));

        auto notice = child<QLabel>(page, "selectiveSyncNotification");
        QVERIFY(child<QWidget>(page, "bigFolderUi")->isVisible());
        const auto text = notice->text();
        QVERIFY2(text.startsWith(
                     QStringLiteral("There are folders that were not synchronized because they are too big or external storages: "
                                    "<a href=\"Big?folder=%1\">Big</a>")
                         .arg(folder->alias())),
            qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\nThere are folders that have grown in size beyond 500MB: Deep/&lt;b&gt;grown&lt;/b&gt;")));

        // The link selects the row.
        QMetaObject::invokeMethod(page, "slotLinkActivated", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("Big/?folder=%1").arg(folder->alias())));
        QCOMPARE(folderList()->currentIndex(), model->indexForPath(folder, QStringLiteral("Big")));

        auto status = child<QWidget>(page, "selectiveSyncStatus");
        auto warning = child<QLabel>(page, "selectiveSyncLabel");
        QVERIFY(!status->isVisible());
        const auto a = model->indexForPath(folder, QStringLiteral("A"));
        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(status->isVisible());
        QVERIFY(warning->isVisible());
        QVERIFY(child<QPushButton>(page, "selectiveSyncApply")->isEnabled());

        child<QPushButton>(page, "selectiveSyncCancel")->click();
        QVERIFY(!status->isVisible());
        QVERIFY(!model->isDirty());
        QTRY_VERIFY(fetched(model, model->index(0)));
        QCOMPARE(model->indexForPath(folder, QStringLiteral("A")).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);

        QVERIFY(model->setData(model->indexForPath(folder, QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole));
        child<QPushButton>(page, "selectiveSyncApply")->click();
        QVERIFY(!status->isVisible());
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "A/", "Big/" }));
        // Applying decided the pending folders: the notice is gone.
        QVERIFY(!child<QWidget>(page, "bigFolderUi")->isVisible());
        QVERIFY(_fixture.server().clearFaults());
        FolderMan::instance()->setSyncEnabled(true);
    }

    // Virtual files on: the excluded folders become online-only, checked
    // inside the sync folder; off again: everything local.
    void testVirtualFilesSwitch()
    {
        // The suffix mode keeps pin states in the journal: no file front.
        const auto restoreEnvironment = suffixVirtualFiles();
        if (bestAvailableVfsMode() != Vfs::WithSuffix) {
            QSKIP("no suffix virtual-file plug-in in this build");
        }
        auto state = VRN::Test::offlineAccount(QStringLiteral("kim"));
        const auto localPath = _fixture.newLocalDir(QStringLiteral("Virtual"));
        QVERIFY(QDir().mkpath(localPath + QStringLiteral("/Old")));
        auto folder = VRN::Test::addFolder(state, localPath);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "Old/" });
        auto page = makePage(state);
        QVERIFY(selectFolder(folder));

        // The working directory has no "Old": only the folder's own counts.
        QVERIFY(!QFileInfo::exists(QStringLiteral("Old")));
        const std::function<void()> acceptExperimental = [&] {
            if (auto box = openBox(QStringLiteral("Enable experimental feature?"))) {
                buttonOf(box, QStringLiteral("Enable experimental placeholder mode"))->click();
            }
        };
        QTimer::singleShot(0, acceptExperimental);
        invoke(page, "slotEnableVfsCurrentFolder");
        QTRY_VERIFY(folder->virtualFilesEnabled());
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList());
        QCOMPARE(*folder->vfs().pinState(QStringLiteral("Old")), PinState::OnlineOnly);
        QVERIFY(!child<QWidget>(page, "selectiveSyncStatus")->isVisible());
        QVERIFY(!folder->supportsSelectiveSync());

        invoke(page, "slotDisableVfsCurrentFolder");
        auto box = openBox(QStringLiteral("Disable virtual file support?"));
        QVERIFY(box);
        buttonOf(box, QStringLiteral("Disable support"))->click();
        QVERIFY(!folder->virtualFilesEnabled());
        QVERIFY(folder->supportsSelectiveSync());
    }

    // Choices not applied yet stay when the tree lists a folder again (after
    // a run that changed the folder's structure, each change of the sync
    // queue does), also below a level the new listing has not shown yet;
    // "Apply" then writes them.
    void testUnappliedChoicesSurviveANewListing()
    {
        QVERIFY(mkdirs({ "A/x", "A/y", "B", "C" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = syncedFolder(state, QStringLiteral("Choices"));
        QVERIFY(folder);
        QVERIFY(folder->syncResult().folderStructureWasChanged());
        FolderMan::instance()->setSyncEnabled(false);
        auto other = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Other")), QStringLiteral("/C"));
        QVERIFY(other);

        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->indexForPath(folder, QString())));
        const auto a = model->indexForPath(folder, QStringLiteral("A"));
        folderList()->expand(a);
        QTRY_VERIFY(fetched(model, a));
        QVERIFY(model->setData(model->indexForPath(folder, QStringLiteral("A/x")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->indexForPath(folder, QStringLiteral("B")), Qt::Unchecked, Qt::CheckStateRole));
        auto apply = child<QPushButton>(page, "selectiveSyncApply");
        QVERIFY(apply->isVisible());

        // Another folder is queued: the folder's level is listed anew.
        const QPersistentModelIndex root = model->indexForPath(folder, QString());
        bool relisted = false;
        connect(model, &QAbstractItemModel::rowsRemoved, this,
            [&relisted, root](const QModelIndex &parent) { relisted = relisted || parent == root; });
        FolderMan::instance()->scheduleFolder(other);
        QVERIFY(relisted);
        QTRY_VERIFY(fetched(model, root));
        QCOMPARE(checkState(model->indexForPath(folder, QStringLiteral("B"))), Qt::Unchecked);
        QCOMPARE(checkState(model->indexForPath(folder, QStringLiteral("A"))), Qt::PartiallyChecked);
        QVERIFY(apply->isVisible());

        apply->click();
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "A/x/", "B/" }));
        FolderMan::instance()->setSyncEnabled(true);
    }

    // A sub-folder's size follows the runs that change its files, without
    // a new listing of the tree.
    void testFolderSizesFollowARun()
    {
        QVERIFY(mkdirs({ "Docs" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = syncedFolder(state, QStringLiteral("Sizes"));
        QVERIFY(folder);
        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->indexForPath(folder, QString())));
        QCOMPARE(model->indexForPath(folder, QStringLiteral("Docs")).data().toString(),
            QStringLiteral("Docs (%1)").arg(Utility::octetsToString(0)));

        // Runs that push messages of the set-up queued are over before the change.
        QVERIFY(QDir(folder->path() + QStringLiteral("Docs")).exists());
        QTRY_VERIFY(!folder->isBusy() && !FolderMan::instance()->scheduleQueue().contains(folder));

        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/report.bin"), QByteArray(3000, 'r')));
        FolderMan::instance()->scheduleFolder(folder);
        const auto report = folder->path() + QStringLiteral("Docs/report.bin");
        // The folder hears of the engine's end through a queued signal.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(report) && !folder->isBusy() && folder->syncResult().status() != SyncResult::SyncRunning, 60000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(!folder->syncResult().folderStructureWasChanged());
        QTRY_COMPARE(model->indexForPath(folder, QStringLiteral("Docs")).data().toString(),
            QStringLiteral("Docs (%1)").arg(Utility::octetsToString(3000)));
    }

    // A folder row's tool tip names the server's folders as text: markup in
    // a name neither formats the tip nor loads an image.
    void testFolderToolTipShowsServerTextAsText()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("nia"));
        auto folder = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Tips")));
        auto page = makePage(state);
        page->show();
        const auto probe = _fixture.newLocalDir(QStringLiteral("Probe")) + QStringLiteral("/probe.png");
        QImage(4, 4, QImage::Format_RGB32).save(probe);
        const auto hostile = QStringLiteral("<img src=\"file://%1\"><b>Plans</b> & <a href=\"smb://evil.example/x\">more</a>").arg(probe);
        ProgressInfo progress;
        progress._runStatus = ProgressInfo::Discovering;
        progress._discoveringRemoteFolder = hostile;
        emit folder->progressInfo(progress);

        const auto rect = folderList()->visualRect(page->model()->index(0));
        QHelpEvent help(QEvent::ToolTip, rect.center(), folderList()->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(folderList()->viewport(), &help);
        QLabel *tip = nullptr;
        QTRY_VERIFY((tip = shownToolTip()));
        const auto shown = shownText(tip->text());
        QCOMPARE(shown.plain, QStringLiteral("Checking for changes in remote \"%1\"").arg(hostile));
        QVERIFY(!shown.hasLink);
        tip->hide();
    }

    // "Encrypt" in a sub-folder's menu encrypts the empty folder on the
    // server and shows it encrypted; a refusal shows the server's text as
    // text, whose links cannot be opened.
    void testEncryptFolderFromTheMenu_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("encrypted") << false;
        QTest::newRow("refused by the server") << true;
    }

    void testEncryptFolderFromTheMenu()
    {
        QFETCH(bool, refused);
        QVERIFY(mkdirs({ "Secret", "Plain/inside" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = syncedFolder(state, QStringLiteral("Encrypt"));
        QVERIFY(folder);
        FolderMan::instance()->setSyncEnabled(false);
        giveEncryptionKeys(state->account());
        const auto serverMessage = QStringLiteral("Denied <a href=\"smb://evil.example/share\">details</a>");
        if (refused) {
            QVERIFY(_fixture.server().addFault({ { "method", "PUT" }, { "path", "end_to_end_encryption/api/v[0-9.]+/encrypted/" }, { "status", 403 },
                        { "set_headers", QJsonObject { { "HF-ErrorString", serverMessage } } } })
                >= 0);
        }
        QStringList warnings;
        UserPrompt::setHook([&warnings](const UserPrompt::Request &request) {
            if (request.title == QLatin1String("Warning")) {
                warnings << request.text;
            }
            return 0;
        });

        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->indexForPath(folder, QString())));
        const auto secret = model->indexForPath(folder, QStringLiteral("Secret"));
        QVERIFY(!model->infoForIndex(secret)->_isEncrypted);
        // A folder with contents is offered too; the check comes when chosen.
        QVERIFY(useSubFolderMenu(model->indexForPath(folder, QStringLiteral("Plain"))).contains(QStringLiteral("Encrypt")));

        QVERIFY(useSubFolderMenu(secret, QStringLiteral("Encrypt")).contains(QStringLiteral("Encrypt")));
        QMessageBox *confirm = nullptr;
        QTRY_VERIFY((confirm = [] {
            for (const auto widget : QApplication::topLevelWidgets()) {
                auto box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->text() == QLatin1String("End-to-end Encryption")) {
                    return box;
                }
            }
            return static_cast<QMessageBox *>(nullptr);
        }()));
        buttonOf(confirm, QStringLiteral("Encrypt folder"))->click();

        if (refused) {
            QTRY_COMPARE(warnings.size(), 1);
            const auto shown = shownText(warnings.first());
            QVERIFY2(shown.plain.contains(serverMessage), qPrintable(shown.plain));
            QVERIFY(!shown.hasLink);
            // The tree is listed again after the refusal.
            QTRY_VERIFY_WITH_TIMEOUT(fetched(model, model->indexForPath(folder, QString()))
                    && model->infoForIndex(model->indexForPath(folder, QStringLiteral("Secret"))),
                20000);
            QVERIFY(!model->infoForIndex(model->indexForPath(folder, QStringLiteral("Secret")))->_isEncrypted);
            QVERIFY(_fixture.server().clearFaults());
        } else {
            // The tree is listed again and shows the folder encrypted.
            QTRY_VERIFY_WITH_TIMEOUT(fetched(model, model->indexForPath(folder, QString()))
                    && model->infoForIndex(model->indexForPath(folder, QStringLiteral("Secret")))->_isEncrypted,
                20000);
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
            const auto fileId = QString::fromLatin1(model->infoForIndex(model->indexForPath(folder, QStringLiteral("Secret")))->_fileId);
            const auto stored = _fixture.server().control("GET", QStringLiteral("e2ee")).value(QStringLiteral("folders")).toObject();
            bool hasMetadata = false;
            for (auto it = stored.begin(); it != stored.end(); ++it) {
                hasMetadata = hasMetadata || !it.value().toObject().value(QStringLiteral("metadata")).toString().isEmpty();
            }
            QVERIFY2(hasMetadata, qPrintable(fileId));
            // An encrypted folder is not offered again.
            QVERIFY(!useSubFolderMenu(model->indexForPath(folder, QStringLiteral("Secret"))).contains(QStringLiteral("Encrypt")));
        }
        FolderMan::instance()->setSyncEnabled(true);
    }

    // A folder with virtual files: the sub-folder menu offers availability
    // instead of encryption where the server has none, and choosing it sets
    // the sub-folder's pin state; the folder's own menu does the same for
    // the whole folder.
    void testAvailabilityFromTheMenus()
    {
        const auto restoreEnvironment = suffixVirtualFiles();
        if (bestAvailableVfsMode() != Vfs::WithSuffix) {
            QSKIP("no suffix virtual-file plug-in in this build");
        }
        QVERIFY(mkdirs({ "Docs", "Music" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderMan::instance()->setSyncEnabled(false);
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(_fixture.newLocalDir(QStringLiteral("Available")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto folder = FolderMan::instance()->addFolder(state, definition);
        QVERIFY(folder && folder->virtualFilesEnabled());

        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->indexForPath(folder, QString())));
        const auto docs = model->indexForPath(folder, QStringLiteral("Docs"));
        // No check boxes: what is synced is chosen by availability.
        QVERIFY(!docs.data(Qt::CheckStateRole).isValid());
        const auto entries = useSubFolderMenu(docs, QStringLiteral("Availability/") + Utility::vfsFreeSpaceActionText());
        QVERIFY2(entries.contains(QStringLiteral("Availability/") + Utility::vfsPinActionText()), qPrintable(entries.join(QLatin1Char('|'))));
        QVERIFY(!entries.contains(QStringLiteral("Encrypt")));
        QCOMPARE(*folder->vfs().pinState(QStringLiteral("Docs")), PinState::OnlineOnly);
        QVERIFY(!folder->vfs().pinState(QStringLiteral("Music")) || *folder->vfs().pinState(QStringLiteral("Music")) != PinState::OnlineOnly);

        useSubFolderMenu(docs, QStringLiteral("Availability/") + Utility::vfsPinActionText());
        QCOMPARE(*folder->vfs().pinState(QStringLiteral("Docs")), PinState::AlwaysLocal);

        // The folder's own menu: the whole folder online only.
        QVERIFY(selectFolder(folder));
        QMetaObject::invokeMethod(page, "slotSetCurrentFolderAvailability", Qt::DirectConnection, Q_ARG(VRN::PinState, PinState::OnlineOnly));
        QCOMPARE(*folder->vfs().pinState(QString()), PinState::OnlineOnly);
        FolderMan::instance()->setSyncEnabled(true);
    }

    // "Open folder" of a sub-folder hands it to the file manager as it is,
    // though its search bit would make a file run.
    void testOpenSubFolder()
    {
        QVERIFY(mkdirs({ "Tools" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderMan::instance()->setSyncEnabled(false);
        const auto restoreSync = qScopeGuard([] { FolderMan::instance()->setSyncEnabled(true); });
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("OpenSub")));
        QVERIFY(folder);
        const auto local = folder->path() + QStringLiteral("Tools");
        QVERIFY(QDir().mkpath(local));
        QVERIFY(QFileInfo(local).isExecutable());

        auto page = makePage(state);
        page->show();
        auto model = page->model();
        QTRY_VERIFY(fetched(model, model->indexForPath(folder, QString())));
        const auto tools = model->indexForPath(folder, QStringLiteral("Tools"));
        QVERIFY(tools.isValid());
        Test::OpenedUrls opened({ QStringLiteral("file") });
        Test::PromptRecorder prompts(1);
        // The right button's press makes the row current.
        folderList()->setCurrentIndex(tools);
        useSubFolderMenu(tools, QStringLiteral("Open folder"));
        QVERIFY(prompts.asked.isEmpty());
        QCOMPARE(opened.urls, QList<QUrl> { QUrl::fromLocalFile(local) });
    }

    // Switching virtual files on while the folder syncs ends its run first;
    // the switch completes when the run has ended, also when the settings
    // window was closed meanwhile.
    void testVirtualFilesSwitchOfASyncingFolderOutlivesTheWindow()
    {
        const auto restoreEnvironment = suffixVirtualFiles();
        if (bestAvailableVfsMode() != Vfs::WithSuffix) {
            QSKIP("no suffix virtual-file plug-in in this build");
        }
        QVERIFY(mkdirs({ "Slow/A" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("SlowVirtual")), QStringLiteral("/Slow"));
        QVERIFY(folder);
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Slow/?$" }, { "delay_ms", 3000 } }) >= 0);
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->isSyncRunning(), 20000);

        auto page = makePage(state);
        QVERIFY(selectFolder(folder));
        QSignalSpy finished(folder, &Folder::syncFinished);
        QTimer::singleShot(0, this, [] {
            if (auto box = openBox(QStringLiteral("Enable experimental feature?"))) {
                buttonOf(box, QStringLiteral("Enable experimental placeholder mode"))->click();
            }
        });
        invoke(page, "slotEnableVfsCurrentFolder");
        QTRY_VERIFY(folder->isVfsOnOffSwitchPending());
        QVERIFY(!folder->virtualFilesEnabled());

        // The window closes before the terminated run reports its end.
        QVERIFY(finished.isEmpty());
        _tester.reset();
        _page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->isVfsOnOffSwitchPending());
        QVERIFY(_fixture.server().clearFaults());
    }

    // The delegate's geometry that painting and clicks share, and the
    // view that is as high as its rows.
    void testDelegateAndView()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("lee"));
        VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Geometry")));
        auto page = makePage(state);
        page->show();
        auto view = folderList();
        auto model = page->model();
        const auto root = model->index(0);
        const auto addRow = model->index(1);

        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(root);
        auto delegate = qobject_cast<FolderStatusDelegate *>(view->itemDelegate());
        QVERIFY(delegate);
        const QFontMetrics fm(option.font);
        const QFontMetrics aliasFm(FolderStatusDelegate::makeAliasFont(option.font));
        QCOMPARE(delegate->sizeHint(option, root).height(), FolderStatusDelegate::rootHeightWithoutMessages(fm, aliasFm));

        // The add row reacts only on its button.
        const auto buttonRect = view->visualRect(addRow);
        QVERIFY(buttonRect.width() < view->viewport()->width());
        QCOMPARE(view->indexAt(buttonRect.center()), addRow);
        QVERIFY(!view->indexAt(QPoint(view->viewport()->width() - 2, buttonRect.center().y())).isValid());

        // The view's height is its rows'.
        QCOMPARE(view->sizeHint().height(), view->visualRect(root).height() + delegate->sizeHint(option, addRow).height() + 2 * view->frameWidth());
        const auto more = FolderStatusDelegate::moreOptionsButtonRect(view->visualRect(root), Qt::LeftToRight);
        QVERIFY(view->visualRect(root).contains(more));
        QVERIFY(more.right() > view->visualRect(root).center().x());
        const auto mirrored = FolderStatusDelegate::moreOptionsButtonRect(view->visualRect(root), Qt::RightToLeft);
        QVERIFY(mirrored.left() < view->visualRect(root).center().x());
    }

    // A level of many sub-folders does not make the tree as high as all of
    // them: the tree scrolls, and what a collapse paints stays small.
    void testLongLevelScrollsInsideTheTree()
    {
        QStringList dirs;
        for (int i = 0; i < 60; ++i) {
            dirs << QStringLiteral("Many/d%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        QVERIFY(mkdirs(dirs));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Long")));
        QVERIFY(folder);
        auto page = makePage(state);
        page->show();
        auto view = folderList();
        auto model = page->model();
        const auto root = model->indexForPath(folder, QString());
        QTRY_VERIFY(fetched(model, root));
        QVERIFY(view->isExpanded(root));
        const auto shortHeight = view->sizeHint().height();
        const auto many = model->indexForPath(folder, QStringLiteral("Many"));
        view->expand(many);
        QTRY_COMPARE(model->rowCount(many), 60);
        QCoreApplication::processEvents();

        const auto rowHeight = [view](const QModelIndex &index) { return view->visualRect(index).height(); };
        int allRows = rowHeight(root) + rowHeight(model->index(1));
        for (int row = 0; row < model->rowCount(root); ++row) {
            allRows += rowHeight(model->index(row, 0, root));
        }
        for (int row = 0; row < model->rowCount(many); ++row) {
            allRows += rowHeight(model->index(row, 0, many));
        }
        QVERIFY(view->sizeHint().height() > shortHeight);
        QVERIFY2(view->sizeHint().height() < allRows / 2, qPrintable(QStringLiteral("%1 of %2").arg(view->sizeHint().height()).arg(allRows)));
        // The rows that do not fit are reached by scrolling the tree.
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        view->scrollTo(model->index(59, 0, many));
        QVERIFY(view->viewport()->rect().intersects(view->visualRect(model->index(59, 0, many))));
        // Back as it was when the level closes.
        view->collapse(many);
        QCOMPARE(view->sizeHint().height(), shortHeight);
    }

    // "Connection settings" opens the account's network settings in a
    // window-modal dialog that goes when closed.
    void testConnectionSettingsDialog()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("mia"));
        auto page = makePage(state);
        page->show();
        QPushButton *button = nullptr;
        for (const auto candidate : child<QWidget>(page, "accountStatus")->findChildren<QPushButton *>()) {
            if (candidate->text() == QLatin1String("Connection settings")) {
                button = candidate;
            }
        }
        QVERIFY(button);
        button->click();
        auto dialog = page->findChild<QDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Connection settings"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->findChild<NetworkSettings *>());
        QPointer<QDialog> guard(dialog);
        dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestAccountSettings)
#include "tst_accountsettings.moc"
