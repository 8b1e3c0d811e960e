#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace VRN {

class AbstractNetworkJob;

// Runs the requests of one search window, a few at a time, so that a slow
// search back end can hold only some of the account's connections to the
// server and the sync's requests get the others. A cancelled request that
// runs has its reply aborted, which frees its connection at once. GUI
// thread only.
class SearchRequestQueue : public QObject
{
    Q_OBJECT
public:
    explicit SearchRequestQueue(int maxRunning, QObject *parent = nullptr);
    ~SearchRequestQueue() override;

    // Starts the job now, or once a running one has ended.
    void enqueue(AbstractNetworkJob *job);
    // Aborts a running job, drops a waiting one; a job the queue does not
    // hold (any more) is left alone.
    void cancel(AbstractNetworkJob *job);
    void cancelAll();

    int runningCount() const { return int(_running.size()); }
    int maxRunning() const { return _maxRunning; }

private:
    void slotJobDestroyed(QObject *job);
    void startWaiting();

    int _maxRunning;
    QList<QObject *> _running;
    QList<QPointer<AbstractNetworkJob>> _waiting;
};

}
