#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace VRN {

class Account;

// The client side of the server's browser login flow: asks the server for
// a login page and a poll token, opens the page in the browser (or copies
// its address) and polls until the user has granted access there. The
// server then answers with the server address, the login name and a new
// app password, which leave the flow only through result().
//
// Lives on the GUI thread. At most one request is out at a time; polling
// ends with success, a failed start, the poll limit or the flow's deletion.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0,
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        CountingDown = 1,
        Polling = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    enum LinkAction {
        OpenInBrowser = 1,
        CopyToClipboard = 2,
    };

    // Seconds a login may take in the browser before polling gives up; the
    // server forgets its tokens after about as long.
    static constexpr int DefaultPollLimitSeconds = 20 * 60;

    Flow2Auth(Account *account, QObject *parent = nullptr);

    void start();
    void openBrowser();
    void copyLinkToClipboard();
    QUrl loginLink() const { return _loginUrl; }
    void fetchNewToken(LinkAction action);

    // For tests: the length of one countdown step (1000 ms) and the limit.
    void setTickInterval(int msec) { _pollTimer.setInterval(msec); }
    void setPollLimitSeconds(int seconds) { _pollLimitSeconds = seconds; }

public slots:
    void slotPollTimerTimeout();
    void slotPollNow();

signals:
    void result(VRN::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
        const QString &appPassword = QString());
    void statusChanged(VRN::Flow2Auth::PollStatus status, int secondsLeft);

private:
    // The reply's JSON object, or an empty object after an error; `reported`
    // tells whether result(Error) has been emitted for it.
    QJsonObject handleResponse(QNetworkReply *reply, bool *reported);
    void handleStartReply(QNetworkReply *reply, LinkAction action);
    void handlePollReply(QNetworkReply *reply);
    void stopPolling();

    QPointer<Account> _account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _pollIntervalSeconds = 0;
    qint64 _secondsPolled = 0;
    int _pollLimitSeconds = DefaultPollLimitSeconds;
    bool _busy = false;
    bool _tokenReady = false;
    bool _httpsRequired = false;
};

}

Q_DECLARE_METATYPE(VRN::Flow2Auth::Result)
