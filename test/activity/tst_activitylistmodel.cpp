// The activity list model without a server: its rows under the model
// tester (also behind proxies), its roles over a real sync folder, its
// actions, dialogs and preview lists, and the tray's sort order.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "openedurls.h"
#include "promptrecorder.h"

#include "activity/activityclock.h"
#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/conflictsolver.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

using namespace VRN;

namespace {

// Builds one action of an activity. Without a target the link stays empty, which is enough for
// tests that look at verbs and labels but do not trigger the action.
ActivityLink makeLink(const QString &label, const QByteArray &verb, const QString &target = QString())
{
    ActivityLink link;
    link._label = label;
    link._verb = verb;
    link._link = target;
    return link;
}

// Fills in what the tests tell rows apart by: type, id and account. The subject follows from the
// id, so id 150 reads "subject 150". Tests also build such an activity anew to look up a row,
// although its time then differs from the row's.
Activity makeActivity(Activity::Type type, qint64 id, const QString &account, const QDateTime &when = QDateTime::currentDateTime())
{
    Activity activity;
    activity._type = type;
    activity._id = id;
    activity._accountDisplayName = account;
    activity._dateTime = when;
    activity._subject = QStringLiteral("subject %1").arg(id);
    return activity;
}

// Every model check runs through the model tester, a plain proxy and the
// tray's sort proxy.
struct TestedModel
{
    // The comma expressions set a proxy's source before the tester next to it is built, so that
    // tester examines a connected proxy from the start. The QtTest mode turns a broken model rule
    // into a failure of the running test.
    explicit TestedModel(ActivityListModel *model)
        : tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest)
        , proxyTester((proxy.setSourceModel(model), &proxy), QAbstractItemModelTester::FailureReportingMode::QtTest)
        , sortedTester((sorted.setSourceModel(model), &sorted), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
    }
    // Members are built in the order written here, so a proxy has to stand before its tester,
    // whose initialiser already uses it. Destruction runs the other way, and the tester goes
    // before the proxy it watches. The model belongs to the test and has to outlive this object,
    // which is why the tests declare it first.
    QAbstractItemModelTester tester;
    QSortFilterProxyModel proxy;
    QAbstractItemModelTester proxyTester;
    SortedActivityListModel sorted;
    QAbstractItemModelTester sortedTester;
};

}

// One offline account and one real sync folder are shared by the test functions, and each of these
// makes its own model. Files and journal records are written once in initTestCase. The account's
// state is switched by the two network-error tests, and both leave it connected for those that
// follow.
class TestActivityListModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // The sync root is a subfolder of this directory, which leaves room beside it for outside.txt,
    // a file the model must not reach.
    QTemporaryDir _local;
    AccountState *_state = nullptr;
    QString _account;
    Folder *_folder = nullptr;

    // Nothing is put between the two parts, so this relies on the folder's path ending with a
    // slash.
    QString folderPath(const QString &relative) const { return _folder->path() + relative; }

