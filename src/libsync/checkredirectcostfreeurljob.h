#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// One GET of "/index.php/204" without following redirects; reports the
// HTTP status code.
class QUILLMOORSYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

signals:
    // 0 when no HTTP answer arrived.
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

}
