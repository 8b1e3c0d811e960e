// The folder dialogs against the test server: the selective-sync tree and
// the black list it makes (down to a folder left out of a real folder), the
// remote-folder page's listing and folder creation, both trees joining a
// listing over several turns, the invalid-name rename on the server, and
// the conflict dialog on a conflict made by two edits.

#include "folderdialogs/conflictdialog.h"
#include "../folders/folderfixture.h"
#include "folderdialogs/folderwizard.h"
#include "folderdialogs/folderwizardremotepath.h"
#include "guitestmain.h"
#include "folderdialogs/invalidfilenamedialog.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "testutils.h"
#include "theme.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextDocument>
#include <QTreeWidget>

using namespace VRN;
using VRN::Test::FolderFixture;

namespace {

// Looks at direct children only and compares the text of column 0 exactly. A null parent gives
// null, so childNamed(tree->topLevelItem(0), "Drop") can be polled while the tree has no root yet.
// The result is null for a missing name too, so a caller has to wait for the item or check it
// before using it.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// The names come in the tree's present order, so comparing the whole list checks sorting and
// duplicates as well as content. A null parent gives an empty list, just like an item without
// children.
QStringList childNames(QTreeWidgetItem *parent)
{
    QStringList names;
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        names += parent->child(i)->text(0);
    }
    return names;
}

}