private slots:
    // The order matters: the configuration directory is redirected before the folder manager and
    // the account come up, and the files are on disk before their folder is added.
    void initTestCase()
    {
        ConfigFile::setConfDir(_config.path());
        // With automatic checks off, the account's state changes when a test calls setState and
        // not because a connection attempt fails.
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        _state = Test::offlineAccount();
        _account = _state->account()->displayName();

        const auto root = _local.filePath(QStringLiteral("sync"));
        // The names serve particular tests: the ampersand in R&D is for the escaping check, the
        // conflicted copy pairs with a.txt, and the two files in Shared are for the question asked
        // before a program is opened.
        for (const auto name : { "Docs/plan.txt", "R&D/plan.txt", "top.txt", "secret.txt", "a (conflicted copy 2026-01-02 030405).txt",
                 "a.txt", "Clash.txt", "Shared/launcher.desktop", "Shared/tool" }) {
            QVERIFY(Test::writeFile(root + QLatin1Char('/') + QString::fromUtf8(name), "x"));
        }
        // The execute bit is what marks this file as a program, since its name has no extension to
        // go by. The launcher beside it gets no such bit and is expected to ask all the same.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/Shared/tool"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(Test::writeFile(_local.filePath(QStringLiteral("outside.txt")), "private"));
        // The link lies inside the sync folder but leads out of it, so a check of the path's text
        // alone would accept it.
        QVERIFY(QFile::link(_local.filePath(QStringLiteral("outside.txt")), root + QStringLiteral("/link.txt")));
        _folder = Test::addFolder(_state, root);
        QVERIFY(_folder);

        // The mangled name makes this an encrypted file: testPaths expects its name to be shown
        // but no local path to be given out.
        SyncJournalFileRecord secret;
        secret._path = "secret.txt";
        secret._type = DorvEnums::ItemTypeFile;
        secret._e2eMangledName = "0123456789abcdef";
        secret._fileId = "0000000c";
        QVERIFY(_folder->journalDb()->setFileRecord(secret));
        // The file id lets a row that still names Shared/plan.txt be led to the place where the
        // file is now.
        SyncJournalFileRecord plan;
        plan._path = "Docs/plan.txt";
        plan._type = DorvEnums::ItemTypeFile;
        plan._fileId = "0000000a";
        QVERIFY(_folder->journalDb()->setFileRecord(plan));
        // Ties the copy to a.txt; the dialog test finds the pair again as the two files in the
        // conflict solver.
        ConflictRecord conflict;
        conflict._path = "a (conflicted copy 2026-01-02 030405).txt";
        conflict._initialBasePath = "a.txt";
        _folder->journalDb()->setConflictRecord(conflict);
    }

    void cleanupTestCase()
    {
        // Folders go before the accounts, since the folder was set up with the account's state.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    // Qt Test calls this after each test function and each data row. A dialog left over would be
    // counted by the dialog test, which compares numbers of windows.
    void cleanup()
    {
        for (const auto widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget)) {
                widget->close();
                delete widget;
            }
        }
    }

    void testRowsComeAndGo()
    {
        // Follows one small model through adding, a refused duplicate, removals and the reset. The
        // spies are not cleared, so their counts add up over the whole test.
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &ActivityListModel::activityListChanged);
        QSignalSpy interactive(&model, &ActivityListModel::interactiveActivityReceived);
        QSignalSpy conflicts(&model, &ActivityListModel::hasSyncConflictsChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        auto chat = makeActivity(Activity::NotificationType, 1, _account);
        chat._links = { makeLink(QStringLiteral("Open"), "WEB"), makeLink(QStringLiteral("Reply"), "REPLY") };
        model.addNotificationToActivityList(chat);
        QCOMPARE(model.rowCount(), 1);
        // One activity gives two signals here, its links being WEB and REPLY.
        QCOMPARE(interactive.count(), 2);

        // A presented notification adds nothing, yet still counts as interactive.
        model.addNotificationToActivityList(chat);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(interactive.count(), 4);

        auto plain = makeActivity(Activity::NotificationType, 2, _account);
        plain._links = { makeLink(QStringLiteral("Look"), "GET") };
        model.addNotificationToActivityList(plain);
        // A GET link does not make a notification interactive, so the count stays at 4.
        QCOMPARE(interactive.count(), 4);

        auto conflict = makeActivity(Activity::SyncFileItemType, 3, _account);
        conflict._syncFileItemStatus = SyncFileItem::Conflict;
        model.addSyncFileItemToActivityList(conflict);
        QVERIFY(model.hasSyncConflicts());
        // The signal reports a change of the flag: once now, and a second time when the conflict
        // row is removed further down.
        QCOMPARE(conflicts.count(), 1);
        QCOMPARE(model.allConflicts().size(), 1);
        model.addSyncFileItemToActivityList(makeActivity(Activity::SyncFileItemType, 4, _account));
        QCOMPARE(tested.sorted.rowCount(), 4);

        // Only notification rows that the server no longer lists go.
        model.removeOutdatedNotifications({ plain });
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.rowOfActivity(chat), -1);
        // With chat gone, plain moves up from row 1 to row 0. The sync rows stay although the list
        // passed in does not name them.
        QCOMPARE(model.rowOfActivity(plain), 0);
        // An empty list says that the server has no notifications left, so plain goes as well and
        // the two sync rows remain.
        model.removeOutdatedNotifications({});
        QCOMPARE(model.rowCount(), 2);
        // Once removed, the same notification is accepted again.
        model.addNotificationToActivityList(chat);
        QCOMPARE(model.rowCount(), 3);

        // With three rows the valid numbers are 0 to 2; 7 and -1 lie outside and have to be
        // ignored.
        model.removeActivityFromActivityList(7);
        model.removeActivityFromActivityList(-1);
        QCOMPARE(model.rowCount(), 3);
        model.removeActivityFromActivityList(model.rowOfActivity(conflict));
        QVERIFY(!model.hasSyncConflicts());
        QCOMPARE(conflicts.count(), 2);

        // Puts the conflict back, so that dropping the account has a flag and a conflict list to
        // clear.
        model.addSyncFileItemToActivityList(conflict);
        QVERIFY(model.hasSyncConflicts());
        // Dropping the account tells the views with a reset, proxies included.
        model.slotRemoveAccount();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(tested.proxy.rowCount(), 0);
        QCOMPARE(tested.sorted.rowCount(), 0);
        QVERIFY(!model.hasSyncConflicts());
        QVERIFY(model.allConflicts().isEmpty());
    }

    // Synced files are capped, the oldest going first; errors and the rest
    // are not. Many records leave in one step: neighbouring rows as blocks,
    // scattered ones as one reset, with one change signal.
    void testManyRowsLeaveAtOnce()
    {
        // The numbers behind the checks: synced files have the ids 1 to 150, and an error follows
        // each fifth one. That makes 30 errors with the ids 1005 to 1150, where errors.at(k) has
        // the id 1000 + 5 * (k + 1).
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        const auto base = QDateTime(QDate(2026, 6, 1), QTime(12, 0));
        // The kept recent list names the rows a list built afresh names.
        const auto recentFollowsRows = [&model] { return model.recentActivityPreviewData(5).mid(0, 4) == model.recentActivityPreviewData(4); };
        ActivityList errors;
        for (int i = 1; i <= 150; ++i) {
            auto synced = makeActivity(Activity::SyncFileItemType, i, _account, base.addSecs(i));
            synced._syncFileItemStatus = SyncFileItem::Success;
            synced._message = QStringLiteral("Synced f%1.txt").arg(i);
            model.addSyncFileItemToActivityList(synced);
            if (i % 5 == 0) {
                auto error = makeActivity(Activity::SyncFileItemType, 1000 + i, _account, base.addSecs(i));
                // Every second error is a conflict, at i = 10, 20 and so on to 150; these are the
                // odd positions in errors.
                error._syncFileItemStatus = i % 10 == 0 ? SyncFileItem::Conflict : SyncFileItem::NormalError;
                model.addErrorToActivityList(error, ActivityListModel::SyncError);
                errors.append(error);
            }
        }
        // The cap of 100 has pushed out the synced files 1 to 50, and the 30 errors do not count
        // towards it.
        QCOMPARE(model.rowCount(), 100 + 30);
        QCOMPARE(model.rowOfActivity(makeActivity(Activity::SyncFileItemType, 50, _account)), -1);
        // The activity built here has the present time and no message, unlike the row it looks
        // for, so finding it shows that the lookup does not depend on those two.
        QVERIFY(model.rowOfActivity(makeActivity(Activity::SyncFileItemType, 51, _account)) >= 0);
        QVERIFY(model.rowOfActivity(errors.first()) >= 0);
        QCOMPARE(model.recentActivityPreviewData(5).first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("subject 150"));
        QVERIFY(recentFollowsRows());
        QVERIFY(model.hasSyncConflicts());

        // The first ten errors are neighbours now, the other twenty each sit
        // between synced files. Scattered rows: one reset, one change.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &ActivityListModel::activityListChanged);
        // These are the twenty errors from i = 55 to i = 150. Synced files lie between them, so
        // they would take twenty separate removals; one reset is expected in their place.
        model.removeActivitiesFromActivityList(errors.mid(10));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.rowCount(), 110);
        QCOMPARE(model.errorsList().size(), 10);
        QCOMPARE(tested.sorted.rowCount(), 110);
        QVERIFY(recentFollowsRows());
        // The ten errors left still hold five conflicts, with the ids 1010, 1020, 1030, 1040 and
        // 1050.
        QVERIFY(model.hasSyncConflicts());

        // A few: one removal per block of neighbouring rows.
        reset.clear();
        // The ten errors sit in rows 0 to 9. Taking out rows 0 and 2 leaves row 1 between them, so
        // there are two blocks and two removals.
        model.removeActivitiesFromActivityList({ errors.at(0), errors.at(2) });
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model.rowCount(), 108);
        // The error list has the latest in front, the reverse of the order of adding, and lacks
        // the positions 0 and 2 just removed.
        QCOMPARE(model.errorsList(), (ActivityList { errors.at(9), errors.at(8), errors.at(7), errors.at(6), errors.at(5), errors.at(4),
                                         errors.at(3), errors.at(1) }));

        // Equal records: each copy in the batch takes one row, the first one
        // left; the side lists lose one copy too.
        model.addErrorToActivityList(errors.at(9), ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 109);
        model.removeActivitiesFromActivityList({ errors.at(9) });
        QCOMPARE(model.rowCount(), 108);
        // Before the removal, eight errors filled rows 0 to 7, the synced files rows 8 to 107, and
        // the second copy row 108. The copy in row 7 went, so the other moved up to 107.
        QCOMPARE(model.rowOfActivity(errors.at(9)), 107);
        QCOMPARE(model.errorsList().size(), 8);
        // Position 1 and positions 3 to 9 are the eight errors still listed. Their removal leaves
        // the 100 synced files and takes the last conflict away.
        model.removeActivitiesFromActivityList(ActivityList { errors.at(1) } + errors.mid(3, 7));
        QCOMPARE(model.rowCount(), 100);
        QVERIFY(recentFollowsRows());
        QVERIFY(model.errorsList().isEmpty());
        QVERIFY(!model.hasSyncConflicts());
        // Records that are no rows change nothing.
        changed.clear();
        model.removeActivitiesFromActivityList(errors);
        QCOMPARE(changed.count(), 0);
        // The latest synced file goes: the next one moves up into the list.
        model.removeActivityFromActivityList(makeActivity(Activity::SyncFileItemType, 150, _account));
        QCOMPARE(model.recentActivityPreviewData(5).first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("subject 149"));
        // The list is filled up again from the rows instead of staying one entry short.
        QCOMPARE(model.recentActivityPreviewData(5).size(), 5);
        QVERIFY(recentFollowsRows());
    }

    // A run's rows go in as one insertion, under the model tester and both
    // proxies: errors as sync errors, synced files capped (the newest of the
    // run kept, the oldest of the list pushed out in one removal).
    void testARunsRowsComeAsOneInsertion()
    {
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        const auto base = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        for (int i = 1; i <= 60; ++i) {
            auto earlier = makeActivity(Activity::SyncFileItemType, i, _account, base.addSecs(i));
            earlier._syncFileItemStatus = SyncFileItem::Success;
            model.addSyncFileItemToActivityList(earlier);
        }
        // The spies start after the sixty earlier rows, so what they count comes from the run
        // alone.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &ActivityListModel::activityListChanged);
        QSignalSpy sortedInserted(&tested.sorted, &QAbstractItemModel::rowsInserted);

        // The remainder i % 3 splits the run into three kinds of 2000 rows: 0 is a synced file, 1
        // an error that stays until settled, 2 an ordinary error.
        ActivityList run;
        for (int i = 0; i < 6000; ++i) {
            // Times grow with i and begin 40 seconds after the last earlier row, so the sixty
            // earlier files are the oldest by time as well as by row.
            auto row = makeActivity(Activity::SyncFileItemType, 1000 + i, _account, base.addSecs(100 + i));
            row._folderAlias = _folder->alias();
            row._filePath = QStringLiteral("Z/new%1.txt").arg(i);
            if (i % 3 == 0) {
                row._syncFileItemStatus = SyncFileItem::Success;
            } else {
                row._syncFileItemStatus = SyncFileItem::SoftError;
                row._staysUntilSettled = i % 3 == 1;
            }
            run.append(row);
        }
        model.addSyncRowsToActivityList(run);

        // 4,000 errors and the newest 100 synced files, the 60 earlier ones
        // gone in one step.
        QCOMPARE(inserted.count(), 1);
        // rowsInserted carries the parent, the first row and the last row, so last - first + 1 is
        // the size of the block.
        QCOMPARE(inserted.first().at(2).toInt() - inserted.first().at(1).toInt() + 1, 4100);
        QVERIFY(removed.count() <= 1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.rowCount(), 4100);
        QCOMPARE(tested.sorted.rowCount(), 4100);
        // The proxy may pass the block on in two parts, which leaves room for errors and synced
        // files going to different places in the sorted order.
        QVERIFY(sortedInserted.count() <= 2);
        QCOMPARE(model.rowOfActivity(makeActivity(Activity::SyncFileItemType, 60, _account)), -1);
        // The last synced file of the run is at 5997, the highest multiple of 3. The newest
        // hundred begin at 5997 - 99 * 3 = 5700, so 5700 is kept and 5697 is cut.
        QVERIFY(model.rowOfActivity(run.at(5700)) >= 0);
        QCOMPARE(model.rowOfActivity(run.at(5697)), -1);
        QCOMPARE(model.stayingRowCount(_folder->alias()), 2000);
        // Latest first, as one at a time.
        QCOMPARE(model.errorsList().size(), 4000);
        QCOMPARE(model.errorsList().first(), run.at(5999));
        // The oldest error is at 1, because position 0 holds a synced file.
        QCOMPARE(model.errorsList().last(), run.at(1));
        // The sort proxy puts the rows that tell of problems first, newest first.
        QCOMPARE(tested.sorted.index(0, 0).data(ActivityListModel::ActivityRole).value<Activity>(), run.at(5999));
        // Row 3999 is the last of the 4000 errors; the synced files come behind it.
        QCOMPARE(tested.sorted.index(3999, 0).data(ActivityListModel::ActivityRole).value<Activity>(), run.at(1));
    }

    // A row that stays until settled: its item is known by folder, path,
    // original path and file id. A new row of the same item takes its place,
    // a report of the item done takes it away, the user may dismiss it
    // (here, without a word to the server), and nothing else touches it.
    void testRowsThatStay()
    {
        // The four rows differ in how they can be settled: movedBack has a file id, trashed and
        // held have paths to go by, and ordinary shares the path of movedBack but does not stay.
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        const auto alias = _folder->alias();
        const auto stayingRow = [&](qint64 id, const QString &path, const QString &original, const QByteArray &fileId, const QString &text) {
            auto row = makeActivity(Activity::SyncFileItemType, id, _account);
            row._folderAlias = alias;
            row._syncFileItemStatus = SyncFileItem::SoftError;
            row._staysUntilSettled = true;
            row._filePath = path;
            row._originalFilePath = original;
            row._fileId = fileId;
            row._subject = text;
            return row;
        };
        const auto movedBack = stayingRow(1, QStringLiteral("Other/a.txt"), QString(), "00000007", QStringLiteral("Moved back to \"Proj/a.txt\""));
        const auto trashed = stayingRow(2, QStringLiteral("Z/new.txt"), QStringLiteral("Z/new.txt"), QByteArray(), QStringLiteral("Moved to the trash"));
        const auto held = stayingRow(3, QStringLiteral("S/sub"), QStringLiteral("T/sub"), QByteArray(), QStringLiteral("Waits until \"S\""));
        auto ordinary = makeActivity(Activity::SyncFileItemType, 4, _account);
        ordinary._folderAlias = alias;
        ordinary._syncFileItemStatus = SyncFileItem::SoftError;
        ordinary._filePath = QStringLiteral("Other/a.txt");
        model.addSyncRowsToActivityList({ movedBack, trashed, held, ordinary });
        QCOMPARE(model.stayingRowCount(alias), 3);
        // The flag makes the difference: ordinary has the same type and status but is not marked
        // as staying, so it cannot be dismissed.
        QVERIFY(movedBack.canDismiss());
        QVERIFY(!ordinary.canDismiss());

        // The same item again, in other words: it replaces the row.
        const auto again = stayingRow(5, QStringLiteral("S/sub"), QStringLiteral("T/sub"), QByteArray(), QStringLiteral("Waits until \"T\""));
        model.addSyncRowsToActivityList({ again });
        // The id and the text differ from those of held, but folder and paths are equal. So the
        // new row replaces the old one, and the count stays at four.
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.rowOfActivity(held), -1);
        QVERIFY(model.rowOfActivity(again) >= 0);
        QCOMPARE(model.stayingRowCount(alias), 3);

        // Another folder's item of the same path, or other paths, settle nothing.
        model.settleStayingRows(QStringLiteral("elsewhere"), { QStringLiteral("Z/new.txt") }, { "00000007" });
        // Z is a folder above Z/new.txt, and Proj/a.txt occurs just in the text of movedBack.
        // Neither equals a path of a staying row, so nothing may go.
        model.settleStayingRows(alias, { QStringLiteral("Z"), QStringLiteral("Proj/a.txt") }, {});
        QCOMPARE(model.stayingRowCount(alias), 3);
        // By file id, wherever the item is now; by the path discovery found
        // it at; the ordinary row of the same path stays.
        model.settleStayingRows(alias, { QStringLiteral("Proj/a.txt") }, { "00000007" });
        // The file id found this row; the path passed along with it, Proj/a.txt, is not the row's
        // own.
        QCOMPARE(model.rowOfActivity(movedBack), -1);
        QVERIFY(model.rowOfActivity(ordinary) >= 0);
        // The row is named S/sub and has T/sub as its original path, so this settles it by the
        // original path.
        model.settleStayingRows(alias, { QStringLiteral("T/sub") }, {});
        QCOMPARE(model.rowOfActivity(again), -1);
        QCOMPARE(model.stayingRowCount(alias), 1);
        QCOMPARE(tested.sorted.rowCount(), 2);

        // Dismissed, by its record, from the list only.
        const auto sortedRow = [&](const Activity &activity) {
            // Rows of the proxy stand in another order than the model's, so the activity has to be
            // searched for. A result of -1 gives an invalid index, whose empty data makes the
            // check below fail.
            for (int row = 0; row < tested.sorted.rowCount(); ++row) {
                if (tested.sorted.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>() == activity) {
                    return row;
                }
            }
            return -1;
        };
        QVERIFY(tested.sorted.index(sortedRow(trashed), 0).data(ActivityListModel::DismissableRole).toBool());
        model.slotTriggerDismissFor(trashed);
        QCOMPARE(model.rowOfActivity(trashed), -1);
        QCOMPARE(model.stayingRowCount(alias), 0);
        // Unlike the dismissal of a server notification in testActions, this one sends no request.
        QCOMPARE(requests.count(), 0);
        QVERIFY(model.errorsList() == ActivityList { ordinary });

        // Dropping the account forgets them all.
        model.addSyncRowsToActivityList({ trashed });
        QCOMPARE(model.stayingRowCount(alias), 1);
        model.slotRemoveAccount();
        QCOMPARE(model.stayingRowCount(alias), 0);
        // Nothing is left to settle by now, and the call has to cope with an empty list.
        model.settleStayingRows(alias, { QStringLiteral("Z/new.txt") }, {});
        QCOMPARE(model.rowCount(), 0);
    }

    void testErrorsNeedALongDisconnection()
    {
        // The model starts without an account state, which is handed over later. The delay of -1
        // takes the waiting time out of the test, so what decides is whether the model's clock is
        // running.
        ActivityListModel model;
        TestedModel tested(&model);
        model.setNetworkErrorDelayForTest(-1);
        auto error = makeActivity(Activity::SyncResultType, 10, _account);
        error._message = QStringLiteral("cannot reach");

        // No clock yet: network errors wait, sync errors never do.
        model.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), 0);
        model.setAccountState(_state);
        model.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), 0);

        // The clock starts when the model sees the account go from
        // connected to disconnected.
        _state->setState(AccountState::Disconnected);
        _state->setState(AccountState::Connected);
        model.addErrorToActivityList(error, ActivityListModel::NetworkError);
        // The account went away and came back, so the error is refused although no time has to
        // pass.
        QCOMPARE(model.rowCount(), 0);
        _state->setState(AccountState::Disconnected);
        // The ids 11 and 12 tell the two accepted errors apart in the error list below.
        auto network = error;
        network._id = 11;
        model.addErrorToActivityList(network, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), 1);
        // The row shows a fixed text in place of the message that came with the error.
        QCOMPARE(model.data(model.index(0), ActivityListModel::ActionTextRole).toString(),
            QStringLiteral("Network error occurred: client will retry syncing."));

        // With the account back, the next network error is refused, yet the same record is
        // accepted as a sync error. The state also stays connected for the next test, which relies
        // on it.
        _state->setState(AccountState::Connected);
        auto later = error;
        later._id = 12;
        model.addErrorToActivityList(later, ActivityListModel::NetworkError);
        QCOMPARE(model.rowCount(), 1);
        model.addErrorToActivityList(later, ActivityListModel::SyncError);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.errorsList().first()._id, 12);
        QCOMPARE(model.errorsList().last()._id, 11);

        // Removing an error row also forgets it as an error.
        model.removeActivityFromActivityList(later);
        QCOMPARE(model.errorsList().size(), 1);
    }

    // The model of an account's tray user (made with its account state)
    // keeps the same clock: network errors show once the account has been
    // away long enough, also when it never connected since the model began.
    void testNetworkErrorsOfAnAccountsModel()
    {
        // The account has to be connected at this point, as the test before leaves it, or the
        // first error would not be refused.
        ActivityListModel connectedFirst(_state, nullptr);
        connectedFirst.setNetworkErrorDelayForTest(-1);
        auto error = makeActivity(Activity::SyncResultType, 20, _account);
        connectedFirst.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(connectedFirst.rowCount(), 0);
        _state->setState(AccountState::Disconnected);
        connectedFirst.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(connectedFirst.rowCount(), 1);

        // This model is built while the account is already away, so it sees no change from
        // connected to disconnected and has to start its clock from the state it finds.
        ActivityListModel madeWhileAway(_state, nullptr);
        madeWhileAway.setNetworkErrorDelayForTest(-1);
        madeWhileAway.addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(madeWhileAway.rowCount(), 1);
        // Brings the account back for the tests that follow, among them testRoleValues, which
        // expects AccountConnectedRole to be true.
        _state->setState(AccountState::Connected);
        auto later = error;
        later._id = 21;
        madeWhileAway.addErrorToActivityList(later, ActivityListModel::NetworkError);
        QCOMPARE(madeWhileAway.rowCount(), 1);
    }

    // The sorted list tells its views when relative times move on: on the
    // clock's own tick.
    void testRelativeTimesMoveOn()
    {
        ActivityListModel model;
        TestedModel tested(&model);
        model.addSyncFileItemToActivityList(makeActivity(Activity::ActivityType, 30, _account, QDateTime::currentDateTime().addSecs(-90)));
        QSignalSpy changed(&tested.sorted, &QAbstractItemModel::dataChanged);
        ActivityClock::setTickIntervalForTest(20);
        // The interval is set through a static function and so outlasts this test. The guard
        // restores it even when a failed check returns from the function early.
        const auto restore = qScopeGuard([] { ActivityClock::setTickIntervalForTest(60000); });
        QTRY_VERIFY(!changed.isEmpty());
        // The signal carries the first index, the last index and the changed roles. Naming the
        // single role spares the views from reading the others again.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> { ActivityListModel::PointInTimeRole });
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    }

    // A row's relative time reads as Qt's local time of its date gives it,
    // whatever the date's own time spec.
    void testRelativeTimesReadLocalDates()
    {
        const auto now = QDateTime::currentDateTime();
        // In UTC this instant can fall on another calendar day, so counting days without
        // converting to local time first could give a different text. It is therefore tried in
        // both forms.
        const auto yesterdayLate = QDateTime(now.date().addDays(-1), QTime(23, 59, 30));
        const QList<QDateTime> dates { now.addSecs(-3), now.addSecs(-40), now.addSecs(-2 * 3600 - 5), yesterdayLate, yesterdayLate.toUTC(),
            now.addDays(-3).toUTC(), now.addDays(-400), now.toOffsetFromUtc(5 * 3600).addSecs(-600), now.addSecs(3600), QDateTime() };
        ActivityListModel model;
        for (int i = 0; i < dates.size(); ++i) {
            model.addSyncFileItemToActivityList(makeActivity(Activity::ActivityType, 40 + i, _account, dates.at(i)));
        }
        for (int i = 0; i < dates.size(); ++i) {
            QCOMPARE(model.index(i).data(ActivityListModel::PointInTimeRole).toString(), Utility::timeAgoInWords(dates.at(i).toLocalTime()));
        }
    }

    // Server activities name a file with a leading slash, sync rows name it inside their folder
    // without one. An empty displayPath means that no file is shown; a filled displayPath with an
    // empty path means that the name is shown but there is nothing to open.
    void testPaths_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QString>("displayPath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("location");
        // A row that stays until settled, with the file id of its item.
        QTest::addColumn<QByteArray>("stayingFileId");

        QTest::newRow("server file") << "/Docs/plan.txt" << false << "file_changed" << "Docs/plan.txt" << "Docs/plan.txt" << "Docs" << QByteArray();
        QTest::newRow("escaped location") << "/R&D/plan.txt" << false << "file_created" << "R&D/plan.txt" << "R&D/plan.txt" << "R&amp;D"
                                          << QByteArray();
        QTest::newRow("top level") << "/top.txt" << false << "file_changed" << "top.txt" << "top.txt" << "" << QByteArray();
        // Docs/plan.txt exists and resolves in the first row, so the empty path is due to the
        // event type alone.
        QTest::newRow("renamed: no local path") << "/Docs/plan.txt" << false << "file_renamed" << "Docs/plan.txt" << "" << "Docs" << QByteArray();
        QTest::newRow("sync item") << "Docs/plan.txt" << true << "file_changed" << "Docs/plan.txt" << "Docs/plan.txt" << "Docs" << QByteArray();
        QTest::newRow("encrypted in the journal") << "secret.txt" << true << "file_changed" << "secret.txt" << "" << "" << QByteArray();
        QTest::newRow("missing") << "/gone.txt" << false << "file_changed" << "" << "" << "" << QByteArray();
        // The file outside.txt does exist beside the sync root, so the empty results come from
        // leaving the folder and not from a missing file.
        QTest::newRow("climbs out") << "/../outside.txt" << false << "file_changed" << "" << "" << "" << QByteArray();
        QTest::newRow("climbs out inside") << "/Docs/../../outside.txt" << false << "file_changed" << "" << "" << "" << QByteArray();
        QTest::newRow("link leaving the folder") << "/link.txt" << false << "file_changed" << "" << "" << "" << QByteArray();
        // It names the place the file left: the file is found by its id.
        QTest::newRow("moved back") << "Shared/plan.txt" << true << "file_changed" << "Docs/plan.txt" << "Docs/plan.txt" << "Docs"
                                    << QByteArray("0000000a");
        // The journal knows the ids 0000000a and 0000000c but not this one, and Shared/plan.txt is
        // not on disk either, so nothing is shown.
        QTest::newRow("moved back, file id unknown") << "Shared/plan.txt" << true << "file_changed" << "" << "" << "" << QByteArray("0000000b");
        QTest::newRow("moved back, the journal's path encrypted") << "Shared/secret.txt" << true << "file_changed" << "secret.txt" << "" << ""
                                                                  << QByteArray("0000000c");
    }

    void testPaths()
    {
        // The columns displayPath and location are not fetched, because QTEST reads them itself.
        QFETCH(QString, file);
        QFETCH(bool, inFolder);
        QFETCH(QString, eventType);
        QFETCH(QString, path);
        QFETCH(QByteArray, stayingFileId);
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        // A sync row gets its folder from the alias set below, while a server activity carries
        // none and has to be matched to a folder by its path.
        auto activity = makeActivity(inFolder ? Activity::SyncFileItemType : Activity::ActivityType, 1, _account);
        activity._filePath = file;
        activity._objectType = QStringLiteral("files");
        activity._eventType = eventType;
        if (inFolder) {
            activity._folderAlias = _folder->alias();
        }
        if (!stayingFileId.isEmpty()) {
            activity._syncFileItemStatus = SyncFileItem::SoftError;
            activity._staysUntilSettled = true;
            activity._fileId = stayingFileId;
        }
        model.addSyncFileItemToActivityList(activity);
        const auto index = model.index(0);
        QTEST(index.data(ActivityListModel::DisplayPathRole).toString(), "displayPath");
        // An empty column means no path at all; folderPath would turn it into the folder root.
        const auto expected = path.isEmpty() ? QString() : folderPath(path);
        QCOMPARE(index.data(ActivityListModel::PathRole).toString(), expected);
        QCOMPARE(index.data(ActivityListModel::OpenablePathRole).toString(), expected);
        QCOMPARE(index.data(ActivityListModel::ShowFileDetailsRole).toBool(), !expected.isEmpty());
        QTEST(index.data(ActivityListModel::DisplayLocationRole).toString(), "location");
    }

    void testRoleValues()
    {
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);

        auto deleted = makeActivity(Activity::SyncFileItemType, 1, _account);
        deleted._syncFileItemStatus = SyncFileItem::Success;
        deleted._eventType = QStringLiteral("file_deleted");
        auto ignored = deleted;
        ignored._id = 2;
        ignored._syncFileItemStatus = SyncFileItem::FileIgnored;
        auto server = makeActivity(Activity::ActivityType, 3, _account);
        server._icon = QStringLiteral("https://cloud/icon.svg");
        for (int i = 0; i < 5; ++i) {
            server._links.append(makeLink(QStringLiteral("L%1").arg(i), i == 1 ? QByteArray("REPLY") : QByteArray("POST")));
        }
        // The link brings its own image, yet the button is expected to show reply.svg, so the verb
        // decides.
        server._links[1]._imageSource = QStringLiteral("server.svg");
        PreviewData preview;
        preview._source = QStringLiteral("https://cloud/p.png");
        preview._fileId = 7;
        server._previews = { preview };
        auto more = makeActivity(Activity::DummyMoreActivitiesAvailableType, -1, _account);
        auto chat = makeActivity(Activity::NotificationType, 5, _account);
        chat._vocleNotificationData.userAvatar = QStringLiteral("https://cloud/avatar/bob/128");
        auto stranger = makeActivity(Activity::ActivityType, 6, QStringLiteral("nobody@nowhere"));
        // The checks below address the rows by the order of these calls: 0 deleted, 1 ignored, 2
        // server, 3 more, 4 chat and 5 stranger.
        model.addSyncFileItemToActivityList(deleted);
        model.addSyncFileItemToActivityList(ignored);
        model.addSyncFileItemToActivityList(server);
        model.addSyncFileItemToActivityList(more);
        model.addSyncFileItemToActivityList(chat);
        model.addSyncFileItemToActivityList(stranger);

        const auto role = [&model](int row, int role) { return model.index(row).data(role); };
        // Rows 0 and 1 are both of the type file_deleted. The ignored one gets the info icon, so
        // its status goes before the event type.
        QCOMPARE(role(0, ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/delete.svg"));
        QCOMPARE(role(1, ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/info.svg"));
        QCOMPARE(role(2, ActivityListModel::IconRole).toString(), QStringLiteral("image://tray-image-provider/https://cloud/icon.svg"));
        QCOMPARE(role(4, ActivityListModel::IconRole).toString(), QStringLiteral("image://svgimage-custom-color/vocle-bordered.svg"));
        QCOMPARE(role(0, ActivityListModel::ActionRole).toString(), QStringLiteral("File"));
        QCOMPARE(role(4, ActivityListModel::ActionRole).toString(), QStringLiteral("Notification"));

        const auto menu = role(2, ActivityListModel::ActionsLinksContextMenuRole).toList();
        // actionIndex counts among the activity's links and not within the menu: its entries 0 and
        // 1 stand for the links 3 and 4.
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu.at(0).toMap().value(QStringLiteral("actionIndex")).toInt(), 3);
        QCOMPARE(menu.at(1).toMap().value(QStringLiteral("actionIndex")).toInt(), 4);
        const auto buttons = role(2, ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QCOMPARE(buttons.size(), 4);
        QCOMPARE(buttons.at(1).toMap().value(QStringLiteral("imageSource")).toString(),
            QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        QCOMPARE(role(2, ActivityListModel::ActionsLinksRole).toList().size(), 5);
        const auto thumbnail = role(2, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(thumbnail.value(QStringLiteral("source")).toString(), QStringLiteral("image://tray-image-provider/https://cloud/p.png"));
        QCOMPARE(thumbnail.value(QStringLiteral("fileId")).toInt(), 7);
        // The chat row has no preview, so its thumbnail is the user's avatar and is marked as one.
        QVERIFY(role(4, ActivityListModel::ThumbnailRole).toMap().value(QStringLiteral("isUserAvatar")).toBool());
        QVERIFY(!role(0, ActivityListModel::ThumbnailRole).isValid());
        QVERIFY(!role(0, ActivityListModel::ShareableRole).isValid());

        QCOMPARE(role(3, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        // The placeholder row does have a date, which makeActivity gave it, but must not show it.
        QCOMPARE(role(3, ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(role(0, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        QCOMPARE(role(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("now"));
        QVERIFY(role(0, ActivityListModel::AccountConnectedRole).toBool());
        QCOMPARE(role(2, ActivityListModel::ActivityIndexRole).toInt(), 2);
        QCOMPARE(role(2, ActivityListModel::ActivityRole).value<Activity>()._id, 3);
        // A row of an account the manager does not know answers nothing.
        QVERIFY(!role(5, ActivityListModel::ActionTextRole).isValid());
        QVERIFY(!role(5, ActivityListModel::IconRole).isValid());
        QVERIFY(!model.roleNames().contains(ActivityListModel::AccountRole));
        QCOMPARE(model.roleNames().value(ActivityListModel::PointInTimeRole), QByteArray("dateTime"));
    }

    void testActions()
    {
        Test::OpenedUrls opened;
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        QSignalSpy requests(&model, &ActivityListModel::sendNotificationRequest);
        QSignalSpy settings(&model, &ActivityListModel::showSettingsDialog);

        auto notification = makeActivity(Activity::NotificationType, 42, _account);
        // The links differ in where they lead: 0 is relative to the account's server, 1 names
        // another host, 2 the same host with port 10 instead of 9, 3 opens in the browser, and 4
        // has a folder verb.
        notification._links = {
            makeLink(QStringLiteral("Accept"), "POST", QStringLiteral("/ocs/v2.php/apps/x/accept")),
            makeLink(QStringLiteral("Steal"), "POST", QStringLiteral("https://evil.example/collect")),
            makeLink(QStringLiteral("Other port"), "POST", QStringLiteral("http://127.0.0.1:10/x")),
            makeLink(QStringLiteral("Open"), "WEB", QStringLiteral("/apps/files/?dir=/a")),
            makeLink(QStringLiteral("Keep"), "WHITELIST_FOLDER", QStringLiteral("/ocs/keep")),
        };
        auto settingsNote = makeActivity(Activity::OpenSettingsNotificationType, 43, _account);
        settingsNote._link = QUrl(QStringLiteral("https://cloud.example/settings"));
        auto local = makeActivity(Activity::ActivityType, 44, _account);
        local._filePath = QStringLiteral("/top.txt");
        model.addNotificationToActivityList(notification);
        model.addNotificationToActivityList(settingsNote);
        model.addSyncFileItemToActivityList(local);

        // A server action goes out resolved, and only to the account's server.
        model.slotTriggerAction(0, 0);
        model.slotTriggerAction(0, 1);
        model.slotTriggerAction(0, 2);
        // Without a file path the folder verbs are server actions too.
        model.slotTriggerAction(0, 4);
        // Links 0 and 4 went out; 1 and 2 were held back because host or port is not the
        // account's.
        QCOMPARE(requests.count(), 2);
        // The arguments checked are 1 the address, 2 the verb, 3 the row and 4 the activity. The
        // relative link has been completed with the server's address.
        QCOMPARE(requests.at(0).at(1).toString(), QStringLiteral("http://127.0.0.1:9/ocs/v2.php/apps/x/accept"));
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArray("POST"));
        QCOMPARE(requests.at(0).at(3).toInt(), 0);
        QCOMPARE(requests.at(0).at(4).value<Activity>(), notification);
        QCOMPARE(requests.at(1).at(2).toByteArray(), QByteArray("WHITELIST_FOLDER"));

        model.slotTriggerAction(0, 3);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(QStringLiteral("http://127.0.0.1:9/apps/files/?dir=/a")) });

        // ignoreMessage also demands the warning: the test fails if it does not come. Valid action
        // numbers are 0 to 4, so 5 is the first past the end.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger action at index 5 / actions list size: 5")));
        model.slotTriggerAction(0, 5);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't trigger action on activity at index 9")));
        model.slotTriggerDismiss(9);

        model.slotTriggerDismiss(0);
        QCOMPARE(requests.count(), 3);
        QCOMPARE(requests.last().at(1).toString(), QStringLiteral("http://127.0.0.1:9/ocs/v2.php/apps/notifications/api/v2/notifications/42"));
        QCOMPARE(requests.last().at(2).toByteArray(), QByteArray("DELETE"));
        // The request is all that happens here; the row is still in the list afterwards.
        QCOMPARE(model.rowCount(), 3);

        opened.urls.clear();
        // The settings row does two things at once: it raises the signal and opens its link, which
        // the list of opened addresses shows first.
        model.slotTriggerDefaultAction(1);
        QCOMPARE(settings.count(), 1);
        model.slotTriggerDefaultAction(2);
        QCOMPARE(opened.urls, (QList<QUrl> { settingsNote._link, QUrl::fromLocalFile(folderPath(QStringLiteral("top.txt"))) }));

        // A reply's text lands in its row and tells the view that one role changed.
        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        model.setReplyMessageSent(0, QStringLiteral("on my way"));
        QCOMPARE(model.index(0).data(ActivityListModel::VocleNotificationMessageSentRole).toString(), QStringLiteral("on my way"));
        QCOMPARE(dataChanged.count(), 1);
        QCOMPARE(dataChanged.at(0).at(2).value<QList<int>>(), QList<int> { ActivityListModel::VocleNotificationMessageSentRole });
    }

    // A synced file that would run as a program goes to the desktop only
    // after the user agreed, from a server activity as from a sync row;
    // other files and folders open at once.
    void testRunnableFilesAsk_data()
    {
        // The launcher appears as a server activity and as a sync row, so a question missing on
        // either route would be noticed.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("syncRow");
        QTest::addColumn<bool>("runnable");
        QTest::newRow("launcher shared with you") << "/Shared/launcher.desktop" << false << true;
        QTest::newRow("launcher synced") << "Shared/launcher.desktop" << true << true;
        QTest::newRow("executable synced") << "Shared/tool" << true << true;
        QTest::newRow("document") << "/top.txt" << false << false;
        // A folder's search bit makes no program of it.
        QTest::newRow("folder synced") << "Docs" << true << false;
    }

    void testRunnableFilesAsk()
    {
        QFETCH(QString, file);
        QFETCH(bool, syncRow);
        QFETCH(bool, runnable);
        Test::OpenedUrls opened;
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        auto activity = makeActivity(syncRow ? Activity::SyncFileItemType : Activity::ActivityType, 1, _account);
        activity._filePath = file;
        activity._objectType = QStringLiteral("files");
        activity._eventType = QStringLiteral("shared_with_by");
        if (syncRow) {
            activity._folderAlias = _folder->alias();
            activity._syncFileItemStatus = SyncFileItem::Success;
        }
        model.addSyncFileItemToActivityList(activity);
        // cleanPath keeps a leading slash, but folderPath takes a relative path, so the slash is
        // cut off where there is one: /top.txt becomes top.txt, and Docs stays as it is.
        const auto localPath = folderPath(QDir::cleanPath(file).mid(file.startsWith(QLatin1Char('/')) ? 1 : 0));
        QCOMPARE(model.index(0).data(ActivityListModel::PathRole).toString(), localPath);

        // The answer is the number of a button: 0 is Open and 1 is Cancel, while -1 stands for a
        // box closed without a choice.
        Test::PromptRecorder prompts(1);
        const auto &asked = prompts.asked;

        // Declined ("Cancel"), and the box closed: nothing opens.
        model.slotTriggerDefaultAction(0);
        prompts.answer = -1;
        model.slotTriggerDefaultAction(0);
        if (runnable) {
            // The second click asked again, so a refusal is not remembered.
            QCOMPARE(asked.size(), 2);
            QVERIFY(opened.urls.isEmpty());
            const auto name = QFileInfo(localPath).fileName();
            QCOMPARE(asked.first().title, QStringLiteral("Open %1?").arg(name));
            QVERIFY(asked.first().text.contains(name));
            // The file's name is part of the text, and plain text keeps characters in it from
            // being read as markup.
            QVERIFY(asked.first().plainText);
            QCOMPARE(asked.first().buttons.value(0), QStringLiteral("Open"));
            // Agreed.
            prompts.answer = 0;
            model.slotTriggerDefaultAction(0);
            QCOMPARE(asked.size(), 3);
            QCOMPARE(opened.urls, QList<QUrl> { QUrl::fromLocalFile(localPath) });
        } else {
            QVERIFY(asked.isEmpty());
            // Two clicks open the file twice without a question, so the answers set above are not
            // used.
            QCOMPARE(opened.urls, (QList<QUrl> { QUrl::fromLocalFile(localPath), QUrl::fromLocalFile(localPath) }));
        }
    }

    void testDialogsNeverGetTheFolderRoot()
    {
        // A row without a usable file must not open a dialog, since an empty name joined to the
        // folder's path gives the folder itself. One complete conflict stands against three rows
        // that each lack something.
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        // Counts visible dialogs, because a dialog that was replaced may still exist for a while
        // after it was closed.
        const auto conflictDialogs = [] {
            int visible = 0;
            for (const auto widget : QApplication::topLevelWidgets()) {
                visible += qobject_cast<ConflictDialog *>(widget) && widget->isVisible() ? 1 : 0;
            }
            return visible;
        };

        auto known = makeActivity(Activity::SyncFileItemType, 1, _account);
        known._syncFileItemStatus = SyncFileItem::Conflict;
        known._folderAlias = _folder->alias();
        known._filePath = QStringLiteral("a (conflicted copy 2026-01-02 030405).txt");
        auto unknown = known;
        unknown._id = 2;
        // No conflict record and no conflict-copy name: no base file.
        unknown._filePath = QStringLiteral("plain.txt");
        auto clash = makeActivity(Activity::SyncFileItemType, 3, _account);
        clash._syncFileItemStatus = SyncFileItem::FileNameClash;
        clash._folderAlias = _folder->alias();
        clash._filePath = QStringLiteral("Clash.txt");
        auto invalid = clash;
        invalid._id = 4;
        invalid._syncFileItemStatus = SyncFileItem::FileNameInvalid;
        // This empty path is the case that would lead to the folder root.
        invalid._filePath = QString();

        model.addSyncFileItemToActivityList(unknown);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No base file known")));
        model.slotTriggerDefaultAction(0);
        QCOMPARE(conflictDialogs(), 0);
        // With this row out of the way, known becomes row 0, clash row 1 and invalid row 2.
        model.removeActivityFromActivityList(unknown);

        model.addSyncFileItemToActivityList(known);
        model.slotTriggerDefaultAction(0);
        QTRY_COMPARE(conflictDialogs(), 1);
        // The function runs on the spot and gives the solver inside the visible dialog, or null,
        // which the check after it catches before the pointer is used.
        const auto solver = [] {
            for (const auto widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ConflictDialog *>(widget) && widget->isVisible()) {
                    return widget->findChild<ConflictSolver *>();
                }
            }
            return static_cast<ConflictSolver *>(nullptr);
        }();
        QVERIFY(solver);
        QCOMPARE(solver->localVersionFilename(), folderPath(known._filePath));
        // The remote version is the base file that initTestCase stored in the conflict record.
        QCOMPARE(solver->remoteVersionFilename(), folderPath(QStringLiteral("a.txt")));
        // A second click replaces the dialog.
        model.slotTriggerDefaultAction(0);
        QTRY_COMPARE(conflictDialogs(), 1);

        // The open conflict dialog is part of this count, so an equal number at the end means that
        // neither row added a window.
        const auto before = QApplication::topLevelWidgets().size();
        model.addSyncFileItemToActivityList(clash);
        model.addSyncFileItemToActivityList(invalid);
        // initTestCase stores no such record for Clash.txt, so the warning is expected in place of
        // a dialog.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No case-clash record")));
        model.slotTriggerDefaultAction(1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No file to rename")));
        model.slotTriggerDefaultAction(2);
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
    }

    void testPreviewLists()
    {
        ActivityListModel model(_state, nullptr);
        TestedModel tested(&model);
        QSignalSpy recentChanged(&model, &ActivityListModel::recentActivityPreviewDataChanged);
        QSignalSpy notificationsChanged(&model, &ActivityListModel::notificationPreviewDataChanged);
        const auto base = QDateTime(QDate(2026, 6, 1), QTime(12, 0));

        // A run result is in neither list: no signal.
        model.addSyncFileItemToActivityList(makeActivity(Activity::SyncResultType, 100, _account, base));
        QCOMPARE(recentChanged.count(), 0);
        QCOMPARE(notificationsChanged.count(), 0);

        // Twelve candidates in mixed order: the five latest, latest first.
        for (const int hour : { 3, 11, 0, 7, 9, 1, 10, 2, 8, 4, 6, 5 }) {
            // Hour h gets the id h + 1 and the name f, h and .txt. The run result is in row 0, so
            // hour 11, second in the loop, lands in row 2, the activityIndex checked below.
            auto activity = makeActivity(Activity::ActivityType, hour + 1, _account, base.addSecs(hour * 3600));
            activity._objectName = QStringLiteral("/f%1.txt").arg(hour);
            model.addSyncFileItemToActivityList(activity);
        }
        const auto recent = model.recentActivityPreviewData(5);
        QCOMPARE(recent.size(), 5);
        QCOMPARE(recent.first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("f11.txt"));
        QCOMPARE(recent.first().toMap().value(QStringLiteral("activityIndex")).toInt(), 2);
        QCOMPARE(recent.last().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("f7.txt"));
        // A shorter list is the front of the longer one.
        QCOMPARE(model.recentActivityPreviewData(3), recent.mid(0, 3));

        auto chat = makeActivity(Activity::NotificationType, 200, _account, base);
        chat._objectType = QStringLiteral("chat");
        chat._message = QStringLiteral("See you");
        Activity::RichSubjectParameter user;
        user.type = QStringLiteral("user");
        user.name = QStringLiteral("Bob");
        chat._subjectRichParameters.insert(QStringLiteral("user"), QVariant::fromValue(user));
        auto blank = makeActivity(Activity::NotificationType, 201, _account, base.addSecs(60));
        // With neither subject nor message there is nothing to show. The row is left out although
        // it is newer than chat, and it does not raise the signal, whose count stays at 1.
        blank._subject.clear();
        model.addNotificationToActivityList(chat);
        model.addNotificationToActivityList(blank);
        const auto notifications = model.notificationPreviewData();
        QCOMPARE(notifications.size(), 1);
        const auto entry = notifications.first().toMap();
        // The title is the person from the rich parameters and not the subject, and the message
        // becomes the second line.
        QCOMPARE(entry.value(QStringLiteral("title")).toString(), QStringLiteral("Bob"));
        QCOMPARE(entry.value(QStringLiteral("subtitle")).toString(), QStringLiteral("See you"));
        QCOMPARE(entry.value(QStringLiteral("systemIconName")).toString(), QStringLiteral("message"));
        // This is row 13, behind the run result and the twelve activities.
        QCOMPARE(entry.value(QStringLiteral("activityIndex")).toInt(), model.rowOfActivity(chat));
        QCOMPARE(entry.value(QStringLiteral("activity")).value<Activity>(), chat);
        QCOMPARE(notificationsChanged.count(), 1);
    }

    void testSortOrder()
    {
        // The dates work against the expected order, so sorting by time alone would fail: web lies
        // two days after base, yet comes behind post and reply, which lie before it.
        const auto base = QDateTime(QDate(2026, 6, 1), QTime(12, 0));
        auto fetching = makeActivity(Activity::DummyFetchingActivityType, -2, _account, base);
        // Dated a day after base, but the placeholder still has to end up last.
        auto more = makeActivity(Activity::DummyMoreActivitiesAvailableType, -1, _account, base.addDays(1));
        auto post = makeActivity(Activity::NotificationType, 1, _account, base.addDays(-3));
        post._links = { makeLink(QStringLiteral("Accept"), "POST") };
        auto reply = makeActivity(Activity::NotificationType, 2, _account, base.addDays(-2));
        reply._links = { makeLink(QStringLiteral("Reply"), "REPLY"), makeLink(QStringLiteral("Web"), "WEB") };
        auto web = makeActivity(Activity::NotificationType, 3, _account, base.addDays(2));
        web._links = { makeLink(QStringLiteral("Web"), "WEB") };
        auto security = makeActivity(Activity::ActivityType, 4, _account, base.addDays(-5));
        security._eventType = QStringLiteral("security");
        auto runError = makeActivity(Activity::SyncResultType, 5, _account, base.addDays(-6));
        runError._syncResultStatus = SyncResult::Error;
        auto runProblem = makeActivity(Activity::SyncResultType, 6, _account, base.addDays(-7));
        runProblem._syncResultStatus = SyncResult::Problem;
        auto newer = makeActivity(Activity::ActivityType, 7, _account, base.addDays(1));
        auto older = makeActivity(Activity::ActivityType, 8, _account, base);
        auto sameTime = makeActivity(Activity::ActivityType, 9, _account, base);

        ActivityListModel model;
        TestedModel tested(&model);
        // The order is mixed, so the proxy has to do the sorting. older and sameTime have equal
        // times, and the checks do not settle which of them comes first.
        const ActivityList inserted { older, more, runError, web, sameTime, security, fetching, post, newer, runProblem, reply };
        for (const auto &activity : inserted) {
            model.addSyncFileItemToActivityList(activity);
        }
        QList<qint64> order;
        for (int row = 0; row < tested.sorted.rowCount(); ++row) {
            order.append(tested.sorted.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>()._id);
        }
        // Behind the fetching placeholder come the notifications with POST, REPLY and WEB links,
        // then the security notice and the two runs. Run 6 is older than run 5, so its place is
        // due to its status and not to its time.
        QCOMPARE(order.mid(0, 7), (QList<qint64> { -2, 1, 2, 3, 4, 6, 5 }));
        // Ordinary activities follow the special rows, the newest first.
        QCOMPARE(order.at(7), 7);
        QCOMPARE(order.last(), -1);

        // A strict weak order over every pair, placeholders on either side.
        struct Exposed : SortedActivityListModel
        {
            using SortedActivityListModel::lessThan;
        } exposed;
        // lessThan takes indexes of the source model, which is why the loops use model.index and
        // not indexes of this proxy.
        exposed.setSourceModel(&model);
        for (int a = 0; a < model.rowCount(); ++a) {
            const auto left = model.index(a);
            // No row may come before itself. A sort cannot be relied on when its comparison breaks
            // this rule or one of the two checked below.
            QVERIFY(!exposed.lessThan(left, left));
            for (int b = 0; b < model.rowCount(); ++b) {
                const auto right = model.index(b);
                QVERIFY2(!(exposed.lessThan(left, right) && exposed.lessThan(right, left)), qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
                // Eleven rows give 1331 triples, few enough to try them all.
                for (int c = 0; c < model.rowCount(); ++c) {
                    const auto third = model.index(c);
                    if (exposed.lessThan(left, right) && exposed.lessThan(right, third)) {
                        QVERIFY(exposed.lessThan(left, third));
                    }
                }
            }
        }
        // An invalid index has no activity to compare, so the answer has to be false.
        QVERIFY(!exposed.lessThan(QModelIndex(), model.index(0)));
    }
};

// The moc output is included behind this line because a class with Q_OBJECT that is declared in a
// .cpp file needs its generated code compiled in the same file.
QUILLMOOR_GUI_TEST_MAIN(TestActivityListModel)
#include "tst_activitylistmodel.moc"
