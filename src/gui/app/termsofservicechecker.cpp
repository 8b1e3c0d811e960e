/*
 * Turns the JSON reply of one request into the needToSign flag. start() sends the job,
 * slotServerTermsOfServiceRecieved reads the reply, updates the flag through setNeedToSign and
 * then emits done(), so a listener on done() reads the new value. The flag keeps its value between
 * runs, and needToSignChanged fires only when a run changes it.
 */
#include "termsofservicechecker.h"

#include "account.h"
#include "connectionvalidator.h"
#include "jsonapijob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcTermsOfService, "brightmere.sync.connectionvalidator.terms", QtInfoMsg)

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    // Without an account done() is emitted before start() returns, so a listener must be connected
    // by then. The flag stays as it was.
    if (!_account) {
        qCInfo(lcTermsOfService) << "done";
        emit done();
        return;
    }
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::requestTimeout());
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    // Only logs: the flag and done() are left to the jsonReceived slot.
    connect(job, &JsonApiJob::networkError, this,
        [](QNetworkReply *reply) { qCInfo(lcTermsOfService) << "network error" << reply->error(); });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcTermsOfService) << "Terms of service status" << reply;
    const auto root = reply.object();
    if (root.contains(QStringLiteral("ocs"))) {
        // Missing keys turn into empty objects and then into false, so a reply such as
        // {"ocs":{"data":{}}} counts as unsigned and gives needToSign true.
        const auto hasSigned = root.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
            .value(QStringLiteral("hasSigned")).toBool(false);
        setNeedToSign(!hasSigned);
    } else {
        // A failed request delivers an empty document: it never holds the account back.
        setNeedToSign(false);
    }
    qCInfo(lcTermsOfService) << "done";
    emit done();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    if (needToSign == _needToSign) {
        return;
    }
    _needToSign = needToSign;
    qCInfo(lcTermsOfService) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    emit needToSignChanged();
}

}
