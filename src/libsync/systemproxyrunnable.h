#pragma once

#include "quillmoorsynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

namespace VRN {

// Asks the operating system for the proxy of one URL; runs on a thread of
// Qt's global thread pool, which deletes it afterwards.
class QUILLMOORSYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

signals:
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

}
