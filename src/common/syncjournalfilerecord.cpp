/*
 * Converts stored journal fields for callers and compares two records by the fields that matter to
 * syncing.
 */
#include "syncjournalfilerecord.h"

#include "utility.h"

namespace VRN {

QDateTime SyncJournalFileRecord::modDateTime() const
{
    return Utility::qDateTimeFromTime_t(_modtime);
}

// For example "00000123abc" gives "00000123" with its leading zeros kept. An id that starts with
// another byte gives an empty result, and one made only of digits is returned whole.
QByteArray SyncJournalFileRecord::numericFileId() const
{
    // The digits before the first other byte.
    for (qsizetype i = 0; i < _fileId.size(); ++i) {
        if (_fileId[i] < '0' || _fileId[i] > '9') {
            return _fileId.left(i);
        }
    }
    return _fileId;
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime && lhs._type == rhs._type
        && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId && lhs._fileSize == rhs._fileSize && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote && lhs._checksumHeader == rhs._checksumHeader;
}

}
