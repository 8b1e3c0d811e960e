#include "contentplan.h"

#include "contentobservation.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcContentPlan, "brightmere.sync.contentplan", QtInfoMsg)

namespace {

    bool isFolderItemType(DorvEnums::ItemType type)
    {
        return type == DorvEnums::ItemTypeDirectory || type == DorvEnums::ItemTypeVirtualDirectory;
    }

    // A file stays a file and a folder a folder: anything else at a name is
    // another content.
    bool isSameKindOfEntry(DorvEnums::ItemType seen, DorvEnums::ItemType recorded)
    {
        return seen != DorvEnums::ItemTypeSkip && isFolderItemType(seen) == isFolderItemType(recorded);
    }

    // `path` of a content inside `folder`, once that folder is at `folderPlace`.
    QString placeInMovedFolder(const QString &path, const QString &folder, const QString &folderPlace)
    {
        if (folder.isEmpty() || folderPlace.isEmpty() || folder == folderPlace) {
            return path;
        }
        return folderPlace + path.mid(folder.size());
    }

    // Where an observed entry is on its side: discovery's name, unless it
    // is below a folder that moved on that side.
    QString placeOf(const QString &sidePath, const ContentObservation &seen)
    {
        return sidePath.isEmpty() ? seen.path : sidePath;
    }

    QString herePlace(const ContentObservation &seen)
    {
        return placeOf(seen.here.path, seen);
    }

    QString therePlace(const ContentObservation &seen)
    {
        return placeOf(seen.there.path, seen);
    }

    Change changeOfPlace(bool moved, bool changed)
    {
        if (moved) {
            return changed ? Change::MovedChanged : Change::Moved;
        }
        return changed ? Change::Changed : Change::Unchanged;
    }

}

// Groups one run's observations into contents: first the journal's records
// (folders before what they hold, so that places below a moved folder are
// taken relative to it), then what no record claims as new content.
class ContentPlanBuilder
{
public:
    ContentPlanBuilder(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs,
        const ContentPlan::IdentityTest &isContent)
        : _observations(observations)
        , _journal(journal)
        , _lastRecordedMs(lastRecordedMs)
        , _isContent(isContent)
    {
    }

    ContentPlan build()
    {
        indexPlaces();
        if (!gatherRecords()) {
            return failed();
        }
        for (const auto &record : std::as_const(_records)) {
            addSynced(record);
        }
        addNew();
        markUnsyncedBelow();
        if (!readFolderRights()) {
            return failed();
        }
        return std::move(_plan);
    }

private:
    ContentPlan failed()
    {
        ContentPlan plan;
        plan._errorString = QCoreApplication::translate("VRN::ContentPlan", "The journal could not be read");
        qCWarning(lcContentPlan) << "No plan:" << plan._errorString;
        return plan;
    }

    // An entry seen at a place wins over a name seen empty there.
    static void indexPlace(QHash<QString, const ContentObservation *> &places, const QString &place, const ContentObservation &seen,
        bool present)
    {
        const auto known = places.constFind(place);
        if (known == places.cend() || present) {
            places.insert(place, &seen);
        }
    }

    void indexPlaces()
    {
        for (const auto &seen : _observations.all()) {
            indexPlace(_herePlaces, herePlace(seen), seen, seen.here.present);
            indexPlace(_therePlaces, therePlace(seen), seen, seen.there.present);
        }
    }

    const ContentObservation *seenHereAt(const QString &place) const { return _herePlaces.value(place); }
    const ContentObservation *seenThereAt(const QString &place) const { return _therePlaces.value(place); }

    void takeRecord(const SyncJournalFileRecord &record)
    {
        if (!record.isValid() || _records.contains(record.path())) {
            return;
        }
        _records.insert(record.path(), record);
        if (record._inode != 0) {
            _recordPathOfInode.insert(record._inode, record.path());
        }
        if (!record._fileId.isEmpty()) {
            _recordPathOfFileId.insert(record._fileId, record.path());
        }
    }

