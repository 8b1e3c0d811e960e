#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace VRN {

class AccountState;
class JsonApiJob;

// Watches one incoming call of the chat app while its window rings: asks the
// server for the call's participants every few seconds and says when to stop
// ringing (call abandoned, joined by the own user, or the time is up).
// GUI thread only.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(VRN::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    explicit CallStateChecker(QObject *parent = nullptr);

    QString token() const { return _token; }
    AccountState *accountState() const;
    bool checking() const { return _checking; }

    // Both intervals; the default ones are 5 s and 60 s.
    void setIntervalsForTest(int statusCheckMs, int notificationMs);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public slots:
    void setToken(const QString &token);
    void setAccountState(VRN::AccountState *accountState);
    void setChecking(bool checking);

private slots:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    bool isServerV22OrNewer() const;

    // Not owned; reads as null once the account state is gone.
    QPointer<AccountState> _accountState;
    QString _token;
    bool _checking = false;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _job;
};

}
