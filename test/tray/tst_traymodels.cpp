// The tray's list models: the server apps of an account and the rows of the
// resolve-conflicts window, each under QAbstractItemModelTester, also behind
// a sort proxy.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "tray/keptrow.h"
#include "tray/syncconflictsmodel.h"
#include "tray/trayaccountappsmodel.h"
#include "testutils.h"
#include "app/userprompt.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>

using namespace VRN;

namespace {
void setApps(AccountState *state, const QStringList &names)
{
    QJsonArray apps;
    for (const auto &name : names) {
        apps.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("id"), name.toLower() },
            { QStringLiteral("href"), QStringLiteral("https://cloud.example/apps/") + name.toLower() },
            { QStringLiteral("icon"), QStringLiteral("https://cloud.example/icons/") + name.toLower() + QStringLiteral(".svg") } });
    }
    const QJsonDocument reply(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), apps } } } });
    // The slot is looked up by name at run time, so a renamed slot or changed argument types still
    // compile and show up only as a false result here.
    QVERIFY(QMetaObject::invokeMethod(state, "slotNavigationAppsFetched", Q_ARG(QJsonDocument, reply), Q_ARG(int, 200)));
}

// The apps model under the model tester, also behind a sorting proxy.
struct TestedApps
{
    // Members are built in the order they are declared, and the comma expression relies on it: it
    // gives the proxy its source and sorts it before the second tester first looks at it.
    TestedApps()
        : tester(TrayAccountAppsModel::instance(), QAbstractItemModelTester::FailureReportingMode::QtTest)
        , proxyTester((proxy.setSourceModel(TrayAccountAppsModel::instance()), proxy.sort(0), &proxy),
              QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
    }
    QAbstractItemModelTester tester;
    QSortFilterProxyModel proxy;
    // Has to stay below the proxy, since its constructor argument uses that member; in return it
    // is destroyed first, while the proxy still exists.
    QAbstractItemModelTester proxyTester;
};

}

// The tests share process-wide singletons and two temporary directories, so each one builds its
// own accounts and folders and relies on cleanup() to empty the singletons before the next.
class TestTrayModels : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;

    // Builds a sync folder on disk with two files per base name: "plan" gives plan.txt with 14
    // bytes and its conflicted copy with 13. The two texts differ in content and length, so a test
    // can tell which version survived and whose size a row shows.
    Folder *folderWithConflicts(const QStringList &baseNames)
    {
        auto state = Test::offlineAccount();
        const auto path = _local.filePath(QStringLiteral("conflicts"));
        // Each call uses the same directory, so files left by an earlier test would turn up in
        // listings such as the one for "both*".
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        for (const auto &name : baseNames) {
            Test::writeFile(path + QLatin1Char('/') + name + QStringLiteral(".txt"), "server version");
            Test::writeFile(path + QLatin1Char('/') + name + QStringLiteral(" (conflicted copy 2026-01-02 030405).txt"), "my local edit");
        }
        return Test::addFolder(state, path);
    }

    // Makes the activities that match the files of folderWithConflicts(), with paths relative to
    // the folder and ids counted from 1 in each call. Without a folder the alias is "gone", which
    // stands for a folder that no longer exists.
    static ActivityList conflictsOf(Folder *folder, const QStringList &baseNames)
    {
        ActivityList list;
        qint64 id = 1;
        for (const auto &name : baseNames) {
            Activity activity;
            activity._id = id++;
            activity._accountDisplayName = QStringLiteral("alice");
            activity._folderAlias = folder ? folder->alias() : QStringLiteral("gone");
            activity._filePath = name + QStringLiteral(" (conflicted copy 2026-01-02 030405).txt");
            activity._type = Activity::SyncFileItemType;
            activity._syncFileItemStatus = SyncFileItem::Conflict;
            list.append(activity);
        }
        return list;
    }

