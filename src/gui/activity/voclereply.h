#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace VRN {

class AccountState;

// Posts one reply to a chat conversation and reports the message the
// server stored; deletes itself once answered. GUI thread only.
class VocleReply : public QObject
{
    Q_OBJECT
public:
    VocleReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

signals:
    void replyMessageSent(const QString &message);

private:
    QPointer<AccountState> _accountState;
};

}
