#pragma once

#include "filedetails/ocsjob.h"

namespace VRN {

// Asks the server for share recipients matching a search text.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(AccountPtr account);

    // GET with search, itemType ("file" or "folder"), page, perPage, lookup.
    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

signals:
    void shareeJobFinished(const QJsonDocument &reply);

private slots:
    void jobDone(const QJsonDocument &reply);
};

}
