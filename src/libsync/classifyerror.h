#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QByteArray>
#include <QNetworkReply>

namespace VRN {

// The item status of a failed request. A 423 (locked) sets the flag behind
// `anotherSyncNeeded` when given.
QUILLMOORSYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
    bool *anotherSyncNeeded = nullptr, const QByteArray &errorBody = QByteArray());

}
