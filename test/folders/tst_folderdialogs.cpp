// The folder dialogs' logic: the case-clash dialog's name checks and its
// search for the clashing entry, the conflict solver's decisions and bulk
// flags, and the members of the invalid-name dialog, the local-folder page
// and the selective-sync dialog.

#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "conflictsolver.h"
#include "folderfixture.h"
#include "folderwizardlocalpath.h"
#include "guitestmain.h"
#include "invalidfilenamedialog.h"
#include "selectivesyncdialog.h"
#include "userprompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWizard>

using namespace VRN;

namespace {

// Creates missing parent directories first. Opening with WriteOnly truncates, so an existing file
// is replaced, and the result is true only when all bytes were accepted.
bool touch(const QString &path, const QByteArray &contents = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

}

// All cases share one temporary directory and one folder that is added in initTestCase and
// unloaded at the end. Files written by one case stay on disk for the next ones, so the cases work
// in different directories below it. A new case should do the same, because the clash search looks
// at whatever else lies in a directory.
class TestFolderDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _dir;
    // Belongs to the folder manager; cleanupTestCase has it deleted, so it must not be used after
    // that.
    Folder *_folder = nullptr;

    QString path(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // Must come before the account and the folder are created, so that their settings land in
        // the temporary directory.
        ConfigFile::setConfDir(_config.path());
        // The offline account points at a local address without a test server, so checks that
        // start by themselves are switched off first.
        AccountState::setAutomaticChecksEnabled(false);
        _folder = Test::addFolder(Test::offlineAccount(), _dir.path(), QStringLiteral("/Documents"));
        QVERIFY(_folder);
    }

