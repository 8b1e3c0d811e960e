/*
 * Requests the navigation entries through OcsJob, which does the transfer. Its jobFinished signal
 * passes through jobDone and leaves as appsJobFinished, with document and status code unchanged.
 */
#include "ocsnavigationappsjob.h"

namespace VRN {

OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account, QObject *parent)
    : OcsJob(std::move(account))
{
    // The base constructor is given only the account, so the parent is set here.
    setParent(parent);
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::addRawHeader(const QByteArray &name, const QByteArray &value)
{
    if (!value.isEmpty()) {
        OcsJob::addRawHeader(name, value);
    }
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    emit appsJobFinished(reply, statusCode);
}

}
