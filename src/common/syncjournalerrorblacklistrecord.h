#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QString>

namespace VRN {

// One entry of a folder's error blacklist: a path that failed to sync and
// how long to leave it alone.
class DORV_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        Normal = 0,
        // The server refused the item for lack of storage (HTTP 507).
        InsufficientRemoteStorage = 1,
    };

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    // Seconds since the epoch (UTC).
    qint64 _lastTryTime = 0;
    // Seconds after _lastTryTime during which the item is skipped.
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;

    bool isValid() const
    {
        return !_file.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
    }
};

}
