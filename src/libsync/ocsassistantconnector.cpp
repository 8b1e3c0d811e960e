/*
 * Turns each call into one request to the server and hands the answer on as a signal with the
 * parsed JSON and the status code. The four kinds of request follow one pattern: a QPointer member
 * turns away a second request while one of its kind runs, and the reply handler clears it, calls
 * handleReply and then emits the result signal. On a failed status requestError therefore comes
 * first, and the result signal still follows it. The kinds do not block each other, so a delete
 * can run beside a schedule.
 */
#include "ocsassistantconnector.h"
#include "account.h"
#include "assistantapijob.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "brightmere.sync.ocsassistantconnector", QtInfoMsg)

namespace {
    const QString taskProcessingBasePath = QStringLiteral("/ocs/v2.php/taskprocessing");
    // Sent along with each scheduled task, next to the user's own input.
    const QString systemPrompt = QStringLiteral(
        "This is a conversation in a specific language between the user and you, Brightmere Assistant. You are a kind, "
        "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
        "you will ask for clarification. Detect the language that the user is using. Make sure to use the same "
        "language in your response. Do not mention the language explicitly.");

    // application/x-www-form-urlencoded with every reserved character
    // escaped: a "+" or "%" in a prompt reaches the server as typed.
    QByteArray formBody(const QList<std::pair<QString, QString>> &fields)
    {
        // Names are escaped as well as values: the field "input[input]" with the value "a+b"
        // becomes input%5Binput%5D=a%2Bb. The "&" goes before each pair except the first, and an
        // empty list gives an empty body.
        QByteArray body;
        for (const auto &[name, value] : fields) {
            if (!body.isEmpty()) {
                body += '&';
            }
            body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        return body;
    }
}

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsAssistantConnector::fetchTaskTypes()
{
    // A QPointer also turns null when the job object is destroyed, so the guard lifts then even if
    // no reply was delivered.
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    _taskTypesJob = new JsonApiJob(_account, taskProcessingBasePath + QStringLiteral("/tasktypes"), this);
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Answered: the handlers may ask again at once.
        _taskTypesJob.clear();
        handleReply(QStringLiteral("taskTypes"), json, statusCode);
        emit taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    // A call made meanwhile is dropped, not queued, even if it names another task type: the
    // tasksFetched that follows belongs to the type of the running request.
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    _tasksJob = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _tasksJob.clear();
        handleReply(QStringLiteral("tasks"), json, statusCode);
        emit tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
    const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }

    // PHP's form decoding turns bracketed names into nested arrays, so these fields arrive as
    // members of one "input" array.
    QList<std::pair<QString, QString>> fields {
        { QStringLiteral("input[input]"), input },
        { QStringLiteral("input[system_prompt]"), systemPrompt },
    };
    if (history.isEmpty()) {
        // A history entry is itself JSON text inside a form field: for the input "Hi" it is
        // {"content":"Hi","role":"human"}.
        const QJsonObject first { { QStringLiteral("content"), input }, { QStringLiteral("role"), QStringLiteral("human") } };
        fields.append({ QStringLiteral("input[history][0]"), QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact)) });
    } else {
        // Entries are numbered from 0 in list order, so two of them become input[history][0] and
        // input[history][1]. The new input is not added to them: it travels in input[input] alone.
        for (qsizetype i = 0; i < history.size(); ++i) {
            fields.append({ QStringLiteral("input[history][%1]").arg(i), history.at(i) });
        }
    }
    fields.append({ QStringLiteral("type"), taskType });
    fields.append({ QStringLiteral("appId"), appId });
    fields.append({ QStringLiteral("customId"), customId });

    _scheduleJob = new AssistantApiJob(_account, taskProcessingBasePath + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery query;
    // Asks the OCS API for a JSON answer through the query, as the body is taken up by the form
    // fields.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    _scheduleJob->addQueryParams(query);
    _scheduleJob->setBody(formBody(fields));
    _scheduleJob->addRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _scheduleJob.clear();
        handleReply(QStringLiteral("schedule"), json, statusCode);
        emit taskScheduled(json, statusCode);
    });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteTaskJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    _deleteTaskJob = new JsonApiJob(_account, taskProcessingBasePath + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteTaskJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteTaskJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _deleteTaskJob.clear();
        handleReply(QStringLiteral("deleteTask"), json, statusCode);
        // Listeners get the status alone; the reply's JSON goes no further than the size logged by
        // handleReply.
        emit taskDeleted(statusCode);
    });
    _deleteTaskJob->start();
}

// The logged size is that of the document written out again in compact form, so it can differ from
// the number of bytes received.
void OcsAssistantConnector::handleReply(const QString &context, const QJsonDocument &json, int statusCode)
{
    // Replies carry prompts and answers: their size, never their text.
    qCInfo(lcOcsAssistantConnector) << context << "reply with status" << statusCode << "of"
                                    << json.toJson(QJsonDocument::Compact).size() << "bytes";
    emitIfError(context, statusCode);
}

void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    // The whole 2xx range counts as success: 200 and 204 return here, while 199, 302 and 404 are
    // reported.
    if (statusCode >= 200 && statusCode <= 299) {
        return;
    }
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    emit requestError(context, statusCode);
}

}