private slots:
    // The configuration directory is set before the first use of FolderMan, so that the manager is
    // created with the temporary directory already in place.
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
    }

    // Runs after every test, failed ones included. Folders go before the accounts they were added
    // for, and -1 takes the apps model off any account, so that the next test starts with no rows.
    void cleanup()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        TrayAccountAppsModel::instance()->setUserId(-1);
    }

    // The argument of setUserId() is a position in the list of accounts: 0 is alice, 1 is bob, and
    // 7 lies past the end.
    void testAppsFollowTheChosenAccount()
    {
        auto apps = TrayAccountAppsModel::instance();
        TestedApps tested;
        auto &proxy = tested.proxy;
        QSignalSpy count(apps, &TrayAccountAppsModel::countChanged);
        // Listens for inserted rows, so selecting the same account again would be caught even if
        // the model removed and refilled its rows with the same count.
        QSignalSpy reset(apps, &QAbstractItemModel::rowsInserted);

        QCOMPARE(apps->count(), 0);
        // On an empty model index(0) is an invalid index, so data() has to cope with one.
        QVERIFY(!apps->data(apps->index(0), TrayAccountAppsModel::NameRole).isValid());

        auto first = Test::offlineAccount(QStringLiteral("alice"));
        auto second = Test::offlineAccount(QStringLiteral("bob"));
        // Both lists are in place before an account is chosen, so the single countChanged expected
        // below comes from the selection.
        setApps(first, { QStringLiteral("Files"), QStringLiteral("Photos") });
        setApps(second, {});

        apps->setUserId(0);
        QCOMPARE(apps->count(), 2);
        // Two rows arrive with one signal: the count is announced per change of the list and not
        // per row.
        QCOMPARE(count.count(), 1);
        QCOMPARE(apps->data(apps->index(1), TrayAccountAppsModel::NameRole).toString(), QStringLiteral("Photos"));
        QCOMPARE(apps->data(apps->index(1), TrayAccountAppsModel::UrlRole).toUrl(), QUrl(QStringLiteral("https://cloud.example/apps/photos")));
        QCOMPARE(apps->data(apps->index(0), TrayAccountAppsModel::IconUrlRole).toString(), QStringLiteral("https://cloud.example/icons/files.svg"));
        // Past the last row and past the last role: nothing.
        QVERIFY(!apps->data(apps->index(2), TrayAccountAppsModel::NameRole).isValid());
        QVERIFY(!apps->data(apps->index(0), TrayAccountAppsModel::IconUrlRole + 1).isValid());
        // The list is flat, so a row must report no children of its own; a tree-aware view would
        // otherwise look for some below it.
        QCOMPARE(apps->rowCount(apps->index(0)), 0);
        QCOMPARE(proxy.rowCount(), 2);

        // The same account again: no notification at all.
        reset.clear();
        apps->setUserId(0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(count.count(), 1);

        // An account without apps, then another position without apps.
        apps->setUserId(1);
        QCOMPARE(apps->count(), 0);
        // Going from two apps to none is a change of count and brings the second signal.
        QCOMPARE(count.count(), 2);
        apps->setUserId(7);
        // The count goes from 0 to 0 here, so the total stays at 2 although the position changed.
        QCOMPARE(count.count(), 2);
        QCOMPARE(proxy.rowCount(), 0);
    }

    // A new fetch of the server's apps deletes the old ones: the rows that
    // showed them go, and the new apps show at the next selection.
    void testRefetchedAppsLeaveTheRows()
    {
        auto apps = TrayAccountAppsModel::instance();
        TestedApps tested;

        auto state = Test::offlineAccount(QStringLiteral("alice"));
        setApps(state, { QStringLiteral("Files"), QStringLiteral("Photos") });
        apps->setUserId(0);
        QCOMPARE(apps->count(), 2);

        // Created only after the first selection, so whatever it records was caused by the second
        // fetch.
        QSignalSpy count(apps, &TrayAccountAppsModel::countChanged);
        setApps(state, { QStringLiteral("Talk") });
        // Objects given to deleteLater() live until an event loop gets to them, and this test does
        // not return to one. Sending those events by hand makes the old apps go now, before the
        // rows are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(apps->count(), 0);
        QCOMPARE(tested.proxy.rowCount(), 0);
        QVERIFY(!count.isEmpty());
        QVERIFY(!apps->data(apps->index(0), TrayAccountAppsModel::NameRole).isValid());

        // Position 0 is already the chosen one, yet the call has to load the new apps. The
        // shortcut for a repeated selection may therefore not rest on the position alone.
        apps->setUserId(0);
        QCOMPARE(apps->count(), 1);
        QCOMPARE(apps->data(apps->index(0), TrayAccountAppsModel::NameRole).toString(), QStringLiteral("Talk"));
    }

    // The server may name its apps by path only: they lie on the account's
    // server, so Apps > Files opens there, and the icon loads from there.
    void testAppAddressesGivenAsPaths()
    {
        auto state = Test::offlineAccount(QStringLiteral("alice"));
        // The account lives below /sub and the paths in the reply already begin with /sub. They
        // have to be resolved against the host: simply appending them to the account's URL would
        // give /sub/sub/index.php.
        state->account()->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        const QJsonArray apps { QJsonObject { { QStringLiteral("name"), QStringLiteral("Files") }, { QStringLiteral("id"), QStringLiteral("files") },
            { QStringLiteral("href"), QStringLiteral("/sub/index.php/apps/files/") },
            { QStringLiteral("icon"), QStringLiteral("/sub/apps/files/img/app.svg") } } };
        const QJsonDocument reply(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), apps } } } });
        QVERIFY(QMetaObject::invokeMethod(state, "slotNavigationAppsFetched", Q_ARG(QJsonDocument, reply), Q_ARG(int, 200)));
        auto model = TrayAccountAppsModel::instance();
        model->setUserId(0);
        QCOMPARE(model->data(model->index(0), TrayAccountAppsModel::UrlRole).toUrl(), QUrl(QStringLiteral("https://cloud.example/sub/index.php/apps/files/")));
        QCOMPARE(model->data(model->index(0), TrayAccountAppsModel::IconUrlRole).toString(),
            QStringLiteral("https://cloud.example/sub/apps/files/img/app.svg"));
        model->setUserId(-1);
    }

    // Three rows are well-formed URLs with a scheme other than http or https. The last has a web
    // scheme, but its IPv6 host lacks the closing bracket, so QUrl holds it as invalid.
    void testOnlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("mail") << "mailto:alice@example.org";
        QTest::newRow("local file") << "file:///etc/passwd";
        QTest::newRow("script") << "javascript:alert(1)";
        QTest::newRow("invalid") << "http://[::1";
    }

    void testOnlyWebAddressesOpen()
    {
        QFETCH(QString, url);
        QVERIFY(!TrayAccountAppsModel::openUrl(QUrl(url)));
    }

    // Uses two real conflicts and one whose folder does not exist, and reads row 1, "plan", so
    // that an answer taken from the first row by mistake would show.
    void testConflictRowsDescribeBothVersions()
    {
        const QStringList names { QStringLiteral("notes"), QStringLiteral("plan") };
        auto folder = folderWithConflicts(names);
        QVERIFY(folder);
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        auto list = conflictsOf(folder, names);
        list.append(conflictsOf(nullptr, { QStringLiteral("lost") }).first());
        // conflictsOf() starts at 1 each time, so without this the lost entry would share its id
        // with "notes".
        list.last()._id = 99;
        model.setConflictActivities(list);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(proxy.rowCount(), 3);

        using R = SyncConflictsModel::SyncConflictRoles;
        const auto row = model.index(1);
        QCOMPARE(row.data(int(R::ExistingFileName)).toString(), QStringLiteral("plan.txt"));
        // The expected sizes are the byte counts of the two texts written by
        // folderWithConflicts(): 14 for "server version" and 13 for "my local edit". Both sides
        // use the default locale, so the check holds in any language.
        QCOMPARE(row.data(int(R::ExistingSize)).toString(), QLocale().formattedDataSize(14, 2, QLocale::DataSizeIecFormat));
        QCOMPARE(row.data(int(R::ConflictSize)).toString(), QLocale().formattedDataSize(13, 2, QLocale::DataSizeIecFormat));
        QVERIFY(row.data(int(R::ConflictPreviewUrl)).toUrl().toString().startsWith(QLatin1String("image://tray-image-provider/:/fileicon/")));
        QVERIFY(!row.data(int(R::ExistingDate)).toString().isEmpty());
        // A folder that is gone gives an empty row.
        QCOMPARE(model.index(2).data(int(R::ExistingFileName)).toString(), QString());
        // Rows past the end answer nothing.
        QVERIFY(!model.data(model.index(0).sibling(5, 0), int(R::ExistingFileName)).isValid());
        QVERIFY(!model.setData(model.index(0).sibling(5, 0), true, int(R::ExistingSelected)));

        // An equal list does not reset.
        model.setConflictActivities(list);
        QCOMPARE(reset.count(), 1);
    }

    // The flag over all rows is derived from the single rows: it turns true with the last missing
    // row and false as soon as one is cleared.
    void testSelectingEveryRowSetsTheAllFlag()
    {
        const QStringList names { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
        auto folder = folderWithConflicts(names);
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities(conflictsOf(folder, names));
        using R = SyncConflictsModel::SyncConflictRoles;
        QSignalSpy allConflicting(&model, &SyncConflictsModel::allConflictingSelectedChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        for (int row = 0; row < 3; ++row) {
            // Checked before each selection, so the flag is seen to be false with 0, 1 and 2 of
            // the 3 rows selected.
            QVERIFY(!model.allConflictingSelected());
            QVERIFY(model.setData(model.index(row), true, int(R::ConflictSelected)));
        }
        QVERIFY(model.allConflictingSelected());
        // Three rows were set but the flag changed once, at the third; a signal per row would make
        // this 3.
        QCOMPARE(allConflicting.count(), 1);
        QVERIFY(model.setData(model.index(1), false, int(R::ConflictSelected)));
        QVERIFY(!model.allConflictingSelected());

        // The four setData() calls above may have left entries, and the checks below read the
        // first one.
        changed.clear();
        model.selectAllExisting(true);
        QVERIFY(model.allExistingsSelected());
        // Selecting all rows is announced as one range from row 0 to row 2 with the one role that
        // changed, which spares the views a signal for each row.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> { int(R::ExistingSelected) });
        for (int row = 0; row < 3; ++row) {
            QVERIFY(model.index(row).data(int(R::ExistingSelected)).toBool());
        }
    }

    // Each row's choice settles its files: server version, local version,
    // both, or nothing for a row without choice; one "Yes to All" answers the
    // deletion question for every row that keeps the server version.
    void testApplySolutionSettlesEachChosenRow()
    {
        const QStringList names { QStringLiteral("server"), QStringLiteral("server2"), QStringLiteral("local"), QStringLiteral("both"),
            QStringLiteral("none") };
        auto folder = folderWithConflicts(names);
        SyncConflictsModel model;
        model.setConflictActivities(conflictsOf(folder, names));
        using R = SyncConflictsModel::SyncConflictRoles;
        // Rows 0 and 1 keep the server version, row 2 the local one, row 3 both, and row 4 is left
        // without a choice. Two server rows are needed to see that the answer to the first
        // question also covers the second.
        model.setData(model.index(0), true, int(R::ExistingSelected));
        model.setData(model.index(1), true, int(R::ExistingSelected));
        model.setData(model.index(2), true, int(R::ConflictSelected));
        model.setData(model.index(3), true, int(R::ExistingSelected));
        model.setData(model.index(3), true, int(R::ConflictSelected));

        QList<QStringList> questions;
        // The hook answers in place of a dialog, which would block the test. It returns the
        // position of the button, here 1 in Yes, Yes to All, No.
        UserPrompt::setHook([&questions](const UserPrompt::Request &request) {
            questions.append(request.buttons);
            return int(request.buttons.indexOf(QStringLiteral("Yes to All")));
        });
        model.applySolution();
        // The hook holds a reference to the local list of questions, so it must be removed before
        // this function ends.
        UserPrompt::setHook({});
        // One question in all: the second server row does not ask again, and the rows that keep
        // the local version or both ask nothing.
        QCOMPARE(questions, (QList<QStringList> { { "Yes", "Yes to All", "No" } }));

        const QDir dir(folder->path());
        const auto copy = QStringLiteral(" (conflicted copy 2026-01-02 030405).txt");
        for (const auto &name : { QStringLiteral("server"), QStringLiteral("server2") }) {
            QCOMPARE(Test::readFile(dir.filePath(name + QStringLiteral(".txt"))), QByteArray("server version"));
            QVERIFY(!dir.exists(name + copy));
        }
        // The local text now stands under the plain name, so the copy replaced the server version
        // and did not just vanish.
        QCOMPARE(Test::readFile(dir.filePath(QStringLiteral("local.txt"))), QByteArray("my local edit"));
        QVERIFY(!dir.exists(QStringLiteral("local") + copy));
        QCOMPARE(Test::readFile(dir.filePath(QStringLiteral("both.txt"))), QByteArray("server version"));
        QVERIFY(!dir.exists(QStringLiteral("both") + copy));
        // The copy is gone under its conflict name, yet two files still begin with "both": the
        // local version was kept under another name.
        QCOMPARE(dir.entryList({ QStringLiteral("both*") }, QDir::Files).size(), 2);
        QVERIFY(dir.exists(QStringLiteral("none") + copy));
    }

    // A row kept by what it is: it follows rows inserted and sorted above
    // it and is gone with its item; it tells so once the views had the
    // change, and what a view does to itself meanwhile changes nothing.
    void testKeptRowFollowsItsItem()
    {
        QStandardItemModel source;
        for (const auto name : { "b", "d", "f" }) {
            source.appendRow(new QStandardItem(QString::fromLatin1(name)));
        }
        // The proxy sorts again whenever its source changes, so a row appended at the end of the
        // source can appear above the kept one.
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&source);
        sorted.sort(0);
        KeptRow kept;
        kept.setModel(&sorted);
        QSignalSpy rowChanged(&kept, &KeptRow::rowChanged);
        QSignalSpy settled(&kept, &KeptRow::settled);
        kept.setRow(1);
        QCOMPARE(sorted.index(kept.row(), 0).data().toString(), QStringLiteral("d"));
        QCOMPARE(rowChanged.size(), 1);

        // Inserted above.
        source.appendRow(new QStandardItem(QStringLiteral("a")));
        // The sorted order is now a, b, d, f, so "d" moved from 1 to 2. The row number is right at
        // once, while rowChanged waits until the change has settled.
        QCOMPARE(kept.row(), 2);
        QVERIFY(kept.settling());
        // Stands for a view that resets its own current row during the change. While settling, the
        // call is ignored, so the kept row stays at 2.
        kept.setRow(0);
        QCOMPARE(kept.row(), 2);
        QCOMPARE(rowChanged.size(), 1);
        // The wait succeeds only if the signal comes after this point, so settled must be sent
        // from the event loop and not during the insertion itself.
        QVERIFY(settled.wait());
        QCOMPARE(rowChanged.size(), 2);
        QVERIFY(!kept.settling());

        // Sorted below the others.
        source.item(1)->setText(QStringLiteral("z"));
        QCOMPARE(kept.row(), 3);
        QCOMPARE(sorted.index(kept.row(), 0).data().toString(), QStringLiteral("z"));
        QVERIFY(settled.wait());
        QCOMPARE(rowChanged.size(), 3);

        // Rows below it change nothing but settle.
        source.appendRow(new QStandardItem(QStringLiteral("zz")));
        QVERIFY(settled.wait());
        QCOMPARE(kept.row(), 3);
        QCOMPARE(rowChanged.size(), 3);

        // Gone.
        source.removeRow(1);
        QCOMPARE(kept.row(), -1);
        QVERIFY(settled.wait());
        QCOMPARE(rowChanged.size(), 4);
        // One settled for each of the four changes to the source. The four rowChanged signals add
        // up differently: the first selection counts, and the insertion below the row does not.
        QCOMPARE(settled.size(), 4);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestTrayModels)
#include "tst_traymodels.moc"
