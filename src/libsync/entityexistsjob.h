#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// A HEAD request for a path below the account URL; the user decides from
// the reply whether the item exists.
class QUILLMOORSYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    // Whatever the outcome; the reply is valid only during the call.
    void exists(QNetworkReply *reply);

protected:
    bool finished() override;
};

}
