#pragma once

#include "syncfwd.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace VRN {

class AccountState;

// The client side of the server's remote wipe for one account: when the
// account finds its credentials invalid it asks the server whether a wipe
// was ordered for its app password; if so it wipes the account's folders,
// removes the account and confirms the wipe. Outlives the account state: the
// confirmation goes out while the account is being removed.
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);

    // The account state is gone: delete this object once no request of it
    // is still running.
    void releaseWhenIdle();

signals:
    void authorized(VRN::AccountState *accountState);
    void askUserCredentials();

public slots:
    void startCheckJobWithAppPassword(const QString &password);

private slots:
    void slotCheckJob();
    void slotWipeDone(VRN::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    void slotAccountRemoved(VRN::AccountState *accountState);
    QNetworkReply *post(const QString &endpoint);
    void deleteIfReleased();

    AccountPtr _account;
    QString _appPassword;
    bool _cleanUpLocalDataFirst = false;
    bool _released = false;
    bool _wipeSucceeded = false;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

}
