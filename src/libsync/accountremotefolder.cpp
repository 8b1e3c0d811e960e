// Listing a server folder for the placeholders of a virtual-files folder:
// one PROPFIND of depth 1, whose new and readable entries go into the
// caller's promise.

#include "account.h"
#include "abstractcredentials.h"
#include "lscoljob.h"
#include "replyerrors.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {

    // A server entry name that may become a local file name.
    bool isSafeEntryName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
            && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
    }

    // One running listing. The promise belongs to the caller, who may drop it
    // once it is finished: after that it is never touched again.
    struct RemoteFolderListing
    {
        QPromise<PlaceholderCreateInfo> *promise = nullptr;
        // The folder's journal, which may close before the listing ends.
        QPointer<SyncJournalDb> journal;
        bool checksJournal = false;
        QString subPath;
        // The listed folder's path relative to the sync folder ("" at its root).
        QString relativeFolder;
        // The listed folder's decoded server path, as the listing reports it.
        QString folderPath;
        bool ignoredFirst = false;
        bool finished = false;

        void finish()
        {
            if (finished) {
                return;
            }
            finished = true;
            promise->finish();
        }
    };

    void addRemoteFolderEntry(const Account &account, RemoteFolderListing &listing, const QString &name, const QMap<QString, QString> &properties)
    {
        if (listing.finished) {
            return;
        }
        if (!listing.ignoredFirst) {
            // The listed folder itself. Its entries are those of the folder
            // the record describes only while the server's folder there is
            // that one: another entry in its place has other entries.
            listing.ignoredFirst = true;
            if (listing.journal && !listing.relativeFolder.isEmpty()) {
                SyncJournalFileRecord folderRecord;
                const auto folderId = properties.value(QStringLiteral("id")).toUtf8();
                const bool isFolder = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
                // A folder the journal does not know yet has nothing to
                // tell it from: it is listed as it is.
                const bool known = listing.journal->getFileRecord(Utility::noTrailingSlashPath(listing.relativeFolder), &folderRecord)
                    && folderRecord.isValid();
                if (known && (!isFolder || !folderRecord.isDirectory() || folderId != folderRecord._fileId)) {
                    qCWarning(lcAccount) << "ls col job" << listing.subPath << "is another entry than its record, listing nothing";
                    listing.finish();
                }
            }
            return;
        }

        qCInfo(lcAccount) << "ls col job" << listing.relativeFolder << "new file" << name << properties.size();

        // Only direct children, with a name that is safe as a local file name.
        const auto separator = name.lastIndexOf(QLatin1Char('/'));
        const auto fileName = separator >= 0 ? name.mid(separator + 1) : name;
        const auto parentPath = separator >= 0 ? name.left(separator) : QString();
        if (parentPath != listing.folderPath || !isSafeEntryName(fileName)) {
            qCWarning(lcAccount) << "skip item with an invalid name" << name << "in" << listing.folderPath;
            return;
        }

        const auto relativePath = listing.relativeFolder.isEmpty()
            ? fileName
            : Utility::noTrailingSlashPath(listing.relativeFolder) + QLatin1Char('/') + fileName;

        if (listing.checksJournal && !listing.journal) {
            // Without its journal no entry can be told new: the listing ends.
            qCWarning(lcAccount) << "ls col job" << listing.subPath << "journal is gone, ending the listing";
            listing.finish();
            return;
        }
        if (listing.journal) {
            SyncJournalFileRecord record;
            if (listing.journal->getFileRecord(relativePath, &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << relativePath;
                return;
            }
        }

        RemoteInfo remoteInfo;
        remoteInfo.name = fileName;
        remoteInfo.size = -1;
        LsColJob::propertyMapToRemoteInfo(properties,
            account.serverHasMountRootProperty() ? RemotePermissions::MountedChildFromMountRoot : RemotePermissions::MountedAsReported,
            remoteInfo);
        if (remoteInfo.isDirectory) {
            remoteInfo.size = 0;
        }

        if (!remoteInfo.remotePerm.isNull() && !remoteInfo.remotePerm.hasPermission(RemotePermissions::ReadAllowed)) {
            qCWarning(lcAccount) << "skip non-readable item" << relativePath;
            return;
        }

        listing.promise->addResult(PlaceholderCreateInfo { fileName, fileName.toStdWString(), relativePath, remoteInfo });
    }

}

void Account::listRemoteFolder(QPromise<VRN::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, VRN::SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;
    if (!promise) {
        return;
    }

    const auto account = sharedFromThis();
    if (!account || !_credentials || !_credentials->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        promise->start();
        promise->finish();
        return;
    }

    const auto listing = std::make_shared<RemoteFolderListing>();
    listing->promise = promise;
    listing->journal = journalForFolder;
    listing->checksJournal = journalForFolder != nullptr;
    listing->subPath = subPath;
    const auto remoteRoot = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    listing->relativeFolder = subPath.startsWith(remoteRoot) ? subPath.mid(remoteRoot.size()) : subPath;
    listing->folderPath = Utility::noTrailingSlashPath(Utility::concatUrlPath(davUrl(), subPath).path(QUrl::FullyDecoded));

    const auto job = new LsColJob(account, subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));

    const auto failed = [listing](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << listing->subPath << "error" << replyErrorText(*reply);
        } else {
            qCWarning(lcAccount) << "ls col job" << listing->subPath << "error without a reply";
        }
        listing->finish();
    };
    connect(job, &AbstractNetworkJob::networkError, this, failed);
    connect(job, &LsColJob::finishedWithError, this, failed);
    connect(job, &LsColJob::finishedWithoutError, this, [listing] {
        qCInfo(lcAccount) << "ls col job" << listing->subPath << "finished";
        listing->finish();
    });
    connect(job, &LsColJob::directoryListingIterated, this, [this, listing](const QString &name, const QMap<QString, QString> &properties) {
        addRemoteFolderEntry(*this, *listing, name, properties);
    });
    // A job that ends without reporting, or whose reports no longer reach
    // this account, still ends the listing.
    connect(job, &QObject::destroyed, [listing] {
        listing->finish();
    });

    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

}
