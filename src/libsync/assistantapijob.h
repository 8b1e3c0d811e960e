#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>

namespace VRN {

// An OCS request whose reply is handed back as JSON with the OCS status
// code found in the body, or the HTTP status code when the body has none.
class QUILLMOORSYNC_EXPORT AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The OCS status code of an XML or JSON body, else `fallback`.
    static int statusCodeFromBody(const QString &body, int fallback);

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

}
