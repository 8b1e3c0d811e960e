#include "classifyerror.h"

namespace VRN {

SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError) {
        // Sometimes the server closes the connection for a while; retry the
        // file later.
        return SyncFileItem::NormalError;
    }
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError) {
        // Connection and proxy failures hit every file: stop the run.
        return SyncFileItem::FatalError;
    }
    if (httpCode == 503) {
        // Maintenance mode stops the run; an unavailable storage only this file.
        if (errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available")) {
            return SyncFileItem::FatalError;
        }
        return SyncFileItem::NormalError;
    }
    if (httpCode == 412) {
        return SyncFileItem::SoftError;
    }
    if (httpCode == 423) {
        if (anotherSyncNeeded) {
            *anotherSyncNeeded = true;
        }
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

}
