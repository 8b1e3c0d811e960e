#pragma once

#include "simplefilejob.h"

namespace VRN {

// An OCS-flagged DELETE of a path below the account's WebDAV URL; reports
// the HTTP status code.
class QUILLMOORSYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    void result(int httpCode);

private slots:
    bool finished() override;
};

}
