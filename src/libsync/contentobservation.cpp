#include "contentobservation.h"

namespace VRN {

namespace {

    bool isFolderKind(DorvEnums::ItemType type)
    {
        return type == DorvEnums::ItemTypeDirectory || type == DorvEnums::ItemTypeVirtualDirectory;
    }

    bool isFileKind(DorvEnums::ItemType type)
    {
        return type == DorvEnums::ItemTypeFile || type == DorvEnums::ItemTypeVirtualFile
            || type == DorvEnums::ItemTypeVirtualFileDownload || type == DorvEnums::ItemTypeVirtualFileDehydration;
    }

    // A name seen twice (a folder listed again, or one folder moved on both
    // sides: the local walk and the server walk each reach its old name)
    // keeps its latest look of each side, but a side only the earlier look
    // found stays found.
    void merge(ContentObservation &kept, ContentObservation &&added)
    {
        if (added.here.present || !kept.here.present) {
            kept.here = std::move(added.here);
        }
        if (added.there.present || !kept.there.present) {
            kept.there = std::move(added.there);
        }
        if (added.record.isValid() || !kept.record.isValid()) {
            kept.record = std::move(added.record);
        }
        if (added.item || !kept.item) {
            kept.item = std::move(added.item);
        }
    }

}

QString folderOfPlace(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

void ContentObservations::add(const ContentObservation &observation)
{
    add(ContentObservation(observation));
}

void ContentObservations::add(ContentObservation &&added)
{
    const auto known = _byPath.constFind(added.path);
    const int index = known != _byPath.cend() ? *known : int(_observations.size());
    if (known == _byPath.cend()) {
        _byPath.insert(added.path, index);
        _observations.append(std::move(added));
    } else {
        merge(_observations[index], std::move(added));
    }
    const ContentObservation &observation = _observations[index];
    if (observation.here.present && observation.here.inode != 0) {
        _byInode.insert(observation.here.inode, index);
    }
    if (observation.there.present && !observation.there.fileId.isEmpty()) {
        _byFileId.insert(observation.there.fileId, index);
    }
    if (_unchangedFolders.isEmpty()) {
        return;
    }
    // The folders above come along, up to the first one already here; a
    // folder not seen at all (the root, a walk of its own) is passed over.
    const QString path = observation.path;
    _unchangedFolders.remove(path);
    for (QString folder = folderOfPlace(path); !folder.isEmpty() && !_byPath.contains(folder); folder = folderOfPlace(folder)) {
        const auto aside = _unchangedFolders.find(folder);
        if (aside != _unchangedFolders.end()) {
            ContentObservation above = std::move(aside.value());
            _unchangedFolders.erase(aside);
            add(std::move(above));
            return;
        }
    }
}

void ContentObservations::addUnchangedFolder(const ContentObservation &observation)
{
    if (!_byPath.contains(observation.path)) {
        _unchangedFolders.insert(observation.path, observation);
    }
}

void ContentObservations::clear()
{
    _observations.clear();
    _byPath.clear();
    _byInode.clear();
    _byFileId.clear();
    _unchangedFolders.clear();
    _listedHere.clear();
}

void ContentObservations::addListedHere(const QString &folder)
{
    _listedHere.insert(folder);
}

bool ContentObservations::isListedHere(const QString &folder) const
{
    return _listedHere.contains(folder);
}

const ContentObservation *ContentObservations::at(const QString &path) const
{
    const auto found = _byPath.constFind(path);
    return found == _byPath.cend() ? nullptr : &_observations[*found];
}

const ContentObservation *ContentObservations::hereWithInode(quint64 inode) const
{
    const auto found = _byInode.constFind(inode);
    return found == _byInode.cend() ? nullptr : &_observations[*found];
}

const ContentObservation *ContentObservations::thereWithFileId(const QByteArray &fileId) const
{
    const auto found = _byFileId.constFind(fileId);
    return found == _byFileId.cend() ? nullptr : &_observations[*found];
}

bool isContentOf(const LocalObservation &here, const SyncJournalFileRecord &record, qint64 lastRecordedMs)
{
    if (!here.present || !record.isValid() || (here.inode != 0 && record._inode != 0 && here.inode != record._inode)) {
        return false;
    }
    const bool folder = isFolderKind(here.type);
    if (folder != record.isDirectory() || (!folder && !isFileKind(here.type))) {
        return false;
    }
    // A placeholder is its file's by its inode: it is only ever moved, and
    // holds nothing a new file could have written.
    if (here.placeholder) {
        return true;
    }
    // Made on a freed inode after the journal last recorded the disk.
    if (here.birthMs != 0 && here.birthMs >= lastRecordedMs) {
        return false;
    }
    return folder || (here.size == record._fileSize && here.modtime == record._modtime);
}

}
