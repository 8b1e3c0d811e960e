#pragma once

#include "quillmoorsynclib.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QNetworkReply;

namespace VRN {

// How much of a reply may wait unread and how long the whole answer may
// take. 0 switches a bound off.
struct QUILLMOORSYNC_EXPORT ReplyLimits
{
    qint64 maxBytes = 0;
    qint64 deadlineMsec = 0;

    // Status documents, the login flow, update information.
    static ReplyLimits small();
    // JSON, OCS and XML documents, error bodies.
    static ReplyLimits document();
    // Directory listings.
    static ReplyLimits listing();
    // Avatars, previews, icons.
    static ReplyLimits image();
};

// Bounds a reply that is read whole: a body larger than the cap, or an
// answer still coming after the deadline, aborts the reply, and errorOf()
// then says why. The cap is also the reply's read buffer size, so Qt stops
// reading at about the cap (a peer on a fast link may get ahead of this
// thread by what it sends between two turns of its event loop); a reader
// that takes the reply in pieces as it arrives (readInPieces()) bounds what
// Qt reads ahead instead and counts the reply against the cap itself. The
// deadline is not moved by received data, so a
// server that keeps sending cannot hold a reply open for ever; it counts
// from the end of the request's upload, and is never shorter than the
// time-out given with followTimeout(). A reply whose reader streams it
// (one given a read buffer size of its own, as file downloads are) is left
// alone: its reader bounds the buffer and decides how long it may take.
// Lives on the reply's thread as the reply's child.
class QUILLMOORSYNC_EXPORT ReplyLimiter : public QObject
{
    Q_OBJECT
public:
    // Limits `reply`, or changes the limits it already has.
    static void limit(QNetworkReply *reply, const ReplyLimits &limits);
    // The time-out the reply's job allows it (for a reply without a job,
    // the configured one): where it is longer than the deadline it becomes
    // the deadline. As the job's timer does, it counts from the end of the
    // upload, and from now when it is set while the reply runs. Replaces an
    // earlier time-out; a deadline that is switched off stays off.
    static void followTimeout(QNetworkReply *reply, qint64 msec);
    // Stops `reply`, whose reader found it larger than `maxBytes`;
    // errorOf() then says so.
    static void stopOversized(QNetworkReply *reply, qint64 maxBytes);
    // The reader takes `reply` in pieces as it arrives instead of whole: Qt
    // reads at most `readAhead` bytes ahead of it, the reader counts what
    // arrives against the cap (stopOversized() above it), and the deadline
    // still holds.
    static void readInPieces(QNetworkReply *reply, qint64 readAhead);
    // Why the reply was stopped; empty when it was not.
    static QString errorOf(const QNetworkReply *reply);

private:
    ReplyLimiter(QNetworkReply *reply, const ReplyLimits &limits);
    void setLimits(const ReplyLimits &limits);
    // The read buffer size this limiter gives a reply read whole.
    qint64 ownBufferSize() const;
    // Whether the reply's reader chose a read buffer of its own, and with
    // it how long the reply may take.
    bool streamedByReader() const;
    void checkSize();
    void restartDeadline();
    // Starts the deadline timer with what is left of the deadline.
    void armDeadline();
    void deadlineReached();
    void stop(const QString &why);
    static void stopReply(QNetworkReply *reply, const QString &why);

    QNetworkReply *_reply;
    ReplyLimits _limits;
    QTimer _deadline;
    // Since the end of the upload (or the limiter's start).
    QElapsedTimer _since;
    qint64 _timeoutMsec = 0;
    // Since the time-out was given.
    QElapsedTimer _timeoutSince;
    // How long the answer may take from the end of the upload, as armed.
    qint64 _allowedMsec = 0;
    // Read in pieces by a reader that keeps to the cap itself.
    bool _readInPieces = false;
};

}
