#pragma once

#include "abstractnetworkjob.h"

#include <QUrl>

namespace VRN {

// Triggers one action of a server notification: the action's verb on its
// absolute URL, with the account's credentials, and only on the account's
// own server. Reports the answer's body and its OCS status code (0 when the
// body is no OCS XML), then deletes itself; a refused link reports an empty
// body and 0 on the next turn of the event loop.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(AccountPtr account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    // Whether `link` lies on the account's server (scheme, host and port).
    static bool isOnAccountServer(const QUrl &link, const QUrl &accountUrl);

public slots:
    void start() override;

signals:
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    void finishRefused();

    QByteArray _verb;
    QUrl _link;
};

}
