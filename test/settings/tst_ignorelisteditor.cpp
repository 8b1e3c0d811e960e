// The ignored-files editor and its pattern table: what a pattern file shows,
// what a save writes (and that the exclude engine reads it back the same
// way), the editor's fixed rows and defaults, and that a save makes every
// sync folder read the server tree again.

#include "../folders/folderfixture.h"
#include "excludedfiles.h"
#include "guitestmain.h"
#include "settings/ignorefiledialog.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"
#include "settings/settingsswitch.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <sys/stat.h>

using namespace VRN;

namespace {
// A table row as a plain value, so that a whole table can be compared with a list in one QCOMPARE.
// The comparison takes in the check mark too: the same pattern with another mark is a different
// row.
struct Row
{
    QString pattern;
    bool deletable;
    bool operator==(const Row &other) const { return pattern == other.pattern && deletable == other.deletable; }
};

// Reads the table as the user sees it: the text of column 0 and the check mark of column 1, top to
// bottom. The widget passed must hold a QTableWidget named "tableWidget", as the result of
// findChild is used without a null check. With three fixed rows and one of the user's, the default
// call returns 1 row and withReadOnly returns 4.
QList<Row> rows(QWidget *table, bool withReadOnly = false)
{
    QList<Row> result;
    auto widget = table->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    for (int row = 0; row < widget->rowCount(); ++row) {
        // A fixed row is recognised only by its disabled pattern item, so a change to how fixed
        // rows are marked has to be followed here.
        if (!withReadOnly && !(widget->item(row, 0)->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        result.append({ widget->item(row, 0)->text(), widget->item(row, 1)->checkState() == Qt::Checked });
    }
    return result;
}

// Saves and cancels go through the real button, so the signal connections of the dialog are tested
// as well. The button has to exist in the box: button() returns null for one that does not.
void clickButton(QDialogButtonBox *box, QDialogButtonBox::StandardButton which)
{
    box->button(which)->click();
}
}

namespace QTest {
// QCOMPARE prints a differing row through this specialisation, which has to stand in the QTest
// namespace to be found. The text is a copy made with qstrdup because QTest frees it with
// delete[]. Row { "*.tmp", true } prints as "(deletable) *.tmp".
template <>
char *toString(const Row &row)
{
    return qstrdup(qPrintable(QStringLiteral("%1%2").arg(row.deletable ? QStringLiteral("(deletable) ") : QString(), row.pattern)));
}
}

class TestIgnoreListEditor : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Shared by the cases and not emptied by cleanup(), so each file made in it needs a name of
    // its own.
    QTemporaryDir _work;

    QString userFile() const { return ConfigFile().excludeFile(ConfigFile::UserListScope); }

private slots:
    // The config folder is redirected first, so that whatever is read or written afterwards, the
    // user's pattern file included, lies in the temporary folder and not in the real settings.
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
    }

