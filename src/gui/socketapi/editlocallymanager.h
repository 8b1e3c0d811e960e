#pragma once

#include "app/accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace VRN {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Takes "bm://open/<user id>/<path>?token=<token>" links from the URL
// handler to a verified edit-locally job, one per token, and owns the jobs
// until they report. GUI thread only.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };
    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    // The one place where edit-locally failures reach the user.
    static void showError(const QString &message, const QString &informativeText);

public slots:
    void handleRequest(const QUrl &url);

signals:
    void requestReceived(const QUrl &url);

private slots:
    void verify(const VRN::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const VRN::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    EditLocallyManager() = default;

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _verificationJobs;
    QHash<QString, QSharedPointer<EditLocallyJob>> _editLocallyJobs;
};

}
