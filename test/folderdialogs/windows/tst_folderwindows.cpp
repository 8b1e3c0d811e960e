// The folder dialogs as a user meets them on a real display, against the
// test server: the folder wizard's three pages up to a folder that syncs,
// the selective-sync, conflict, invalid-name, folder-creation and
// download-error dialogs. Those the account page does not open are saved as
// screenshots when asked for (tst_accountwindows takes the folder wizard and
// the folder-creation dialog where the user opens them).

#include "../../folders/folderfixture.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/foldercreationdialog.h"
#include "folderdialogs/folderwizard.h"
#include "folderdialogs/folderwizardlocalpath.h"
#include "folderdialogs/folderwizardremotepath.h"
#include "folderdialogs/folderwizardselectivesync.h"
#include "displaytestmain.h"
#include "folderdialogs/invalidfilenamedialog.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "folderdialogs/vfsdownloaderrordialog.h"
#include "widgetchecks.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace VRN;
using VRN::Test::FolderFixture;
using VRN::Test::labelsFit;
using VRN::Test::shoot;
using VRN::Test::typeText;

namespace {

// Looks through the direct children of parent for an exact match on column 0 and does not descend
// further. A null parent gives nullptr, like a name that is not found. That lets the waits below
// poll a tree whose top-level item may not exist yet, and lets calls be nested, as for Photos and
// then 2024.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name) {
            return parent->child(i);
        }
    }
    return nullptr;
}

}

