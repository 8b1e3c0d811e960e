#pragma once

#include "accountstate.h"

#include <QObject>
#include <QUrl>

class QNetworkReply;

namespace VRN {

// Sets up an account with its first sync folder without any window: checks
// the options, verifies the user and the app password against the server,
// adds and saves the account, creates the local folder and the sync folder,
// prints one result line and ends the event loop (exit status 0 on success,
// 1 on any failure).
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    AccountSetupFromCommandLineJob(const QString &appPassword, const QString &userId, const QUrl &serverUrl,
        const QString &localDirPath, bool isVfsEnabled, const QString &remoteDirPath, QObject *parent = nullptr);

    QString defaultLocalFolderPath() const;

public slots:
    bool handleAccountSetupFromCommandLine();
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);

private slots:
    void fetchUserName();
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply);
    void setupLocalSyncFolder(VRN::AccountState *accountState);

private:
    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled;
    QString _remoteDirPath;
    AccountPtr _account;
    static constexpr int maxRedirects = 5;
    int _redirectsFollowed = 0;
};

}
