#pragma once

#include "quillmoorsynclib.h"

#include <QObject>

#include <functional>
#include <memory>

class QNetworkReply;
class QSemaphore;

namespace VRN {

// Holds Qt's network thread at the start of a request until the request's
// read bounds are on their way to it. Qt 6.4 gives its network thread the
// reply's read buffer size only by a queued call after the request started,
// and on a plain connection it reads a chunked answer straight from the
// socket for as long as data keeps coming, taking no queued call meanwhile:
// a bound sent a moment after the start (this thread held up right then)
// can come too late for the whole answer. The gate is a queued wait that
// moves to the network thread ahead of the request's start; open() ends it.
// Lives on the main thread, for the length of the call that starts the
// request; elsewhere it does nothing.
class QUILLMOORSYNC_EXPORT ReplyStartGate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReplyStartGate)
public:
    ReplyStartGate();
    // Opens the gate if open() was not called.
    ~ReplyStartGate() override;

    // Lets the network thread go on; call it once the bounds are set.
    void open();
    // Whether a request started while the gate was there.
    bool heldAStart() const { return _heldAStart; }

    // For a request that Qt starts on a later turn of the event loop (one
    // with a body): gates that start and gives the reply's read buffer size
    // to the network thread before opening. `afterStart` (for tests) runs
    // right after the start.
    static void guardLaterStart(QNetworkReply *reply, const std::function<void()> &afterStart = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void holdAt(QObject *delegate);

    std::shared_ptr<QSemaphore> _opened;
    bool _watching = false;
    bool _holding = false;
    bool _heldAStart = false;
};

}
