#pragma once

#include "quillmoorsynclib.h"

#include <QObject>

class QNetworkReply;
class QNetworkRequest;

namespace VRN {

// Bounds how much of a reply Qt reads ahead of its reader. Qt 6.4 gives its
// network thread a reply's read buffer size only when it is set after the
// request started: a request with a body starts on a later turn of the event
// loop, and a redirect that Qt follows sends a new request, on a later turn,
// that knows no size. The size set here is given to the network thread again
// at each of those points, whatever sets it later. Without a bound the
// network thread reads a chunked answer for as long as data keeps coming,
// and takes no bound before the data pauses: a request sent on an open
// connection needs one at once (ReplyLimiter::limit() gives every request of
// AccessManager its own, and ReplyStartGate keeps Qt's network thread from
// reading before it is sent). Lives on the reply's thread as the reply's child.
class QUILLMOORSYNC_EXPORT ReplyReadBuffer : public QObject
{
    Q_OBJECT
public:
    // Sets the read buffer size of `reply` (0: no bound) and keeps it given
    // to Qt's network thread for the reply's life.
    static void setSize(QNetworkReply *reply, qint64 bytes);
    // Keeps whatever read buffer size `reply` is given, now or later, given
    // to Qt's network thread for the reply's life.
    static void keep(QNetworkReply *reply);
    // Asks for `bytes` as the read buffer size of the reply to `request`:
    // AccessManager sets it before Qt's network thread reads any of the
    // answer, where setSize() after the request was made may come late.
    static void setSizeFor(QNetworkRequest &request, qint64 bytes);
    // The size asked for with setSizeFor(); 0 when none was.
    static qint64 sizeFor(const QNetworkRequest &request);

private:
    explicit ReplyReadBuffer(QNetworkReply *reply);
    // Gives the reply's read buffer size to the network thread again.
    void passOn();

    QNetworkReply *_reply;
};

}
