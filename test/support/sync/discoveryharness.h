#pragma once

#include "contentobservation.h"
#include "errorcategory.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "vfs.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class ExcludedFiles;
class QNetworkAccessManager;

namespace VRN {
class DiscoveryPhase;
class SyncJournalDb;
}

namespace VRN::Test {

class FakeServer;

// What one discovery run reported.
struct DiscoveryResult
{
    bool finished = false;
    QString fatalError;
    ErrorCategory fatalCategory = ErrorCategory::None;
    QList<SyncFileItemPtr> items; // in the order discovered
    QStringList silentlyExcluded;
    QStringList newBigFolders;
    QStringList lockedFiles;
    bool needsFollowUpSync = false;
    QHash<QString, qint64> delayedSyncPaths;
    QStringList unlockedPaths;
    QByteArray dataFingerprint;
    QByteArray rootEtag;
    // Listings the phase still counted as running when the run ended.
    int activeListingCount = 0;
    // What the walk saw where a side differs from the journal.
    ContentObservations observed;

    // The last item whose _file is `file`; null when there is none.
    SyncFileItemPtr item(const QString &file) const;
    // Items with any instruction other than NONE.
    QList<SyncFileItemPtr> changes() const;
    // "file instruction direction" lines of the changes, sorted, for messages.
    QString describe() const;
};

// A sync folder for discovery tests: a temporary local folder, its SQLite
// journal and an account that talks to a FakeServer (in-process) or to a
// server at a URL (the loopback test server).
class DiscoveryHarness
{
public:
    DiscoveryHarness();
    ~DiscoveryHarness();
    DiscoveryHarness(const DiscoveryHarness &) = delete;
    DiscoveryHarness &operator=(const DiscoveryHarness &) = delete;

    // The account's requests go to `server` (the harness does not own it).
    void useFakeServer(FakeServer *server);
    // The account's requests go to a real server with basic authentication.
    void useServer(const QUrl &url, const QString &user, const QString &password);

    AccountPtr account() const { return _account; }
    SyncJournalDb &journal() { return *_journal; }
    QString localPath() const; // absolute, ending with "/"
    QString remotePath = QStringLiteral("/"); // the sync folder's remote root
    SyncOptions options;
    ExcludedFiles &excludes() { return *_excludes; }
    // Called with the phase right before the root job starts.
    std::function<void(DiscoveryPhase &)> configurePhase;

    // Local edits; paths are relative to the folder.
    void writeLocalFile(const QString &path, qint64 size = 64, char contentChar = 'x', qint64 modtime = 1700000000);
    void mkdirLocal(const QString &path);
    void removeLocal(const QString &path);
    void renameLocal(const QString &from, const QString &to);
    void setLocalModtime(const QString &path, qint64 modtime);
    bool localExists(const QString &path) const;

    // One discovery run of the whole folder.
    DiscoveryResult run(int timeoutMs = 120000);

    // Plays a propagation of downloads: every new or changed item coming
    // down is created locally with the server's size and time, and every
    // item that ends in sync is recorded in the journal.
    void applyDownloads(const DiscoveryResult &result);

    // A run followed by applyDownloads: the folder is in sync afterwards.
    DiscoveryResult syncDown();

    // Creates the server's tree locally and records it in the journal as in
    // sync, without a discovery run (and so without threads).
    void mirrorFakeServer(const FakeServer &server);

    QString journalFolder() const { return _journalDir.path(); }

    // What a folder of the program hands its virtual-file object: this
    // folder, its account and journal, the remote path, and `alias` with a
    // navigation-pane id of its own.
    VfsSetupParams vfsSetupParams(const QString &alias, const QString &navigationPaneClsid) const;

private:
    QTemporaryDir _localDir;
    QTemporaryDir _journalDir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
    AccountPtr _account;
};

}
