#include "replystartgate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

namespace VRN {

Q_LOGGING_CATEGORY(lcReplyStartGate, "brightmere.sync.networkjob.startgate", QtInfoMsg)

namespace {
    // The main thread opens the gate within the call that started the
    // request; this only keeps the network thread from waiting for ever.
    constexpr int longestHoldMsec = 10 * 1000;

    // Qt starts such a request with a queued call to the reply: it is
    // delivered here, inside a gate.
    class LaterStartWatch : public QObject
    {
    public:
        LaterStartWatch(QNetworkReply *reply, const std::function<void()> &afterStart)
            : QObject(reply)
            , _reply(reply)
            , _afterStart(afterStart)
        {
            reply->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched != _reply || event->type() != QEvent::MetaCall) {
                return false;
            }
            const QPointer<QNetworkReply> reply = _reply;
            const QPointer<LaterStartWatch> self = this;
            const auto afterStart = _afterStart;
            ReplyStartGate gate;
            static_cast<QObject *>(reply.data())->event(event);
            if (afterStart) {
                afterStart();
            }
            // The size that was given before the start never reached the
            // network thread: it goes there now, after the start.
            if (reply && reply->isRunning() && reply->readBufferSize() > 0) {
                reply->setReadBufferSize(reply->readBufferSize());
            }
            gate.open();
            if (self && gate.heldAStart()) {
                self->deleteLater();
                reply->removeEventFilter(self);
            }
            return true;
        }

    private:
        QNetworkReply *_reply;
        std::function<void()> _afterStart;
    };
}

ReplyStartGate::ReplyStartGate()
    : _opened(std::make_shared<QSemaphore>(0))
{
    const auto app = QCoreApplication::instance();
    // Application event filters see only objects of the main thread.
    if (app && QThread::currentThread() == app->thread()) {
        app->installEventFilter(this);
        _watching = true;
    }
}

ReplyStartGate::~ReplyStartGate()
{
    open();
}

void ReplyStartGate::open()
{
    if (_watching) {
        QCoreApplication::instance()->removeEventFilter(this);
        _watching = false;
    }
    if (_holding) {
        _opened->release();
        _holding = false;
    }
}

void ReplyStartGate::guardLaterStart(QNetworkReply *reply, const std::function<void()> &afterStart)
{
    const auto app = QCoreApplication::instance();
    if (reply && app && reply->thread() == app->thread() && !reply->isFinished()) {
        new LaterStartWatch(reply, afterStart);
    }
}

bool ReplyStartGate::eventFilter(QObject *watched, QEvent *event)
{
    // Qt moves the object that runs the request to its network thread, and
    // only then queues the request's start there.
    if (event->type() == QEvent::ThreadChange && !_holding && _watching && watched->inherits("QHttpThreadDelegate")) {
        holdAt(watched);
    }
    return false;
}

void ReplyStartGate::holdAt(QObject *delegate)
{
    // A child moves with its parent, and the wait queued for it with it,
    // ahead of everything queued for the delegate afterwards.
    auto waiter = new QObject(delegate);
    _holding = true;
    _heldAStart = true;
    QMetaObject::invokeMethod(
        waiter,
        [waiter, opened = _opened] {
            if (!opened->tryAcquire(1, longestHoldMsec)) {
                qCWarning(lcReplyStartGate) << "A request started before its read bounds were set";
            }
            waiter->deleteLater();
        },
        Qt::QueuedConnection);
}

}