    // The records seen at their names, and those of entries seen elsewhere:
    // a record whose place was not looked at still owns what moved away
    // from it.
    bool gatherRecords()
    {
        const auto &all = _observations.all();
        for (const auto &seen : all) {
            takeRecord(seen.record);
        }
        if (!_journal) {
            return true;
        }
        for (const auto &seen : all) {
            const quint64 inode = seen.here.inode;
            if (seen.here.present && inode != 0 && !_recordPathOfInode.contains(inode)) {
                SyncJournalFileRecord record;
                if (!_journal->getFileRecordByInode(inode, &record)) {
                    return false;
                }
                // Also where the entry is not its content (edited, or new on
                // a freed inode): the record's places are looked for anyway.
                takeRecord(record);
            }
            const QByteArray &fileId = seen.there.fileId;
            if (seen.there.present && !fileId.isEmpty() && !_recordPathOfFileId.contains(fileId)) {
                SyncJournalFileRecord found;
                const bool read = _journal->getFileRecordsByFileId(fileId, [&found](const SyncJournalFileRecord &record) {
                    if (!found.isValid()) {
                        found = record;
                    }
                });
                if (!read) {
                    return false;
                }
                takeRecord(found);
            }
        }
        return takeRecordsOfFoldersWalkedElsewhere();
    }

    // A folder found here at a name the journal knows for a file (or for
    // nothing) was walked without records: every entry in it was seen, and
    // a record of what it held that no entry there claims is gone.
    bool takeRecordsOfFoldersWalkedElsewhere()
    {
        for (const auto &seen : _observations.all()) {
            const QString folder = _recordPathOfInode.value(seen.here.inode);
            // Where the name holds a folder's records, the walk compared the
            // entries with those, and what it did not see may be unchanged.
            if (!seen.here.present || !isFolderItemType(seen.here.type) || folder.isEmpty() || folder == seen.path
                || (seen.record.isValid() && isFolderItemType(seen.record._type)) || !isFolderItemType(_records.value(folder)._type)) {
                continue;
            }
            // Walked at all, and under its new name (a move discovery
            // followed names what it holds by the old one): then every
            // entry it holds was seen.
            const QString place = herePlace(seen);
            const auto &all = _observations.all();
            const bool walked = std::any_of(all.cbegin(), all.cend(), [&place](const ContentObservation &below) {
                return below.here.present && below.path.startsWith(place + QLatin1Char('/'));
            });
            if (!walked) {
                continue;
            }
            _walkedElsewhere.insert(place);
            const bool read = _journal->getFilesBelowPath(folder.toUtf8(), [this](const SyncJournalFileRecord &record) { takeRecord(record); });
            if (!read) {
                return false;
            }
        }
        return true;
    }

    bool isInFolderWalkedElsewhere(const QString &place) const
    {
        for (QString folder = folderOfPlace(place); !folder.isEmpty(); folder = folderOfPlace(folder)) {
            if (_walkedElsewhere.contains(folder)) {
                return true;
            }
        }
        return false;
    }

    // Whether the entry seen is the content of another record than `record`.
    bool holdsOtherRecord(const ContentObservation &seen, const SyncJournalFileRecord &record) const
    {
        const QString other = _recordPathOfInode.value(seen.here.inode);
        return !other.isEmpty() && other != record.path() && _isContent(seen.here, _records.value(other), _lastRecordedMs);
    }

    // Whether the entry seen by the record's identity is at the place of
    // another record of that identity: that one is the entry's, the record
    // elsewhere a stale one, as a run killed after it recorded a move leaves.
    static bool isOtherRecordsPlace(const ContentObservation &seen, const SyncJournalFileRecord &record, bool here)
    {
        const auto &other = seen.record;
        if (!other.isValid() || other.path() == record.path()) {
            return false;
        }
        return here ? other._inode == record._inode : other._fileId == record._fileId;
    }

