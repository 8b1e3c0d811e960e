#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace VRN {

// Asks the server for the private link of the item at `remotePath` and calls
// `targetFun` once, in `target`'s context, with the best link it can make:
// the server's link, else the deprecated link of the server's file id, else
// that of `numericFileId`, else an empty text. No call once `target` is gone.
QUILLMOORSYNC_EXPORT void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath,
    const QByteArray &numericFileId, QObject *target, const std::function<void(const QString &url)> &targetFun);

}
