#include "contentobservation.h"

namespace VRN {

void ContentObservations::add(const ContentObservation &observation)
{
    // A name seen twice (a folder listed again) keeps its latest look.
    const auto known = _byPath.constFind(observation.path);
    const int index = known != _byPath.cend() ? *known : int(_observations.size());
    if (known == _byPath.cend()) {
        _observations.append(observation);
        _byPath.insert(observation.path, index);
    } else {
        _observations[index] = observation;
    }
    if (observation.here.present && observation.here.inode != 0) {
        _byInode.insert(observation.here.inode, index);
    }
    if (observation.there.present && !observation.there.fileId.isEmpty()) {
        _byFileId.insert(observation.there.fileId, index);
    }
}

void ContentObservations::clear()
{
    _observations.clear();
    _byPath.clear();
    _byInode.clear();
    _byFileId.clear();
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

}

namespace VRN {

bool isContentOf(const LocalObservation &, const SyncJournalFileRecord &, qint64)
{
    return false;
}

}
