#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace VRN {

class AssistantApiJob;
class JsonApiJob;

// The client of the server's task processing (the assistant) for one
// account: lists task types and tasks, schedules and deletes tasks. At most
// one request of each kind runs; the replies are handed on uninterpreted.
// Prompts and answers are the user's: they are never logged.
class QUILLMOORSYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    // Each history entry is sent unchanged; an empty history sends the
    // input as the conversation's first human message.
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history, const QString &appId,
        const QString &customId);
    void deleteTask(qint64 taskId);

signals:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &context, int statusCode);

private:
    void emitIfError(const QString &context, int statusCode);
    // Logs a reply's status and size and reports a failure.
    void handleReply(const QString &context, const QJsonDocument &json, int statusCode);

    AccountPtr _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteTaskJob;
};

}
