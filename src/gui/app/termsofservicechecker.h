#pragma once

#include "syncfwd.h"

#include <QObject>

class QJsonDocument;

namespace VRN {

// Asks the server's terms-of-service app whether the user has accepted the
// current terms. Every start() ends with exactly one done().
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged FINAL)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    bool needToSign() const { return _needToSign; }

public slots:
    void start();

signals:
    void needToSignChanged();
    void done();

private slots:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
};

}