    Place placeHere(const SyncJournalFileRecord &record, const QString &expected, bool folderGone, const ContentObservation **at)
    {
        const bool holdsNothing = record.isVirtualFile();
        const auto *found = record._inode != 0 ? _observations.hereWithInode(record._inode) : nullptr;
        if (found && found->here.present && !_claimedHere.contains(herePlace(*found)) && !isOtherRecordsPlace(*found, record, true)
            && _isContent(found->here, record, _lastRecordedMs)) {
            return takeHere(*found, record, herePlace(*found) != expected, at);
        }
        const auto *seen = seenHereAt(expected);
        if (!seen) {
            // Nothing differs there: the journal is the observation. Not
            // below a folder that is gone, where nothing could be seen.
            // A folder's removal there would take what the server added to
            // it unlisted: only a file, whose removal checks its version, is
            // taken for gone.
            if (folderGone || (isInFolderWalkedElsewhere(expected) && !isFolderItemType(record._type))) {
                return { QString(), Change::Removed, false, false };
            }
            return { expected, Change::Unchanged, holdsNothing, false };
        }
        if (!seen->here.listed) {
            // An unlisted folder keeps what the journal put in it; a place
            // the journal never recorded cannot be ruled in or out.
            return { expected, expected == record.path() ? Change::Unchanged : Change::Unknown, holdsNothing, false };
        }
        if (seen->here.present && isSameKindOfEntry(seen->here.type, record._type) && !_claimedHere.contains(herePlace(*seen))
            && !holdsOtherRecord(*seen, record)) {
            return takeHere(*seen, record, false, at);
        }
        // A file may have gone into a folder here whose entries were not
        // looked at: its removal waits until they are.
        if (!isFolderItemType(record._type) && hasFolderNotWalkedHere()) {
            return { expected, Change::Unknown, holdsNothing, false };
        }
        return { QString(), Change::Removed, false, false };
    }

    // A folder here at a name the journal has no folder for, whose entries
    // discovery did not list (as when the server removed the folder above).
    bool hasFolderNotWalkedHere()
    {
        if (_folderNotWalkedHere < 0) {
            const auto &all = _observations.all();
            _folderNotWalkedHere = std::any_of(all.cbegin(), all.cend(), [this](const ContentObservation &seen) {
                return seen.here.present && seen.here.listed && isFolderItemType(seen.here.type)
                    && !(seen.record.isValid() && isFolderItemType(seen.record._type)) && !_observations.isListedHere(seen.here.path);
            });
        }
        return _folderNotWalkedHere > 0;
    }

    Place takeHere(const ContentObservation &seen, const SyncJournalFileRecord &record, bool moved, const ContentObservation **at)
    {
        _claimedHere.insert(herePlace(seen));
        *at = &seen;
        const auto &here = seen.here;
        // A placeholder holds nothing that could have changed.
        const bool changed = !here.placeholder && !isFolderItemType(record._type)
            && (here.size != record._fileSize || here.modtime != record._modtime);
        return { herePlace(seen), changeOfPlace(moved, changed), here.placeholder, here.unsynced };
    }

    Place placeThere(const SyncJournalFileRecord &record, const QString &expected, bool folderGone, const ContentObservation **at)
    {
        const auto *found = !record._fileId.isEmpty() ? _observations.thereWithFileId(record._fileId) : nullptr;
        if (found && found->there.present && !_claimedThere.contains(therePlace(*found)) && !isOtherRecordsPlace(*found, record, false)) {
            return takeThere(*found, record, therePlace(*found) != expected, at);
        }
        const auto *seen = seenThereAt(expected);
        if (!seen) {
            return folderGone ? Place{ QString(), Change::Removed } : Place{ expected, Change::Unchanged };
        }
        if (!seen->there.listed) {
            return { expected, expected == record.path() ? Change::Unchanged : Change::Unknown };
        }
        // Only an entry without a file id can be the record's by its name.
        if (seen->there.present && (seen->there.fileId.isEmpty() || record._fileId.isEmpty())
            && isSameKindOfEntry(seen->there.type, record._type) && !_claimedThere.contains(therePlace(*seen))) {
            return takeThere(*seen, record, false, at);
        }
        return { QString(), Change::Removed };
    }

