#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QJsonDocument;

namespace VRN {

class AccountState;
class JsonApiJob;

// Reads the server's record of the account's user ("ocs/v1.php/cloud/user"):
// checks that the expected user was authenticated, keeps the display name
// and the quota, optionally the avatar, and repeats every 30 s while active.
class UserInfo : public QObject
{
    Q_OBJECT
public:
    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);
    qint64 lastQuotaTotalBytes() const { return _lastQuotaTotalBytes; }
    qint64 lastQuotaUsedBytes() const { return _lastQuotaUsedBytes; }

public slots:
    void slotFetchInfo();

signals:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(VRN::UserInfo *userInfo);
    // The server authenticated another user than the account's.
    void wrongUser();

private slots:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    bool canGetInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

}
