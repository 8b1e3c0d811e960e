/*
 * Assembles a DELETE from the job's optional parts and sends it to a path or a full URL. The
 * headers are put together in start(), so the setters have to be called before it.
 */
#include "deletejob.h"

#include <QNetworkRequest>

namespace VRN {

DeleteJob::DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty()) {
        req.setRawHeader("e2e-token", _folderToken);
    }
    // setRawHeader() replaces a header of the same name, so an "e2e-token" in _headers wins over
    // _folderToken.
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        req.setRawHeader("X-BM-Skip-Trashbin", "true");
    }

    // The path constructor leaves _url default-constructed, which is invalid and selects the path.
    if (_url.isValid()) {
        startRequest("DELETE", _url, req);
    } else {
        startRequest("DELETE", req);
    }
}

}
