#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace VRN {

// Sets properties of one server item with a PROPPATCH.
class QUILLMOORSYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit ProppatchJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Property name ("namespace:name", or a bare name in no namespace) to
    // its value as plain text; the job escapes it for XML.
    void setProperties(const QMap<QByteArray, QByteArray> &properties);
    QMap<QByteArray, QByteArray> properties() const;

signals:
    void success();
    void finishedWithError();

protected:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

}
