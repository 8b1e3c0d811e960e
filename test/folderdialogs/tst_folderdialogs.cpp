// The folder dialogs' logic without a server: the case-clash dialog's name
// checks and its search for the clashing entry, the conflict solver and its
// dialog, both dialogs' open buttons and links, the folder-creation and
// download-error dialogs, the invalid-name dialog's checks, the folder
// trees' sort keys and the sync run log.

#include "folderdialogs/caseclashfilenamedialog.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/conflictsolver.h"
#include "folderdialogs/foldercreationdialog.h"
#include "folderdialogs/foldernamesortkey.h"
#include "folderdialogs/folderwizard.h"
#include "folderdialogs/folderwizardlocalpath.h"
#include "folderdialogs/folderwizardselectivesync.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "openedurls.h"
#include "promptrecorder.h"
#include "folderdialogs/invalidfilenamedialog.h"
#include "syncfileitem.h"
#include "folders/syncrunfilelog.h"
#include "app/userprompt.h"
#include "folderdialogs/vfsdownloaderrordialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QWizard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWizard>

using namespace VRN;

namespace {

// Creates missing parent directories first, so tests can name deep paths directly. WriteOnly
// truncates, so touching a path again replaces its old contents. The result of mkpath is not
// looked at: a directory that could not be made shows up as a failed open, and the caller gets
// false. The file is closed on return, before the caller goes on.
bool touch(const QString &path, const QByteArray &contents = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A click on the label's link, where its text starts.
void clickLink(QLabel *label)
{
    // Label must be shown and laid out, because the point is computed from its real geometry: two
    // average character widths in from the left edge of the contents, halfway down. A link that
    // does not start at the left edge would be missed.
    const auto rect = label->contentsRect();
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(rect.left() + label->fontMetrics().averageCharWidth() * 2, rect.center().y()));
}

}