// The tests share one server fixture and one connected account, both set up in initTestCase.
// Folders live in the FolderMan singleton and the directory chooser is set on the class, so
// neither goes away with a test's local variables. A test that adds a folder therefore unloads it
// at its end, and a test that opens the wizard sets its own chooser first.
class TestFolderWindows : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;
    // Filled by initTestCase, which fails on null, so the tests use it without checking.
    AccountState *_state = nullptr;

    QString alice() { return _fixture.server().user(0).name; }

    bool mkdirs(const QString &path) { return _fixture.mkdirsRemote(alice(), { path }); }

    // True only once the window is both exposed and active. The active part matters for the
    // keyboard tests: typeText is given no widget, so the text goes wherever the focus is.
    static bool showAndWait(QWidget *window)
    {
        window->show();
        window->raise();
        window->activateWindow();
        return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        // Documents gets two subfolders so that one can be unticked while the other stays ticked.
        // Together the paths make four top-level folders, which the selective-sync dialog test
        // relies on when it waits for at least three.
        for (const auto &dir : { "Documents/Letters", "Documents/Invoices", "Photos/2024", "Music", "Projects/quill" }) {
            QVERIFY(mkdirs(QString::fromLatin1(dir)));
        }
        // The size of 2048 bytes is checked again on the local copy after the wizard's folder has
        // synced.
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/Letters/letter.txt"), QByteArray(2048, 'l')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Photos/2024/beach.jpg"), QByteArray(300000, 'p')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Music/song.ogg"), QByteArray(900000, 'm')));
        _state = _fixture.connectedAccount();
        QVERIFY(_state);
    }

    void cleanupTestCase()
    {
        // The chooser set by the last wizard test would otherwise stay installed on the class
        // after the tests.
        FolderWizardLocalPath::setDirectoryChooser({});
        _fixture.clear();
    }

    // The wizard walks its three pages and its result makes a folder that syncs.
    void testFolderWizardAddsAFolderThatSyncs()
    {
        const auto localDir = _fixture.newLocalDir(QStringLiteral("Work documents"));
        // Answers in place of a directory dialog. The path is captured by value because the
        // chooser stays installed after this function has returned.
        FolderWizardLocalPath::setDirectoryChooser([localDir](QWidget *, const QString &, const QString &) { return localDir; });
        FolderWizard wizard(_state->account());
        QVERIFY(showAndWait(&wizard));
        // The field holds the path with native separators, so the expected value is converted as
        // well; it is converted back before the folder is added.
        QTRY_COMPARE_WITH_TIMEOUT(wizard.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(localDir), 10000);
        QTRY_VERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        QVERIFY(labelsFit(&wizard));

        wizard.button(QWizard::NextButton)->click();
        QCOMPARE(wizard.currentId(), int(FolderWizard::PageRemoteFolder));
        auto tree = wizard.remotePathPage()->folderTreeWidget();
        // The tree fills from the server, so topLevelItem(0) is fetched anew on every try instead
        // of being kept from before the listing arrived.
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(tree->topLevelItem(0), QStringLiteral("Documents")), 10000);
        // The listing alone selects no target, so Next has to stay disabled until the path is
        // typed.
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        // Real input: typing a path selects the folder.
        wizard.remotePathPage()->folderEntry()->setFocus();
        QTRY_VERIFY(wizard.remotePathPage()->folderEntry()->hasFocus());
        QVERIFY(typeText(QStringLiteral("/Documents")));
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String("Documents"), 10000);
        QTRY_VERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        tree->currentItem()->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(tree->currentItem(), QStringLiteral("Letters")), 10000);

        wizard.button(QWizard::NextButton)->click();
        QCOMPARE(wizard.currentId(), int(FolderWizard::PageSelectiveSync));
        auto selective = wizard.selectiveSyncPage()->selectiveSyncWidget();
        // This tree is rooted at the folder chosen on the previous page, so Invoices is a direct
        // child of the top item and not a grandchild.
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(selective->folderTree()->topLevelItem(0), QStringLiteral("Invoices")), 10000);
        QCOMPARE(selective->folderTree()->topLevelItem(0)->text(0), QStringLiteral("Documents"));
        // Downloading now rather than virtual files: unticking asks nothing.
        if (auto box = wizard.selectiveSyncPage()->virtualFilesCheckBox(); box && box->isChecked()) {
            // Clicks near the left edge, where the indicator is. The centre of a box stretched
            // wider than its text could miss the part that reacts to clicks.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QTRY_VERIFY(!box->isChecked());
        }
        QVERIFY(selective->isEnabled());
        // Letters stays ticked, so the parent must turn partially checked and not unchecked.
        childNamed(selective->folderTree()->topLevelItem(0), QStringLiteral("Invoices"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(selective->folderTree()->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);

        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Documents"));
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        // Entries are relative to the target path and end in a slash: Documents/Invoices on the
        // server becomes "Invoices/" under the target "/Documents".
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList { QStringLiteral("Invoices/") });

        // What the account settings make of the result.
        auto folder = _fixture.addFolder(_state, QDir::fromNativeSeparators(wizard.field(QStringLiteral("sourceFolder")).toString()),
            wizard.property("targetPath").toString());
        QVERIFY(folder);
        // The excluded list has to be in the journal before the folder is scheduled, or the first
        // run would not know to leave Invoices out.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, wizard.property("selectiveSyncBlackList").toStringList());
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        // The target folder itself maps to localDir, so Documents/Letters/letter.txt arrives as
        // Letters/letter.txt with no Documents level.
        QCOMPARE(FolderFixture::readLocal(localDir + QStringLiteral("/Letters/letter.txt")).size(), 2048);
        QVERIFY(!QFileInfo::exists(localDir + QStringLiteral("/Invoices")));
        FolderMan::instance()->unloadAndDeleteAllFolders();
    }

    // Cancelling the first directory chooser closes the whole wizard.
    void testCancelledChooserRejectsTheWizard()
    {
        // An empty path is how the chooser reports a cancelled dialog.
        FolderWizardLocalPath::setDirectoryChooser([](QWidget *, const QString &, const QString &) { return QString(); });
        FolderWizard wizard(_state->account());
        // The spy is connected before show() so that a rejection during showing is counted too.
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        // Plain show() and not showAndWait, since the wizard may close before it ever becomes
        // active.
        wizard.show();
        QTRY_COMPARE_WITH_TIMEOUT(rejected.size(), 1, 10000);
        QVERIFY(!wizard.isVisible());
    }

    void testSelectiveSyncDialog()
    {
        SelectiveSyncDialog dialog(_state->account(), QStringLiteral("/"), { QStringLiteral("Music/") });
        QVERIFY(showAndWait(&dialog));
        auto root = dialog.selectiveSyncWidget()->folderTree()->topLevelItem(0);
        // The root is assigned again on each try, as it may be null or replaced while the listing
        // loads. The assignment also leaves root current for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((root = dialog.selectiveSyncWidget()->folderTree()->topLevelItem(0)) && root->childCount() >= 3, 10000);
        // Music was passed in as excluded, so it must start out unticked.
        QCOMPARE(childNamed(root, QStringLiteral("Music"))->checkState(0), Qt::Unchecked);
        childNamed(root, QStringLiteral("Photos"))->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(childNamed(root, QStringLiteral("Photos")), QStringLiteral("2024")), 10000);
        // The dialog is as large as the style asks for the tree.
        QVERIFY(dialog.width() >= dialog.selectiveSyncWidget()->sizeHint().width());
        QVERIFY(shoot(QStringLiteral("selectivesync-dialog"), &dialog));
        // Nothing was ticked or unticked here, so the list comes back as it was passed in;
        // expanding Photos must not add to it.
        QCOMPARE(dialog.createBlackList(), QStringList { QStringLiteral("Music/") });
    }

    void testConflictDialog()
    {
        QTemporaryDir dir;
        const auto local = dir.filePath(QStringLiteral("Budget (conflicted copy 2026-12-14 101500).ods"));
        const auto remote = dir.filePath(QStringLiteral("Budget.ods"));
        // The two versions differ in size, 5000 against 4000 bytes, so the size of a file tells
        // which version it holds.
        QVERIFY(FolderFixture::writeLocal(local, QByteArray(5000, 'l')));
        QVERIFY(FolderFixture::writeLocal(remote, QByteArray(4000, 'r')));
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("Budget.ods"));
        dialog.setLocalVersionFilename(local);
        dialog.setRemoteVersionFilename(remote);
        QVERIFY(showAndWait(&dialog));
        auto localBox = dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
        auto remoteBox = dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"));
        // Real clicks on both boxes.
        QTest::mouseClick(localBox, Qt::LeftButton, {}, QPoint(5, localBox->height() / 2));
        QTest::mouseClick(remoteBox, Qt::LeftButton, {}, QPoint(5, remoteBox->height() / 2));
        // The button text depends on the ticked boxes, so this wording shows that both clicks
        // registered before the dialog is accepted.
        QTRY_COMPARE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Keep both versions"));
        QVERIFY(labelsFit(&dialog));
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Keeping both gives the local version a numbered name: Budget_1.ods holds the 5000 bytes
        // that were in the conflicted copy.
        QCOMPARE(FolderFixture::readLocal(dir.filePath(QStringLiteral("Budget_1.ods"))).size(), 5000);
    }

    void testInvalidFilenameDialog()
    {
        // The name is written on the server only, as a local file system may refuse the colon and
        // the question mark.
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Projects/quill/notes: draft?.txt"), "notes"));
        auto folder = _fixture.addFolder(_state, _fixture.newLocalDir(QStringLiteral("projects")), QStringLiteral("/Projects"));
        QVERIFY(folder);
        InvalidFilenameDialog dialog(_state->account(), folder, folder->path() + QStringLiteral("quill/notes: draft?.txt"),
            InvalidFilenameDialog::ServerFile, InvalidFilenameDialog::SystemRules);
        QVERIFY(showAndWait(&dialog));
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // The field is not editable straight away, and focus or typing before it is enabled would
        // be lost.
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), 10000);
        // Real typing replaces the selected name.
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        // The new name drops the question mark but keeps the colon, so the error must list just
        // the colon. In the expected text the first colon is punctuation and the second is the
        // offending character.
        QVERIFY(typeText(QStringLiteral("notes: draft")));
        QTRY_COMPARE(edit->text(), QStringLiteral("notes: draft"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(), QStringLiteral("Filename contains illegal characters: :"));
        FolderMan::instance()->unloadAndDeleteAllFolders();
    }

    void testFolderCreationDialog()
    {
        QTemporaryDir dir;
        // Creates the folder that the typed name will collide with, which is what brings up the
        // error label.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Taken")));
        FolderCreationDialog dialog(dir.path());
        QVERIFY(showAndWait(&dialog));
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
        // The test sets no focus itself: the dialog has to give it to the name field when it
        // opens.
        QTRY_VERIFY(edit->hasFocus());
        // The proposal is selected: typing replaces it.
        QVERIFY(typeText(QStringLiteral("Taken")));
        QTRY_COMPARE(edit->text(), QStringLiteral("Taken"));
        QTRY_VERIFY(dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->isVisible());
        QVERIFY(labelsFit(&dialog));
    }

    void testDownloadErrorDialog()
    {
        VfsDownloadErrorDialog dialog(QStringLiteral("Annual report.pdf"),
            QStringLiteral("Virtual file download failed with code \"3\", status \"503\" and error message \"Service unavailable\""));
        QVERIFY(showAndWait(&dialog));
        auto more = dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        QTest::mouseClick(more, Qt::LeftButton);
        QTRY_VERIFY(dialog.findChild<QLabel *>(QStringLiteral("moreDetailsLabel"))->isVisible());
        // Polled because the dialog may still be laying itself out after the details label has
        // appeared.
        QTRY_VERIFY(labelsFit(&dialog));
        QVERIFY(shoot(QStringLiteral("downloaderror-dialog"), &dialog));
    }
};

// The class is declared in a .cpp file, so the moc output included below is needed for its
// Q_OBJECT code to be built.
QUILLMOOR_DISPLAY_TEST_MAIN(TestFolderWindows)
#include "tst_folderwindows.moc"
