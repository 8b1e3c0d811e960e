// Sync folders of the real folder manager against the test server: runs on
// start, local edits through inotify, server edits through the ETag poll,
// bursts, removal while syncing, two accounts, a restart and placeholders
// the user ran.

#include "folderfixture.h"
#include "folders/placeholderopener.h"
#include "theme.h"
#include "tray/syncstatussummary.h"
#include "guitestmain.h"
#include "openedurls.h"
#include "promptrecorder.h"
#include "logger.h"
#include "requestetagjob.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include <QScopeGuard>
#include <QJsonArray>
#include "vfspluginloader.h"
#include "filesystem.h"

#include <unistd.h>

using namespace VRN;
using VRN::Test::FolderFixture;

class TestFolderSync : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    QString alice() { return _fixture.server().user(0).name; }
    QString bob() { return _fixture.server().user(1).name; }

    // A folder of alice on a fresh directory, synced once.
    Folder *syncedFolder(const QString &name, const QString &remotePath = QStringLiteral("/"))
    {
        auto state = _fixture.connectedAccount();
        if (!state) {
            return nullptr;
        }
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(name), remotePath);
        if (!folder) {
            return nullptr;
        }
        FolderMan::instance()->scheduleFolder(folder);
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        FolderMan::setRemotePollIntervalForTest(1);
    }

    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
    }

    void cleanupTestCase() { _fixture.clear(); }

    // The folder fills on its first run; a local edit goes up through the
    // watcher, and a server edit comes down announced by push alone.
    void testLocalEditAndServerEditByPush()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Docs")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/readme.txt"), "hello"));
        auto folder = syncedFolder(QStringLiteral("edits"));
        QVERIFY(folder);
        QCOMPARE(FolderFixture::readLocal(folder->path() + QStringLiteral("Docs/readme.txt")), QByteArray("hello"));
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), 5000);

        QVERIFY(FolderFixture::writeLocal(folder->path() + QStringLiteral("Docs/local.txt"), "from local"));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.readRemote(alice(), QStringLiteral("Docs/local.txt")), QByteArray("from local"), 30000);

        const auto account = folder->accountState()->account();
        QTRY_VERIFY_WITH_TIMEOUT(FolderMan::instance()->isFilesPushReady(account), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning() && !FolderMan::instance()->currentSyncFolder(), 30000);
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/server.txt"), "from server"));
        QTRY_COMPARE_WITH_TIMEOUT(FolderFixture::readLocal(folder->path() + QStringLiteral("Docs/server.txt")), QByteArray("from server"), 30000);
    }

    // Without push, a server edit is found by the root ETag of the poll.
    void testServerEditByPoll()
    {
        Test::TestServer noPush;
        QVERIFY2(noPush.start({ false, {}, { QStringLiteral("--no-push") }, 10000 }), qPrintable(noPush.errorString()));
        auto state = _fixture.connectedAccount(0, &noPush);
        QVERIFY(state);
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("poll")));
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        QVERIFY(!FolderMan::instance()->isFilesPushReady(state->account()));

        // Nothing but the manager's own poll timer finds the change.
        QVERIFY(noPush.writeFile(alice(), QStringLiteral("polled.txt"), "found by poll"));
        QTRY_COMPARE_WITH_TIMEOUT(FolderFixture::readLocal(folder->path() + QStringLiteral("polled.txt")), QByteArray("found by poll"), 30000);
        FolderMan::instance()->unloadAndDeleteAllFolders();
    }

    // An ETag answer turns syncing on only for its own reason: a pause
    // made elsewhere (the account wizard) stays.
    void testEtagAnswerKeepsPause()
    {
        auto folder = syncedFolder(QStringLiteral("pause"));
        QVERIFY(folder);
        auto folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("new.txt"), "x"));
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        QVERIFY(folder->hasPendingEtagJob());
        QSignalSpy answered(folder->etagJob(), &RequestEtagJob::etagRetrieved);
        QVERIFY(answered.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(folderMan->scheduleQueue().contains(folder), 10000);
        QVERIFY(!folderMan->isSyncEnabled());
        QVERIFY(!folder->isSyncRunning());
        folderMan->setSyncEnabled(true);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        QCOMPARE(FolderFixture::readLocal(folder->path() + QStringLiteral("new.txt")), QByteArray("x"));
    }

    // The tray message after a run names the first file and counts the
    // others in words that fit the number.
    void testRunSummaryTexts_data()
    {
        QTest::addColumn<bool>("conflicts"); // else failed uploads
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("text"); // %1: the file named first
        QTest::newRow("one conflict") << true << 1 << "%1 has a sync conflict. Please check the conflict file!";
        QTest::newRow("two conflicts") << true << 2 << "%1 and one other file have sync conflicts.";
        QTest::newRow("three conflicts") << true << 3 << "%1 and 2 other files have sync conflicts.";
        QTest::newRow("two errors") << false << 2 << "%1 and one other file could not be synced due to errors. See the log for details.";
        QTest::newRow("three errors") << false << 3 << "%1 and 2 other files could not be synced due to errors. See the log for details.";
    }

    void testRunSummaryTexts()
    {
        QFETCH(bool, conflicts);
        QFETCH(int, files);
        QFETCH(QString, text);
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        const auto local = _fixture.newLocalDir(QStringLiteral("summary ") + QString::fromLatin1(QTest::currentDataTag()));
        QStringList names;
        for (int i = 0; i < files; ++i) {
            const auto name = QStringLiteral("file%1.txt").arg(i);
            names.append(name);
            QVERIFY(FolderFixture::writeLocal(local + QLatin1Char('/') + name, "local edit of " + name.toUtf8()));
            // Old enough to be uploaded by the first run, never left as still changing.
            QVERIFY(FileSystem::setModTime(local + QLatin1Char('/') + name, QDateTime::currentSecsSinceEpoch() - 60));
            if (conflicts) {
                QVERIFY(_fixture.server().writeFile(alice(), name, "server edit"));
            }
        }
        if (!conflicts) {
            QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QJsonArray { QStringLiteral("PUT"), QStringLiteral("POST") } },
                        { QStringLiteral("path"), QStringLiteral("(/bulk|/file\\d\\.txt)$") }, { QStringLiteral("status"), 500 },
                        { QStringLiteral("times"), 0 } })
                >= 0);
        }
        const auto clearFaults = qScopeGuard([this] { _fixture.server().clearFaults(); });
        QSignalSpy messages(Logger::instance(), &Logger::guiLog);
        auto folder = _fixture.addFolder(state, local);
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        QVERIFY(FolderFixture::waitForRun(folder) != SyncResult::Undefined);

        QStringList summaries;
        for (const auto &message : messages) {
            if (message.at(0).toString() == QLatin1String("Sync Activity")) {
                summaries.append(message.at(1).toString());
            }
        }
        QCOMPARE(summaries.size(), 1);
        const auto named = std::find_if(names.cbegin(), names.cend(), [&](const QString &name) { return summaries.first() == text.arg(name); });
        QVERIFY2(named != names.cend(), qPrintable(summaries.first()));
    }

    // Errors silenced during a run are not shown, but the run does not
    // count as a success either.
    void testSilencedErrorsAreNoSuccess()
    {
        auto folder = syncedFolder(QStringLiteral("silenced"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") },
                    { QStringLiteral("path"), QStringLiteral("files/%1/?$").arg(alice()) }, { QStringLiteral("status"), 500 } })
            >= 0);
        connect(folder, &Folder::syncStarted, folder, [folder] { folder->setSilenceErrorsUntilNextSync(true); });
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Problem);
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        QVERIFY(_fixture.server().clearFaults());
    }

    // An upload that failed is skipped by the next run through the error
    // blacklist. That run ends without an error of its own, but the file
    // is still not on the server: neither the activities window's header
    // nor the tray calls it a success.
    void testBlacklistedUploadIsNoSuccess()
    {
        auto folder = syncedFolder(QStringLiteral("blacklisted"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(folder->accountState()));
        // What each finished run showed, taken when it finished: the watcher
        // may start the next run before the test looks.
        struct Shown
        {
            SyncResult::Status run;
            QString header;
            QUrl icon;
            SyncResult::Status tray;
        };
        QList<Shown> shown;
        QDateTime lastEnd;
        connect(folder, &Folder::syncStateChange, &summary, [&] {
            const auto run = folder->syncResult().status();
            if ((run == SyncResult::Error || run == SyncResult::Problem) && folder->syncResult().syncTime() != lastEnd) {
                lastEnd = folder->syncResult().syncTime();
                auto tray = SyncResult::Undefined;
                bool conflicts = false;
                ProgressInfo *progress = nullptr;
                FolderMan::trayOverallStatus({ folder }, &tray, &conflicts, &progress);
                shown.append({ run, summary.syncStatusString(), summary.syncIcon(), tray });
            }
        });
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QJsonArray { QStringLiteral("PUT"), QStringLiteral("POST") } },
                    { QStringLiteral("path"), QStringLiteral("(/bulk|/report\\.txt)$") }, { QStringLiteral("status"), 500 },
                    { QStringLiteral("times"), 0 } })
            >= 0);
        const auto clearFaults = qScopeGuard([this] { _fixture.server().clearFaults(); });
        // Queued again while the failing run still goes on, as the watcher
        // does: that run still ends as the error it is.
        connect(&folder->syncEngine(), &SyncEngine::itemCompleted, &summary, [folder](const SyncFileItemPtr &item) {
            if (item->_file == QLatin1String("report.txt") && item->_status == SyncFileItem::NormalError) {
                FolderMan::instance()->scheduleFolder(folder);
            }
        });
        const auto file = folder->path() + QStringLiteral("report.txt");
        QVERIFY(FolderFixture::writeLocal(file, "never arrives"));
        // Old enough to be uploaded at once.
        QVERIFY(FileSystem::setModTime(file, QDateTime::currentSecsSinceEpoch() - 60));

        FolderMan::instance()->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 2, 60000);

        const auto failed = QStringLiteral("Some files couldn't be synced!");
        const auto error = Theme::instance()->error();
        QCOMPARE(shown.at(0).run, SyncResult::Error);
        QCOMPARE(shown.at(0).header, failed);
        QCOMPARE(shown.at(1).run, SyncResult::Problem);
        QCOMPARE(shown.at(1).header, failed);
        QCOMPARE(shown.at(1).icon, error);
        QCOMPARE(shown.at(1).tray, SyncResult::Error);
        QVERIFY(!QFileInfo::exists(_fixture.server().filesPath(alice(), QStringLiteral("report.txt"))));
    }

    // A new file in a folder shared without the right to add files never
    // reaches the server: it shows as a problem with the server's reason,
    // in the header and the tray, and again after the next run; never as
    // "All synced!".
    void testRefusedUploadIsNoSuccess()
    {
        QVERIFY(_fixture.mkdirsRemote(alice(), { QStringLiteral("Shared-RO") }));
        int status = 0;
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("Shared-RO") },
                { QStringLiteral("permissions"), QStringLiteral("RGDNV") } },
            &status);
        QCOMPARE(status, 200);
        auto folder = syncedFolder(QStringLiteral("refused"));
        QVERIFY(folder);
        QVERIFY(QFileInfo(folder->path() + QStringLiteral("Shared-RO")).isDir());
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);
        SyncStatusSummary summary;
        summary.setAccountState(AccountStatePtr(folder->accountState()));
        QList<SyncFileItemPtr> refused;
        connect(&folder->syncEngine(), &SyncEngine::itemCompleted, &summary, [&refused](const SyncFileItemPtr &item) {
            if (item->_file == QLatin1String("Shared-RO/contribution.txt")) {
                refused.append(item);
            }
        });

        const auto file = folder->path() + QStringLiteral("Shared-RO/contribution.txt");
        QVERIFY(FolderFixture::writeLocal(file, "my contribution"));
        QVERIFY(FileSystem::setModTime(file, QDateTime::currentSecsSinceEpoch() - 60));
        for (int run = 1; run <= 2; ++run) {
            FolderMan::instance()->scheduleFolder(folder);
            QTRY_VERIFY_WITH_TIMEOUT(refused.size() == run, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning() && folder->syncResult().status() == SyncResult::Problem, 30000);
            QCOMPARE(refused.last()->_status, SyncFileItem::SoftError);
            QVERIFY2(refused.last()->_errorString.contains(QLatin1String("permission to add files")), qPrintable(refused.last()->_errorString));
            QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
            QCOMPARE(summary.syncIcon(), Theme::instance()->warning());
            auto tray = SyncResult::Undefined;
            bool conflicts = true;
            ProgressInfo *progress = nullptr;
            FolderMan::trayOverallStatus({ folder }, &tray, &conflicts, &progress);
            QCOMPARE(tray, SyncResult::Problem);
            QCOMPARE(FolderMan::trayTooltipStatusString(tray, conflicts, false, nullptr), QStringLiteral("Some files could not be synced!"));
        }
        QVERIFY(!QFileInfo::exists(_fixture.server().filesPath(alice(), QStringLiteral("Shared-RO/contribution.txt"))));
        QCOMPARE(FolderFixture::readLocal(file), QByteArray("my contribution"));
        // Refused, not failed: nothing waits in the error blacklist.
        QCOMPARE(folder->journalDb()->errorBlackListEntryCount(), 0);
    }

    // An item skipped for an earlier error says when it is tried again;
    // when that wait ends, a run of its folder follows by itself, not
    // before, and brings the file up.
    void testBlacklistWaitEndsInARun()
    {
        auto folder = syncedFolder(QStringLiteral("retry"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);
        folder->setSyncPaused(true);
        const auto file = folder->path() + QStringLiteral("retry.txt");
        const auto modtime = QDateTime::currentSecsSinceEpoch() - 60;
        QVERIFY(FolderFixture::writeLocal(file, "tried again"));
        QVERIFY(FileSystem::setModTime(file, modtime));
        // An upload that failed 23 s ago and waits 25 s: 2 s are left.
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("retry.txt");
        entry._errorString = QStringLiteral("Server replied \"500 Internal Server Error\"");
        entry._retryCount = 1;
        entry._lastTryModtime = modtime;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - 23;
        entry._ignoreDuration = 25;
        folder->journalDb()->setErrorBlacklistEntry(entry);
        const auto waitEnds = (entry._lastTryTime + entry._ignoreDuration) * 1000;

        // Each run that looks at the file, with when it was done with it.
        QList<QPair<SyncFileItem::Status, qint64>> runs;
        connect(&folder->syncEngine(), &SyncEngine::itemCompleted, folder, [&runs](const SyncFileItemPtr &item) {
            if (item->_file == QLatin1String("retry.txt")) {
                runs.append({ SyncFileItem::Status(item->_status), QDateTime::currentMSecsSinceEpoch() });
            }
        });
        folder->setSyncPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(!runs.isEmpty(), 30000);
        QCOMPARE(runs.first().first, SyncFileItem::BlacklistedError);

        // Nothing else changes: the end of the wait alone brings the run,
        // soon after it and never before.
        QTRY_VERIFY_WITH_TIMEOUT(runs.last().first == SyncFileItem::Success, 60000);
        for (const auto &[status, done] : std::as_const(runs)) {
            QCOMPARE(status, done < waitEnds ? SyncFileItem::BlacklistedError : SyncFileItem::Success);
        }
        QVERIFY2(runs.last().second < waitEnds + 30000, qPrintable(QStringLiteral("%1 ms late").arg(runs.last().second - waitEnds)));
        QCOMPARE(FolderFixture::readLocal(_fixture.server().filesPath(alice(), QStringLiteral("retry.txt"))), QByteArray("tried again"));
        QCOMPARE(folder->journalDb()->errorBlackListEntryCount(), 0);
    }

    // Ten thousand changes in quick succession make one request to be
    // scheduled and one run.
    void testBurstMakesOneRun()
    {
        auto folder = syncedFolder(QStringLiteral("burst"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);

        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy queued(FolderMan::instance(), &FolderMan::scheduleQueueChanged);
        for (int i = 0; i < 10000; ++i) {
            QVERIFY(FolderFixture::writeLocal(folder->path() + QStringLiteral("burst/f%1.txt").arg(i % 20), QByteArray::number(i)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.readRemote(alice(), QStringLiteral("burst/f19.txt")) == "9999", 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder() && !folder->isSyncRunning(), 30000);
        QCOMPARE(started.count(), 1);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("burst/f%1.txt").arg(i)), QByteArray::number(9980 + i));
        }
    }

    // A folder removed during its run leaves the map, the queue and the
    // settings at once; the object goes when its run has ended, and only
    // then does the next queued folder start.
    void testRemoveWhileSyncing()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("many")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("other")));
        for (int i = 0; i < 300; ++i) {
            QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("many/f%1.bin").arg(i), QByteArray(4096, 'a' + i % 26)));
        }
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        auto first = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("removed")), QStringLiteral("/many"));
        auto second = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("next")), QStringLiteral("/other"));
        QVERIFY(first && second);
        auto folderMan = FolderMan::instance();
        folderMan->scheduleFolder(first);
        folderMan->scheduleFolder(second);
        QTRY_VERIFY_WITH_TIMEOUT(first->isSyncRunning(), 30000);

        QPointer<Folder> guard(first);
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        QSignalSpy secondStarted(second, &Folder::syncStarted);
        const auto alias = first->alias();
        folderMan->removeFolder(first);
        QVERIFY(!folderMan->folder(alias));
        QVERIFY(!folderMan->scheduleQueue().contains(first));
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(guard);
        QSettings settings(_fixture.configFile(), QSettings::IniFormat);
        for (const auto group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
            settings.beginGroup(QStringLiteral("Accounts/%1/%2").arg(state->account()->id(), QLatin1String(group)));
            QVERIFY(!settings.childGroups().contains(alias));
            settings.endGroup();
        }
        QCOMPARE(secondStarted.count(), 0);
        // The account's terms of service change while the run ends: the
        // removed folder's resume must not write it back.
        emit state->termsOfServiceChanged(state->account(), AccountState::Connected);

        QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
        settings.sync();
        for (const auto group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
            settings.beginGroup(QStringLiteral("Accounts/%1/%2").arg(state->account()->id(), QLatin1String(group)));
            QVERIFY(!settings.childGroups().contains(alias));
            settings.endGroup();
        }
        QTRY_COMPARE_WITH_TIMEOUT(secondStarted.count(), 1, 10000);
        QCOMPARE(FolderFixture::waitForRun(second), SyncResult::Success);
    }

    // Unloading the folders in the middle of a discovery, as the program does
    // when it quits, leaves nothing of the run that reads the deleted
    // journal later; the next folder syncs.
    void testUnloadDuringDiscovery()
    {
        for (int i = 0; i < 30; ++i) {
            QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("d%1").arg(i)));
        }
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        const auto localPath = _fixture.newLocalDir(QStringLiteral("unloaded"));
        for (int i = 0; i < 30; ++i) {
            QVERIFY(FolderFixture::writeLocal(localPath + QStringLiteral("/l%1/f.txt").arg(i), "x"));
        }
        auto folder = _fixture.addFolder(state, localPath);
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->isSyncRunning(), 30000);
        QCOMPARE(FolderMan::instance()->unloadAndDeleteAllFolders(), 1);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(syncedFolder(QStringLiteral("afterunload")));
    }

    // Two folders of two accounts sync one after the other into their own
    // directories.
    void testTwoAccounts()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("a.txt"), "alice"));
        QVERIFY(_fixture.server().writeFile(bob(), QStringLiteral("b.txt"), "bob"));
        auto aliceState = _fixture.connectedAccount(0);
        auto bobState = _fixture.connectedAccount(1);
        QVERIFY(aliceState && bobState);
        auto aliceFolder = _fixture.addFolder(aliceState, _fixture.newLocalDir(QStringLiteral("alice")));
        auto bobFolder = _fixture.addFolder(bobState, _fixture.newLocalDir(QStringLiteral("bob")));
        QVERIFY(aliceFolder && bobFolder);
        QVERIFY(aliceFolder->alias() != bobFolder->alias());

        bool overlapped = false;
        const auto check = [&] { overlapped = overlapped || (aliceFolder->isSyncRunning() && bobFolder->isSyncRunning()); };
        connect(aliceFolder, &Folder::syncStateChange, this, check);
        connect(bobFolder, &Folder::syncStateChange, this, check);
        QSignalSpy aliceDone(aliceFolder, &Folder::syncFinished);
        QSignalSpy bobDone(bobFolder, &Folder::syncFinished);
        FolderMan::instance()->scheduleAllFolders();
        QTRY_VERIFY_WITH_TIMEOUT(aliceDone.count() >= 1 && bobDone.count() >= 1, 60000);
        QVERIFY(!overlapped);
        QCOMPARE(FolderFixture::readLocal(aliceFolder->path() + QStringLiteral("a.txt")), QByteArray("alice"));
        QCOMPARE(FolderFixture::readLocal(bobFolder->path() + QStringLiteral("b.txt")), QByteArray("bob"));
        QVERIFY(!QFile::exists(aliceFolder->path() + QStringLiteral("b.txt")));
    }

    // Leaving a share in a folder of a server sub-folder deletes the item
    // below that sub-folder, not the same name at the account's root; an
    // encrypted item and an item of the user's own are never left; the
    // folder syncs after the answer.
    void testLeaveShare()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Shares")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Shares/Shared")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Shares/Secret")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Shares/Own")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Shared")));
        for (const auto &received : { QStringLiteral("Shares/Shared"), QStringLiteral("Shares/Secret") }) {
            int status = 0;
            _fixture.server().control("POST", QStringLiteral("node"),
                { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), received }, { QStringLiteral("permissions"), QStringLiteral("RGDNVCKS") } },
                &status);
            QCOMPARE(status, 200);
        }
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Shares/Shared/a.txt"), "a"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Shared/keep.txt"), "keep"));
        auto folder = syncedFolder(QStringLiteral("leave"), QStringLiteral("/Shares"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->currentSyncFolder(), 30000);

        SyncJournalFileRecord secret;
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("Secret"), &secret) && secret.isValid());
        secret._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(folder->journalDb()->setFileRecord(secret));

        const auto before = _fixture.server().requestLog();
        const auto since = before.isEmpty() ? 0 : before.last().toObject().value(QStringLiteral("seq")).toInt();
        QVERIFY(!FolderMan::instance()->leaveShare(folder->path() + QStringLiteral("Secret/")));
        const auto own = FolderMan::instance()->leaveShare(folder->path() + QStringLiteral("Own"));
        QVERIFY(!own);
        QVERIFY2(own.error().contains(QStringLiteral("is not shared with you")), qPrintable(own.error()));
        QVERIFY(!FolderMan::instance()->leaveShare(folder->path() + QStringLiteral("Missing")));
        QSignalSpy started(folder, &Folder::syncStarted);
        QVERIFY(FolderMan::instance()->leaveShare(folder->path() + QStringLiteral("Shared/")));
        QVERIFY(started.wait(30000));
        QStringList deletes;
        for (const auto &entry : _fixture.server().requestLog(since)) {
            const auto request = entry.toObject();
            if (request.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")) {
                deletes << request.value(QStringLiteral("path")).toString();
            }
        }
        QCOMPARE(deletes, QStringList { QStringLiteral("/remote.php/dav/files/%1/Shares/Shared").arg(alice()) });
        const auto onServer = [this](const QString &path) { return QFileInfo::exists(_fixture.server().filesPath(alice(), path)); };
        QVERIFY(!onServer(QStringLiteral("Shares/Shared")));
        QVERIFY(onServer(QStringLiteral("Shares/Secret")));
        QVERIFY(onServer(QStringLiteral("Shares/Own")));
        QVERIFY(onServer(QStringLiteral("Shared/keep.txt")));
    }

    // A folder of placeholders restored without its plug-in never syncs:
    // no placeholder reaches the server, no online-only file is fetched, the
    // stored mode stays and the folder's state says why.
    void testRestoreWithoutVfsPluginNeverSyncs()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("doc.txt"), "server content"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(_fixture.newLocalDir(QStringLiteral("placeholders")));
        definition.targetPath = QStringLiteral("/");
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto folderMan = FolderMan::instance();
        auto folder = folderMan->addFolder(state, definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        folderMan->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        const auto placeholder = folder->path() + QStringLiteral("doc.txt.Quillmoor_virtual");
        QVERIFY(folder->vfs().isDehydratedPlaceholder(placeholder));
        const auto alias = folder->alias();
        QTRY_VERIFY_WITH_TIMEOUT(!folderMan->isAnySyncRunning(), 30000);
        QCOMPARE(folderMan->unloadAndDeleteAllFolders(), 1);
        const auto serverTree = _fixture.server().tree(alice());

        FolderMan::setVfsFactoryForTest([](Vfs::Mode mode) { return mode == Vfs::Off ? createVfsFromPlugin(Vfs::Off) : nullptr; });
        const auto restoreFactory = qScopeGuard([] { FolderMan::setVfsFactoryForTest({}); });
        QCOMPARE(folderMan->setupFolders(), 1);
        auto restored = folderMan->folder(alias);
        QVERIFY(restored);
        QVERIFY(restored->isVfsPluginMissing());
        // Every way a run is asked for.
        restored->setSyncPaused(true);
        restored->setSyncPaused(false);
        folderMan->scheduleFolder(restored);
        folderMan->forceSyncForFolder(restored);
        restored->startSync();
        emit state->account()->wantsFoldersSynced();
        QTRY_VERIFY_WITH_TIMEOUT(folderMan->scheduleQueue().isEmpty() && !folderMan->isAnySyncRunning(), 30000);

        QCOMPARE(restored->syncResult().status(), SyncResult::SetupError);
        QVERIFY(!restored->syncResult().errorStrings().isEmpty());
        QVERIFY(!restored->canSync());
        QCOMPARE(_fixture.server().tree(alice()), serverTree);
        QVERIFY(restored->vfs().mode() == Vfs::Off && QFileInfo(placeholder).size() == 1);
        QVERIFY(!QFileInfo::exists(restored->path() + QStringLiteral("doc.txt")));
        QSettings settings(_fixture.configFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/%1/FoldersWithPlaceholders/%2/virtualFilesMode").arg(state->account()->id(), alias))
                     .toString(),
            QStringLiteral("suffix"));
    }

    // A placeholder the user ran is fetched and then opened: a file that
    // would run as a program only once the user agreed. Declined, it is
    // fetched all the same.
    void testRunPlaceholderOpensAfterFetch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("opens");
        QTest::newRow("document") << "notes.txt" << -1 << false << true;
        QTest::newRow("script, agreed") << "build.sh" << 0 << true << true;
        QTest::newRow("script, declined") << "build.sh" << 1 << true << false;
        QTest::newRow("launcher, box closed") << "app.desktop" << -1 << true << false;
    }

    void testRunPlaceholderOpensAfterFetch()
    {
        QFETCH(QString, name);
        QFETCH(int, answer);
        QFETCH(bool, asks);
        QFETCH(bool, opens);
        QVERIFY(_fixture.server().writeFile(alice(), name, "#!/bin/sh\n"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(_fixture.newLocalDir(QStringLiteral("run-") + QString::fromLatin1(QTest::currentDataTag())));
        definition.targetPath = QStringLiteral("/");
        definition.virtualFilesMode = Vfs::WithSuffix;
        auto folder = FolderMan::instance()->addFolder(state, definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        const auto file = folder->path() + name;
        const auto placeholder = file + folder->vfs().fileSuffix();
        QVERIFY(folder->vfs().isDehydratedPlaceholder(placeholder));

        Test::OpenedUrls opened({ QStringLiteral("file") });
        Test::PromptRecorder prompts(answer);
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(PlaceholderOpener::open(placeholder));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(FolderFixture::readLocal(file), QByteArray("#!/bin/sh\n"));
        QCOMPARE(prompts.asked.size(), asks ? 1 : 0);
        QCOMPARE(opened.urls, opens ? QList<QUrl> { QUrl::fromLocalFile(file) } : QList<QUrl>());
    }

    // An edit made right after the client wrote the same file is not taken
    // for the client's own write: it is uploaded without any other change.
    void testEditRightAfterOwnWrite()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("list.txt"), "from the server"));
        auto folder = syncedFolder(QStringLiteral("echo"));
        QVERIFY(folder);
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->isAnySyncRunning() && FolderMan::instance()->scheduleQueue().isEmpty(), 30000);

        // The client has just written the file, as a download does.
        const auto local = folder->path() + QStringLiteral("list.txt");
        QVERIFY(QMetaObject::invokeMethod(&folder->syncEngine(), "slotAddTouchedFile", Q_ARG(QString, local)));
        QVERIFY(FolderFixture::writeLocal(local, "edited at once"));
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.readRemote(alice(), QStringLiteral("list.txt")), QByteArray("edited at once"), 30000);
    }

    // An unread online-only file the user put in the desktop trash of the
    // folder's file system (at the folder's top, as a file manager does
    // where the folder is a mount of its own) keeps its server file, whose
    // content only that placeholder stands for. Emptying the trash starts
    // the run that removes the server's file, with no other change.
    void testEmptiedTrashOfAnUnreadFileReachesTheServer()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("unread.txt"), "only on the server"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("other.txt"), "stays"));
        // The list the program installs, as the user's: trash folders are
        // excluded.
        const QString userList = ConfigFile().excludeFile(ConfigFile::UserListScope);
        QFile::remove(userList);
        QVERIFY(QFile::copy(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"), userList));
        const auto noList = qScopeGuard([&userList] { QFile::remove(userList); });
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(_fixture.newLocalDir(QStringLiteral("trash")));
        definition.targetPath = QStringLiteral("/");
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        auto folder = FolderMan::instance()->addFolder(state, definition);
        QVERIFY(folder);
        folder->setRootPinState(PinState::OnlineOnly);
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
        const QString placeholder = folder->path() + QStringLiteral("unread.txt");
        QVERIFY(folder->vfs().isDehydratedPlaceholder(placeholder));
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->isAnySyncRunning() && FolderMan::instance()->scheduleQueue().isEmpty(), 30000);

        const QString trash = folder->path() + QStringLiteral(".Trash-%1/").arg(::getuid());
        QVERIFY(QDir().mkpath(trash + QStringLiteral("files")) && QDir().mkpath(trash + QStringLiteral("info")));
        QVERIFY(FolderFixture::writeLocal(trash + QStringLiteral("info/unread.txt.trashinfo"),
            "[Trash Info]\nPath=" + QFile::encodeName(placeholder) + "\nDeletionDate=2024-01-02T03:04:05\n"));
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(QFile::rename(placeholder, trash + QStringLiteral("files/unread.txt")));
        // The runs that follow the move, the follow-up of the first among
        // them, hold the removal.
        QVERIFY(finished.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!FolderMan::instance()->isAnySyncRunning() && FolderMan::instance()->scheduleQueue().isEmpty()
                && folder->syncEngine().isAnotherSyncNeeded() == NoFollowUp,
            60000);
        QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("unread.txt")), QByteArray("only on the server"));

        // As the desktop empties its trash: the trash's folders stay.
        QVERIFY(QFile::remove(trash + QStringLiteral("files/unread.txt")));
        QVERIFY(QFile::remove(trash + QStringLiteral("info/unread.txt.trashinfo")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_fixture.server().filesPath(alice(), QStringLiteral("unread.txt"))), 30000);
        QCOMPARE(_fixture.readRemote(alice(), QStringLiteral("other.txt")), QByteArray("stays"));
    }

    // The folders come back from the settings after a restart with their
    // journals, and a change made meanwhile is synced.
    void testRestartRestoresAndResumes()
    {
        auto folder = syncedFolder(QStringLiteral("restart"));
        QVERIFY(folder);
        const auto alias = folder->alias();
        const auto localPath = folder->path();
        const auto journal = folder->journalDb()->databaseFilePath();
        auto folderMan = FolderMan::instance();
        QCOMPARE(folderMan->unloadAndDeleteAllFolders(), 1);
        QVERIFY(QFile::exists(journal));

        QVERIFY(FolderFixture::writeLocal(localPath + QStringLiteral("while-down.txt"), "offline edit"));
        QCOMPARE(folderMan->setupFolders(), 1);
        auto restored = folderMan->folder(alias);
        QVERIFY(restored);
        QCOMPARE(restored->path(), localPath);
        QCOMPARE(restored->journalDb()->databaseFilePath(), journal);
        QVERIFY(folderMan->scheduleQueue().contains(restored));
        // A file younger than the upload's minimum age waits for a follow-up run.
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.readRemote(alice(), QStringLiteral("while-down.txt")), QByteArray("offline edit"), 30000);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestFolderSync)
#include "tst_foldersync.moc"
