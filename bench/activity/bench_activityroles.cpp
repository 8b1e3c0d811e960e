// Every role of 500 sync-item rows whose folder holds 10,000 files, each
// with its journal record: the path roles look the file up on disk and in
// the journal at each call. Beside the same number of reads of a role that
// only copies a field. Prints both sides and the ratio.
//
//   activity_bench_activityroles [--rows N] [--files N]

#include "folderfixture.h"
#include "testutils.h"

#include "activity/activitylistmodel.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace VRN;

// Builds everything before the clocks start: files on disk, then the folder over them, then their
// journal records, then the rows that name them.
int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 500;
    int files = 10000;
    const auto arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--rows")) {
            rows = arguments.at(i + 1).toInt();
        } else if (arguments.at(i) == QStringLiteral("--files")) {
            files = arguments.at(i + 1).toInt();
        }
    }

    QTemporaryDir config;
    QTemporaryDir local;
    // Set before the folder manager and the account are created, so that they start from an empty
    // temporary configuration.
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    FolderMan::instance();
    auto state = Test::offlineAccount();
    const auto root = local.filePath(QStringLiteral("sync"));
    // The remainder spreads the files over 100 folders: file 1234 lands in dir34. The journal
    // records and the rows below must build their paths by the same rule, or the lookups would
    // miss.
    for (int i = 0; i < files; ++i) {
        Test::writeFile(QStringLiteral("%1/dir%2/file%3.txt").arg(root).arg(i % 100).arg(i), "x");
    }
    auto folder = Test::addFolder(state, root);
    for (int i = 0; i < files; ++i) {
        SyncJournalFileRecord record;
        // Relative to the sync root, without a leading slash, while the file on disk was written
        // under the full path.
        record._path = QStringLiteral("dir%1/file%2.txt").arg(i % 100).arg(i).toUtf8();
        record._type = DorvEnums::ItemTypeFile;
        record._fileId = QByteArray::number(i);
        (void)folder->journalDb()->setFileRecord(record);
    }

    ActivityListModel model(state, nullptr);
    for (int i = 0; i < rows; ++i) {
        Activity activity;
        activity._type = Activity::SyncFileItemType;
        activity._id = i;
        activity._accountDisplayName = state->account()->displayName();
        activity._folderAlias = folder->alias();
        activity._objectType = QStringLiteral("files");
        activity._syncFileItemStatus = SyncFileItem::Success;
        // Spreads the rows over the whole set. With 500 rows and 10,000 files the step is 20, so
        // the rows name files 0, 20, 40 up to 9980. With more rows than files the integer quotient
        // is 0 and every row names file 0.
        const auto n = i * (files / rows);
        activity._filePath = QStringLiteral("dir%1/file%2.txt").arg(n % 100).arg(n);
        activity._dateTime = QDateTime::currentDateTime();
        model.addSyncFileItemToActivityList(activity);
    }

    const auto roles = model.roleNames().keys();
    int found = 0;
    QElapsedTimer clock;
    clock.start();
    for (int row = 0; row < rows; ++row) {
        const auto index = model.index(row);
        for (const auto role : roles) {
            found += index.data(role).isValid() ? 1 : 0;
        }
        // Two roles are read in addition to the listed ones, which is the 2 added to the read
        // count below.
        found += index.data(ActivityListModel::AccountRole).isValid() ? 1 : 0;
        found += index.data(ActivityListModel::AccountConnectedRole).isValid() ? 1 : 0;
    }
    const auto allMs = clock.nsecsElapsed() / 1e6;
    const auto reads = rows * (roles.size() + 2);

    // Same number of reads and one index per row as above, so the difference lies in the roles.
    clock.restart();
    int plain = 0;
    for (int row = 0; row < rows; ++row) {
        const auto index = model.index(row);
        for (int i = 0; i < roles.size() + 2; ++i) {
            plain += index.data(ActivityListModel::ObjectNameRole).isValid() ? 1 : 0;
        }
    }
    const auto plainMs = clock.nsecsElapsed() / 1e6;
    std::printf("every role of %d rows (%lld reads, %d valid), %d-file journal: %.1f ms (%.1f us per read); "
                "a field-only role read as often: %.1f ms; ratio %.1fx\n",
        rows, static_cast<long long>(reads), found, files, allMs, allMs * 1000.0 / reads, plainMs, plainMs > 0 ? allMs / plainMs : 0.0);
    // The folders are unloaded while their temporary directories still exist; those go only when
    // main returns.
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return plain > 0 ? 0 : 1;
}
