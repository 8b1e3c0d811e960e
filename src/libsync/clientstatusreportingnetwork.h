#pragma once

#include "clientstatusreportingstatus.h"
#include "quillmoorsynclib.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>

class QJsonDocument;

namespace VRN {

class Account;
class ClientStatusReportingDatabase;
class JsonApiJob;

// Sends the account's client-status report: a timer tries every two
// minutes and sends when a day has passed since the last accepted report
// and something was counted; the counts are cleared once the server has
// accepted them. GUI thread.
class QUILLMOORSYNC_EXPORT ClientStatusReportingNetwork : public QObject
{
    Q_OBJECT
public:
    explicit ClientStatusReportingNetwork(Account *account, const QSharedPointer<ClientStatusReportingDatabase> database,
        QObject *parent = nullptr);
    ~ClientStatusReportingNetwork() override;

    bool isInitialized() const;

    // The category of a kind in the report; empty for a number that is no kind.
    static QByteArray classifyStatus(const ClientStatusReportingStatus status);

    // Milliseconds; read when a sender starts.
    static int clientStatusReportingTrySendTimerInterval;
    static quint64 repordSendIntervalMs;

private slots:
    void sendReportToServer();

private:
    void init();
    QVariantMap prepareReport() const;
    void onReportReply(const QJsonDocument &json, int statusCode);
    void reportToServerSentSuccessfully();

    Account *_account = nullptr;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    bool _isInitialized = false;
    QTimer _clientStatusReportingSendTimer;
    // The report under way: a tick while it runs would send the same
    // records a second time.
    QPointer<JsonApiJob> _sendJob;
};

}