    // Runs after each case, also after a failed one. The folders go before the accounts they were
    // added for. Without removing the pattern file, the line "mine" of one case would turn up as
    // an extra row in the next case's editor.
    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        QFile::remove(userFile());
    }

    void testReadingAFile()
    {
        const auto path = _work.filePath(QStringLiteral("read.lst"));
        // Seven lines go in and four rows come out. The comment, the empty line and the line \#*#
        // are left out, the last although its # is escaped, while \#literal is shown with its
        // backslash. The leading ] turns into the check mark, the carriage return is cut off, and
        // the last line counts without a line feed.
        QVERIFY(Test::writeFile(path,
            "]*.tmp\n"
            "# a comment\n"
            "\n"
            "\\#*#\n"
            "\\#literal\n"
            "windows line\r\n"
            "last without line feed"));
        IgnoreListTableWidget table;
        table.readPatternFile(path, false);
        QCOMPARE(rows(&table), (QList<Row> { { QStringLiteral("*.tmp"), true }, { QStringLiteral("\\#literal"), false },
                                   { QStringLiteral("windows line"), false }, { QStringLiteral("last without line feed"), false } }));
        // A file that is not there shows nothing and says nothing.
        IgnoreListTableWidget empty;
        empty.readPatternFile(_work.filePath(QStringLiteral("missing.lst")), false);
        QVERIFY(rows(&empty).isEmpty());
    }

    // Each record gives what the user enters, the line expected in the file, the text shown when
    // that line is read again, and the engine's verdict on a file of the entered name. The two
    // texts differ where a character had to be escaped.
    void testWrittenPatternsReadBackTheSame_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("deletable");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<int>("decision");
        // The engine's decision for an entry named like the pattern's match.
        QTest::newRow("plain") << QStringLiteral("build") << false << QByteArray("build") << QStringLiteral("build")
                               << int(DORV_EXCLUDE_BY_PATTERN);
        QTest::newRow("deletable") << QStringLiteral("build") << true << QByteArray("]build") << QStringLiteral("build")
                                   << int(DORV_EXCLUDE_SILENT_REMOVABLE);
        // A line starting with # would be a comment, so a backslash goes in front. Reading does
        // not take it off again, which is why readBack differs from the pattern here.
        QTest::newRow("starts with #") << QStringLiteral("#draft") << false << QByteArray("\\#draft") << QStringLiteral("\\#draft")
                                       << int(DORV_EXCLUDE_BY_PATTERN);
        // A leading ] would be read as the deletable mark, so the character is written as a
        // bracket expression. Reading turns it back: [\]]notes is shown as ]notes, unchecked.
        QTest::newRow("starts with ]") << QStringLiteral("]notes") << false << QByteArray("[\\]]notes") << QStringLiteral("]notes")
                                       << int(DORV_EXCLUDE_BY_PATTERN);
        // Here the first ] is the mark and the second belongs to the pattern, so no bracket
        // expression is needed.
        QTest::newRow("deletable, starts with ]") << QStringLiteral("]notes") << true << QByteArray("]]notes") << QStringLiteral("]notes")
                                                  << int(DORV_EXCLUDE_SILENT_REMOVABLE);
    }

    void testWrittenPatternsReadBackTheSame()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, deletable);
        QFETCH(QByteArray, line);
        QFETCH(QString, readBack);
        QFETCH(int, decision);

        QTemporaryDir folder;
        const auto file = folder.filePath(QStringLiteral("sync-exclude.lst"));
        IgnoreListTableWidget table;
        table.addPatternRow(pattern, deletable, false);
        table.slotWriteIgnoreFile(file);
        QCOMPARE(Test::readFile(file), line + '\n');

        IgnoreListTableWidget again;
        again.readPatternFile(file, false);
        QCOMPARE(rows(&again), (QList<Row> { { readBack, deletable } }));
        // Written once more, the file does not change.
        again.slotWriteIgnoreFile(file);
        QCOMPARE(Test::readFile(file), line + '\n');

        ExcludedFiles engine(folder.path() + QLatin1Char('/'));
        engine.addExcludeFilePath(file);
        QVERIFY(engine.reloadExcludeFiles());
        // The pattern as entered serves as the file name. That works because none of the records
        // contains a wildcard, and it proves that the escaping changes only the line, not what it
        // matches.
        QCOMPARE(int(engine.traversalPatternMatch(pattern, DorvEnums::ItemTypeFile)), decision);
    }

    void testVersionLinesStayWithTheirPattern()
    {
        const auto path = _work.filePath(QStringLiteral("versioned.lst"));
        // Two of the patterns have a version condition on the line above. The table has no row for
        // a condition, but a save has to write it back in front of the same pattern, byte for
        // byte.
        const QByteArray contents = "#!version < 1.0.0\n"
                                    "old-client-only\n"
                                    "always\n"
                                    "#!version >= 99.0.0\n"
                                    "]future-client-only\n";
        QVERIFY(Test::writeFile(path, contents));
        IgnoreListTableWidget table;
        table.readPatternFile(path, false);
        // Five lines, three rows: the two conditions are not shown.
        QCOMPARE(rows(&table).size(), 3);
        table.slotWriteIgnoreFile(path);
        QCOMPARE(Test::readFile(path), contents);

        // The engine still applies neither line to this client.
        QTemporaryDir folder;
        QVERIFY(QFile::copy(path, folder.filePath(QStringLiteral("sync-exclude.lst"))));
        ExcludedFiles engine(folder.path() + QLatin1Char('/'));
        engine.addExcludeFilePath(folder.filePath(QStringLiteral("sync-exclude.lst")));
        QVERIFY(engine.reloadExcludeFiles());
        // A client version from 1.0.0 up to but not including 99.0.0 meets neither condition, so
        // both patterns are off. "always" comes right after a pattern that is switched off and
        // still applies, so a condition reaches no further than the next line.
        QCOMPARE(engine.traversalPatternMatch(QStringLiteral("old-client-only"), DorvEnums::ItemTypeFile), DORV_EXCLUDE_NONE);
        QCOMPARE(engine.traversalPatternMatch(QStringLiteral("future-client-only"), DorvEnums::ItemTypeFile), DORV_EXCLUDE_NONE);
        QCOMPARE(engine.traversalPatternMatch(QStringLiteral("always"), DorvEnums::ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
    }

    void testSaveReplacesTheFileWhole()
    {
        const auto path = _work.filePath(QStringLiteral("replaced.lst"));
        QVERIFY(Test::writeFile(path, "old\n"));
        // The inode number tells the two ways of saving apart: writing into the existing file
        // would keep it, putting a new file in its place changes it.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        IgnoreListTableWidget table;
        table.readPatternFile(path, false);
        table.addPatternRow(QStringLiteral("new"), false, false);
        table.slotWriteIgnoreFile(path);
        QCOMPARE(Test::readFile(path), QByteArray("old\nnew\n"));
        // A new file took the old one's place: a reader never meets it half written.
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QVERIFY(before.st_ino != after.st_ino);

        // Where the file cannot be written the user is told.
        const auto unwritable = _work.filePath(QStringLiteral("no-such-folder/x.lst"));
        QString shown;
        // The timer has to be set before the save, because the message box holds up
        // slotWriteIgnoreFile() until it is closed. The timer fires in the event loop of the box,
        // notes the text and accepts it. If no box is open by then, the text stays empty and the
        // comparison below fails.
        QTimer::singleShot(0, [&shown] {
            if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        table.slotWriteIgnoreFile(unwritable);
        QCOMPARE(shown, QStringLiteral("Cannot write changes to \"%1\".").arg(unwritable));
        QVERIFY(!QFile::exists(unwritable));
    }

    void testEditorFixedRowsAndDefaults()
    {
        // The file has to be there before the editor is made, since its rows are checked right
        // after construction: three fixed ones and "mine".
        QVERIFY(Test::writeFile(userFile(), "mine\n"));
        IgnoreListEditor editor;
        auto tableWidget = editor.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        auto table = editor.findChild<IgnoreListTableWidget *>();
        auto remove = editor.findChild<QPushButton *>(QStringLiteral("removePushButton"));
        QCOMPARE(rows(table, true).size(), 4);
        for (int row = 0; row < 3; ++row) {
            const auto item = tableWidget->item(row, 0);
            QVERIFY(!(item->flags() & Qt::ItemIsEnabled));
            QVERIFY(item->toolTip().contains(QDir::toNativeSeparators(ConfigFile::excludeFileFromSystem())));
        }
        QCOMPARE(tableWidget->item(2, 0)->text(), QStringLiteral(".sync_*.db*"));

        // A fixed row cannot be removed; the user's can.
        tableWidget->setCurrentCell(0, 0);
        QVERIFY(!remove->isEnabled());
        // Row 3 is the first one below the fixed rows 0 to 2, so this is "mine".
        tableWidget->setCurrentCell(3, 0);
        QVERIFY(remove->isEnabled());

        // Restore defaults, then Cancel: the user's file stays.
        auto buttons = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        clickButton(buttons, QDialogButtonBox::RestoreDefaults);
        // The difference counts only the fixed rows. How many default patterns were filled in is
        // left open, so a change to the defaults does not break the case.
        QCOMPARE(rows(table, true).size() - rows(table).size(), 3);
        QVERIFY(!rows(table).contains(Row { QStringLiteral("mine"), false }));
        clickButton(buttons, QDialogButtonBox::Cancel);
        QCOMPARE(Test::readFile(userFile()), QByteArray("mine\n"));
    }

    void testEditorSaveAppliesToEveryFolder()
    {
        QTemporaryDir local;
        auto state = Test::offlineAccount();
        QList<Folder *> folders;
        for (const auto name : { "One", "Two" }) {
            QDir().mkpath(local.filePath(QString::fromLatin1(name)));
            folders.append(Test::addFolder(state, local.filePath(QString::fromLatin1(name))));
            QVERIFY(folders.last());
            SyncJournalFileRecord record;
            record._path = "sub";
            record._type = DorvEnums::ItemTypeDirectory;
            // A known etag to start from. Once the save has made the folder forget it, the record
            // holds something else, which is how the case sees that the server tree will be read
            // again.
            record._etag = "etag-of-sub";
            record._fileId = "1";
            record._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
            record._modtime = 1;
            QVERIFY(folders.last()->journalDb()->setFileRecord(record));
        }
        // With syncing off, a folder that the save schedules is still waiting in the queue when
        // scheduleQueue() is looked at. It is switched on again at the end, as FolderMan is shared
        // by all cases.
        FolderMan::instance()->setSyncEnabled(false);

        IgnoreListEditor editor;
        auto syncHidden = editor.findChild<SettingsSwitch *>(QStringLiteral("syncHiddenFilesCheckBox"));
        // The switch says "sync" where the setting says "ignore", so one is the opposite of the
        // other.
        QCOMPARE(syncHidden->isChecked(), !FolderMan::instance()->ignoreHiddenFiles());
        const bool wasIgnoringHidden = FolderMan::instance()->ignoreHiddenFiles();
        syncHidden->click();
        editor.findChild<IgnoreListTableWidget *>()->addPatternRow(QStringLiteral("*.bak"), true, false);
        clickButton(editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")), QDialogButtonBox::Ok);

        // The user's file did not exist before, so the single line also shows that the fixed rows
        // are not written to it.
        QCOMPARE(Test::readFile(userFile()), QByteArray("]*.bak\n"));
        QCOMPARE(FolderMan::instance()->ignoreHiddenFiles(), !wasIgnoringHidden);
        for (auto folder : folders) {
            QCOMPARE(folder->ignoreHiddenFiles(), !wasIgnoringHidden);
            SyncJournalFileRecord record;
            QVERIFY(folder->journalDb()->getFileRecord(QByteArray("sub"), &record));
            QVERIFY2(record._etag != "etag-of-sub", record._etag.constData());
            QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
        }
        FolderMan::instance()->setSyncEnabled(true);
    }

    void testFolderDialogEditsThatFolderOnly()
    {
        QTemporaryDir folder;
        const auto file = folder.filePath(QStringLiteral(".sync-exclude.lst"));
        QVERIFY(Test::writeFile(file, "before\n"));
        // The dialog deletes itself after closing, and the QPointer turns null when that has
        // happened. The deletion comes later than the click, so the case waits for it before it
        // looks at the file.
        QPointer<IgnoreFileDialog> dialog = IgnoreFileDialog::openForFolder(folder.path() + QLatin1Char('/'));
        QVERIFY(dialog->isVisible());
        QCOMPARE(rows(dialog->table()), (QList<Row> { { QStringLiteral("before"), false } }));
        // The table is emptied but not saved: Cancel has to leave the file with its line.
        dialog->table()->slotRemoveAllItems();
        clickButton(dialog->findChild<QDialogButtonBox *>(), QDialogButtonBox::Cancel);
        QTRY_VERIFY(!dialog);
        QCOMPARE(Test::readFile(file), QByteArray("before\n"));

        dialog = IgnoreFileDialog::openForFolder(folder.path() + QLatin1Char('/'));
        dialog->table()->addPatternRow(QStringLiteral("after"), false, false);
        clickButton(dialog->findChild<QDialogButtonBox *>(), QDialogButtonBox::Ok);
        QTRY_VERIFY(!dialog);
        QCOMPARE(Test::readFile(file), QByteArray("before\nafter\n"));
    }

    // "Remove all" stays offered while a row the user may remove is left,
    // in a folder's dialog (no fixed rows) as in the editor (three fixed).
    void testRemoveAllWhileEditableRowsAreLeft_data()
    {
        QTest::addColumn<bool>("editor");
        QTest::newRow("folder dialog") << false;
        QTest::newRow("editor") << true;
    }

    void testRemoveAllWhileEditableRowsAreLeft()
    {
        QFETCH(bool, editor);
        QTemporaryDir folder;
        const auto patterns = QByteArray("one\ntwo\nthree\nfour\n");
        // Either kind of dialog is held by its common base class. The rest of the case finds the
        // widgets by object name, so both dialogs have to use the same names.
        std::unique_ptr<QDialog> dialog;
        if (editor) {
            QVERIFY(Test::writeFile(userFile(), patterns));
            dialog = std::make_unique<IgnoreListEditor>();
        } else {
            QVERIFY(Test::writeFile(folder.filePath(QStringLiteral(".sync-exclude.lst")), patterns));
            dialog = std::make_unique<IgnoreFileDialog>(folder.filePath(QStringLiteral(".sync-exclude.lst")));
        }
        auto tableWidget = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        auto table = dialog->findChild<IgnoreListTableWidget *>();
        auto remove = dialog->findChild<QPushButton *>(QStringLiteral("removePushButton"));
        auto removeAll = dialog->findChild<QPushButton *>(QStringLiteral("removeAllPushButton"));
        QVERIFY(removeAll->isEnabled());
        // The user removes their rows one after the other, the last first.
        for (int left = 3; left >= 0; --left) {
            tableWidget->setCurrentCell(tableWidget->rowCount() - 1, 0);
            remove->click();
            QCOMPARE(rows(table).size(), left);
            QCOMPARE(removeAll->isEnabled(), left > 0);
        }
    }

    // The box that asks for a new pattern is wide enough for its title.
    void testAddPatternBoxFitsItsTitle()
    {
        QTemporaryDir folder;
        IgnoreFileDialog dialog(folder.filePath(QStringLiteral(".sync-exclude.lst")));
        dialog.show();
        int width = 0;
        int needed = 0;
        // A failed check in here leaves only the lambda, not the case. Both widths are then still
        // 0, and the comparison of needed with the title's width fails further down.
        QTimer::singleShot(0, this, [&] {
            auto box = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Add Ignore Pattern"));
            width = box->width();
            needed = IgnoreListTableWidget::minimumWidthForTitle(*box);
            box->setTextValue(QStringLiteral("*.tmp"));
            box->accept();
        });
        dialog.findChild<QPushButton *>(QStringLiteral("addPushButton"))->click();
        // The title, in the title bar's bold font, beside room for the
        // window's icon and buttons.
        auto titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        // Checks the helper itself first. Without this line, a minimumWidthForTitle() that
        // returned 0 would let any box width pass.
        QVERIFY(needed > QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Add Ignore Pattern")));
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
        // A pattern added through the box starts out unchecked, so not deletable.
        QCOMPARE(rows(dialog.table()), (QList<Row> { { QStringLiteral("*.tmp"), false } }));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestIgnoreListEditor)
#include "tst_ignorelisteditor.moc"
