// The activities window's header: the sync state of one account's folders
// summed up, as folders change state and report progress.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "progressinfo.h"
#include "theme.h"
#include "tray/syncstatussummary.h"
#include "utility.h"

using namespace VRN;

// Drives a SyncStatusSummary without a server: tests build accounts and folders through the Test
// helpers, bind an account with setAccountState, then set states and emit the signals a real sync
// would send. Each expectation is read straight after the emit with no event loop in between, so
// the summary has to react synchronously. FolderMan and AccountManager are singletons shared by
// all tests, which is why cleanup empties them after every test function and data row. Both
// temporary directories live as long as the test object.
class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Parent of every local sync folder; folderOf creates one subdirectory per name in it.
    QTemporaryDir _local;

    // One name serves three times: for "bobs" the local directory is _local/bobs, the path is
    // "/bobs" and the last argument is "bobs". The directory is created before the folder is
    // added. Names must differ within a test, but can come back in the next one because cleanup
    // unloads the folders.
    Folder *folderOf(AccountState *state, const QString &name)
    {
        const auto path = _local.filePath(name);
        QDir().mkpath(path);
        return Test::addFolder(state, path, QStringLiteral("/") + name, name);
    }

    // Puts a folder into a status and announces it, also for states that are not an end, such as
    // SyncRunning or Paused. The status is set before the emit because listeners run inside the
    // emit and would otherwise read the old one.
    static void finishRun(Folder *folder, SyncResult::Status status)
    {
        folder->setSyncResultStatus(status);
        emit FolderMan::instance()->folderSyncStateChange(folder);
    }

    struct Shown
    {
        QString status;
        QString detail;
        QUrl icon;
        bool syncing;
    };

    static Shown shown(const SyncStatusSummary &summary)
    {
        return { summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon(), summary.syncing() };
    }

