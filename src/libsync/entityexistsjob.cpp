/*
 * Sends a HEAD request, then starts the base job, and passes the reply on through a signal at the
 * end.
 */
#include "entityexistsjob.h"

namespace VRN {

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    emit exists(reply());
    return true;
}

}
