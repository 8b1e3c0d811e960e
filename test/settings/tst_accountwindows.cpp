// The account page's windows on a real display, reached as a user reaches
// them: the tray menu's "Settings" opens the settings window on the
// account's page, with the folder and its server folders, an unchecked one
// showing the selective-sync panel; "Connection settings" opens the network
// settings; the encryption panel's "Display mnemonic" the mnemonic. Each is
// saved as a screenshot when asked for.

#include "../folders/folderfixture.h"
#include "clientsideencryption.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "settings/accountsettings.h"
#include "settings/networksettings.h"
#include "settings/settingsdialog.h"
#include "tray/systray.h"
#include "widgetchecks.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

using namespace VRN;
using VRN::Test::FolderFixture;
using VRN::Test::labelsFit;
using VRN::Test::shoot;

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

}

class TestAccountWindows : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    QString alice() { return _fixture.server().user(0).name; }

private slots:
    void initTestCase()
    {
        VRN::Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--e2ee") };
        QVERIFY2(_fixture.start(options), qPrintable(_fixture.errorString()));
    }

    void cleanupTestCase() { _fixture.clear(); }

    void testAccountPageWindows()
    {
        for (const auto dir : { "Documents", "Music", "Photos", "Photos/2024" }) {
            QVERIFY(_fixture.mkdirRemote(alice(), QString::fromLatin1(dir)));
        }
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/report.txt"), QByteArray(120000, 'r')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Photos/2024/beach.jpg"), QByteArray(900000, 'p')));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("Quillmoor")));
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        // Keys on this device: the encryption panel offers the mnemonic.
        QMetaObject::invokeMethod(state->account()->e2e(), "setMnemonic", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("lantern quiet ocean amber willow garnet harbor velvet meadow copper signal orbit")));

        harrowfieldGui gui;
        auto menu = Systray::instance()->trayContextMenu();
        QVERIFY(menu);
        QAction *settingsAction = nullptr;
        for (const auto action : menu->actions()) {
            if (action->text() == QLatin1String("Settings")) {
                settingsAction = action;
            }
        }
        QVERIFY(settingsAction);
        settingsAction->trigger();

        SettingsDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<SettingsDialog *>([] {
            for (const auto widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<SettingsDialog *>(widget) && widget->isVisible()) {
                    return widget;
                }
            }
            return static_cast<QWidget *>(nullptr);
        }())));
        AccountSettings *page = nullptr;
        QTRY_VERIFY((page = qobject_cast<AccountSettings *>(dialog->currentPage())));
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
        dialog->close();
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestAccountWindows)
#include "tst_accountwindows.moc"