    Place takeThere(const ContentObservation &seen, const SyncJournalFileRecord &record, bool moved, const ContentObservation **at)
    {
        _claimedThere.insert(therePlace(seen));
        *at = &seen;
        // A folder's ETag tells that something below it changed, not the folder.
        const bool changed = !isFolderItemType(record._type) && seen.there.etag != record._etag;
        return { therePlace(seen), changeOfPlace(moved, changed), false, false, seen.there.etag };
    }

    int folderOfRecord(const QString &path) const
    {
        for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
            const int index = _plan.withJournalPath(folder);
            if (index >= 0) {
                return index;
            }
        }
        return -1;
    }

    void addSynced(const SyncJournalFileRecord &record)
    {
        Content content;
        content.journalPath = record.path();
        content.id = { record._fileId, record._inode, record._type, record._fileSize, record._modtime };
        content.rights = record._remotePerm;
        content.etag = record._etag;
        content.syncedEtag = record._etag;
        content.folder = folderOfRecord(content.journalPath);
        QString expectedHere = content.journalPath;
        QString expectedThere = content.journalPath;
        bool folderGoneHere = false;
        bool folderGoneThere = false;
        if (content.folder >= 0) {
            const Content &folder = _plan.at(content.folder);
            expectedHere = placeInMovedFolder(content.journalPath, folder.journalPath, folder.here.path);
            expectedThere = placeInMovedFolder(content.journalPath, folder.journalPath, folder.there.path);
            folderGoneHere = folder.here.change == Change::Removed;
            folderGoneThere = folder.there.change == Change::Removed;
        }
        const ContentObservation *seenHere = nullptr;
        const ContentObservation *seenThere = nullptr;
        content.here = placeHere(record, expectedHere, folderGoneHere, &seenHere);
        content.there = placeThere(record, expectedThere, folderGoneThere, &seenThere);
        if (seenHere) {
            content.id.inode = seenHere->here.inode;
        }
        if (seenThere && !seenThere->there.rights.isNull()) {
            content.rights = seenThere->there.rights;
        }
        if (seenThere && !seenThere->there.etag.isEmpty()) {
            content.etag = seenThere->there.etag;
        }
        // Moved here while the server changed it: what is here is still the
        // journal's version, whose record the steps carry.
        const bool movedFromServerVersion = (content.here.change == Change::Moved || content.here.change == Change::MovedChanged)
            && (content.there.change == Change::Changed || content.there.change == Change::MovedChanged);
        content.item = movedFromServerVersion ? itemOfRecord(record, seenHere, seenThere)
                                              : ownItem(itemOf(content, seenHere, seenThere), content, content.etag);
        _plan.add(content);
    }

    // Discovery made one item per name, from what the journal, the disk and
    // the server have there; a name can hold two contents (a record whose
    // content left it, and the one that took its place). The first content
    // gets the item, a later one a copy of it, and an item made for another
    // content than the one it goes to takes that one's identity, so that
    // the steps of one never rewrite or record the other.
    SyncFileItemPtr ownItem(const SyncFileItemPtr &item, const Content &content, const QByteArray &etag)
    {
        if (!item) {
            return item;
        }
        const bool given = _itemsGiven.contains(item.data());
        const bool another = item->_fileId != content.id.fileId || item->isDirectory() != content.isFolder();
        if (!given) {
            _itemsGiven.insert(item.data());
            if (!another) {
                return item;
            }
        }
        // A copy: discovery's item is what propagation runs where the plan
        // does not decide.
        auto own = SyncFileItemPtr::create(*item);
        own->_type = content.id.type;
        own->_fileId = content.id.fileId;
        own->_inode = content.id.inode;
        own->_size = content.id.size;
        own->_modtime = content.id.modtime;
        own->_etag = etag;
        own->_remotePerm = content.rights;
        own->_checksumHeader.clear();
        return own;
    }

    // Discovery's item where the content moved, else at its journal place.
    SyncFileItemPtr itemOf(const Content &content, const ContentObservation *seenHere, const ContentObservation *seenThere) const
    {
        const auto moved = [](Change change) { return change == Change::Moved || change == Change::MovedChanged; };
        if (seenHere && seenHere->item && moved(content.here.change)) {
            return seenHere->item;
        }
        if (seenThere && seenThere->item && moved(content.there.change)) {
            return seenThere->item;
        }
        const auto *atRecord = _observations.at(content.journalPath);
        if (atRecord && atRecord->item) {
            return atRecord->item;
        }
        return seenHere ? seenHere->item : seenThere ? seenThere->item : SyncFileItemPtr();
    }

    // Discovery's item at a name another content took describes that
    // content's server entry: the steps of this one carry its own record,
    // which the journal writes after them and a MOVE checks. A server
    // change of it comes down by its own step.
    static SyncFileItemPtr itemOfRecord(const SyncJournalFileRecord &record, const ContentObservation *seenHere, const ContentObservation *seenThere)
    {
        auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        if (seenThere && seenThere->there.present && seenThere->there.fileId == record._fileId && !seenThere->there.rights.isNull()) {
            item->_remotePerm = seenThere->there.rights;
        }
        if (seenHere && seenHere->here.present) {
            item->_inode = seenHere->here.inode;
        }
        return item;
    }

    int folderOfNew(const QString &path, bool here) const
    {
        for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
            const int index = here ? _plan.withHerePath(folder) : _plan.withTherePath(folder);
            if (index >= 0) {
                return index;
            }
        }
        return -1;
    }

    // What no record claims: new here, new there, or new on both sides at
    // one name, folders before what they hold. A file and a folder at one
    // name are two contents.
    void addNew()
    {
        QMap<QString, const ContentObservation *> unclaimed;
        for (const auto &seen : _observations.all()) {
            const bool newHere = seen.here.present && !_claimedHere.contains(herePlace(seen));
            const bool newThere = seen.there.present && !_claimedThere.contains(therePlace(seen));
            if (newHere || newThere) {
                unclaimed.insert(seen.path, &seen);
            }
        }
        for (const auto *seen : std::as_const(unclaimed)) {
            // An entry seen under two names (at its place and below a
            // folder's old name) is one content.
            const bool newHere = seen->here.present && !_claimedHere.contains(herePlace(*seen));
            const bool newThere = seen->there.present && !_claimedThere.contains(therePlace(*seen));
            if (!newHere && !newThere) {
                continue;
            }
            if (newHere) {
                _claimedHere.insert(herePlace(*seen));
            }
            if (newThere) {
                _claimedThere.insert(therePlace(*seen));
            }
            Content content;
            if (newThere) {
                content.there = { therePlace(*seen), Change::New, false, false, seen->there.etag };
                content.id = { seen->there.fileId, 0, seen->there.type, seen->there.size, seen->there.modtime };
                content.rights = seen->there.rights;
                content.etag = seen->there.etag;
                content.folder = folderOfNew(content.there.path, false);
                if (newHere && isFolderItemType(seen->here.type) != isFolderItemType(seen->there.type)) {
                    content.item = ownItem(seen->item, content, seen->there.etag);
                    _plan.add(content);
                    content = Content();
                }
            }
            if (newHere) {
                const auto &here = seen->here;
                content.here = { herePlace(*seen), Change::New, here.placeholder, here.unsynced };
                content.id.inode = here.inode;
                content.id.type = here.type;
                content.id.size = here.size;
                content.id.modtime = here.modtime;
                content.folder = folderOfNew(content.here.path, true);
                content.sameOnBothSides = content.there.change == Change::New && !here.placeholder
                    && (content.isFolder()
                        || (here.size == seen->there.size && here.modtime == seen->there.modtime && seen->there.checksumHeader.isEmpty()));
            }
            content.item = ownItem(seen->item, content, newThere ? seen->there.etag : QByteArray());
            _plan.add(content);
        }
    }

    // What a folder here under a name no run syncs holds is unsynced too:
    // nothing is sent for it, and nothing comes over it.
    void markUnsyncedBelow()
    {
        for (int index = 0; index < _plan.size(); ++index) {
            Place &here = _plan.at(index).here;
            for (QString folder = folderOfPlace(here.path); !here.unsynced && !folder.isEmpty(); folder = folderOfPlace(folder)) {
                const int above = _plan.withHerePath(folder);
                here.unsynced = above >= 0 && _plan.at(above).here.unsynced;
            }
        }
    }

    // The rights of the folders that content goes into here, where no
    // content of the plan stands for them.
    bool readFolderRights()
    {
        QSet<QString> folders;
        for (const auto &content : _plan.contents()) {
            const QString folder = folderOfPlace(content.here.path);
            if (!folder.isEmpty() && _plan.withTherePath(folder) < 0) {
                folders.insert(folder);
            }
        }
        for (const auto &folder : std::as_const(folders)) {
            const auto *seen = seenThereAt(folder);
            if (seen && seen->there.present) {
                _plan.setFolderRights(folder, seen->there.rights);
                continue;
            }
            if (!_journal) {
                continue;
            }
            SyncJournalFileRecord record;
            if (!_journal->getFileRecord(folder, &record)) {
                return false;
            }
            if (record.isValid()) {
                _plan.setFolderRights(folder, record._remotePerm);
            }
        }
        return true;
    }

    const ContentObservations &_observations;
    SyncJournalDb *_journal;
    qint64 _lastRecordedMs;
    const ContentPlan::IdentityTest &_isContent;
    ContentPlan _plan;
    // By path, so that a folder comes before what it holds.
    QMap<QString, SyncJournalFileRecord> _records;
    QHash<quint64, QString> _recordPathOfInode;
    QHash<QByteArray, QString> _recordPathOfFileId;
    // The observations by where their entry is on each side.
    QHash<QString, const ContentObservation *> _herePlaces;
    QHash<QString, const ContentObservation *> _therePlaces;
    // The places of the entries on each side that a content took.
    QSet<QString> _claimedHere;
    QSet<QString> _claimedThere;
    // Discovery's items given to a content.
    QSet<const SyncFileItem *> _itemsGiven;
    // Folders here walked against the records of another name.
    QSet<QString> _walkedElsewhere;
    int _folderNotWalkedHere = -1;
};

ContentPlan ContentPlan::build(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs)
{
    return build(observations, journal, lastRecordedMs, isContentOf);
}

ContentPlan ContentPlan::build(const ContentObservations &observations, SyncJournalDb *journal, qint64 lastRecordedMs,
    const IdentityTest &isContent)
{
    return ContentPlanBuilder(observations, journal, lastRecordedMs, isContent).build();
}

int ContentPlan::add(const Content &content)
{
    const int index = int(_contents.size());
    _contents.append(content);
    if (!content.id.fileId.isEmpty()) {
        _byFileId.insert(content.id.fileId, index);
    }
    if (content.id.inode != 0) {
        _byInode.insert(content.id.inode, index);
    }
    if (!content.journalPath.isEmpty()) {
        _byJournalPath.insert(content.journalPath, index);
    }
    if (!content.here.path.isEmpty()) {
        _byHerePath.insert(content.here.path, index);
    }
    if (!content.there.path.isEmpty()) {
        _byTherePath.insert(content.there.path, index);
    }
    return index;
}

}