// One FolderFixture serves all tests here: initTestCase() starts it once, init() empties it and
// resets the server before every test and data row. The tests fill the server first and connect
// the account afterwards, so the first listing already shows the wanted state. Requests are
// checked by taking lastLogSeq() as a mark, acting, and then reading requestsOf() from that mark.
class TestFolderDialogsServer : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    QString alice() { return _fixture.server().user(0).name; }

    // Every level of the path.
    bool mkdirs(const QString &path)
    {
        // Grows the path part by part: "A/deep" gives "A" and then "A/deep", so each parent exists
        // before its child is made. Levels that are already directories are skipped, which lets
        // calls share a beginning, as "Documents/Letters/L1" and "Documents/Letters/L2" do. Paths
        // are passed without a leading slash.
        QString done;
        for (const auto &part : path.split(QLatin1Char('/'))) {
            done += (done.isEmpty() ? QString() : QStringLiteral("/")) + part;
            if (!QFileInfo(_fixture.server().filesPath(alice(), done)).isDir() && !_fixture.mkdirRemote(alice(), done)) {
                return false;
            }
        }
        return true;
    }

    // A mark in the request log, to be taken before the action under test. An empty log gives 0.
    int lastLogSeq()
    {
        const auto log = _fixture.server().requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Compares the method name exactly, in capitals as the callers write it. Whole log entries are
    // returned, so callers can go on to read the path or the request headers.
    QList<QJsonObject> requestsOf(const QString &method, int since)
    {
        QList<QJsonObject> result;
        for (const auto &entry : _fixture.server().requestLog(since)) {
            const auto object = entry.toObject();
            if (object.value(QStringLiteral("method")).toString() == method) {
                result.append(object);
            }
        }
        return result;
    }

    // Null means either that the folder could not be added or that its first run did not end in
    // Success, so a single QVERIFY on the result covers both. A folder that is returned has had
    // one complete run.
    Folder *syncedFolder(AccountState *state, const QString &name, const QString &remotePath = QStringLiteral("/"))
    {
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(name), remotePath);
        if (!folder) {
            return nullptr;
        }
        FolderMan::instance()->scheduleFolder(folder);
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

    static SyncResult::Status runAgain(Folder *folder)
    {
        // Waits for this folder and for any other folder's run to end, so that the run awaited
        // below is the one scheduled here and not the rest of an earlier one. After 30 seconds
        // without a pause the result is Undefined and nothing has been scheduled.
        if (!QTest::qWaitFor([folder] { return !folder->isSyncRunning() && !FolderMan::instance()->currentSyncFolder(); }, 30000)) {
            return SyncResult::Undefined;
        }
        FolderMan::instance()->scheduleFolder(folder);
        return FolderFixture::waitForRun(folder);
    }

private slots:
    void initTestCase() { QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString())); }

    // Qt Test calls this before each test function and each data row. The client side is cleared
    // before the server is reset, so no folder or account of the last test is left to work against
    // the emptied server.
    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
    }

    void cleanupTestCase() { _fixture.clear(); }

    // The tree follows the server and the old black list; the black list
    // and the estimate follow the ticks.
    void testSelectiveSyncTree()
    {
        // "Doc" is the beginning of "Documents" on purpose: a match by plain prefix, without the
        // closing slash, would mix the two up in the black list.
        for (const auto &dir : { "A", "A/deep", "B", "Doc", "Documents", "Documents/sub" }) {
            QVERIFY(mkdirs(QString::fromLatin1(dir)));
        }
        // Three different sizes, so a sum shows which files went into it: 100 bytes in the root,
        // 300 in A, 50 in B, and nothing in Doc and Documents.
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("top.bin"), QByteArray(100, 't')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("A/a.bin"), QByteArray(300, 'a')));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("B/b.bin"), QByteArray(50, 'b')));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);

        SelectiveSyncWidget widget(state->account());
        // The old list names one folder at the first level and one below it. "B/" must untick B
        // itself, while "Documents/sub/" can only make Documents partly ticked, as its child has
        // no item yet.
        widget.setRemoteFolder(QStringLiteral("/"), QStringLiteral("Everything"), { QStringLiteral("B/"), QStringLiteral("Documents/sub/") });
        // The listing arrives asynchronously, and the tree has no top-level item until then.
        // Reading the root without this wait would dereference null.
        QTRY_VERIFY_WITH_TIMEOUT(widget.folderTree()->topLevelItem(0), 10000);
        auto root = widget.folderTree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Everything"));
        QCOMPARE(childNames(root), QStringList({ "A", "B", "Doc", "Documents" }));
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(childNamed(root, "A")->checkState(0), Qt::Checked);
        QCOMPARE(childNamed(root, "B")->checkState(0), Qt::Unchecked);
        QCOMPARE(childNamed(root, "Doc")->checkState(0), Qt::Checked);
        QCOMPARE(childNamed(root, "Documents")->checkState(0), Qt::PartiallyChecked);
        // One folder icon for all: a listing of thousands makes no icon each.
        QCOMPARE(childNamed(root, "A")->icon(0).cacheKey(), childNamed(root, "Documents")->icon(0).cacheKey());
        // "Documents/sub/" was never listed: it stays on the list, and "Doc"
        // does not claim it.
        QCOMPARE(widget.createBlackList(), QStringList({ "B/", "Documents/sub/" }));
        // -1 stands for no estimate. At this point Documents is partly ticked and its subfolder
        // has not been listed.
        QCOMPARE(widget.estimatedSize(), -1);

        // Expanding lists one level more, twice without duplicates.
        auto a = childNamed(root, "A");
        a->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(a, "deep"), 10000);
        a->setExpanded(false);
        // The mark is taken while A is collapsed, so the PROPFIND found after it belongs to the
        // second expansion and not to the first.
        const auto since = lastLogSeq();
        a->setExpanded(true);
        // The second listing has come and been taken in.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsOf(QStringLiteral("PROPFIND"), since).isEmpty(), 10000);
        // The log only proves that the request reached the server. Without waiting for the reply
        // too, the check for duplicates could pass before the second listing had a chance to add
        // any.
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        QCOMPARE(childNames(a), QStringList { "deep" });
        auto documents = childNamed(root, "Documents");
        documents->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(documents, "sub"), 10000);
        // The tick of a folder that appears late comes from the black list given at the start:
        // "Documents/sub/" was on it, so "sub" arrives unticked.
        QCOMPARE(childNamed(documents, "sub")->checkState(0), Qt::Unchecked);
        QCOMPARE(childNames(a), QStringList { "deep" });

        // Only A and the files in the root: the files count once.
        for (const auto name : { "Doc", "Documents" }) {
            childNamed(root, name)->setCheckState(0, Qt::Unchecked);
        }
        // Documents is now out as a whole, so "Documents/" takes the place of "Documents/sub/",
        // which it covers.
        QCOMPARE(widget.createBlackList(), QStringList({ "B/", "Doc/", "Documents/" }));
        // A's 300 bytes plus the 100 of top.bin in the root. The 50 bytes of B are not in the sum,
        // since B has been unticked from the start.
        QCOMPARE(widget.estimatedSize(), 300 + 100);

        // The root cannot be left out: unticking it leaves out every child.
        root->setCheckState(0, Qt::Unchecked);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget.createBlackList(), QStringList({ "A/", "B/", "Doc/", "Documents/" }));
        // Ticking every child ticks the parent again.
        for (const auto name : { "A", "B", "Doc", "Documents" }) {
            childNamed(root, name)->setCheckState(0, Qt::Checked);
        }
        QCOMPARE(root->checkState(0), Qt::Checked);
        QCOMPARE(widget.createBlackList(), QStringList());

        // Sorting by size compares bytes, not texts.
        widget.folderTree()->sortByColumn(1, Qt::AscendingOrder);
        // Ascending by bytes, Doc with 0 leads, and B with 50 comes before A with 300. Compared as
        // text, "300" would sort before "50" and put A ahead of B.
        QCOMPARE(childNames(root).first(), QStringLiteral("Doc"));
        QCOMPARE(childNames(root).indexOf(QStringLiteral("B")) < childNames(root).indexOf(QStringLiteral("A")), true);

        // "/" starts with nothing ticked; an empty folder has no tree.
        SelectiveSyncWidget nothing(state->account());
        // An empty remote folder stands for the account's root, as "/" did above. The single entry
        // "/" is not handed back as it is: the list read afterwards names each first-level folder
        // instead.
        nothing.setRemoteFolder(QString(), QStringLiteral("root"), { QStringLiteral("/") });
        QTRY_VERIFY_WITH_TIMEOUT(nothing.folderTree()->topLevelItem(0), 10000);
        QCOMPARE(nothing.createBlackList(), QStringList({ "A/", "B/", "Doc/", "Documents/" }));
        SelectiveSyncWidget empty(state->account());
        empty.setRemoteFolder(QStringLiteral("A/deep"), QStringLiteral("deep"), {});
        // With no subfolders the label is the only sign that the listing has ended, so the wait is
        // on its text. Checking for a missing tree at once would also pass before any reply.
        QTRY_COMPARE_WITH_TIMEOUT(empty.loadingLabel()->text(), QStringLiteral("No subfolders currently on the server."), 10000);
        QVERIFY(!empty.folderTree()->topLevelItem(0));
        QCOMPARE(empty.createBlackList(), QStringList());
        QCOMPARE(empty.estimatedSize(), -1);
    }

    void testSelectiveSyncTreeJoinsOverTurns_data()
    {
        QStringList all;
        // Two digits with a leading zero, so 3 becomes "F03/" and the order by name equals the
        // order by number. The black lists are compared as ordered lists, which needs this.
        for (int i = 0; i < 12; ++i) {
            all << QStringLiteral("F%1/").arg(i, 2, 10, QLatin1Char('0'));
        }
        QTest::addColumn<QStringList>("oldBlackList");
        // What the user unticks while the tree is still joining: a folder's
        // name, "/" for the root, or nothing.
        QTest::addColumn<QString>("untick");
        // Whether the black list is read meanwhile too.
        QTest::addColumn<bool>("readMeanwhile");
        QTest::addColumn<QStringList>("blackList");
        QTest::newRow("a folder unticked meanwhile stays unticked") << QStringList() << QStringLiteral("F00") << false << QStringList { "F00/" };
        QTest::newRow("the root unticked leaves out the folders that join later") << QStringList() << QStringLiteral("/") << false << all;
        // F11 has the highest number, so it has no item yet when the list is read after the first
        // insertion. It can then only come from the old black list, which has to be kept until the
        // folder joins.
        QTest::newRow("read meanwhile, the list holds folders yet to join") << QStringList { "F11/" } << QString() << true << QStringList { "F11/" };
        QTest::newRow("read right after the root was unticked") << QStringList() << QStringLiteral("/") << true << all;
    }

    // A listing joins the tree a slice per turn, here one folder each: the
    // ticks made meanwhile hold, for the folders that join later too.
    void testSelectiveSyncTreeJoinsOverTurns()
    {
        QFETCH(QStringList, oldBlackList);
        QFETCH(QString, untick);
        QFETCH(bool, readMeanwhile);
        QFETCH(QStringList, blackList);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(mkdirs(QStringLiteral("F%1").arg(i, 2, 10, QLatin1Char('0'))));
        }
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // The slice is a static setting shared by all widgets of the class, so it must be set
        // before the listing starts. With one folder per turn, twelve folders leave many turns for
        // the user's action to fall between.
        SelectiveSyncWidget::setListingSliceForTest(0, 1);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard puts the
        // setting back on that path too, so the small slice does not carry over into later tests.
        const auto restore = qScopeGuard([] { SelectiveSyncWidget::setListingSliceForTest(15, 256); });

        SelectiveSyncWidget widget(state->account());
        auto tree = widget.folderTree();
        // The user acts between two turns, once the first folder is in.
        bool acted = false;
        bool actedWhileJoining = false;
        QStringList readMidway;
        // Connected before setRemoteFolder(), so the first insertion cannot be missed. An invalid
        // parent means that the root item itself was inserted; the first valid parent means that a
        // folder has joined below it. The flag is set before the call is queued, so the action
        // happens once however many rows follow.
        connect(tree->model(), &QAbstractItemModel::rowsInserted, &widget, [&](const QModelIndex &parent) {
            if (acted || !parent.isValid()) {
                return;
            }
            acted = true;
            // Queued, because the signal comes from the middle of an insertion and the ticks must
            // not change under it. The call runs from the event loop once the current turn has
            // returned.
            QMetaObject::invokeMethod(
                &widget,
                [&] {
                    // Stored here and checked in the test body, since a QVERIFY that fails inside
                    // the lambda would only leave the lambda. The check matters: had all folders
                    // joined already, the rest of the test would prove nothing about later ones.
                    actedWhileJoining = widget.isMergingListing();
                    auto root = tree->topLevelItem(0);
                    if (untick == QLatin1String("/")) {
                        root->setCheckState(0, Qt::Unchecked);
                    } else if (!untick.isEmpty()) {
                        // childNamed() gives null for a folder that has not joined, so a data row
                        // may only name one that is in the tree after the first insertion, as F00
                        // is expected to be.
                        childNamed(root, untick)->setCheckState(0, Qt::Unchecked);
                    }
                    if (readMeanwhile) {
                        readMidway = widget.createBlackList();
                    }
                },
                Qt::QueuedConnection);
        });
        widget.setRemoteFolder(QString(), QStringLiteral("root"), oldBlackList);
        // isMergingListing() alone is not enough, as it says nothing about a listing that has not
        // come yet. Together with the flag it means that the listing began to join, the user's
        // action was asked for, and the joining has ended.
        QTRY_VERIFY_WITH_TIMEOUT(acted && !widget.isMergingListing(), 10000);
        QVERIFY(actedWhileJoining);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 12);
        if (readMeanwhile) {
            QCOMPARE(readMidway, blackList);
        }
        QCOMPARE(widget.createBlackList(), blackList);
        // Holds for every row: each leaves at least one folder out, and an unticked root goes back
        // to partly ticked.
        QCOMPARE(tree->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
    }

    // A name that reads like markup is shown as it is in the tool tip.
    void testToolTipShowsTheName()
    {
        // The folder's real name contains the entities as plain characters. If it went into a
        // rich-text tool tip without escaping, the user would read "x <b> y" instead.
        const auto name = QStringLiteral("x &lt;b&gt; y");
        QVERIFY(mkdirs(name));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        SelectiveSyncWidget widget(state->account());
        widget.setRemoteFolder(QStringLiteral("/"), QStringLiteral("Everything"), {});
        QTRY_VERIFY_WITH_TIMEOUT(widget.folderTree()->topLevelItem(0), 10000);
        const auto item = childNamed(widget.folderTree()->topLevelItem(0), name);
        QVERIFY(item);
        const auto tip = item->toolTip(0);
        QTextDocument shown;
        shown.setHtml(tip);
        // Qt renders a tool tip as HTML when mightBeRichText() says so and as plain text
        // otherwise. The comparison takes the same branch, so it checks what is seen on screen and
        // accepts either way of building the tip.
        QCOMPARE(Qt::mightBeRichText(tip) ? shown.toPlainText() : tip, name);
    }

    // Folders inside an end-to-end encrypted folder are never offered; the
    // encrypted folder itself and a sibling named like it are.
    void testEncryptedFoldersHideTheirSubfolders()
    {
        // "Secretary" begins with "Secret". A test for being inside the encrypted folder that left
        // out the slash would hide "Secretary/files" as well.
        for (const auto &dir : { "Secret/inner", "Secretary/files" }) {
            QVERIFY(mkdirs(QString::fromLatin1(dir)));
        }
        int status = 0;
        // The folder is marked as encrypted before the account connects, so the very first listing
        // can already report it.
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("Secret") }, { QStringLiteral("encrypted"), true } }, &status);
        QCOMPARE(status, 200);
        auto state = _fixture.connectedAccount();
        QVERIFY(state);

        const auto dav = state->account()->davUrl().path();
        const QStringList deeper { dav + QStringLiteral("Secret/"), dav + QStringLiteral("Secret/inner/"), dav + QStringLiteral("Secretary/"),
            dav + QStringLiteral("Secretary/files/") };

        SelectiveSyncWidget widget(state->account());
        widget.setRemoteFolder(QString(), QStringLiteral("root"), {});
        QTRY_VERIFY_WITH_TIMEOUT(widget.folderTree()->topLevelItem(0), 10000);
        auto root = widget.folderTree()->topLevelItem(0);
        QCOMPARE(childNames(root), QStringList({ "Secret", "Secretary" }));
        // The deeper listings as the expansions deliver them.
        QVERIFY(QMetaObject::invokeMethod(&widget, "slotUpdateDirectories", Q_ARG(QStringList, deeper)));
        QCOMPARE(childNames(childNamed(root, QStringLiteral("Secret"))), QStringList());
        QCOMPARE(childNames(childNamed(root, QStringLiteral("Secretary"))), QStringList { QStringLiteral("files") });

        FolderWizard wizard(state->account());
        auto page = wizard.remotePathPage();
        // The wizard is never shown in this test, so the page has to be initialized by hand to
        // start its listing.
        page->initializePage();
        auto tree = page->folderTreeWidget();
        // The root item may be there before its children, so the wait asks for both folders. The
        // slot called next needs them as parents for the deeper paths.
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2, 10000);
        page->slotUpdateDirectories(deeper);
        QCOMPARE(childNames(childNamed(tree->topLevelItem(0), QStringLiteral("Secret"))), QStringList());
        QCOMPARE(childNames(childNamed(tree->topLevelItem(0), QStringLiteral("Secretary"))), QStringList { QStringLiteral("files") });
    }

    // A folder left out in the dialog goes away locally and stays away.
    void testSelectiveSyncLeavesFolderOut()
    {
        QVERIFY(mkdirs(QStringLiteral("Sync/Keep")));
        QVERIFY(mkdirs(QStringLiteral("Sync/Drop")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Sync/Keep/k.txt"), "keep"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Sync/Drop/d.txt"), "drop"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = syncedFolder(state, QStringLiteral("leftout"), QStringLiteral("/Sync"));
        QVERIFY(folder);
        // The file has to be there first, or its absence after the second run would not show that
        // anything was removed.
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("Drop/d.txt")));

        bool ok = false;
        SelectiveSyncDialog dialog(state->account(), folder->remotePath(), folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok));
        QVERIFY(ok);
        auto tree = dialog.selectiveSyncWidget()->folderTree();
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(tree->topLevelItem(0), QStringLiteral("Drop")), 10000);
        childNamed(tree->topLevelItem(0), QStringLiteral("Drop"))->setCheckState(0, Qt::Unchecked);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.createBlackList(), QStringList { QStringLiteral("Drop/") });

        // The dialog was given the account, a path and the old list, but no journal. The test
        // therefore stores the new list itself, and the next run works from what the journal
        // holds.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, dialog.createBlackList());
        QCOMPARE(runAgain(folder), SyncResult::Success);
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("Drop")));
        QCOMPARE(FolderFixture::readLocal(folder->path() + QStringLiteral("Keep/k.txt")), QByteArray("keep"));
        // Still on the server, never downloaded again.
        QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("Sync/Drop/d.txt")), QByteArray("drop"));
        // Both folders get a new file. The arrival of Keep/new.txt proves that the run took in
        // server changes, which gives meaning to Drop still being absent.
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Sync/Drop/new.txt"), "new"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Sync/Keep/new.txt"), "new"));
        QCOMPARE(runAgain(folder), SyncResult::Success);
        QCOMPARE(FolderFixture::readLocal(folder->path() + QStringLiteral("Keep/new.txt")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("Drop")));
    }

    // The remote page lists the account lazily, follows a typed path,
    // creates a folder and warns about folders already synced.
    void testRemoteFolderPage()
    {
        QVERIFY(mkdirs(QStringLiteral("Documents/Letters/2024")));
        QVERIFY(mkdirs(QStringLiteral("Photos")));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // Photos is made a synced folder before the page exists, so that choosing it further down
        // brings up the warning.
        QVERIFY(_fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("photos")), QStringLiteral("/Photos")));

        FolderWizard wizard(state->account());
        auto page = wizard.remotePathPage();
        QVERIFY(page);
        auto tree = page->folderTreeWidget();
        // Watches the tree's model through every change below and reports broken row or parent
        // bookkeeping as a test failure.
        QAbstractItemModelTester tester(tree->model());
        const auto beforeListing = lastLogSeq();
        page->initializePage();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2, 10000);
        auto root = tree->topLevelItem(0);
        QVERIFY(!page->isComplete());
        // The root is listed once; opening it after its listing lists nothing.
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        // cleanPath() drops the trailing slash on both sides, and the logged path is
        // percent-decoded, so equal folders compare equal however they were written. Listings of
        // subfolders have longer paths and are not counted.
        const auto davRoot = QDir::cleanPath(state->account()->davUrl().path());
        const auto listings = requestsOf(QStringLiteral("PROPFIND"), beforeListing);
        QCOMPARE(int(std::count_if(listings.cbegin(), listings.cend(),
                     [&davRoot](const QJsonObject &request) {
                         return QDir::cleanPath(QUrl::fromPercentEncoding(request.value(QStringLiteral("path")).toString().toUtf8())) == davRoot;
                     })),
            1);
        QCOMPARE(childNamed(root, QStringLiteral("Documents"))->icon(0).cacheKey(), childNamed(root, QStringLiteral("Photos"))->icon(0).cacheKey());

        // One selection has to reach three places: the path field, the page's completeness, and
        // the wizard's targetPath property.
        tree->setCurrentItem(childNamed(root, QStringLiteral("Documents")));
        QCOMPARE(page->folderEntry()->text(), QStringLiteral("/Documents"));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Documents"));

        // A typed path not yet in the tree is listed after the pause and selected.
        page->folderEntry()->setText(QStringLiteral("/Documents/Letters"));
        // setText() does not emit textEdited, so the slot that typing would trigger is called by
        // hand with the same text.
        page->slotFolderEntryEdited(page->folderEntry()->text());
        // The old selection is dropped at once. The wait below can therefore only end with a new
        // selection, not with the Documents item chosen before.
        QVERIFY(!tree->currentItem());
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String("Letters"), 10000);
        QVERIFY(childNamed(tree->currentItem(), QStringLiteral("2024")));

        // Creating below the current item, which then ends up selected.
        const auto since = lastLogSeq();
        // Letters is the current item and becomes the parent. The name holds "&" and "<b>", which
        // have special meaning in labels, markup and requests; it must come back unchanged in the
        // tree, on the server's disk and in the path field.
        page->slotCreateRemoteFolder(QStringLiteral("New & <b>"));
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String("New & <b>"), 10000);
        QVERIFY(QFileInfo(_fixture.server().filesPath(alice(), QStringLiteral("Documents/Letters/New & <b>"))).isDir());
        QCOMPARE(requestsOf(QStringLiteral("MKCOL"), since).size(), 1);
        QCOMPARE(page->folderEntry()->text(), QStringLiteral("/Documents/Letters/New & <b>"));
        QCOMPARE(page->warnLabel()->text(), QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));

        // A folder inside one already synced informs, Next stays possible.
        page->folderEntry()->setText(QStringLiteral("/Photos"));
        page->slotFolderEntryEdited(page->folderEntry()->text());
        // No wait is needed here, because Photos joined the tree with the first listing and can be
        // selected straight away.
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Photos"));
        QVERIFY(page->isComplete());
        QVERIFY(!page->warnFrame()->isHidden());
        QVERIFY(page->warnLabel()->text().startsWith(QStringLiteral("Please choose a different location. /Photos/ is already being synced to ")));

        // A path that does not exist ends quietly with nothing selected.
        page->folderEntry()->setText(QStringLiteral("/Nowhere"));
        page->slotFolderEntryEdited(page->folderEntry()->text());
        QVERIFY(!tree->currentItem());
        // The warning still shown is the one for Photos. It goes away only later, so this needs a
        // wait, while the selection is already empty on the line before.
        QTRY_VERIFY_WITH_TIMEOUT(page->warnFrame()->isHidden(), 10000);
        QVERIFY(!page->isComplete());
    }

    // Listings join the page's tree a slice per turn, here one folder each:
    // a folder chosen meanwhile stays chosen, and a typed path is selected
    // once its listing has joined.
    void testRemoteFolderPageJoinsOverTurns()
    {
        for (const auto &dir : { "A", "B", "C", "D", "Documents/Letters/L1", "Documents/Letters/L2", "Documents/Letters/L3" }) {
            QVERIFY(mkdirs(QString::fromLatin1(dir)));
        }
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // This page has a slice setting of its own, separate from the one of SelectiveSyncWidget,
        // so both tests have to set and restore theirs.
        FolderWizardRemotePath::setListingSliceForTest(0, 1);
        const auto restore = qScopeGuard([] { FolderWizardRemotePath::setListingSliceForTest(15, 256); });

        FolderWizard wizard(state->account());
        auto page = wizard.remotePathPage();
        auto tree = page->folderTreeWidget();
        QAbstractItemModelTester tester(tree->model());
        bool chose = false;
        bool choseWhileJoining = false;
        // Works like the selective-sync test: the first row with a valid parent queues one action,
        // which then runs between two turns. The connection has to exist before initializePage()
        // starts the listing.
        connect(tree->model(), &QAbstractItemModel::rowsInserted, page, [&](const QModelIndex &parent) {
            if (chose || !parent.isValid()) {
                return;
            }
            chose = true;
            QMetaObject::invokeMethod(
                page,
                [&] {
                    choseWhileJoining = page->isMergingListing();
                    // Takes whichever folder joined first instead of a fixed name. The check after
                    // the joining therefore compares the path field with the current item's own
                    // text.
                    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
                },
                Qt::QueuedConnection);
        });
        page->initializePage();
        QTRY_VERIFY_WITH_TIMEOUT(chose && !page->isMergingListing(), 10000);
        QVERIFY(choseWhileJoining);
        QCOMPARE(childNames(tree->topLevelItem(0)), QStringList({ "A", "B", "C", "D", "Documents" }));
        QVERIFY(tree->currentItem());
        QCOMPARE(page->folderEntry()->text(), QLatin1Char('/') + tree->currentItem()->text(0));

        page->folderEntry()->setText(QStringLiteral("/Documents/Letters"));
        page->slotFolderEntryEdited(page->folderEntry()->text());
        QVERIFY(!tree->currentItem());
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String("Letters"), 10000);
        // All three children are there at the moment Letters becomes current, so the selection was
        // made after its listing had joined and not halfway through.
        QCOMPARE(childNames(tree->currentItem()), QStringList({ "L1", "L2", "L3" }));
        QVERIFY(!page->isMergingListing());
    }

    // The rename on the server is a MOVE that never replaces a file, and a
    // name taken on the server is refused before any MOVE.
    void testInvalidNameRenameOnServer()
    {
        QVERIFY(mkdirs(QStringLiteral("Docs/sub")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/sub/bad:name.txt"), "content"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/sub/taken.txt"), "other"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("invalid")), QStringLiteral("/Docs"));
        QVERIFY(folder);

        InvalidFilenameDialog dialog(state->account(), folder, folder->path() + QStringLiteral("sub/bad:name.txt"),
            InvalidFilenameDialog::ServerFile, InvalidFilenameDialog::SystemRules);
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        auto error = dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
        // Until the permissions have been fetched the field stays disabled. These two checks must
        // come before the event loop runs again, or the reply might already have changed the
        // state.
        QCOMPARE(error->text(), QStringLiteral("Checking rename permissions …"));
        QVERIFY(!edit->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), 10000);
        const auto ok = [&dialog] { return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok); };

        auto since = lastLogSeq();
        edit->setText(QStringLiteral("taken.txt"));
        dialog.accept();
        QVERIFY(!ok()->isEnabled()); // no second rename while one runs
        QTRY_COMPARE_WITH_TIMEOUT(error->text(),
            QStringLiteral("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."), 10000);
        // Checked only after the refusal has appeared. At that point the attempt is over, so an
        // empty result means that no MOVE was sent for it at all.
        QVERIFY(requestsOf(QStringLiteral("MOVE"), since).isEmpty());
        QVERIFY(!ok()->isEnabled());

        // The name is checked as it will be used, without the spaces.
        edit->setText(QStringLiteral("a. "));
        QVERIFY(!ok()->isEnabled());
        edit->setText(QStringLiteral("   "));
        QVERIFY(!ok()->isEnabled());

        since = lastLogSeq();
        // The spy has to exist before accept() is called, because the dialog closes only after the
        // server has answered and the signal comes once.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        edit->setText(QStringLiteral(" good name.txt "));
        QVERIFY(ok()->isEnabled());
        dialog.accept();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 10000);
        const auto moves = requestsOf(QStringLiteral("MOVE"), since);
        QCOMPARE(moves.size(), 1);
        const auto headers = moves.first().value(QStringLiteral("request_headers")).toObject();
        QString overwrite;
        QString destination;
        // HTTP header names do not depend on case, but a lookup in a JSON object does. The loop
        // compares each key without regard to case, so the test holds however the log spells them.
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(QLatin1String("Overwrite"), Qt::CaseInsensitive) == 0) {
                overwrite = it.value().toString();
            }
            if (it.key().compare(QLatin1String("Destination"), Qt::CaseInsensitive) == 0) {
                destination = QUrl::fromPercentEncoding(it.value().toString().toUtf8());
            }
        }
        // In WebDAV "F" tells the server to fail the MOVE if the target exists. It covers a file
        // that appears between the check of the name and the rename.
        QCOMPARE(overwrite, QStringLiteral("F"));
        // The header may carry a complete URL in percent-encoded form, so the decoded text is
        // compared by its end. The spaces around the typed name are gone, the one inside it stays.
        QVERIFY2(destination.endsWith(QStringLiteral("/Docs/sub/good name.txt")), qPrintable(destination));
        QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("Docs/sub/good name.txt")), QByteArray("content"));
        QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("Docs/sub/taken.txt")), QByteArray("other"));
    }

    // A folder removed while its dialog is open closes the dialog; nothing
    // is renamed in it any more.
    void testInvalidNameDialogOutlivesItsFolder()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("bad:name.txt"), "content"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("gone")), QStringLiteral("/"));
        QVERIFY(folder);
        InvalidFilenameDialog dialog(state->account(), folder, folder->path() + QStringLiteral("bad:name.txt"),
            InvalidFilenameDialog::LocalOnlyFile, InvalidFilenameDialog::SystemRules);
        dialog.show();
        auto edit = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        edit->setText(QStringLiteral("fine.txt"));

        // QPointer turns null when the folder object is destroyed. Both the deletion and the
        // closing of the dialog are awaited, as neither has to be finished when removeFolder()
        // returns.
        const QPointer<Folder> guard(folder);
        FolderMan::instance()->removeFolder(folder);
        QTRY_VERIFY(!guard);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // The mark is taken after the dialog has closed, so that a request sent by it earlier does
        // not count. settle() then gives a wrongly started request time to reach the log before
        // the log is read.
        const auto since = lastLogSeq();
        dialog.accept();
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        QVERIFY(requestsOf(QStringLiteral("PROPFIND"), since).isEmpty());
        QVERIFY(!dialog.isRenaming());
    }

    // Permissions decide before anything can be typed.
    void testInvalidNamePermissions()
    {
        QVERIFY(mkdirs(QStringLiteral("P")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("P/locked?.txt"), "x"));
        int status = 0;
        // The permissions are set on the server before the account connects, so the dialog's first
        // query already meets them.
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("P/locked?.txt") }, { QStringLiteral("permissions"), QStringLiteral("RGDW") } },
            &status);
        QCOMPARE(status, 200);
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("perm")), QStringLiteral("/P"));
        InvalidFilenameDialog dialog(state->account(), folder, folder->path() + QStringLiteral("locked?.txt"), InvalidFilenameDialog::ServerFile,
            InvalidFilenameDialog::ServerRules);
        auto error = dialog.findChild<QLabel *>(QStringLiteral("errorLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(error->text(),
            QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it."), 10000);
        QVERIFY(!dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"))->isEnabled());

        // A server failure other than 404 keeps renaming off.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") }, { QStringLiteral("path"), QStringLiteral("locked") },
                                             { QStringLiteral("status"), 500 }, { QStringLiteral("times"), 0 } })
            >= 0);
        InvalidFilenameDialog failing(state->account(), folder, folder->path() + QStringLiteral("locked?.txt"), InvalidFilenameDialog::ServerFile,
            InvalidFilenameDialog::ServerRules);
        QTRY_COMPARE_WITH_TIMEOUT(failing.findChild<QLabel *>(QStringLiteral("errorLabel"))->text(),
            QStringLiteral("Failed to fetch permissions with error 500"), 10000);
        QVERIFY(_fixture.server().clearFaults());
    }

    // Two edits make a real conflict; keeping the local version through the
    // dialog puts the local text on the server with the next run.
    void testConflictDialogResolvesRealConflict()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("report.txt"), "base"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = syncedFolder(state, QStringLiteral("conflict"));
        QVERIFY(folder);
        // The first run must be completely over before syncing is switched off, so that no work is
        // left that could pick up one of the edits.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning() && !FolderMan::instance()->currentSyncFolder(), 30000);

        // Both edits are made while syncing is off. If a run came between them, it would carry the
        // first edit across and the second would be an ordinary change, not a conflict.
        FolderMan::instance()->setSyncEnabled(false);
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("report.txt"), "server edit"));
        QVERIFY(FolderFixture::writeLocal(folder->path() + QStringLiteral("report.txt"), "local edit, longer"));
        FolderMan::instance()->setSyncEnabled(true);
        // Only asks that the run came to an end, since Undefined is also what runAgain() returns
        // on a time-out. The conflict itself is proved by the files below.
        QVERIFY(runAgain(folder) != SyncResult::Undefined);

        const auto copies = QDir(folder->path()).entryList({ QStringLiteral("report*conflict*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const auto copy = folder->path() + copies.first();
        // The server's text takes the original name and the local text moves to the conflict copy.
        // The dialog is therefore given the copy as the local version and report.txt as the remote
        // one.
        QCOMPARE(FolderFixture::readLocal(folder->path() + QStringLiteral("report.txt")), QByteArray("server edit"));
        QCOMPARE(FolderFixture::readLocal(copy), QByteArray("local edit, longer"));

        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("report.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(folder->path() + QStringLiteral("report.txt"));
        // Despite its name this is a QCheckBox. findChild() also matches by type, so asking for a
        // QRadioButton would give null.
        dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Choosing the local version uses up the copy: its text goes under the original name, and
        // the next run carries it to the server.
        QVERIFY(!QFile::exists(copy));

        QCOMPARE(runAgain(folder), SyncResult::Success);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.readRemote(alice(), QStringLiteral("report.txt")), QByteArray("local edit, longer"), 30000);
        // The upload must not have made a second conflict, and the copy must not have been sent
        // along as a file of its own.
        QVERIFY(QDir(_fixture.server().filesPath(alice())).entryList({ QStringLiteral("report*conflict*") }).isEmpty());
    }
};

// The test class is defined in this source file and has Q_OBJECT, so the generated moc file is
// included right after; without it the class's meta-object would be missing when linking.
QUILLMOOR_GUI_TEST_MAIN(TestFolderDialogsServer)
#include "tst_folderdialogsserver.moc"