private slots:
    void initTestCase()
    {
        // Comes first so that nothing below reads or writes the user's own configuration
        // directory.
        ConfigFile::setConfDir(_config.path());
        // The tests set connection states by hand with setState and count on them staying as set.
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
    }

    void cleanup()
    {
        // Folders go before accounts, since each folder was created with a pointer to an account
        // state.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    void testUnboundSummaryShowsAllSynced()
    {
        SyncStatusSummary summary;
        QCOMPARE(summary.syncProgress(), 1.0);
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QVERIFY(summary.syncStatusDetailString().isEmpty());
        QVERIFY(!summary.syncing());
        QCOMPARE(summary.totalFiles(), 0);
        QVERIFY(!summary.needsSandboxReapproval());
        // Nothing to bind to: nothing changes.
        summary.setAccountState(AccountStatePtr());
        // load() has to cope with a null account just as the setter does, and leave the text
        // alone.
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }

    // The state travels as an int and is cast back in the test. Plain string literals fit the
    // QString columns because Qt Test converts a const char* to QString when it is streamed into a
    // row.
    void testBindingAnAccount_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");

        const auto theme = Theme::instance();
        QTest::newRow("connected, no folder") << int(AccountState::Connected) << false << "No synchronisation configured" << ""
                                             << theme->pause();
        QTest::newRow("offline, no folder") << int(AccountState::Disconnected) << false << "Offline" << "" << theme->folderOffline();
        QTest::newRow("offline with a folder") << int(AccountState::Disconnected) << true << "Offline" << "" << theme->folderOffline();
        // Shares status and icon with the other offline rows; the detail line alone tells the user
        // what to do.
        QTest::newRow("terms to sign") << int(AccountState::NeedToSignTermsOfService) << true << "Offline"
                                       << "You need to accept the terms of service" << theme->folderOffline();
        // A fresh folder has not run yet: it counts as checking.
        QTest::newRow("connected, new folder") << int(AccountState::Connected) << true << "Checking folder changes" << ""
                                               << theme->sync();
    }

    void testBindingAnAccount()
    {
        QFETCH(int, state);
        QFETCH(bool, withFolder);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(QUrl, icon);

        auto account = Test::offlineAccount(QStringLiteral("alice"), false);
        // Another account's folder never counts.
        auto other = Test::offlineAccount(QStringLiteral("bob"), true);
        // Keeps FolderMan from being empty in the "no folder" rows. A summary that counted folders
        // without looking at their account would show "Checking folder changes" there instead of
        // "No synchronisation configured".
        folderOf(other, QStringLiteral("bobs"));
        if (withFolder) {
            folderOf(account, QStringLiteral("alices"));
        }
        // Set before the summary exists, so the result must come from reading the current state on
        // binding, not from a change signal.
        account->setState(AccountState::State(state));

        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(account));
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), icon);
    }

    void testErrorsOfOneFolderOutliveTheOthersSuccess()
    {
        auto account = Test::offlineAccount();
        auto first = folderOf(account, QStringLiteral("a"));
        auto second = folderOf(account, QStringLiteral("b"));
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(account));
        const auto theme = Theme::instance();

        finishRun(first, SyncResult::Error);
        // The success arrives last on purpose: a summary that showed just the latest signal would
        // say all is synced here.
        finishRun(second, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files couldn't be synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QStringLiteral("See below for errors"));
        QCOMPARE(summary.syncIcon(), theme->error());

        // Paused shows, a problem shows; success again only once the first
        // folder is fine.
        finishRun(second, SyncResult::Paused);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Sync paused"));
        QCOMPARE(summary.syncIcon(), theme->pause());
        finishRun(second, SyncResult::Success);
        // The second folder is fine again, but the first one's error is still remembered, so its
        // success does not reach the display and the pause text stays.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Sync paused"));
        finishRun(first, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), theme->ok());

        // Binding again forgets the errors and evaluates every folder in
        // alias order: the last one's success shows. Kept errors would keep
        // the second folder's success from showing; the other order would
        // end with the first folder's pause.
        finishRun(first, SyncResult::Error);
        // Set directly instead of through finishRun, so this test announces no change: the summary
        // still remembers the error while the folder itself already says paused.
        first->setSyncResultStatus(SyncResult::Paused);
        summary.setAccountState(AccountStatePtr(account));
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), theme->ok());

        // Losing the connection shows offline; reconnecting shows all synced
        // even with an error left.
        finishRun(first, SyncResult::Error);
        // No new binding here: the summary has to follow state changes of the account it already
        // holds.
        account->setState(AccountState::Disconnected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncIcon(), theme->folderOffline());
        account->setState(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        // The icon after reconnecting is syncStatusOk(), as for an unbound summary, whereas a
        // folder's success gives ok().
        QCOMPARE(summary.syncIcon(), theme->syncStatusOk());
        QVERIFY(!summary.needsSandboxReapproval());
    }

    // A run whose status says it went well but that left a file unsynced is
    // shown as its worst file, as the account's alert below rates it: a
    // file that failed or waits in the error blacklist is an error; a
    // conflict or a soft error a problem; ignored files alone are no trouble.
    void testRunThatLeftFilesUnsynced_data()
    {
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<DorvEnums::SyncInstructions>("instruction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");

        const auto theme = Theme::instance();
        const auto errors = QStringLiteral("Some files couldn't be synced!");
        // Differs from the error text just in "could not" against "couldn't"; the comparisons rely
        // on that difference to tell the two apart.
        const auto warnings = QStringLiteral("Some files could not be synced!");
        QTest::newRow("upload skipped by the error blacklist") << SyncFileItem::BlacklistedError << DorvEnums::DORV_INSTRUCTION_IGNORE
                                                              << errors << "See below for errors" << theme->error();
        QTest::newRow("upload over the quota") << SyncFileItem::DetailError << DorvEnums::DORV_INSTRUCTION_NEW << errors
                                               << "See below for errors" << theme->error();
        QTest::newRow("soft error") << SyncFileItem::SoftError << DorvEnums::DORV_INSTRUCTION_NEW << warnings << "See below for warnings"
                                    << theme->warning();
        QTest::newRow("conflict") << SyncFileItem::Conflict << DorvEnums::DORV_INSTRUCTION_CONFLICT << warnings << "See below for warnings"
                                  << theme->warning();
        QTest::newRow("ignored file") << SyncFileItem::FileIgnored << DorvEnums::DORV_INSTRUCTION_IGNORE << "All synced!" << ""
                                      << theme->ok();
    }

    void testRunThatLeftFilesUnsynced()
    {
        QFETCH(SyncFileItem::Status, itemStatus);
        QFETCH(DorvEnums::SyncInstructions, instruction);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(QUrl, icon);

        auto account = Test::offlineAccount();
        auto folder = folderOf(account, QStringLiteral("left"));
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(account));

        Test::finishRunLeavingFile(folder, itemStatus, instruction);
        // Emitted by hand rather than through finishRun, which would set a status over the one the
        // helper left.
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), icon);
        QVERIFY(!summary.syncing());

        // The next clean run is all synced again.
        folder->resetSyncResult();
        // finishRun sets nothing but the status, so the previous run's result is reset first.
        finishRun(folder, SyncResult::Success);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
    }

    void testProgressOfARun()
    {
        auto account = Test::offlineAccount();
        auto folder = folderOf(account, QStringLiteral("run"));
        auto otherFolder = folderOf(Test::offlineAccount(QStringLiteral("bob")), QStringLiteral("other"));
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(account));

        // No totals are known yet, so a running folder reads as checking; the same call further
        // down, with three files known, gives "Syncing changes".
        finishRun(folder, SyncResult::SyncRunning);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Checking folder changes"));
        QVERIFY(summary.syncing());

        ProgressInfo progress;
        QList<SyncFileItem> items;
        for (int i = 0; i < 3; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("dir%1").arg(i);
            item._type = DorvEnums::ItemTypeDirectory;
            item._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
            // Each item joins the totals before any is completed. Directories count as files but
            // bring no bytes, which gives a total of 3 with no size to show.
            progress.adjustTotalsForFile(item);
            items.append(item);
        }
        // Totals of zero: nothing moves, the texts stay.
        ProgressInfo empty;
        emit folder->progressInfo(empty);
        QCOMPARE(summary.syncProgress(), 0.0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Checking folder changes"));
        QVERIFY(summary.syncStatusDetailString().isEmpty());

        progress.setProgressComplete(items.at(0));
        progress.setProgressComplete(items.at(1));
        emit folder->progressInfo(progress);
        // Two of three items are complete: 2 / 3 = 0.666..., which the summary rounds to two
        // decimals. QCOMPARE's tolerance for doubles is far too small to accept the unrounded
        // value.
        QCOMPARE(summary.syncProgress(), 0.67);
        QCOMPARE(summary.totalFiles(), 3);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 2 of 3"));
        // No bytes in this run: no size line.
        QVERIFY(summary.syncStatusDetailString().isEmpty());
        QVERIFY(summary.syncing());

        // Progress of another account's folder is not listened to.
        emit otherFolder->progressInfo(empty);
        QCOMPARE(summary.totalFiles(), 3);

        // Once files are known, a running folder says it syncs changes.
        finishRun(folder, SyncResult::SyncRunning);
        // The state change replaces the "Syncing file 2 of 3" text until the next progress report.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing changes"));

        // A file with bytes gives the size line.
        SyncFileItem file;
        file._file = QStringLiteral("big.bin");
        file._type = DorvEnums::ItemTypeFile;
        file._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        file._size = 2048;
        progress.adjustTotalsForFile(file);
        progress.setProgressComplete(file);
        emit folder->progressInfo(progress);
        // A single arg() fills both %1 markers. That fits because the one file with bytes is
        // complete, so done and total are both 2048, although one directory is still open.
        const auto sizes = QStringLiteral("%1 of %1").arg(Utility::octetsToString(2048));
        // Whether the estimate is trusted depends on measured time, so both outcomes are accepted.
        // The remaining time itself varies, hence the check of just the start and the end of the
        // line.
        if (progress.trustEta()) {
            QVERIFY2(summary.syncStatusDetailString().startsWith(sizes + QStringLiteral(" · ")), qPrintable(summary.syncStatusDetailString()));
            QVERIFY(summary.syncStatusDetailString().endsWith(QStringLiteral(" left")));
        } else {
            QCOMPARE(summary.syncStatusDetailString(), sizes);
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below,
// after the class.
QUILLMOOR_GUI_TEST_MAIN(TestSyncStatusSummary)
#include "tst_syncstatussummary.moc"
