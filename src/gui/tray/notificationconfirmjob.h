#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace VRN {

// Sends one action of a server notification (its link with its verb) and
// reports the OCS status code of the reply.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);
    void start() override;

signals:
    // The reply's body and the number in its <statuscode> element (0 when
    // there is none).
    void jobFinished(const QString &reply, int replyCode);

private slots:
    bool finished() override;

private:
    QUrl _link;
    QByteArray _verb;
};

}
