#pragma once

#include "syncfwd.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>

namespace VRN {

// The server's navigation menu ("ocs/v2.php/core/navigation/apps").
class OcsNavigationAppsJob : public QObject
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(AccountPtr account, QObject *parent = nullptr);

    void addRawHeader(const QByteArray &name, const QByteArray &value);
    // GET with absolute=true; deletes itself after reporting.
    void getNavigationApps();

signals:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void ocsError(int statusCode, const QString &message);

private:
    AccountPtr _account;
    QList<QPair<QByteArray, QByteArray>> _headers;
};

}
