/*
 * Runs network jobs with a limit on how many are active at once. Jobs wait in order and move to
 * the running list when a place is free; a job's destruction frees its place and starts the next.
 */
#include "searchrequestqueue.h"

#include "abstractnetworkjob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSearchRequestQueue, "brightmere.gui.searchrequestqueue", QtInfoMsg)

SearchRequestQueue::SearchRequestQueue(int maxRunning, QObject *parent)
    : QObject(parent)
    , _maxRunning(qMax(1, maxRunning))
{
}

SearchRequestQueue::~SearchRequestQueue()
{
    cancelAll();
}

void SearchRequestQueue::enqueue(AbstractNetworkJob *job)
{
    if (!job) {
        return;
    }
    // A job ends by deleting itself, whatever its outcome.
    connect(job, &QObject::destroyed, this, &SearchRequestQueue::slotJobDestroyed);
    _waiting.append(job);
    startWaiting();
}

void SearchRequestQueue::cancel(AbstractNetworkJob *job)
{
    if (!job) {
        return;
    }
    const auto waiting = std::find(_waiting.begin(), _waiting.end(), job);
    if (waiting != _waiting.end()) {
        _waiting.erase(waiting);
        disconnect(job, &QObject::destroyed, this, &SearchRequestQueue::slotJobDestroyed);
        job->deleteLater();
        return;
    }
    if (!_running.removeOne(job)) {
        return;
    }
    // Disconnected first, so the job's later destruction does not reach the queue again; its place
    // is already free.
    disconnect(job, &QObject::destroyed, this, &SearchRequestQueue::slotJobDestroyed);
    qCDebug(lcSearchRequestQueue) << "Aborting search request" << job->path();
    if (auto reply = job->reply(); reply && reply->isRunning()) {
        // The job reports the abort and deletes itself.
        reply->abort();
    } else {
        job->deleteLater();
    }
    startWaiting();
}

void SearchRequestQueue::cancelAll()
{
    // Emptied before any running job is cancelled, because cancel() calls startWaiting() and would
    // otherwise start the jobs still waiting.
    const auto waiting = std::exchange(_waiting, {});
    for (const auto &job : waiting) {
        if (job) {
            disconnect(job, &QObject::destroyed, this, &SearchRequestQueue::slotJobDestroyed);
            job->deleteLater();
        }
    }
    while (!_running.isEmpty()) {
        cancel(static_cast<AbstractNetworkJob *>(_running.constFirst()));
    }
}

void SearchRequestQueue::slotJobDestroyed(QObject *job)
{
    // Only the address is compared: the job is already in its QObject destructor and must not be
    // used as a network job.
    _running.removeOne(job);
    _waiting.removeIf([job](const QPointer<AbstractNetworkJob> &waiting) { return waiting.isNull() || waiting == job; });
    startWaiting();
}

void SearchRequestQueue::startWaiting()
{
    while (_running.size() < _maxRunning && !_waiting.isEmpty()) {
        const auto job = _waiting.takeFirst();
        if (!job) {
            continue;
        }
        // Listed before start(), so that its place is counted even if starting it leads back into
        // the queue.
        _running.append(job);
        job->start();
    }
}

}
