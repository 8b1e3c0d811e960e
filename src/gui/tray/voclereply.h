#pragma once

#include <QObject>
#include <QString>

namespace VRN {

class AccountState;

// Posts one reply into a chat conversation and reports the text the server
// stored (empty when the answer carries none), then deletes itself. The
// account state is not owned; the caller keeps it alive.
class VocleReply : public QObject
{
    Q_OBJECT
public:
    VocleReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

    // The conversation's API path; the token is one percent-encoded segment.
    static QByteArray chatPath(const QString &conversationToken);

signals:
    void replyMessageSent(const QString &message);

private:
    AccountState *_accountState;
};

}
