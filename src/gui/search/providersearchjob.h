#pragma once

#include "jsonapijob.h"

namespace VRN {

// The search request of one provider. The provider id is server text: it
// goes into the URL as one percent-encoded path segment, so that a "/" or
// ".." in it cannot reach another API.
class ProviderSearchJob : public JsonApiJob
{
    Q_OBJECT
public:
    ProviderSearchJob(const AccountPtr &account, const QString &providerId, QObject *parent = nullptr);

    // The request URL for the given server URL.
    static QUrl searchUrl(const QUrl &serverUrl, const QString &providerId);

public slots:
    void start() override;

private:
    QString _providerId;
};

}
