/*
 * Sends a chat reply as a POST request and hands back the text found in the answer. An object
 * serves one sendReplyMessage() call, since both outcomes schedule its deletion. A refused call
 * ends without a signal, while an answered one emits replyMessageSent first.
 */
#include "voclereply.h"

#include "account.h"
#include "accountstate.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcVocleReply, "brightmere.gui.voclereply", QtInfoMsg)

VocleReply::VocleReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void VocleReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    // The token is server text: it must stay one path segment.
    static const QRegularExpression tokenPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // "ab_12" passes; an empty token or "a/b" is refused, as a slash would change the request's
    // path.
    if (!_accountState || !_accountState->account() || !tokenPattern.match(conversationToken).hasMatch()) {
        qCWarning(lcVocleReply) << "No reply sent to conversation" << conversationToken;
        deleteLater();
        return;
    }
    const auto path = QStringLiteral("ocs/v2.php/apps/velspar/api/v1/chat/") + conversationToken;
    auto job = new JsonApiJob(_accountState->account(), path, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("message"), message);
    query.addQueryItem(QStringLiteral("replyTo"), replyTo);
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcVocleReply) << "Status code" << statusCode;
        }
        // Any missing member along the way yields an empty string, so an answer without a message,
        // whatever its status, still emits the signal, with empty text.
        const auto sent = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("message")).toString();
        emit replyMessageSent(sent);
        deleteLater();
    });
    job->start();
}

}
