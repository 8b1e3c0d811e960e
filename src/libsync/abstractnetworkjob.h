#pragma once

#include "quillmoorsynclib.h"
#include "replylimiter.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QHttpMultiPart;

namespace VRN {

class AbstractSslErrorHandler;

// Base of every request job: sends through the account, guards the reply
// with an inactivity timer, follows redirects, re-sends in a few narrow
// cases and lets the subclass evaluate the reply in finished().
class QUILLMOORSYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    virtual void start();

    AccountPtr account() const { return _account; }

    void setPath(const QString &path);
    QString path() const { return _path; }

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow);
    bool followRedirects() const { return _followRedirects; }
    // Whether a redirect may lead there: only to http and https.
    static bool isHttpUrl(const QUrl &url);
    // Whether going from `from` to `to` leaves https for plain http.
    static bool isDowngrade(const QUrl &from, const QUrl &to);

    QByteArray responseTimestamp() const;
    // The X-Request-ID of the current reply's request.
    QByteArray requestId() const;

    // The longest the job waits without a sign of progress; the current
    // reply's deadline is never shorter.
    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedout; }

    // Bounds the size and the duration of a reply that is read whole
    // (ReplyLimits::document() unless set); applies to the current reply
    // too. A job that streams its reply sets a read buffer size on it, and
    // then neither bound applies.
    void setReplyLimits(const ReplyLimits &limits);
    const ReplyLimits &replyLimits() const { return _replyLimits; }

    // The error text for the user.
    virtual QString errorString() const;
    // Like errorString(), but prefers the message of the server's error
    // document in the reply body; stores the body in `body` when given.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;

    // Sends the current reply's request again.
    void retry();

    static QString hstsErrorStringFromReply(QNetworkReply *reply);

    // Seconds; 0 means 300. Read from HARROWFIELD_TIMEOUT when the library loads.
    static int httpTimeout;
    // The time-out a new job starts with, from httpTimeout.
    static qint64 configuredTimeoutMsec();
    // When false the inactivity timer's expiry does nothing.
    static bool enableTimeout;

public slots:
    void setTimeout(qint64 msec);
    void resetTimeout();

signals:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    // Takes over a reply the subclass created itself.
    void adoptRequest(QNetworkReply *reply);
    void setupConnections(QNetworkReply *reply);

    // Called for every new reply, re-sent ones included.
    virtual void newReplyHook(QNetworkReply *) { }

    // Evaluates the reply and emits the job's own signals; true lets the
    // base delete the job.
    virtual bool finished() = 0;

    virtual void onTimedOut();

    // The body of the finished reply, for its error document.
    virtual QByteArray takeReplyBody();

    // Part of the answer has been used: a failure from now on fails the job
    // instead of sending the request again (which would answer it twice).
    void answerInUse();

    QUrl makeAccountUrl(const QString &relativePath) const;
    QUrl makeDavUrl(const QString &relativePath) const;

    QString replyStatusString();

    int maxRedirects() const { return 10; }

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    AccountPtr _account;

private slots:
    void slotFinished();
    void slotTimeout();

private:
    enum class BodyKind {
        None,
        Bytes,
        Device,
        MultiPart,
    };

    // Sends again with the body the request was first sent with.
    QNetworkReply *resendRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    // Rewinds a body device for a re-send; false when it cannot be rewound.
    bool rewindRequestBody();
    // Ends the job with a re-send error instead of sending `request` again
    // with a body that cannot be read from the start.
    void failUnsendable(const QNetworkRequest &request);

    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    bool _remoteHostClosedRetried = false;
    QString _path;
    QTimer _timer;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
    // A replayable copy of a body given as bytes.
    QByteArray _requestBodyBytes;
    BodyKind _bodyKind = BodyKind::None;
    ReplyLimits _replyLimits = ReplyLimits::document();
};

// Stops a reply's job timer for its lifetime (while the user decides about
// a certificate, for example) and restarts it afterwards.
class QUILLMOORSYNC_EXPORT ReplyTimerPause
{
public:
    explicit ReplyTimerPause(QNetworkReply *reply);
    ~ReplyTimerPause();
    ReplyTimerPause(const ReplyTimerPause &) = delete;
    ReplyTimerPause &operator=(const ReplyTimerPause &) = delete;

private:
    QPointer<QTimer> _timer;
};

// Normalises an ETag header value: drops a weak-validator "W/", every
// "-gzip" and surrounding double quotes.
QUILLMOORSYNC_EXPORT QByteArray parseEtag(const char *header);

}

Q_DECLARE_METATYPE(QTimer *)
