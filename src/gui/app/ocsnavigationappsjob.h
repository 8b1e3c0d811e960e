#pragma once

#include "filedetails/ocsjob.h"

namespace VRN {

// The server's navigation menu ("ocs/v2.php/core/navigation/apps"), asked
// for as a conditional request: a 304 without a body comes back as
// appsJobFinished with a null document and 304.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(AccountPtr account, QObject *parent = nullptr);

    // An empty value sends no header.
    void addRawHeader(const QByteArray &name, const QByteArray &value);
    // GET with absolute=true; deletes itself after reporting.
    void getNavigationApps();

signals:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private slots:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

}