    // Runs while _dir still exists; the temporary directories go only when the test object is
    // destroyed.
    void cleanupTestCase() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // Only the entry's own directory is searched for a clashing name.
    void testCaseClashSearch()
    {
        QVERIFY(touch(path(QStringLiteral("sub/Report.txt"))));
        QVERIFY(touch(path(QStringLiteral("sub/deeper/REPORT.TXT"))));
        QVERIFY(touch(path(QStringLiteral("sub/report.txt (conflicted copy)"))));
        // Of the names in sub, only Report.txt equals report.txt when case is ignored; the
        // conflicted copy has a longer name and REPORT.TXT lies one level deeper.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("sub/report.txt"))), path(QStringLiteral("sub/Report.txt")));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("sub/deeper/Other.txt"))), QString());
        // An entry spelled exactly as on disk does not clash with itself, so the result is empty.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("sub/Report.txt"))), QString());
        // A clashing name further down is another directory's business.
        QVERIFY(touch(path(QStringLiteral("x/deeper/FILE.txt"))));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("x/file.txt"))), QString());
    }

    void testCaseClashNameChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        // Each illegal character is listed once, in order of appearance: a:b?c:d has two colons
        // but yields ": ?".
        QTest::newRow("illegal") << "a:b?c:d" << "Filename contains illegal characters: : ?" << false;
        // A trailing dot is refused with the same message, but no character follows its colon. The
        // unchanged name in the next row gives the same result.
        QTest::newRow("trailing dot") << "name." << "Filename contains illegal characters: " << false;
        QTest::newRow("unchanged") << "report.txt" << "Filename contains illegal characters: " << false;
        // Spaces at the ends only warn: the error text is set, yet Ok stays enabled. A name of one
        // space counts as both leading and trailing.
        QTest::newRow("leading space") << " New.txt" << "Filename contains leading spaces." << true;
        QTest::newRow("one space") << " " << "Filename contains leading and trailing spaces." << true;
        QTest::newRow("empty") << "" << "" << true;
        QTest::newRow("good") << "New.txt" << "" << true;
    }

    void testCaseClashNameChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        QVERIFY(touch(path(QStringLiteral("sub/dir/Report.txt"))));
        QVERIFY(touch(path(QStringLiteral("sub/dir/report (case clash).txt"))));
        // The dialog gets the wanted name report.txt and the path of the case-clash copy. It has
        // to find Report.txt, the entry that is in the way, by itself.
        CaseClashFilenameDialog dialog(_folder->accountState()->account(), _folder, path(QStringLiteral("sub/dir/report.txt")),
            path(QStringLiteral("sub/dir/report (case clash).txt")));
        // Widgets are looked up by object name. After a rename in the dialog this returns null,
        // and the test would crash instead of failing with a message.
        auto description = dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        QVERIFY(description->text().contains(QStringLiteral("\"sub/dir/report.txt\"")));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionFilename"))->text(), QStringLiteral("report.txt"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionFilename"))->text(), QStringLiteral("Report.txt"));

        auto lineEdit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        auto buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(!buttons->button(QDialogButtonBox::Ok)->isEnabled());
        // QLineEdit signals a change only when the text differs. Setting another text first makes
        // sure that the row's name is checked even if the field already held it.
        lineEdit->setText(QStringLiteral("changed first"));
        lineEdit->setText(name);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(), error);
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->isEnabled(), okEnabled);
    }

    // One solver goes through all steps in order, and each step builds on the files and flags the
    // one before left behind, so the steps cannot be reordered.
    void testConflictSolver()
    {
        const auto local = path(QStringLiteral("conflict/a (conflicted copy).txt"));
        const auto remote = path(QStringLiteral("conflict/a.txt"));
        QVERIFY(touch(local, "local"));
        QVERIFY(touch(remote, "remote"));
        ConflictSolver solver;
        QSignalSpy localChanged(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy yesToAllChanged(&solver, &ConflictSolver::yesToAllRequestedChanged);
        solver.setLocalVersionFilename(local);
        // Setting the same name again must not signal; the count of 1 below covers both calls.
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(remote);
        QCOMPARE(localChanged.count(), 1);

        // Keeping both renames the local version beside the remote one.
        QVERIFY(solver.exec(static_cast<ConflictSolver::Solution>(7)));
        QVERIFY(!QFile::exists(local));
        // The new name is found by its "(1)" suffix, and exactly one match shows that a single
        // file was renamed. The next step needs that name.
        const auto renamed = QDir(path(QStringLiteral("conflict"))).entryList({ QStringLiteral("*(1).txt") });
        QCOMPARE(renamed.size(), 1);

        // Keeping the local version moves it onto the remote one.
        solver.setLocalVersionFilename(path(QStringLiteral("conflict/")) + renamed.first());
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        // The remote file held "remote" before, so reading "local" proves that an existing target
        // is replaced.
        QCOMPARE(Test::FolderFixture::readLocal(remote), QByteArray("local"));

        // Deleting asks, with Yes to All in a bulk run; Yes to All sticks.
        QVERIFY(touch(local, "again"));
        solver.setLocalVersionFilename(local);
        solver.setIsBulkSolution(true);
        QStringList asked;
        // Answers in place of a user. The returned number is the index of the button: 1 is Yes to
        // All in the list Yes, Yes to All, No.
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked = request.buttons;
            return 1;
        });
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QCOMPARE(asked, QStringList({ QStringLiteral("Yes"), QStringLiteral("Yes to All"), QStringLiteral("No") }));
        QVERIFY(solver.yesToAllRequested());
        QCOMPARE(yesToAllChanged.count(), 1);
        QVERIFY(!QFile::exists(local));
        QVERIFY(touch(local, "third"));
        // Emptied so that a further prompt would show; it stays empty because the earlier answer
        // still holds.
        asked.clear();
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QVERIFY(asked.isEmpty());
        // The hook refers to the local variable asked, so it has to go before this method returns.
        UserPrompt::setHook({});

        // A local version that is a link to a folder goes as a link; what it
        // points to stays.
        const auto target = path(QStringLiteral("linked-target"));
        QVERIFY(touch(target + QStringLiteral("/keep.txt"), "kept"));
        const auto link = path(QStringLiteral("conflict/linked (conflicted copy)"));
        QVERIFY(QFile::link(target, link));
        solver.setLocalVersionFilename(link);
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        // isSymLink looks at the entry itself, whereas exists would follow the link to its target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(Test::FolderFixture::readLocal(target + QStringLiteral("/keep.txt")), QByteArray("kept"));

        ConflictDialog dialog;
        dialog.setLocalVersionFilename(remote);
        QCOMPARE(dialog.solver()->localVersionFilename(), remote);
    }

    void testInvalidNameAndWizardMembers()
    {
        InvalidFilenameDialog dialog(_folder->accountState()->account(), _folder, path(QStringLiteral(" bad name")));
        QSignalSpy accepted(&dialog, &InvalidFilenameDialog::acceptedInvalidName);
        auto error = dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
        auto ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        QVariantMap values { { QStringLiteral("permissions"), QStringLiteral("WDNR") } };
        // Calls the slot by name, as the server's answer would. Name and argument type are matched
        // only at run time, so a renamed slot shows up as a failing check below.
        QMetaObject::invokeMethod(&dialog, "permissionQuerySucceeded", Q_ARG(QVariantMap, values));
        QCOMPARE(error->text(), QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
        QVERIFY(!ok->isEnabled());
        QMetaObject::invokeMethod(&dialog, "permissionQuerySucceeded", Q_ARG(QVariantMap, QVariantMap()));
        // An answer without a permissions entry does not block renaming; the error goes back to
        // the one about the name itself.
        QVERIFY(ok->isEnabled());
        QCOMPARE(error->text(), QStringLiteral("Filename contains leading spaces."));
        QMetaObject::invokeMethod(&dialog, "useInvalidName");
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(accepted.first().first().toString(), path(QStringLiteral(" bad name")));

        QWizard wizard;
        auto page = new FolderWizardLocalPath;
        wizard.addPage(page);
        page->localFolderLineEdit()->setText(QStringLiteral("/home/me/Sync"));
        page->warnLabel()->show();
        // The default cleanupPage of QWizardPage resets the page's fields. This page must hide its
        // warning and still keep the path that was entered.
        page->cleanupPage();
        // The wizard is not shown, so isVisible would be false in any case; isHidden reads the
        // label's own flag.
        QVERIFY(page->warnLabel()->isHidden());
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), QStringLiteral("/home/me/Sync"));

        SelectiveSyncDialog selective;
        // Without items in the tree the size is unknown, which is reported as -1.
        QCOMPARE(selective.estimatedSize(), -1);
        auto tree = selective.selectiveSyncWidget()->folderTree();
        auto root = new QTreeWidgetItem(tree);
        // A partly checked root makes the estimate depend on its children: the checked one adds
        // 100, the unchecked one with 50 is left out.
        root->setCheckState(0, Qt::PartiallyChecked);
        for (const auto &[state, size] : { std::pair { Qt::Checked, 100 }, std::pair { Qt::Unchecked, 50 } }) {
            auto child = new QTreeWidgetItem(root);
            child->setCheckState(0, state);
            child->setData(1, SelectiveSyncWidget::sizeRole, size);
        }
        QCOMPARE(selective.estimatedSize(), 100);
    }
};

// The class is defined in a source file, so the .moc include below has to follow it to bring in
// its meta-object code.
QUILLMOOR_GUI_TEST_MAIN(TestFolderDialogs)
#include "tst_folderdialogs.moc"
