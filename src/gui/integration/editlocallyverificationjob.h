#pragma once

#include "app/accountstate.h"

#include <QObject>
#include <QString>

namespace VRN {

// Asks the server whether an open-locally token is valid for a file. Emits
// exactly one of error() and finished() per started job, unless destroyed
// first; local refusals are emitted from inside start(). GUI thread only.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
        QObject *parent = nullptr);

    static bool isTokenValid(const QString &token);
    static bool isRelPathValid(const QString &relPath);

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();

public slots:
    void start();

private slots:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

}