// One sync folder, made in initTestCase and dropped in cleanupTestCase, serves the tests that need
// an account or a folder. They share its directory on disk and nothing clears it between tests, so
// each works in a subdirectory or under a file name of its own; tests that list a whole directory
// make a temporary one instead. Several file names hold characters such as | ? < and >, or differ
// only in case, so the file system has to allow that.
class TestFolderDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Root of the shared sync folder. It must outlive the registered folder, which holds because
    // cleanupTestCase runs before the members are destroyed.
    QTemporaryDir _dir;
    // Set once in initTestCase and released through FolderMan in cleanupTestCase; nothing here
    // deletes it directly.
    Folder *_folder = nullptr;

    // Joins by plain text, without cleaning the path. Expected values are built the same way, so a
    // leading slash in the argument would give a double slash and break comparisons.
    QString path(const QString &relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private slots:
    void initTestCase()
    {
        // The configuration directory is redirected before the account and the folder exist, so
        // that settings touched while creating them land in the temporary directory and not in the
        // user's own configuration.
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        _folder = Test::addFolder(Test::offlineAccount(), _dir.path(), QStringLiteral("/Documents"));
        QVERIFY(_folder);
    }

    void cleanupTestCase() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // Only the entry's own directory is searched for a clashing name.
    void testCaseClashSearch()
    {
        QVERIFY(touch(path(QStringLiteral("sub/Report.txt"))));
        QVERIFY(touch(path(QStringLiteral("sub/deeper/REPORT.TXT"))));
        QVERIFY(touch(path(QStringLiteral("sub/report.txt (conflicted copy)"))));
        // The argument is the wanted name, the result the full path with the spelling found on
        // disk. "report.txt" and "Report.txt" are equal when case is ignored; the conflicted copy
        // starts alike but is longer, so it does not count.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("sub/report.txt"))), path(QStringLiteral("sub/Report.txt")));
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(path(QStringLiteral("sub/deeper/Other.txt"))), QString());
        // An entry does not clash with itself: the only name in sub that matches when case is
        // ignored is Report.txt, spelled exactly as asked, so the result is empty.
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
        // The colon occurs twice in "a:b?c:d" but is listed once, and the characters come in the
        // order of their first appearance, giving ": ?".
        QTest::newRow("illegal") << "a:b?c:d" << "Filename contains illegal characters: : ?" << false;
        // A trailing dot and the unchanged name are refused without a character to blame, so the
        // message ends after its colon and space. The trailing space in the expected text is
        // therefore significant.
        QTest::newRow("trailing dot") << "name." << "Filename contains illegal characters: " << false;
        QTest::newRow("unchanged") << "report.txt" << "Filename contains illegal characters: " << false;
        // Spaces at the ends are reported but do not block: the message shows while OK stays
        // enabled. A name of one space counts as both leading and trailing.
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
        // The third argument is the name the server uses, which has no file under that spelling;
        // the fourth is the local file that holds the server's version meanwhile. Report.txt is
        // passed nowhere, so the dialog has to find it on disk to fill the local file name checked
        // below.
        CaseClashFilenameDialog dialog(_folder->accountState()->account(), _folder, path(QStringLiteral("sub/dir/report.txt")),
            path(QStringLiteral("sub/dir/report (case clash).txt")));
        auto description = dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        // The description gives the path relative to the sync folder's root, in quotes, and not
        // the absolute path that was passed in.
        QVERIFY(description->text().contains(QStringLiteral("\"sub/dir/report.txt\"")));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionFilename"))->text(), QStringLiteral("report.txt"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionFilename"))->text(), QStringLiteral("Report.txt"));

        auto lineEdit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        auto buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(!buttons->button(QDialogButtonBox::Ok)->isEnabled());
        // QLineEdit emits textChanged only when the text really changes. Going through another
        // text first makes the second call trigger the check even if the row's name equals what
        // the field started with, as could be so for "unchanged" or "empty".
        lineEdit->setText(QStringLiteral("changed first"));
        lineEdit->setText(name);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(), error);
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->isEnabled(), okEnabled);
    }

    // The names in the case-clash dialog come from the server: a name that
    // looks like markup shows as written. Only the two links are rich text.
    void testCaseClashNamesArePlainText()
    {
        const auto name = QStringLiteral("<b>R&D<b> <img src=x>plan.txt");
        // Differs from the wanted name only in the case of the two B tags, so this is the entry
        // the dialog finds as the clashing one, and both spellings look like markup.
        QVERIFY(touch(path(QStringLiteral("markup/<B>R&D<B> <img src=x>plan.txt"))));
        QVERIFY(touch(path(QStringLiteral("markup/<b>R&D<b> <img src=x>plan (case clash).txt"))));
        CaseClashFilenameDialog dialog(_folder->accountState()->account(), _folder, path(QStringLiteral("markup/") + name),
            path(QStringLiteral("markup/<b>R&D<b> <img src=x>plan (case clash).txt")));
        // AutoText is QLabel's default and decides by the same mightBeRichText test, so a label in
        // that mode shows its text literally only if the test says no. A label set to RichText
        // fails here whatever its text is.
        const auto shownAsWritten = [](const QLabel *label) {
            return label->textFormat() == Qt::PlainText || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
        };
        const auto description = dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        QVERIFY(description->text().contains(QStringLiteral("\"markup/") + name + QLatin1Char('"')));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionFilename"))->text(), name);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionFilename"))->text(), QStringLiteral("<B>R&D<B> <img src=x>plan.txt"));
        // Markup is typed before the labels are collected, so whatever the dialog shows in answer
        // to the input is checked as well.
        dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->setText(QStringLiteral("<i>new</i>.txt"));
        const auto labels = dialog.findChildren<QLabel *>();
        // Guards against an empty pass: if findChildren returned few labels or none, the loop
        // below would succeed without having checked much.
        QVERIFY(labels.size() > 10);
        for (const auto label : labels) {
            // Labels whose object name ends in "Link" are exempt from the plain-text rule, but
            // they must then really begin with an anchor. Renaming such a label in the form would
            // move it under the strict check and fail.
            if (label->objectName().endsWith(QLatin1String("Link"))) {
                QVERIFY(label->text().startsWith(QLatin1String("<a href=\"")));
                continue;
            }
            QVERIFY2(shownAsWritten(label), qPrintable(label->objectName() + QStringLiteral(": ") + label->text()));
        }
    }

    void testConflictSolver()
    {
        // One solver runs through all the steps below, and they build on each other: every
        // successful exec uses up the local file, so it is written again before the next one, and
        // the Yes to All answer carries over to the last step.
        const auto local = path(QStringLiteral("conflict/a (conflicted copy 2024-05-01 101500).txt"));
        const auto remote = path(QStringLiteral("conflict/a.txt"));
        QVERIFY(touch(local, "local"));
        QVERIFY(touch(remote, "remote"));
        ConflictSolver solver;
        QSignalSpy localChanged(&solver, &ConflictSolver::localVersionFilenameChanged);
        QSignalSpy yesToAllChanged(&solver, &ConflictSolver::yesToAllRequestedChanged);
        solver.setLocalVersionFilename(local);
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(remote);
        // Setting the same name twice signals once, so repeated assignments cause no needless
        // updates in listeners.
        QCOMPARE(localChanged.count(), 1);

        // Keeping both numbers the local version beside the base file; any
        // unknown solution keeps both.
        QVERIFY(solver.exec(static_cast<ConflictSolver::Solution>(7)));
        QVERIFY(!QFile::exists(local));
        QCOMPARE(Test::FolderFixture::readLocal(path(QStringLiteral("conflict/a_1.txt"))), QByteArray("local"));
        QCOMPARE(Test::FolderFixture::readLocal(remote), QByteArray("remote"));

        // Keeping the local version moves it onto the remote one.
        QVERIFY(touch(local, "mine"));
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(Test::FolderFixture::readLocal(remote), QByteArray("mine"));
        QVERIFY(!QFile::exists(local));

        // Deleting asks, with Yes to All in a bulk run; Yes to All sticks.
        QVERIFY(touch(local, "again"));
        solver.setIsBulkSolution(true);
        QStringList asked;
        // The hook answers in place of the user by returning the index of a button in
        // request.buttons; here 1 is "Yes to All". It is global and refers to a local variable, so
        // it has to be cleared before the test ends.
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
        // The hook is still installed and would fill the list again, so an empty list after the
        // next exec proves that no question was asked.
        asked.clear();
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        QVERIFY(asked.isEmpty());
        UserPrompt::setHook({});

        // A local version that is a link to a folder goes as a link; what it
        // points to stays.
        const auto target = path(QStringLiteral("linked-target"));
        QVERIFY(touch(target + QStringLiteral("/keep.txt"), "kept"));
        const auto link = path(QStringLiteral("conflict/linked (conflicted copy)"));
        QVERIFY(QFile::link(target, link));
        solver.setLocalVersionFilename(link);
        // No question comes up here either, as Yes to All from the bulk run is still in force in
        // this solver.
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        // isSymLink looks at the link itself, so a link left behind would be noticed even if its
        // target had been deleted.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(Test::FolderFixture::readLocal(target + QStringLiteral("/keep.txt")), QByteArray("kept"));
    }

    void testKeepBothNames_data()
    {
        QTest::addColumn<QString>("conflictCopy");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        // No photo.jpg exists in this row, and still the copy becomes photo_1.jpg: the number is
        // added whether or not the base file is there. It goes before the extension, or at the end
        // when there is none, as for Makefile_1.
        QTest::newRow("first number") << "photo (conflicted copy 2024-05-01 101500).jpg" << QStringList() << "photo_1.jpg";
        // photo_1.jpg is taken, so counting goes on to 2; the loop at the end of the test checks
        // that the taken file still has its own contents.
        QTest::newRow("next free number") << "photo (conflicted copy 2024-05-01 101500).jpg" << QStringList { "photo_1.jpg" } << "photo_2.jpg";
        QTest::newRow("no extension") << "Makefile (conflicted copy 2024-05-01 101500)" << QStringList() << "Makefile_1";
        // The second form of conflict name, with "_conflict-" and no parentheses, has to be
        // recognised too: its marker runs from the underscore to the extension, leaving notes.md
        // as the base name.
        QTest::newRow("marker form") << "notes_conflict-20240501-101500.md" << QStringList() << "notes_1.md";
    }

    // The numbered name sits beside the base file and never replaces a file.
    void testKeepBothNames()
    {
        QFETCH(QString, conflictCopy);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const auto copy = dir.filePath(conflictCopy);
        QVERIFY(touch(copy, "copy"));
        for (const auto &name : existing) {
            QVERIFY(touch(dir.filePath(name), "taken"));
        }
        // Only the local name is set. Keeping both works out the new name from it alone and needs
        // no remote version.
        ConflictSolver solver;
        solver.setLocalVersionFilename(copy);
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(Test::FolderFixture::readLocal(dir.filePath(expected)), QByteArray("copy"));
        for (const auto &name : existing) {
            QCOMPARE(Test::FolderFixture::readLocal(dir.filePath(name)), QByteArray("taken"));
        }
    }

    // Without a conflict marker there is no base name: nothing moves.
    void testKeepBothWithoutMarkerKeepsTheFile()
    {
        QTemporaryDir dir;
        const auto plain = dir.filePath(QStringLiteral("sub/plain.txt"));
        QVERIFY(touch(plain, "plain"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(plain);
        QVERIFY(!solver.exec(ConflictSolver::KeepBothVersions));
        // The directory is listed rather than just testing for the file, so a stray copy or
        // renamed file would show. The parent is listed as well, in case the file had ended up one
        // level higher.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files), QStringList { QStringLiteral("plain.txt") });
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // The question names the item itself, escaped; No keeps it.
    void testDiscardQuestion()
    {
        QTemporaryDir dir;
        const auto folder = dir.filePath(QStringLiteral("a<b&c (conflicted copy 2024-05-01 101500)"));
        QVERIFY(touch(folder + QStringLiteral("/inner.txt")));
        ConflictSolver solver;
        solver.setLocalVersionFilename(folder);
        UserPrompt::Request asked;
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked = request;
            // The button is looked up by its text, so the reply stays No wherever the button
            // stands. Without a bulk run the list is Yes, No, and the index is 1, the number that
            // meant Yes to All in the bulk list.
            return asked.buttons.indexOf(QStringLiteral("No"));
        });
        QVERIFY(!solver.exec(ConflictSolver::KeepRemoteVersion));
        // Only the last path component is named. The text has an <i> tag and is therefore rich
        // text, so an unescaped "<b" in the name would be read as the start of a tag and the user
        // would be asked about a garbled name.
        QCOMPARE(asked.text, QStringLiteral("Do you want to delete the directory <i>a&lt;b&amp;c (conflicted copy 2024-05-01 101500)</i> and all its contents permanently?"));
        QCOMPARE(asked.buttons, QStringList({ QStringLiteral("Yes"), QStringLiteral("No") }));
        QVERIFY(QFile::exists(folder + QStringLiteral("/inner.txt")));
        UserPrompt::setHook([](const UserPrompt::Request &) { return 0; });
        QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
        // The folder still held inner.txt, so a confirmed deletion must be recursive; removing
        // only an empty directory would leave it here.
        QVERIFY(!QFileInfo::exists(folder));
        UserPrompt::setHook({});
    }

    void testConflictDialogButtons()
    {
        QTemporaryDir dir;
        const auto local = dir.filePath(QStringLiteral("r (conflicted copy 2024-05-01 101500).txt"));
        const auto remote = dir.filePath(QStringLiteral("r.txt"));
        QVERIFY(touch(local, "local"));
        QVERIFY(touch(remote, "remote"));
        {
            // Both files were written moments apart, so the local one is pushed 60 seconds ahead
            // to make it clearly the newer. ReadWrite keeps the five bytes that the size check
            // below relies on, where WriteOnly would empty the file. The block closes the file
            // before the dialog reads it.
            QFile newer(local);
            QVERIFY(newer.open(QIODevice::ReadWrite));
            QVERIFY(newer.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }

        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("r.txt"));
        dialog.setLocalVersionFilename(local);
        dialog.setRemoteVersionFilename(remote);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"))->text(), QStringLiteral("Conflicting versions of r.txt."));
        // The newer version's time is in bold, the older one's is not.
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"))->font().bold());
        QVERIFY(!dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"))->font().bold());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionSize"))->text(), dialog.locale().formattedDataSize(5, 2, QLocale::DataSizeIecFormat));

        auto ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        // The object names say radio, but these are check boxes and not exclusive, which is what
        // makes "both" a possible choice. A lookup for a radio button would return null.
        auto localBox = dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
        auto remoteBox = dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"));
        const struct
        {
            bool local, remote;
            // The steps cover the four combinations, changing one box at a time, and come back to
            // nothing ticked. That shows the label and the enabled state being taken back too, not
            // only set.
            const char *text;
        } steps[] = { { false, false, "Keep selected version" }, { true, false, "Keep local version" }, { true, true, "Keep both versions" },
            { false, true, "Keep server version" }, { false, false, "Keep selected version" } };
        for (const auto &step : steps) {
            localBox->setChecked(step.local);
            remoteBox->setChecked(step.remote);
            QCOMPARE(ok->text(), QString::fromLatin1(step.text));
            QCOMPARE(ok->isEnabled(), step.local || step.remote);
        }
        // Nothing ticked: nothing happens, the dialog stays.
        dialog.accept();
        // A QDialog's result is Rejected from the start, so this shows that accept() did not go
        // through to Accepted; it does not mean the dialog was closed.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(QFile::exists(local));

        // A refused deletion keeps the dialog open with the ticks as they were.
        remoteBox->setChecked(true);
        // With only the server version ticked, the local file would have to be deleted, so
        // accept() leads to the solver's question, and No stops it.
        UserPrompt::setHook([](const UserPrompt::Request &request) { return request.buttons.indexOf(QStringLiteral("No")); });
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(remoteBox->isChecked());
        UserPrompt::setHook({});
    }

    // Each open button and link of the conflict and case-clash dialogs hands
    // its file to the desktop; one that would run as a program only after
    // the user agreed.
    void testOpenersAskForRunnableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clashing");
        QTest::addColumn<QString>("clashCopy");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("runnable");
        // A name ending in .desktop or .sh is enough to need consent without the executable bit,
        // and the bit is enough without a telling name. Every file gets the same "#!/bin/sh"
        // contents, Notes.txt included, so the row "document" also shows that the contents do not
        // decide.
        QTest::newRow("launcher") << "App.desktop" << "app.desktop" << "app (case clash).desktop" << false << true;
        QTest::newRow("script") << "Build.sh" << "build.sh" << "build (case clash).sh" << false << true;
        QTest::newRow("executable bit") << "Tool" << "tool" << "tool (case clash)" << true << true;
        QTest::newRow("document") << "Notes.txt" << "notes.txt" << "notes (case clash).txt" << false << false;
    }

    void testOpenersAskForRunnableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, clashing);
        QFETCH(QString, clashCopy);
        QFETCH(bool, executable);
        QFETCH(bool, runnable);
        // The row's tag goes into the path, for example open/script/, so files from one row cannot
        // turn up as clashes in another.
        const auto dir = QStringLiteral("open/%1/").arg(QString::fromLatin1(QTest::currentDataTag()));
        const auto existing = path(dir + name);
        const auto copy = path(dir + clashCopy);
        for (const auto &file : { existing, copy }) {
            QVERIFY(touch(file, "#!/bin/sh\n"));
            if (executable) {
                QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner));
            }
        }

        ConflictDialog conflict;
        conflict.setBaseFilename(name);
        conflict.setLocalVersionFilename(copy);
        conflict.setRemoteVersionFilename(existing);
        // The clashing name has no file of its own; its contents are in the copy, which is why the
        // openers for the clashing side expect the copy.
        CaseClashFilenameDialog caseClash(_folder->accountState()->account(), _folder, path(dir + clashing), copy);
        conflict.show();
        caseClash.show();
        // The link clicks go to positions inside labels, so both windows must be shown and laid
        // out before the first of them.
        QVERIFY(QTest::qWaitForWindowExposed(&conflict));
        QVERIFY(QTest::qWaitForWindowExposed(&caseClash));

        // The returned function keeps the dialog's pointer and looks the child up at each click.
        // Both dialogs are locals of this test and outlive the table that holds these functions.
        const auto button = [](QDialog *dialog, const char *objectName) {
            return [dialog, objectName] { dialog->findChild<QToolButton *>(QLatin1String(objectName))->click(); };
        };
        const auto link = [](QDialog *dialog, const char *objectName) {
            return [dialog, objectName] { clickLink(dialog->findChild<QLabel *>(QLatin1String(objectName))); };
        };
        const struct
        {
            const char *what;
            std::function<void()> click;
            QString file;
        } openers[] = {
            { "conflict: local button", button(&conflict, "localVersionButton"), copy },
            { "conflict: local link", link(&conflict, "localVersionLink"), copy },
            { "conflict: server button", button(&conflict, "remoteVersionButton"), existing },
            { "conflict: server link", link(&conflict, "remoteVersionLink"), existing },
            { "case clash: existing button", button(&caseClash, "localVersionButton"), existing },
            { "case clash: existing link", link(&caseClash, "localVersionLink"), existing },
            { "case clash: clashing button", button(&caseClash, "remoteVersionButton"), copy },
            { "case clash: clashing link", link(&caseClash, "remoteVersionLink"), copy },
        };

        Test::OpenedUrls opened({ QStringLiteral("file") });
        Test::PromptRecorder prompts;
        for (const auto &opener : openers) {
            prompts.asked.clear();
            opened.urls.clear();
            // Cancelled, then the box closed, then agreed.
            for (const int given : { 1, -1, 0 }) {
                prompts.answer = given;
                opener.click();
            }
            const auto url = QUrl::fromLocalFile(opener.file);
            if (runnable) {
                // Three clicks give three questions but one opened file, as only the last click
                // was agreed to. A plain document is the mirror image: no question and three
                // opened files.
                QVERIFY2(prompts.asked.size() == 3, opener.what);
                QCOMPARE(prompts.asked.first().title, QStringLiteral("Open %1?").arg(QFileInfo(opener.file).fileName()));
                QVERIFY2(opened.urls == QList<QUrl> { url }, opener.what);
            } else {
                QVERIFY2(prompts.asked.isEmpty(), opener.what);
                QVERIFY2(opened.urls == QList<QUrl>(3, url), opener.what);
            }
        }
    }

    void testFolderCreationDialog()
    {
        QTemporaryDir dir;
        // Gaps are filled: "New folder (2)" is free although (3) is taken.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("New folder")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("New folder (3)")));
        FolderCreationDialog dialog(dir.path());
        QSignalSpy created(&dialog, &FolderCreationDialog::folderCreated);
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
        auto error = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        QCOMPARE(edit->text(), QStringLiteral("New folder (2)"));
        // The suggestion is selected in full, so typing replaces it at once.
        QCOMPARE(edit->selectedText(), edit->text());

        edit->setText(QStringLiteral("New folder (3)"));
        // The dialog is never shown, so isVisible() would be false for all its children.
        // isHidden() tells whether the label was hidden explicitly, which is what the checks here
        // need.
        QVERIFY(!error->isHidden());
        // Only directories count as taken.
        QVERIFY(touch(dir.filePath(QStringLiteral("plain"))));
        edit->setText(QStringLiteral("plain"));
        QVERIFY(error->isHidden());
        edit->clear();
        QVERIFY(error->isHidden());

        // An existing name keeps the dialog open.
        edit->setText(QStringLiteral("New folder"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(created.isEmpty());

        // One folder inside the destination only: nothing is made above it
        // or below a folder that exists.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("inner")));
        FolderCreationDialog inner(dir.filePath(QStringLiteral("inner")));
        auto innerEdit = inner.findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
        UserPrompt::setHook([](const UserPrompt::Request &) { return 0; });
        // Clears the hook on each way out, including the early return of a failed check in the
        // loop below, so later tests do not inherit a prompt that answers itself.
        const auto noPrompts = qScopeGuard([] { UserPrompt::setHook({}); });
        // Seen from inner, "../escaped" would land beside it in dir and "a/b" would need a second
        // level. Each must be refused whole: the checks after the loop would also find an "a"
        // created on the way.
        for (const auto &name : { QStringLiteral("../escaped"), QStringLiteral("../../x"), QStringLiteral("a/b") }) {
            innerEdit->setText(name);
            inner.accept();
            QCOMPARE(inner.result(), int(QDialog::Rejected));
        }
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("escaped"))));
        QVERIFY(QDir(dir.filePath(QStringLiteral("inner"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        QVERIFY(!inner.findChild<QLabel *>(QStringLiteral("labelErrorMessage"))->isHidden());

        // A failed mkdir reports and keeps the dialog open for another name.
        UserPrompt::Request asked;
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked = request;
            return 0;
        });
        // mkdir fails because a plain file has this name, which needs no read-only directory and
        // so also works for a user whom permissions do not stop. The same text must reach both the
        // prompt and the label, since the dialog stays open.
        edit->setText(QStringLiteral("plain"));
        dialog.accept();
        UserPrompt::setHook({});
        QCOMPARE(asked.text, QStringLiteral("Could not create a folder! Check your write permissions."));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(error->text(), QStringLiteral("Could not create a folder! Check your write permissions."));
        QVERIFY(created.isEmpty());

        edit->setText(QStringLiteral("Fresh"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(created.size(), 1);
        // The signal carries the full path of the new folder, not just the name that was typed.
        QCOMPARE(created.first().first().toString(), dir.filePath(QStringLiteral("Fresh")));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Fresh"))).isDir());
    }

    void testDownloadErrorDialog()
    {
        // Both strings look like markup: the file name and the error text come from outside the
        // dialog, so each label must be set to PlainText for the tags to show as characters.
        VfsDownloadErrorDialog dialog(QStringLiteral("<b>a&b</b>.txt"), QStringLiteral("<i>code 7</i>"));
        const auto description = dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"));
        QCOMPARE(description->text(), QStringLiteral("Error downloading <b>a&b</b>.txt"));
        QCOMPARE(description->textFormat(), Qt::PlainText);
        auto details = dialog.findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        auto more = dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        QCOMPARE(details->textFormat(), Qt::PlainText);
        QVERIFY(details->isHidden());
        more->click();
        QVERIFY(!details->isHidden());
        // The button only reveals the details and then hides itself; there is no way back to the
        // short form.
        QVERIFY(more->isHidden());
        QCOMPARE(details->text(), QStringLiteral("<i>code 7</i>"));
    }

    void testLocalOnlyRenameChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("okEnabled");
        // Each character is listed once, in order of first appearance: "a:b*c:d*" gives ": *"
        // although both occur twice.
        QTest::newRow("each illegal once") << "a:b*c:d*" << "Filename contains illegal characters: : *" << false;
        QTest::newRow("trailing dot") << "name." << "Filename contains illegal characters: " << false;
        QTest::newRow("unchanged") << "bad|name" << "Filename contains illegal characters: |" << false;
        QTest::newRow("valid") << "ok name" << "" << true;
        QTest::newRow("spaces allowed") << " spaced " << "Filename contains leading and trailing spaces." << true;
    }

    // A local-only file may be renamed at once; the name is checked as typed.
    void testLocalOnlyRenameChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, okEnabled);
        const auto file = path(QStringLiteral("bad|name"));
        QVERIFY(touch(file));
        InvalidFilenameDialog dialog(_folder->accountState()->account(), _folder, file, InvalidFilenameDialog::LocalOnlyFile,
            InvalidFilenameDialog::SystemRules);
        auto ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        QVERIFY(edit->isEnabled());
        QVERIFY(ok->isEnabled());
        // Compared with the text of a fresh standard button, so the check does not depend on the
        // translation or platform style, and would notice a label changed for another mode.
        QCOMPARE(ok->text(), QDialogButtonBox(QDialogButtonBox::Ok).button(QDialogButtonBox::Ok)->text());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file \"bad|name\" could not be synced because the name contains characters which are not allowed on this system."));
        edit->setText(QStringLiteral("changed first"));
        edit->setText(name);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(), error);
        // Fetched again after the edits, so the check is made on the button that the box holds
        // now.
        ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->isEnabled(), okEnabled);
    }

    // Only a 404 tells that a name is free: without an answer nothing is renamed.
    void testRenameNeedsAnAnswer()
    {
        const auto file = path(QStringLiteral("what?.txt"));
        QVERIFY(touch(file, "content"));
        InvalidFilenameDialog dialog(_folder->accountState()->account(), _folder, file, InvalidFilenameDialog::LocalOnlyFile,
            InvalidFilenameDialog::SystemRules);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->setText(QStringLiteral("  what.txt "));
        dialog.accept();
        // The unreachable server never answers 404, so nothing is renamed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isRenaming(), 10000);
        QVERIFY(accepted.isEmpty());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(),
            QStringLiteral("Could not rename file. Please make sure you are connected to the server."));
        QVERIFY(QFile::exists(file));
    }

    // The local page: the chooser fills the field, a later cancel keeps the
    // choice, an invalid folder shows the folder manager's message.
    void testWizardLocalPage()
    {
        QTemporaryDir chosen;
        QString answer = chosen.path();
        // The chooser is shared by all pages and reads answer at each call, so changing the
        // variable sets the next choice; an empty string counts as a cancelled dialog. It has to
        // be reset before answer goes out of scope.
        FolderWizardLocalPath::setDirectoryChooser([&answer](QWidget *, const QString &, const QString &) { return answer; });
        QWizard wizard;
        auto page = new FolderWizardLocalPath(_folder->accountState()->account());
        // The wizard takes ownership of the page, and the page's fields can be read through
        // wizard.field() only once it has been added.
        wizard.addPage(page);
        QSignalSpy cancelled(page, &FolderWizardLocalPath::initialFolderSelectionCanceled);
        QVERIFY(!page->isComplete());
        QVERIFY(!page->warnLabel()->isHidden());
        page->slotChooseLocalFolder();
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(chosen.path()));
        QVERIFY(page->isComplete());
        QVERIFY(page->warnLabel()->isHidden());
        answer.clear();
        page->slotChooseLocalFolder();
        // The cancel signal concerns the first choice only: with a folder already chosen,
        // cancelling again keeps the page complete and sends nothing.
        QVERIFY(cancelled.isEmpty());
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(chosen.path()));

        // The folder of an existing sync folder is refused.
        answer = _dir.path();
        page->slotChooseLocalFolder();
        QVERIFY(!page->isComplete());
        QVERIFY(!page->warnLabel()->text().isEmpty());
        page->cleanupPage();
        QVERIFY(page->warnLabel()->isHidden());
        FolderWizardLocalPath::setDirectoryChooser({});

        // No warning gives an empty string, one gives bare text, and two or more become a list.
        // The text is escaped in both forms, since the label renders the result as HTML.
        QCOMPARE(FormatWarningsWizardPage::warningsToHtml({}), QString());
        QCOMPARE(FormatWarningsWizardPage::warningsToHtml({ QStringLiteral("a<b") }), QStringLiteral("a&lt;b"));
        QCOMPARE(FormatWarningsWizardPage::warningsToHtml({ QStringLiteral("a"), QStringLiteral("&") }), QStringLiteral("<ul><li>a</li><li>&amp;</li></ul>"));
    }

    // A confirmed virtual-files choice is kept whatever mode is best here;
    // a refused confirmation unticks the box.
    void testWizardVirtualFilesChoice()
    {
        QTemporaryDir chosen;
        FolderWizardLocalPath::setDirectoryChooser([&chosen](QWidget *, const QString &, const QString &) { return chosen.path(); });
        FolderWizard wizard(_folder->accountState()->account());
        auto page = wizard.selectiveSyncPage();
        auto box = page->virtualFilesCheckBox();
        if (!box) {
            // QSKIP leaves the test at once, so the chooser, which refers to the local directory,
            // must be reset first.
            FolderWizardLocalPath::setDirectoryChooser({});
            QSKIP("no virtual-file mode is available in this build");
        }
        wizard.localPathPage()->slotChooseLocalFolder();
        // Puts the box into a known state, whatever default the page chose. setChecked does not
        // emit clicked, unlike the click() calls below that stand for the user.
        box->setChecked(false);
        UserPrompt::setHook([](const UserPrompt::Request &) { return 1; });
        // The click ticks the box, the question is answered with button 1, and the refusal takes
        // the tick away again.
        box->click();
        QVERIFY(!box->isChecked());
        UserPrompt::setHook([](const UserPrompt::Request &) { return 0; });
        box->click();
        UserPrompt::setHook({});
        QVERIFY(box->isChecked());
        QVERIFY(!page->selectiveSyncWidget()->isEnabled());
        // validatePage() is what writes the choice into the wizard's properties. With virtual
        // files on, the block list is left unset, which is different from an empty one; this must
        // be checked before the second validatePage() below sets it.
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), true);
        QVERIFY(!wizard.property("selectiveSyncBlackList").isValid());

        // Unticking needs no confirmation: no hook is installed any more at this point.
        box->click();
        QVERIFY(page->selectiveSyncWidget()->isEnabled());
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
        FolderWizardLocalPath::setDirectoryChooser({});
    }

    void testFolderNameSortKeys_data()
    {
        QTest::addColumn<QString>("locale");
        for (const auto name : { "C", "en_US", "de_DE", "sv_SE" }) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    // The folder trees sort their items by these keys: the same order as a
    // plain tree's names, in the C locale and in others, characters outside
    // the first plane and of the private area included.
    void testFolderNameSortKeys()
    {
        QFETCH(QString, locale);
        const QLocale before;
        // The default locale applies to the whole process, so the guard below puts the old one
        // back even when a comparison fails and returns early.
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        // Chosen for pairs that simple orderings get wrong: precomposed and decomposed é, ß
        // against ss, 9 against 10. U+1F600 is greater than U+E000 as a code point, but in UTF-16
        // it starts with 0xD83D, which is smaller, so the two ways of comparing disagree on that
        // pair.
        const QStringList names { QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("z"), QStringLiteral("Z"),
            QStringLiteral("ä"), QStringLiteral("Ä"), QStringLiteral("é"), QStringLiteral("e\u0301"), QStringLiteral("ß"), QStringLiteral("ss"),
            QStringLiteral("ø"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral(" a"), QStringLiteral("_b"), QStringLiteral("a.b"),
            QStringLiteral("\U0001F600"), QStringLiteral("\uE000"), QStringLiteral("\u4E2D\u6587"), QStringLiteral("Folder 2"),
            QStringLiteral("Folder 10") };
        // Must be constructed after setDefault(), because a QCollator takes its locale when it is
        // made; one created earlier would sort all rows alike.
        const QCollator collator;
        for (const auto &left : names) {
            for (const auto &right : names) {
                const QTreeWidgetItem leftItem({ left });
                const QTreeWidgetItem rightItem({ right });
                // Items outside a tree compare by the text of column 0, which gives the reference
                // order. Each pair is tried both ways round and each name against itself, so keys
                // that differ where the items are equal are found as well.
                const bool less = FolderNameSortKey(left, collator).compare(FolderNameSortKey(right, collator)) < 0;
                QVERIFY2(less == (leftItem < rightItem), qPrintable(QStringLiteral("%1 < %2").arg(left, right)));
            }
        }
    }

    void testSyncRunLog()
    {
        const auto logDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        SyncRunFileLog never;
        never.finish(); // nothing was started: nothing to do

        SyncRunFileLog log;
        log.start(QStringLiteral("/data/work/Docs/"));
        // The log is named after the folder's last path component; the trailing slash must not
        // leave that empty.
        QCOMPARE(log.fileName(), logDir + QStringLiteral("/Docs_sync.log"));
        log.logStep(QStringLiteral("Propagation starts"));
        SyncFileItem item;
        item._file = QStringLiteral("a.txt");
        item._renameTarget = QStringLiteral("b.txt");
        item._instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
        item._direction = SyncFileItem::Up;
        item._modtime = 1700000000;
        item._etag = "etag1";
        item._size = 12;
        item._fileId = "00000042";
        item._status = SyncFileItem::Success;
        item._httpErrorCode = 201;
        item._previousSize = 10;
        item._previousModtime = 1600000000;
        item._requestId = "req-1";
        // Only the time of day is used: this value becomes the "10:11:12" at the start of the
        // expected line, in place of the full date.
        item._responseTimestamp = "Mon, 14 Dec 2026 10:11:12 GMT";
        log.logItem(item);
        SyncFileItem ignored;
        ignored._file = QStringLiteral("ignored.txt");
        ignored._instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        ignored._direction = SyncFileItem::Up;
        log.logItem(ignored);
        // Names and server texts cannot add fields or lines.
        SyncFileItem forged;
        forged._file = QStringLiteral("two\nlines|x\\.txt");
        forged._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        forged._direction = SyncFileItem::Down;
        forged._etag = "e|t";
        forged._status = SyncFileItem::NormalError;
        forged._errorString = QStringLiteral("bad|reply\r\n#=#=#=# Syncrun finished");
        log.logItem(forged);
        log.finish();

        const auto lines = QString::fromUtf8(Test::FolderFixture::readLocal(log.fileName())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Seven lines: folder path, column header, start, step, the renamed item, the forged item
        // and the finish. The ignored item writes none, and the line breaks inside the forged item
        // must not add any.
        QCOMPARE(lines.size(), 7);
        // A line break is written as backslash and n, the field separator as \| and a backslash as
        // two, so the file can be split again without doubt. The forged "Syncrun finished" thus
        // stays inside the error field. The first field is empty because the item has no response
        // time.
        QCOMPARE(lines.at(5),
            QStringLiteral("||two\\nlines\\|x\\\\.txt|%1|2|0|e\\|t|0||%2|bad\\|reply\\r\\n#=#=#=# Syncrun finished|0|0|0||")
                .arg(int(DorvEnums::DORV_INSTRUCTION_NEW))
                .arg(int(SyncFileItem::NormalError)));
        QCOMPARE(lines.at(0), QStringLiteral("/data/work/Docs/"));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("# timestamp | duration | file |")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        // Times and durations differ from run to run, so only their form is checked: a UTC stamp
        // ending in Z and two whole numbers of milliseconds.
        QVERIFY(QRegularExpression(QStringLiteral("^#=#=#=#=# Propagation starts \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$")).match(lines.at(3)).hasMatch());
        QCOMPARE(lines.at(4), QStringLiteral("10:11:12||a.txt -> b.txt|%1|1|1700000000|etag1|12|00000042|%2||201|10|1600000000|req-1|")
                                  .arg(int(DorvEnums::DORV_INSTRUCTION_RENAME))
                                  .arg(int(SyncFileItem::Success)));
        QVERIFY(lines.at(6).startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));

        // Another folder of the same name gets its parent's name in front;
        // the first folder keeps finding its own file.
        SyncRunFileLog other;
        other.start(QStringLiteral("/data/home/Docs/"));
        QCOMPARE(other.fileName(), logDir + QStringLiteral("/home_Docs_sync.log"));
        other.finish();
        log.start(QStringLiteral("/data/work/Docs/"));
        QCOMPARE(log.fileName(), logDir + QStringLiteral("/Docs_sync.log"));
        log.finish();

        // Above the threshold the log moves aside when the next run starts.
        {
            QFile big(other.fileName());
            QVERIFY(big.open(QIODevice::Append));
            // Growing the file by resize() puts it exactly one byte over the limit without writing
            // that much. Append leaves the existing log in place, and the block closes the file
            // before the next start looks at its size.
            QVERIFY(big.resize(SyncRunFileLog::rotationThreshold + 1));
        }
        other.start(QStringLiteral("/data/home/Docs/"));
        other.finish();
        // The old log has exactly the size set above, so it was moved whole and the new run wrote
        // nothing to it. The new file begins again with the folder path and the column header.
        QCOMPARE(QFileInfo(other.fileName() + QStringLiteral(".1")).size(), SyncRunFileLog::rotationThreshold + 1);
        QVERIFY(Test::FolderFixture::readLocal(other.fileName()).startsWith("/data/home/Docs/\n# timestamp"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its .moc is included here, after the
// class; without it the meta-object functions would be undefined when linking.
QUILLMOOR_GUI_TEST_MAIN(TestFolderDialogs)
#include "tst_folderdialogs.moc"
