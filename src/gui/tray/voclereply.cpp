/*
 * Sends one chat reply as a POST request whose parameters travel in the URL query, and hands back
 * the message text found in the JSON answer. The send method builds a job for the conversation,
 * fills in the parameters and the verb, and starts it. When the JSON arrives, the handler emits
 * the text and schedules this object's deletion, which takes the job, its child, along; one
 * instance therefore serves one reply.
 */
#include "voclereply.h"

#include "account.h"
#include "app/accountstate.h"
#include "jsonapijob.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcVocleReply, "brightmere.gui.voclereply", QtInfoMsg)

namespace {
    const auto chatApiPath = QByteArrayLiteral("ocs/v2.php/apps/velspar/api/v1/chat/");

    // A JSON job whose URL keeps the conversation token one encoded path
    // segment: the job's own path joining would decode it again, and a "/",
    // "?" or ".." in a token would then lead the request elsewhere.
    class ChatReplyJob : public JsonApiJob
    {
    public:
        ChatReplyJob(const AccountPtr &account, const QString &conversationToken, QObject *parent)
            : JsonApiJob(account, QString::fromUtf8(VocleReply::chatPath(conversationToken)), parent)
            , _encodedPath(VocleReply::chatPath(conversationToken))
        {
        }

        void start() override
        {
            additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
            addRawHeader("OCS-APIREQUEST", "true");
            QUrl url = account()->url();
            QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
            // The API path has no leading slash, so the account's path must end in one: "/cloud"
            // becomes "/cloud/" before "ocs/v2.php" follows, and an empty path becomes "/".
            if (!path.endsWith('/')) {
                path += '/';
            }
            // The path is already percent-encoded, and strict mode keeps it so: the token "a/b"
            // stays "a%2Fb". Decoded mode would encode the "%" a second time.
            url.setPath(QString::fromLatin1(path + _encodedPath), QUrl::StrictMode);
            url.setQuery(additionalParams());
            sendRequest(verbToString(), url, request());
            // Calls the network base class directly, because JsonApiJob's own start would join the
            // path its own way.
            AbstractNetworkJob::start();
        }

    private:
        QByteArray _encodedPath;
    };
}

VocleReply::VocleReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

QByteArray VocleReply::chatPath(const QString &conversationToken)
{
    return chatApiPath + QUrl::toPercentEncoding(conversationToken);
}

void VocleReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    QPointer<JsonApiJob> job = new ChatReplyJob(_accountState->account(), conversationToken, this);
    connect(job.data(), &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Another status is only logged; the signal still goes out, so the receiver gets an answer
        // either way.
        if (statusCode != 200) {
            qCWarning(lcVocleReply) << "Status code" << statusCode;
        }
        // A missing or wrongly typed level reads as an empty object, so the chain ends in an empty
        // string instead of failing.
        const auto text = json.object()
                              .value(QStringLiteral("ocs"))
                              .toObject()
                              .value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("message"))
                              .toString();
        emit replyMessageSent(text);
        deleteLater();
    });
    // Fully encoded: a "+" in the text would otherwise arrive as a blank.
    QUrlQuery query;
    // For example, "1+1 & 2" is sent as "1%2B1%20%26%202", so the "&" cannot end the parameter
    // early.
    query.addQueryItem(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    query.addQueryItem(QStringLiteral("replyTo"), QString::fromLatin1(QUrl::toPercentEncoding(replyTo)));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->start();
}

}
