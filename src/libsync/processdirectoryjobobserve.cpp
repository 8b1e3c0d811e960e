// What a directory job saw at each name, kept for the content plan.

#include "processdirectoryjob.h"

#include "discoveryphase.h"

namespace VRN {

namespace {

    bool localDiffers(const LocalInfo &local, const SyncJournalFileRecord &record, qint64 lastRecordedMs)
    {
        // As the local analysis tells a change: a placeholder carries the
        // server's size and time, a folder's time is its entries'.
        const bool file = !local.isDirectory && !local.isVirtualFile;
        // Made since the journal last recorded the disk: on the record's
        // inode, a new entry that took the freed inode over.
        const bool bornSince = lastRecordedMs > 0 && local.birthMs != 0 && local.birthMs >= lastRecordedMs;
        return !local.isValid() || local.inode != record._inode || local.isDirectory != record.isDirectory()
            || local.isVirtualFile != record.isVirtualFile() || (file && (local.size != record._fileSize || local.modtime != record._modtime))
            || bornSince;
    }

    bool serverDiffers(const RemoteInfo &server, const SyncJournalFileRecord &record)
    {
        return !server.isValid() || server.fileId != record._fileId || server.etag != record._etag
            || server.isDirectory != record.isDirectory() || server.remotePerm != record._remotePerm
            || (!server.isDirectory && (server.size != record._fileSize || server.modtime != record._modtime));
    }

    DorvEnums::ItemType serverType(bool isDirectory)
    {
        return isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    }

}

void ProcessDirectoryJob::observe(const PathTuple &path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry, const SyncFileItemPtr &item, bool unsynced)
{
    // Moved aside by a run that was cut off, waiting for its name, which
    // another entry took: it stands for what the journal has at that name,
    // not for a move of it, and discovery's row keeps it as it is.
    if (localEntry.isValid() && !dbEntry.isValid() && !serverEntry.isValid() && _phase->_localAsidesWaiting.contains(path.localPath))
        return;
    // Where a side was not listed, the journal stands in for it.
    const bool localListed = _localQueryMode != ParentNotChanged;
    const bool serverListed = _serverQueryMode != ParentNotChanged;
    const bool differs = dbEntry.isValid()
        ? (localListed && localDiffers(localEntry, dbEntry, _phase->_lastRecordedMs)) || (serverListed && serverDiffers(serverEntry, dbEntry))
        : localEntry.isValid() || serverEntry.isValid();
    const bool folder = dbEntry.isValid() ? dbEntry.isDirectory() : localEntry.isDirectory || serverEntry.isDirectory;
    if (!differs && !folder)
        return;

    ContentObservation observation;
    observation.path = path.originalPath;
    observation.record = dbEntry;
    observation.item = item;

    auto &here = observation.here;
    here.listed = localListed;
    here.path = path.localPath;
    here.unsynced = unsynced;
    if (localListed ? localEntry.isValid() : dbEntry.isValid()) {
        here.present = true;
        here.inode = localListed ? localEntry.inode : dbEntry._inode;
        here.type = localListed ? localEntry.type : dbEntry._type;
        here.size = localListed ? localEntry.size : dbEntry._fileSize;
        here.modtime = localListed ? localEntry.modtime : dbEntry._modtime;
        here.birthMs = localListed ? localEntry.birthMs : 0;
        here.placeholder = localListed ? localEntry.isVirtualFile : dbEntry.isVirtualFile();
    }

    auto &there = observation.there;
    there.listed = serverListed;
    there.path = path.serverPath;
    if (serverListed && serverEntry.isValid()) {
        there.present = true;
        there.fileId = serverEntry.fileId;
        there.etag = serverEntry.etag;
        there.type = serverType(serverEntry.isDirectory);
        there.size = serverEntry.size;
        there.modtime = serverEntry.modtime;
        there.rights = serverEntry.remotePerm;
        there.checksumHeader = serverEntry.checksumHeader;
    } else if (!serverListed && dbEntry.isValid()) {
        there.present = true;
        there.fileId = dbEntry._fileId;
        there.etag = dbEntry._etag;
        there.type = serverType(dbEntry.isDirectory());
        there.size = dbEntry._fileSize;
        there.modtime = dbEntry._modtime;
        there.rights = dbEntry._remotePerm;
    }

    if (differs) {
        _phase->_observed.add(std::move(observation));
    } else {
        _phase->_observed.addUnchangedFolder(observation);
    }
}

}
