// The folder tree of the account page against the test server: the levels
// it lists (names, sizes, check states from the excluded list, pending big
// folders, external storage, exclude rules), the check-box propagation, the
// selective-sync lists it writes, listing errors and the fetching row, and
// the progress and state texts of the folder rows. Every case runs under
// QAbstractItemModelTester, directly and behind a sort proxy.

#include "../folders/folderfixture.h"
#include "clientsideencryption.h"
#include "excludedfiles.h"
#include "guitestmain.h"
#include "progressinfo.h"
#include "settings/folderstatusmodel.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QScopeGuard>
#include <QWidget>

#include <memory>

using namespace VRN;
using VRN::Test::FolderFixture;

namespace {

// The number of connections to a signal, through the public name of a
// protected member.
struct ReceiverCount : QObject
{
    using QObject::receivers;
};

int receiversOf(const QObject *object, const char *signal)
{
    int (QObject::*count)(const char *) const = &ReceiverCount::receivers;
    return (object->*count)(signal);
}

QStringList childNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int i = 0; i < model.rowCount(parent); ++i) {
        names << model.index(i, 0, parent).data(Qt::DisplayRole).toString();
    }
    return names;
}

}

class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;
    std::unique_ptr<QWidget> _page;
    QPointer<FolderStatusModel> _model;
    std::unique_ptr<QSortFilterProxyModel> _proxy;
    std::unique_ptr<QAbstractItemModelTester> _tester;
    std::unique_ptr<QAbstractItemModelTester> _proxyTester;

    QString alice() { return _fixture.server().user(0).name; }

    bool mkdirs(const QStringList &paths) { return _fixture.mkdirsRemote(alice(), paths); }

    // The page that owns the model, with the testers over it.
    FolderStatusModel *makeModel(AccountState *state)
    {
        _page = std::make_unique<QWidget>();
        auto model = new FolderStatusModel;
        model->setAccountState(state);
        model->setParent(_page.get());
        _model = model;
        _tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        _proxy = std::make_unique<QSortFilterProxyModel>();
        _proxy->setSourceModel(model);
        _proxy->sort(0);
        _proxyTester = std::make_unique<QAbstractItemModelTester>(_proxy.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return model;
    }

    static bool fetched(FolderStatusModel *model, const QModelIndex &index)
    {
        const auto info = model->infoForIndex(index);
        return info && info->_fetched;
    }

    // The model tester lists every level it sees; a level may be listed already.
    static void listLevel(FolderStatusModel *model, const QModelIndex &index)
    {
        if (model->canFetchMore(index)) {
            model->fetchMore(index);
        }
        QTRY_VERIFY(fetched(model, index));
    }

    Folder *folderOnServerRoot(AccountState *state, const QString &name)
    {
        return _fixture.addFolder(state, _fixture.newLocalDir(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        FolderStatusModel::setFetchProgressDelaysForTest(1000, 800);
    }

    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
        // Runs started by the folder manager would change the trees under test.
        FolderMan::instance()->setSyncEnabled(false);
    }

    void cleanup()
    {
        _proxyTester.reset();
        _tester.reset();
        _proxy.reset();
        _page.reset();
        FolderStatusModel::setFetchProgressDelaysForTest(1000, 800);
    }

    void cleanupTestCase() { _fixture.clear(); }

    // One level as the server lists it, with what the journal says about it.
    void testFirstLevel()
    {
        QVERIFY(mkdirs({ "Alpha/deep", "Beta", "Docs/sub", "Ext", "Gone", "Skipped", "folder10", "folder9" }));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Alpha/a.bin"), QByteArray(3000, 'a')));
        _fixture.server().control("POST", QStringLiteral("node"),
            { { "user", alice() }, { "path", "Ext" }, { "permissions", "RGDNVCKM" } });
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Everything"));
        QVERIFY(folder);
        folder->syncEngine().excludedFiles().addManualExclude(QStringLiteral("Skipped"));
        auto journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "Beta/", "Docs/sub/" });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "Alpha/deep/", "Ext/", "Vanished/" });

        auto model = makeModel(state);
        QSignalSpy expand(model, &FolderStatusModel::suggestExpand);
        // A folder and the add row.
        QCOMPARE(model->rowCount(), 2);
        const auto root = model->index(0);
        QCOMPARE(model->classify(root), FolderStatusModel::RootFolder);
        QCOMPARE(model->classify(model->index(1)), FolderStatusModel::AddButton);
        QVERIFY(model->index(1).data(FolderStatusModel::AddButtonRole).toBool());
        QCOMPARE(model->index(1).data(Qt::ToolTipRole).toString(), QStringLiteral("Click this button to add a folder to synchronize."));
        QCOMPARE(root.data(FolderStatusModel::AliasRole).toString(), folder->alias());
        QCOMPARE(root.data(FolderStatusModel::TitleRole).toString(), Theme::instance()->appNameGUI());

        // The first level is listed at once.
        QTRY_VERIFY(fetched(model, root));
        // Natural order; "Skipped" is excluded locally.
        QCOMPARE(childNames(*model, root),
            QStringList({ "Alpha (" + Utility::octetsToString(3000) + ")", "Beta (" + Utility::octetsToString(0) + ")",
                "Docs (" + Utility::octetsToString(0) + ")", "Ext (" + Utility::octetsToString(0) + ")",
                "folder9 (" + Utility::octetsToString(0) + ")", "folder10 (" + Utility::octetsToString(0) + ")",
                "Gone (" + Utility::octetsToString(0) + ")" }));
        const auto alpha = model->indexForPath(folder, QStringLiteral("Alpha"));
        const auto beta = model->indexForPath(folder, QStringLiteral("Beta"));
        const auto docs = model->indexForPath(folder, QStringLiteral("Docs"));
        const auto ext = model->indexForPath(folder, QStringLiteral("Ext"));
        QCOMPARE(alpha.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QCOMPARE(beta.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QCOMPARE(docs.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
        QCOMPARE(model->infoForIndex(alpha)->_path, QStringLiteral("Alpha/"));
        QVERIFY(!model->infoForIndex(alpha)->_fileId.isEmpty());
        QCOMPARE(alpha.data(FolderStatusModel::FileIdRole).toByteArray(), model->infoForIndex(alpha)->_fileId);
        QCOMPARE(alpha.data(FolderStatusModel::LocalPathRole).toString(), folder->path() + QStringLiteral("Alpha/"));
        QCOMPARE(alpha.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>Alpha (%1)</qt>").arg(Utility::octetsToString(3000)));

        // External storage; pending folders in red, and the way to a deeper one expanded.
        QVERIFY(model->infoForIndex(ext)->_isExternal);
        QVERIFY(!model->infoForIndex(alpha)->_isExternal);
        QVERIFY(model->infoForIndex(ext)->_isPending);
        QCOMPARE(ext.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(!alpha.data(Qt::ForegroundRole).isValid());
        QCOMPARE(expand.size(), 1);
        QCOMPARE(expand.first().first().toModelIndex(), alpha);
        // A pending folder the server no longer has leaves the list.
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList({ "Alpha/deep/", "Ext/" }));

        // The next level, on demand; the unchecked state goes down.
        listLevel(model, docs);
        const auto sub = model->indexForPath(folder, QStringLiteral("Docs/sub"));
        QVERIFY(sub.isValid());
        QCOMPARE(sub.parent(), docs);
        QCOMPARE(sub.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(!model->canFetchMore(docs));
        // A path ending in "/" is its parent's row; an unknown child is none.
        QCOMPARE(model->indexForPath(folder, QStringLiteral("Docs/sub/")), sub);
        QVERIFY(!model->indexForPath(folder, QStringLiteral("Docs/none")).isValid());

        listLevel(model, alpha);
        const auto deep = model->indexForPath(folder, QStringLiteral("Alpha/deep"));
        QVERIFY(model->infoForIndex(deep)->_isPending);
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList({ "Alpha/deep/", "Ext/" }));
        // An empty folder has no children once listed.
        listLevel(model, deep);
        QVERIFY(!model->hasChildren(deep));
        QCOMPARE(_proxy->rowCount(_proxy->mapFromSource(alpha)), 1);
    }

    // Checking and unchecking climbs up and goes down the fetched tree.
    void testCheckPropagation()
    {
        QVERIFY(mkdirs({ "A/x/deep", "A/y", "B" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Tree"));
        auto model = makeModel(state);
        const auto root = model->index(0);
        QTRY_VERIFY(fetched(model, root));
        const auto a = model->indexForPath(folder, QStringLiteral("A"));
        listLevel(model, a);
        const auto x = model->indexForPath(folder, QStringLiteral("A/x"));
        const auto y = model->indexForPath(folder, QStringLiteral("A/y"));
        listLevel(model, x);
        const auto deep = model->indexForPath(folder, QStringLiteral("A/x/deep"));
        const auto check = [](const QModelIndex &index) { return index.data(Qt::CheckStateRole).value<Qt::CheckState>(); };

        QSignalSpy dirty(model, &FolderStatusModel::dirtyChanged);
        QList<QModelIndex> changed;
        connect(model, &QAbstractItemModel::dataChanged, this, [&changed](const QModelIndex &index, const QModelIndex &, const QList<int> &roles) {
            if (roles.contains(Qt::CheckStateRole)) {
                changed << index;
            }
        });
        // Unchecking one child makes its checked ancestors partial.
        QVERIFY(model->setData(x, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(check(x), Qt::Unchecked);
        QCOMPARE(check(a), Qt::PartiallyChecked);
        QCOMPARE(model->infoForIndex(root)->_checked, Qt::PartiallyChecked);
        QVERIFY(model->isDirty());
        // Every changed row reports; the unfetched level below "deep" has no rows to change.
        QVERIFY2(changed == QList<QModelIndex>({ a, deep, x }), qPrintable(QDebug::toString(changed)));
        QCOMPARE(check(deep), Qt::Unchecked);
        QCOMPARE(dirty.size(), changed.size());

        // Checking the last unchecked child makes the parent checked.
        changed.clear();
        QVERIFY(model->setData(x, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(check(a), Qt::Checked);
        // Unchecking a parent unchecks its fetched children.
        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(check(x), Qt::Unchecked);
        QCOMPARE(check(y), Qt::Unchecked);
        // The same state again still counts as a change.
        dirty.clear();
        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(dirty.size(), 1);
        // Other roles are refused.
        QVERIFY(!model->setData(a, QStringLiteral("x"), Qt::EditRole));
        QVERIFY(!model->data(a, Qt::EditRole).isValid());
    }

    // Apply writes the lists, schedules the changed paths and the folder;
    // re-checking confirms; what was never listed keeps its entries.
    void testApplySelectiveSync()
    {
        QVERIFY(mkdirs({ "A", "B", "Docs/old" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Apply"));
        auto journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "Docs/old/" });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "B/" });
        // "Docs" cannot be listed: its level stays unknown.
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Docs/?$" }, { "status", 500 }, { "times", 0 } }) >= 0);
        auto model = makeModel(state);
        QTRY_VERIFY(fetched(model, model->index(0)));
        QTRY_VERIFY(model->infoForIndex(model->indexForPath(folder, QStringLiteral("Docs")))->_hasError);
        bool ok = false;

        // The journal knows the folders as after a sync: a folder scheduled
        // for discovery loses its ETag.
        const auto record = [journal](const QByteArray &path) {
            SyncJournalFileRecord result;
            result._path = path;
            result._type = DorvEnums::ItemTypeDirectory;
            result._etag = "etag-" + path;
            result._fileId = path;
            result._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
            result._modtime = 1;
            return bool(journal->setFileRecord(result));
        };
        const auto etagOf = [journal](const QByteArray &path) {
            SyncJournalFileRecord result;
            return journal->getFileRecord(path, &result) ? result._etag : QByteArray();
        };
        QVERIFY(record("A") && record("B"));

        // No change: the pending folder is decided (it syncs: confirmed) and
        // the tree is rebuilt, but no folder is scheduled for discovery.
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        model->slotApplySelectiveSync();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(etagOf("A"), QByteArray("etag-A"));
        QCOMPARE(etagOf("B"), QByteArray("etag-B"));
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "Docs/old/" }));
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList());
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok), QStringList({ "B/" }));
        QTRY_VERIFY(fetched(model, model->index(0)));
        QTRY_VERIFY(model->infoForIndex(model->indexForPath(folder, QStringLiteral("Docs")))->_hasError);

        QVERIFY(model->setData(model->indexForPath(folder, QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole));
        reset.clear();
        model->slotApplySelectiveSync();
        QCOMPARE(reset.size(), 1);
        QVERIFY(!model->isDirty());
        // "Docs" was never listed: its entry stays.
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "A/", "Docs/old/" }));
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok), QStringList({ "B/" }));
        // The changed folder is discovered again, and the folder syncs.
        QCOMPARE(etagOf("A"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("B"), QByteArray("etag-B"));
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));

        // Checking it again confirms it, and the rebuilt tree shows it so.
        QTRY_VERIFY(fetched(model, model->index(0)));
        const auto a = model->indexForPath(folder, QStringLiteral("A"));
        QCOMPARE(a.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(model->setData(a, Qt::Checked, Qt::CheckStateRole));
        model->slotApplySelectiveSync();
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "Docs/old/" }));
        auto confirmed = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok);
        std::sort(confirmed.begin(), confirmed.end());
        QCOMPARE(confirmed, QStringList({ "A/", "B/" }));
    }

    // A folder whose first level was never listed only loses its pending list.
    void testApplyUnlistedFolder()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("carol"), false);
        auto folder = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Offline")));
        QVERIFY(folder);
        auto journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "X/" });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "Y/" });
        auto model = makeModel(state);
        QVERIFY(!model->canFetchMore(model->index(0)));
        QCOMPARE(model->index(1).data(Qt::ToolTipRole).toString(), QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(!(model->flags(model->index(1)) & Qt::ItemIsEnabled));
        model->slotApplySelectiveSync();
        bool ok = false;
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "X/" }));
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList());
    }

    // All pending folders accepted, or all dismissed.
    void testPendingBigFolders()
    {
        QVERIFY(mkdirs({ "Big", "Huge" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Pending"));
        auto journal = folder->journalDb();
        bool ok = false;

        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, { "Big/", "Huge/" });
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "Big/" });
        auto model = makeModel(state);
        QTRY_VERIFY(fetched(model, model->index(0)));
        model->slotSyncNoPendingBigFolders();
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList());
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "Big/", "Huge/" }));

        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, { "Big/" });
        QTRY_VERIFY(fetched(model, model->index(0)));
        model->slotSyncAllPendingBigFolders();
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok), QStringList());
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok), QStringList({ "Huge/" }));
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok), QStringList({ "Big/" }));
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));

        // A new big folder found by a run lists the folder again.
        QTRY_VERIFY(fetched(model, model->index(0)));
        QSignalSpy expand(model, &FolderStatusModel::suggestExpand);
        emit folder->newBigFolderDiscovered(QStringLiteral("Huge/"));
        QCOMPARE(expand.size(), 1);
        QVERIFY(!fetched(model, model->index(0)));
        QTRY_VERIFY(fetched(model, model->index(0)));
    }

    // A failed listing shows an error row until reset; a folder gone from
    // the server has no children; a slow listing shows the fetching row.
    void testListingErrorsAndFetchingRow()
    {
        QVERIFY(mkdirs({ "Slow/inner", "Broken/inner", "Removed/inner" }));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Errors"));
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Broken/?$" }, { "status", 500 }, { "times", 0 } }) >= 0);
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Removed/?$" }, { "status", 404 } }) >= 0);
        QVERIFY(_fixture.server().addFault({ { "method", "PROPFIND" }, { "path", "/Slow/?$" }, { "delay_ms", 1500 } }) >= 0);
        FolderStatusModel::setFetchProgressDelaysForTest(100, 50);
        auto model = makeModel(state);
        const auto root = model->index(0);
        QTRY_VERIFY(fetched(model, root));

        // Slow: the fetching row, then the children in its place.
        const auto slow = model->indexForPath(folder, QStringLiteral("Slow"));
        if (model->canFetchMore(slow)) {
            model->fetchMore(slow);
        }
        QTRY_VERIFY(model->infoForIndex(slow)->_fetchingLabel);
        QCOMPARE(model->rowCount(slow), 1);
        QCOMPARE(model->index(0, 0, slow).data().toString(), QStringLiteral("Fetching folder list from server …"));
        QTRY_VERIFY(fetched(model, slow));
        QCOMPARE(childNames(*model, slow), QStringList({ "inner (" + Utility::octetsToString(0) + ")" }));
        QVERIFY(!model->infoForIndex(slow)->hasLabel());

        // Gone on the server: no children, no error.
        const auto removed = model->indexForPath(folder, QStringLiteral("Removed"));
        listLevel(model, removed);
        QCOMPARE(model->rowCount(removed), 0);
        QVERIFY(!model->infoForIndex(removed)->_hasError);

        // Failed: an error row, until the node is reset.
        const auto broken = model->indexForPath(folder, QStringLiteral("Broken"));
        if (model->canFetchMore(broken)) {
            model->fetchMore(broken);
        }
        QTRY_VERIFY(model->infoForIndex(broken)->_hasError);
        QCOMPARE(model->rowCount(broken), 1);
        const auto label = model->index(0, 0, broken);
        QCOMPARE(model->classify(label), FolderStatusModel::FetchLabel);
        QVERIFY(label.data().toString().startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")));
        QVERIFY(!model->canFetchMore(broken));
        QVERIFY(!model->infoForIndex(broken)->_fetched);
        QVERIFY(_fixture.server().clearFaults());
        model->resetAndFetch(broken);
        QTRY_VERIFY(fetched(model, broken));
        QCOMPARE(childNames(*model, broken), QStringList({ "inner (" + Utility::octetsToString(0) + ")" }));

    }

    // A level becomes rows a slice at a time (here one entry per turn of the
    // event loop); a reset starts it afresh, and the node gets every entry
    // once, in order.
    void testListingInSlices()
    {
        QStringList dirs;
        for (int i = 0; i < 40; ++i) {
            dirs << QStringLiteral("Many/d%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        QVERIFY(mkdirs(dirs));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Slices"));
        FolderStatusModel::setListingSliceForTest(0);
        const auto restore = qScopeGuard([] { FolderStatusModel::setListingSliceForTest(15); });
        auto model = makeModel(state);
        QTRY_VERIFY(fetched(model, model->index(0)));
        const auto many = model->indexForPath(folder, QStringLiteral("Many"));
        listLevel(model, many);
        QCOMPARE(model->rowCount(many), 40);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        model->resetAndFetch(many);
        QCOMPARE(model->rowCount(many), 0);
        QTRY_VERIFY(fetched(model, many));
        QCOMPARE(model->rowCount(many), 40);
        QCOMPARE(model->index(0, 0, many).data().toString(), QStringLiteral("d00 (%1)").arg(Utility::octetsToString(0)));
        QCOMPARE(model->index(39, 0, many).data().toString(), QStringLiteral("d39 (%1)").arg(Utility::octetsToString(0)));
        QVERIFY(!model->infoForIndex(many)->_listing);
        // One insertion for the level.
        int levelInsertions = 0;
        for (const auto &arguments : inserted) {
            levelInsertions += arguments.at(0).toModelIndex() == many ? 1 : 0;
        }
        QCOMPARE(levelInsertions, 1);
    }

    // An encrypted folder's children are listed under their server names and
    // shown under the names the journal knows; the next level is asked for
    // by the server's name.
    void testEncryptedNames()
    {
        QVERIFY(mkdirs({ "Secret/f00d1e/c0ffee" }));
        for (const auto path : { "Secret", "Secret/f00d1e" }) {
            _fixture.server().control("POST", QStringLiteral("node"), { { "user", alice() }, { "path", path }, { "encrypted", true } });
        }
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto folder = folderOnServerRoot(state, QStringLiteral("Encrypted"));
        const auto record = [](const QByteArray &path, const QByteArray &mangled) {
            SyncJournalFileRecord result;
            result._path = path;
            result._e2eMangledName = mangled;
            result._type = DorvEnums::ItemTypeDirectory;
            result._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            result._etag = "etag";
            result._fileId = path;
            return result;
        };
        QVERIFY(folder->journalDb()->setFileRecord(record("Secret", QByteArray())));
        QVERIFY(folder->journalDb()->setFileRecord(record("Secret/Plans", "Secret/f00d1e")));
        QVERIFY(folder->journalDb()->setFileRecord(record("Secret/Plans/Drafts", "Secret/f00d1e/c0ffee")));

        auto model = makeModel(state);
        QTRY_VERIFY(fetched(model, model->index(0)));
        const auto secret = model->indexForPath(folder, QStringLiteral("Secret"));
        QVERIFY(model->infoForIndex(secret)->_isEncrypted);
        listLevel(model, secret);
        const auto plans = model->indexForPath(folder, QStringLiteral("Secret/Plans"));
        QVERIFY(plans.isValid());
        const auto info = model->infoForIndex(plans);
        QCOMPARE(info->_path, QStringLiteral("Secret/Plans/"));
        QCOMPARE(info->_e2eMangledName, QStringLiteral("Secret/f00d1e/"));
        QVERIFY(info->_isEncrypted);
        // Without keys on this device the names cannot be read.
        QVERIFY(info->_isNonDecryptable);
        QVERIFY(plans.data().toString().startsWith(QStringLiteral("Plans")));

        listLevel(model, plans);
        QCOMPARE(childNames(*model, plans).size(), 1);
        QVERIFY(childNames(*model, plans).first().startsWith(QStringLiteral("Drafts")));
        bool listedByServerName = false;
        for (const auto &entry : _fixture.server().requestLog()) {
            const auto object = entry.toObject();
            listedByServerName = listedByServerName
                || (object.value(QStringLiteral("method")).toString() == QLatin1String("PROPFIND")
                    && object.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("Secret/f00d1e")));
        }
        QVERIFY(listedByServerName);
    }

    // The progress texts of a folder row, from the folder's reports.
    void testProgressTexts()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("dave"));
        auto folder = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Progress")));
        auto model = makeModel(state);
        const auto root = model->index(0);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

        ProgressInfo progress;
        progress._runStatus = ProgressInfo::Discovering;
        progress._discoveringRemoteFolder = QStringLiteral("Photos");
        // Hidden pages drop reports.
        emit folder->progressInfo(progress);
        QCOMPARE(changed.size(), 0);
        _page->show();
        emit folder->progressInfo(progress);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>({ FolderStatusModel::ItemProgressTextRole, Qt::ToolTipRole }));
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("Checking for changes in remote \"Photos\""));
        QCOMPARE(root.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>Checking for changes in remote &quot;Photos&quot;</qt>"));

        progress._runStatus = ProgressInfo::Reconciling;
        emit folder->progressInfo(progress);
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("Syncing local and remote changes"));

        // Three files, nothing in bytes: the file counts, and the percentage from them.
        ProgressInfo files;
        files._runStatus = ProgressInfo::Propagating;
        for (int i = 0; i < 3; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("dir/f%1").arg(i);
            item._instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
            item._direction = SyncFileItem::Down;
            files.adjustTotalsForFile(item);
        }
        SyncFileItem first;
        first._file = QStringLiteral("dir/f0");
        first._instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        first._direction = SyncFileItem::Down;
        files.setProgressItem(first, 0);
        emit folder->progressInfo(files);
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("File 1 of 3"));
        QCOMPARE(root.data(FolderStatusModel::ItemProgressTextRole).toString(),
            QStringLiteral("%1 dir/f0").arg(Progress::asActionString(first)));
        QCOMPARE(root.data(FolderStatusModel::OverallPercentRole).toInt(), 0);
        files.setProgressComplete(first);
        emit folder->progressInfo(files);
        QCOMPARE(root.data(FolderStatusModel::OverallPercentRole).toInt(), 33);

        // Transfers: the biggest one is the current item; two names at most.
        ProgressInfo transfers;
        transfers._runStatus = ProgressInfo::Propagating;
        const auto transfer = [](const QString &name, qint64 size, SyncFileItem::Direction direction) {
            SyncFileItem item;
            item._file = name;
            item._size = size;
            item._type = DorvEnums::ItemTypeFile;
            item._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
            item._direction = direction;
            return item;
        };
        const auto small = transfer(QStringLiteral("up/small.bin"), 10000000, SyncFileItem::Up);
        const auto big = transfer(QStringLiteral("up/big.bin"), 20000000, SyncFileItem::Up);
        const auto down = transfer(QStringLiteral("down.bin"), 5000000, SyncFileItem::Down);
        for (const auto &item : { small, big, down }) {
            transfers.adjustTotalsForFile(item);
            transfers.setProgressItem(item, 1000000);
        }
        emit folder->progressInfo(transfers);
        const auto itemText = root.data(FolderStatusModel::ItemProgressTextRole).toString();
        // No rates yet: the current item's own counts.
        QCOMPARE(itemText, QStringLiteral("%1 up/big.bin (%2 of %3)")
                               .arg(Progress::asActionString(big), Utility::octetsToString(1000000), Utility::octetsToString(20000000)));
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(),
            QStringLiteral("%1 of %2, file 3 of 3").arg(Utility::octetsToString(3000000), Utility::octetsToString(35000000)));
        // Files and bytes together: (0 + 3,000,000) / (3 + 35,000,000), rounded.
        QCOMPARE(root.data(FolderStatusModel::OverallPercentRole).toInt(), 9);

        // A second later the rates are known: the item line names two files
        // and both rates, the overall line the time left (11 s for the
        // 32,000,000 bytes left at 3,000,000 a second).
        QVERIFY(QMetaObject::invokeMethod(&transfers, "updateEstimates", Qt::DirectConnection));
        emit folder->progressInfo(transfers);
        const auto rateText = root.data(FolderStatusModel::ItemProgressTextRole).toString();
        QVERIFY2(rateText.startsWith(Progress::asActionString(big) + QLatin1Char(' ')), qPrintable(rateText));
        QVERIFY2(rateText.endsWith(QStringLiteral(" …, Download %1/s, Upload %2/s")
                                       .arg(Utility::octetsToString(1000000), Utility::octetsToString(2000000))),
            qPrintable(rateText));
        int named = 0;
        for (const auto name : { "\"small.bin\"", "\"big.bin\"", "\"down.bin\"" }) {
            named += rateText.contains(QLatin1String(name)) ? 1 : 0;
        }
        QCOMPARE(named, 2);
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(),
            QStringLiteral("%1 left, %2 of %3, file 3 of 3")
                .arg(Utility::durationToDescriptiveString1(11000), Utility::octetsToString(3000000), Utility::octetsToString(35000000)));

        // Later in the same run the estimate drops to nothing: a few seconds
        // are left, not an unknown time.
        ProgressInfo noEstimate;
        noEstimate._runStatus = ProgressInfo::Propagating;
        for (const auto &item : { small, big, down }) {
            noEstimate.adjustTotalsForFile(item);
            noEstimate.setProgressItem(item, 1000000);
        }
        emit folder->progressInfo(noEstimate);
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(),
            QStringLiteral("A few seconds left, %1 of %2, file 3 of 3").arg(Utility::octetsToString(3000000), Utility::octetsToString(35000000)));
        // A new run starts without a time shown: the plain counts again.
        ProgressInfo starting;
        emit folder->progressInfo(starting);
        emit folder->progressInfo(noEstimate);
        QCOMPARE(root.data(FolderStatusModel::OverallSyncTextRole).toString(),
            QStringLiteral("%1 of %2, file 3 of 3").arg(Utility::octetsToString(3000000), Utility::octetsToString(35000000)));
    }

    // Waiting and preparing texts follow the folder manager's queue.
    void testFolderStateTexts()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("erin"));
        auto first = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("First")));
        auto second = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Second")));
        auto model = makeModel(state);
        const auto rowOf = [model](Folder *folder) { return model->indexForPath(folder, QString()); };

        auto folderMan = FolderMan::instance();
        first->setSyncResultStatus(SyncResult::NotYetStarted);
        second->setSyncResultStatus(SyncResult::NotYetStarted);
        folderMan->scheduleFolder(first);
        folderMan->scheduleFolder(second);
        QCOMPARE(rowOf(first).data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("About to start syncing"));
        QCOMPARE(rowOf(second).data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("Waiting for 1 other folder(s) …"));

        first->setSyncResultStatus(SyncResult::SyncPrepare);
        emit folderMan->folderSyncStateChange(first);
        QCOMPARE(rowOf(first).data(FolderStatusModel::OverallSyncTextRole).toString(), QStringLiteral("Preparing to sync …"));
        first->setSyncResultStatus(SyncResult::Success);
        emit folderMan->folderSyncStateChange(first);
        QCOMPARE(rowOf(first).data(FolderStatusModel::OverallSyncTextRole).toString(), QString());

        // Paused folders have no progress and the paused icon.
        first->setSyncPaused(true);
        emit folderMan->folderSyncStateChange(first);
        QVERIFY(rowOf(first).data(FolderStatusModel::PausedRole).toBool());
        const auto icon = rowOf(first).data(FolderStatusModel::StatusIconRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.cacheKey(), _model->stateIcon(SyncResult::Paused).cacheKey());
        QVERIFY(icon.cacheKey() != _model->stateIcon(SyncResult::Success).cacheKey());
    }

    // A run that left a file in the error blacklist is no success on the
    // account page either; one that only ignored a file is.
    void testRunThatLeftFilesUnsynced()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("gina"));
        auto folder = VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Left")));
        auto model = makeModel(state);
        const auto shown = [&](SyncFileItem::Status itemStatus) {
            VRN::Test::finishRunLeavingFile(folder, itemStatus);
            emit FolderMan::instance()->folderSyncStateChange(folder);
            const auto row = model->indexForPath(folder, QString());
            return qMakePair(row.data(FolderStatusModel::StatusIconRole).value<QIcon>().cacheKey(),
                row.data(Qt::ToolTipRole).toString().section(QStringLiteral("<br>"), 0, 0));
        };
        QCOMPARE(shown(SyncFileItem::BlacklistedError),
            qMakePair(model->stateIcon(SyncResult::Error).cacheKey(), QStringLiteral("<qt>Error occurred during sync")));
        QCOMPARE(shown(SyncFileItem::FileIgnored),
            qMakePair(model->stateIcon(SyncResult::Success).cacheKey(), QStringLiteral("<qt>Sync was successful but some files were ignored")));
    }

    // The model follows the account's encryption once, however often the
    // page rebuilds the tree.
    void testEncryptionSignalConnectedOnce()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("frank"));
        auto model = makeModel(state);
        const auto e2e = state->account()->e2e();
        const auto before = receiversOf(e2e, SIGNAL(initializationFinished(bool)));
        for (int i = 0; i < 5; ++i) {
            model->resetFolders();
        }
        QCOMPARE(receiversOf(e2e, SIGNAL(initializationFinished(bool))), before);
    }

    // An account removed while its page still lives: the tree empties and
    // later rebuilds do not reach for the account.
    void testAccountGoneBeforeThePage()
    {
        auto state = VRN::Test::offlineAccount(QStringLiteral("gwen"));
        QVERIFY(VRN::Test::addFolder(state, _fixture.newLocalDir(QStringLiteral("Gone"))));
        auto model = makeModel(state);
        QCOMPARE(model->classify(model->index(0)), FolderStatusModel::RootFolder);
        QPointer<AccountState> guard(state);
        AccountManager::instance()->removeAccountState(state);
        QTRY_VERIFY(!guard);
        model->resetFolders();
        QVERIFY(!model->accountState());
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->classify(model->index(0)), FolderStatusModel::AddButton);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestFolderStatusModel)
#include "tst_folderstatusmodel.moc"
