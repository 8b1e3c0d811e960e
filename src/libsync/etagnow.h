#pragma once

#include "syncfwd.h"
#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace VRN {

class PropfindJob;

// Asks the server for the ETag `path` (below the WebDAV root) has now, with
// a PROPFIND of depth 0: after a refusal with 412 it tells a change there
// from a server, or a proxy, that refuses whatever the version is. `done`
// gets the ETag, empty where the server gave none; it is not called once
// `context` is gone. The job runs as the caller's; aborting its reply ends
// it with an empty ETag.
QUILLMOORSYNC_EXPORT PropfindJob *askEtagNow(const AccountPtr &account, const QString &path, QObject *context,
    const std::function<void(const QByteArray &etag)> &done);

}
