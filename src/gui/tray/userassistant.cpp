// The assistant conversation of a tray user: questions go to the server's
// task processing, answers are polled for.

#include "tray/user.h"

#include "account.h"
#include "capabilities.h"
#include "ocsassistantconnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <utility>

namespace VRN {

// This only declares the category. Its definition has to be in namespace VRN in exactly one source
// file, or linking fails.
Q_DECLARE_LOGGING_CATEGORY(lcTrayUser)

namespace {
    bool assistantStatusIsSuccess(int statusCode)
    {
        return statusCode >= 200 && statusCode < 300;
    }

    // Missing or wrongly typed levels turn into empty objects on the way down. Callers therefore
    // need no checks of their own and simply find their keys absent.
    QJsonObject assistantOcsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // Each history entry is itself a JSON document in a string. The message {role: user, text: Hi}
    // becomes {"content":"Hi","role":"human"}; any role other than "assistant" is sent as "human".
    QString assistantHistoryEntry(const QVariantMap &message)
    {
        const auto role = message.value(QStringLiteral("role")).toString() == QStringLiteral("assistant") ? QStringLiteral("assistant")
                                                                                                         : QStringLiteral("human");
        const QJsonObject entry { { QStringLiteral("role"), role }, { QStringLiteral("content"), message.value(QStringLiteral("text")).toString() } };
        return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
    }
}

// Prefers the chat type and falls back to plain text2text; other types are ignored, and the result
// is empty if neither is offered.
QString assistantTaskTypeIdFromResponse(const QJsonDocument &json)
{
    const auto types = assistantOcsData(json).value(QStringLiteral("types")).toObject();
    QString fallback;
    for (auto it = types.begin(); it != types.end(); ++it) {
        const auto &id = it.key();
        if (id.isEmpty()) {
            continue;
        }
        if (id == QStringLiteral("core:text2text:chat")) {
            qCDebug(lcTrayUser) << "Assistant task type" << id << it.value().toObject();
            return id;
        }
        // Cannot return yet: QJsonObject iterates in key order, so "core:text2text" comes before
        // "core:text2text:chat". With both present, the fallback is stored first and the chat type
        // is returned later.
        if (id == QStringLiteral("core:text2text")) {
            qCDebug(lcTrayUser) << "Assistant task type" << id << it.value().toObject();
            fallback = id;
        }
    }
    return fallback;
}

// Gives -1 when the id is missing or not a JSON number, so an id sent as the string "42" counts as
// missing, while the number 42 gives 42. JSON numbers pass through a double, which is exact up to
// 2^53.
qint64 assistantTaskIdFromResponse(const QJsonDocument &json)
{
    return qint64(assistantOcsData(json).value(QStringLiteral("task")).toObject().value(QStringLiteral("id")).toDouble(-1));
}

// Accepts several shapes and tries them from the plainest on: "output" as a string, a string in
// "output.output", then "text" or "answer" in the inner object, then the same keys in the outer
// one. {"output":{"output":"Hi"}} gives "Hi". The first string found wins even if it is empty, and
// an unknown shape gives an empty string.
QString assistantTaskOutput(const QJsonObject &task)
{
    const auto output = task.value(QStringLiteral("output"));
    if (output.isString()) {
        return output.toString();
    }
    if (!output.isObject()) {
        return {};
    }
    const auto outer = output.toObject();
    const auto inner = outer.value(QStringLiteral("output"));
    if (inner.isString()) {
        return inner.toString();
    }
    if (inner.isObject()) {
        const auto innerObject = inner.toObject();
        for (const auto &key : { QStringLiteral("text"), QStringLiteral("answer") }) {
            if (innerObject.value(key).isString()) {
                return innerObject.value(key).toString();
            }
        }
    }
    for (const auto &key : { QStringLiteral("text"), QStringLiteral("answer") }) {
        if (outer.value(key).isString()) {
            return outer.value(key).toString();
        }
    }
    return {};
}

// Only the two final statuses end the wait. A missing, unknown or non-string status counts as
// running, so polling goes on until its limit rather than taking an unfinished task for an answer.
bool assistantTaskStillRunning(const QJsonObject &task)
{
    if (!task.contains(QStringLiteral("status"))) {
        return true;
    }
    const auto status = task.value(QStringLiteral("status")).toString();
    return status != QStringLiteral("STATUS_FAILED") && status != QStringLiteral("STATUS_SUCCESSFUL");
}

bool User::isAssistantEnabled() const
{
    return account() && account()->capabilities().bmAssistantEnabled();
}

// Like the two setters below, it emits even if the value stays the same, so handlers must cope
// with repeated signals.
void User::setAssistantRequestInProgress(bool value)
{
    _assistantRequestInProgress = value;
    emit assistantRequestInProgressChanged();
}

void User::setAssistantResponse(const QString &value)
{
    _assistantResponse = value;
    emit assistantResponseChanged();
}

void User::setAssistantError(const QString &value)
{
    _assistantError = value;
    emit assistantErrorChanged();
}

void User::appendAssistantMessage(const QString &role, const QString &text)
{
    _assistantMessages.append(QVariantMap { { QStringLiteral("role"), role }, { QStringLiteral("text"), text } });
    emit assistantMessagesChanged();
}

// Builds the context for a new task from the oldest messages on. Messages without text are left
// out; these arise when a finished task had no readable output.
QStringList User::assistantHistory(qsizetype messageCount) const
{
    QStringList history;
    for (const auto &message : _assistantMessages.mid(0, messageCount)) {
        const auto map = message.toMap();
        if (!map.value(QStringLiteral("text")).toString().isEmpty()) {
            history.append(assistantHistoryEntry(map));
        }
    }
    return history;
}

// The checks run before anything is changed, so a refused question leaves the conversation as it
// is. Blank input is refused silently, the other two cases set an error text.
bool User::submitAssistantQuestion(const QString &question)
{
    const auto trimmed = question.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (!isAssistantEnabled()) {
        setAssistantError(tr("Assistant is not available for this account."));
        return false;
    }
    if (_assistantRequestInProgress) {
        setAssistantError(tr("Assistant is already processing a request."));
        return false;
    }
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector, &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    // Taken before the question is appended below, because the question travels separately as the
    // task's input. After one full exchange it holds two entries.
    const auto history = assistantHistory(_assistantMessages.size());

    _assistantQuestion = trimmed;
    emit assistantQuestionChanged();
    setAssistantError(QString());
    setAssistantResponse(tr("Sending your request\u00a0…"));
    appendAssistantMessage(QStringLiteral("user"), trimmed);
    // Has to be set before a request goes out, since replies that find it false are treated as
    // belonging to a cleared conversation.
    setAssistantRequestInProgress(true);
    _assistantPollCount = 0;
    _assistantTaskId = -1;

    // With no type known yet, the chain continues in slotAssistantTaskTypesFetched(), which
    // schedules the question when the reply arrives.
    if (_assistantTaskType.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else {
        scheduleAssistantTask(history);
    }
    return true;
}

void User::scheduleAssistantTask(const QStringList &history)
{
    // The schedule request of a cleared conversation is still under way: its
    // reply sends this question on.
    if (!_assistantConnector || _assistantScheduling) {
        return;
    }
    _assistantScheduling = true;
    _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskType, history, QStringLiteral("assistant"), QString());
}

// Both adds to the queue and starts the next deletion. An id below 1 adds nothing, so -1 just
// moves the queue on. With 7 in progress, a call with 9 stores 9 and returns; the reply for 7 then
// sends 9.
void User::deleteAssistantTask(qint64 taskId)
{
    if (taskId > 0 && !_assistantTasksToDelete.contains(taskId)) {
        _assistantTasksToDelete.append(taskId);
    }
    if (_assistantDeleting || !_assistantConnector || _assistantTasksToDelete.isEmpty()) {
        return;
    }
    _assistantDeleting = true;
    // The id leaves the list before the outcome is known, so a failed deletion is not tried again.
    _assistantConnector->deleteTask(_assistantTasksToDelete.takeFirst());
}

// Decides whether a failure may end the request now shown. Schedule failures count unless their
// conversation was cleared, and other requests count only while a question is in progress.
bool User::isCurrentAssistantReply(const QString &context) const
{
    if (context == QLatin1String("schedule")) {
        return !_assistantScheduleDropped;
    }
    // A deletion cleans up after a request: it does not end the next one.
    if (context == QLatin1String("deleteTask")) {
        return !_assistantRequestInProgress;
    }
    return _assistantRequestInProgress;
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!assistantStatusIsSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    // Stored before the check for a cleared conversation, so the fetched type still serves the
    // next question.
    _assistantTaskType = assistantTaskTypeIdFromResponse(json);
    if (!_assistantRequestInProgress) {
        return; // the conversation was cleared meanwhile
    }
    if (_assistantTaskType.isEmpty()) {
        setAssistantError(tr("No supported assistant task types were returned."));
        setAssistantRequestInProgress(false);
        return;
    }
    scheduleAssistantTask(assistantHistory(_assistantMessages.size()));
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    // Must be reset before the code below calls scheduleAssistantTask(), which returns without
    // sending while it is set.
    _assistantScheduling = false;
    if (std::exchange(_assistantScheduleDropped, false)) {
        // Scheduled for a conversation cleared meanwhile: nobody waits for
        // the task. A question asked since goes now.
        if (assistantStatusIsSuccess(statusCode)) {
            deleteAssistantTask(assistantTaskIdFromResponse(json));
        }
        if (_assistantRequestInProgress) {
            // Leaves out the newest message, which is the waiting question itself. If it is the
            // only message since the clearing, the history is empty.
            scheduleAssistantTask(assistantHistory(_assistantMessages.size() - 1));
        }
        return;
    }
    if (!assistantStatusIsSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    _assistantTaskId = assistantTaskIdFromResponse(json);
    if (_assistantTaskId < 1) {
        // Without the id of our own task no answer can be told apart from the
        // user's other tasks.
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    setAssistantResponse(tr("Waiting for the assistant response…"));
    _assistantPollCount = 0;
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    // The count is checked before it is raised: ticks that find 0 to 59 send a request, and the
    // tick that finds 60 gives up.
    if (_assistantPollCount < _assistantPollLimit) {
        ++_assistantPollCount;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    if (_assistantResponse.isEmpty()) {
        setAssistantResponse(tr("No response yet. Please try again later."));
    }
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!assistantStatusIsSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // The id is tested as well because a new question may already be in progress while its task
    // has no id yet; a reply to an older poll must not be matched then.
    if (!_assistantRequestInProgress || _assistantTaskId < 1) {
        return; // a late reply after the request ended
    }
    const auto tasks = assistantOcsData(json).value(QStringLiteral("tasks")).toArray();
    for (const auto &value : tasks) {
        const auto task = value.toObject();
        const auto id = qint64(task.value(QStringLiteral("id")).toDouble(-1));
        // Only the task this conversation scheduled; the user's other tasks
        // are neither read nor deleted.
        if (id != _assistantTaskId || assistantTaskStillRunning(task)) {
            continue;
        }
        _assistantPollTimer.stop();
        setAssistantResponse(assistantTaskOutput(task));
        // The answer becomes a message first and the response is emptied afterwards, so it ends up
        // in the conversation only and not also as progress text.
        appendAssistantMessage(QStringLiteral("assistant"), _assistantResponse);
        setAssistantResponse(QString());
        setAssistantRequestInProgress(false);
        // Forgotten before the deletion is queued, so that clearing the conversation later does
        // not ask for the same task again. The local id still holds the value.
        _assistantTaskId = -1;
        deleteAssistantTask(id);
        return;
    }
    if (!_assistantPollTimer.isActive()) {
        _assistantPollCount = 0;
        _assistantPollTimer.start();
    }
}

// Common end for failed steps. Each failure is logged, but one that does not concern the current
// request changes nothing else. The question stays in the conversation, and a new one can be asked
// at once.
void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    qCWarning(lcTrayUser) << "Assistant request error:" << context << statusCode;
    if (!isCurrentAssistantReply(context)) {
        return;
    }
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    setAssistantError(tr("Assistant request failed (%1).").arg(statusCode));
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    _assistantDeleting = false;
    if (!assistantStatusIsSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
    // Runs after success and failure alike, so one failed deletion does not hold up the ids still
    // waiting.
    deleteAssistantTask(-1);
}

void User::clearAssistantResponse()
{
    // Noted before anything is reset, so that clearing an already empty conversation does not emit
    // the four change signals below.
    const bool somethingShown = !_assistantResponse.isEmpty() || !_assistantError.isEmpty() || !_assistantQuestion.isEmpty()
        || !_assistantMessages.isEmpty();
    _assistantPollTimer.stop();
    // Kept aside because the member is reset first. After a finished answer it is already -1, and
    // the call at the end then queues nothing new.
    const auto keptTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    // A task still being scheduled is deleted once its id arrives.
    if (_assistantScheduling) {
        _assistantScheduleDropped = true;
    }
    if (_assistantRequestInProgress) {
        setAssistantRequestInProgress(false);
    }
    if (somethingShown) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        // The signals follow only after all four members are empty, so a handler that reads
        // several of them does not see a half-cleared conversation.
        emit assistantQuestionChanged();
        emit assistantResponseChanged();
        emit assistantErrorChanged();
        emit assistantMessagesChanged();
    }
    deleteAssistantTask(keptTaskId);
}

}
