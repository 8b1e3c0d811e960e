/*
 * Sends real TLS requests to a local Apache and checks how an account deals with certificate
 * errors: when it asks its handler, how long it remembers a refusal and when it stores an
 * approval. The server is started once and shared, while each test gets a new account and a new
 * scripted handler. A test sets the handler's answers, hands it to the account and sends a GET;
 * the outcome shows in the reply's error, the handler's call count and the approved list.
 */
#include "abstractnetworkjob.h"
#include "abstractsslerrorhandler.h"
#include "account.h"
#include "simplenetworkjob.h"

#include "apacheserver.h"
#include "testcredentials.h"
#include "testutils.h"

#include <QSignalSpy>

using namespace VRN;

namespace {

// Gives preset answers and records what it was asked. Accepting and approving are separate: the
// return value lets the connection go on, while the certificates put into certs are the ones the
// account stores.
class TestHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        ++calls;
        lastErrors = errors;
        if (onCall) {
            onCall();
        }
        // One certificate is appended per error, repeats included, so two errors on the same
        // certificate give two entries. approvingSavesTheAccount() relies on this when it compares
        // the sizes.
        if (approve) {
            for (const auto &error : errors) {
                certs->append(error.certificate());
            }
        }
        return accept;
    }

    int calls = 0;
    bool accept = false;
    bool approve = false;
    QList<QSslError> lastErrors;
    std::function<void()> onCall;
};

}

class TestAccountSsl : public QObject
{
    Q_OBJECT
    Test::ApacheServer _apache;
    AccountPtr _account;
    TestHandler *_handler = nullptr;

    // Sends one GET and runs the event loop until the job finishes or 10 seconds pass. On a
    // timeout status is left unwritten; after a failed handshake there is no HTTP code, so it
    // becomes 0.
    QNetworkReply::NetworkError get(int *status = nullptr)
    {
        const auto job = _account->sendRequest("GET", _apache.url().resolved(QUrl("/htdocs/hello.txt")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        if (!finished.wait(10000)) {
            return QNetworkReply::TimeoutError;
        }
        const auto reply = finished.at(0).at(0).value<QNetworkReply *>();
        if (status) {
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        }
        return reply->error();
    }

private slots:
    void initTestCase()
    {
        Test::ApacheServer::Options options;
        options.tls = true;
        QVERIFY2(_apache.start(options), qPrintable(_apache.errorString()));
        QVERIFY(Test::writeFile(_apache.documentRoot() + QStringLiteral("/hello.txt"), "hello"));
    }

    // Qt Test calls this before each test, so no refusal or approval carries over. The handler is
    // not attached yet; setSslErrorHandler() makes the account its owner.
    void init()
    {
        _account = Account::create();
        _account->setUrl(_apache.url());
        _account->setCredentials(new Test::TestCredentials);
        _handler = new TestHandler;
    }

    void withoutHandlerTheRequestFails()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("called without valid SSL error handler for account"));
        QCOMPARE(get(), QNetworkReply::SslHandshakeFailedError);
        // The account was never given this handler, so the test still owns it.
        delete _handler;
    }

    void refusedCertificatesAreRefusedAgain()
    {
        _account->setSslErrorHandler(_handler);
        QCOMPARE(get(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(_handler->calls, 1);
        QVERIFY(!_handler->lastErrors.isEmpty());

        // The next request meets the certificate errors anew, yet the remembered refusal answers
        // them and calls stays at 1. After resetRejectedCertificates() the account asks again,
        // which gives 2.
        _account->clearQNAMCache();
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Certs not trusted by user decision, returning."));
        QCOMPARE(get(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(_handler->calls, 1);

        _account->resetRejectedCertificates();
        _account->clearQNAMCache();
        QCOMPARE(get(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(_handler->calls, 2);
    }

    void acceptingWithoutApproving()
    {
        _account->setSslErrorHandler(_handler);
        _handler->accept = true;
        QSignalSpy saved(_account.data(), &Account::wantsAccountSaved);
        int status = 0;
        QCOMPARE(get(&status), QNetworkReply::NoError);
        QCOMPARE(status, 200);
        QCOMPARE(saved.count(), 0);
        QVERIFY(_account->approvedCerts().isEmpty());
    }

    void approvingSavesTheAccount()
    {
        _account->setSslErrorHandler(_handler);
        _handler->accept = true;
        _handler->approve = true;
        QSignalSpy saved(_account.data(), &Account::wantsAccountSaved);
        QCOMPARE(get(), QNetworkReply::NoError);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(_account->approvedCerts().size(), _handler->lastErrors.size());
        QCOMPARE(_account->approvedCerts().first(), _apache.caCertificates().first());

        // The CA certificate is already the first entry, and the list still grows by one.
        _account->addApprovedCerts(_apache.caCertificates());
        QCOMPARE(_account->approvedCerts().size(), _handler->lastErrors.size() + 1);
        _account->setApprovedCerts({});
        QVERIFY(_account->approvedCerts().isEmpty());
    }

    void handlerIsReplaced()
    {
        _account->setSslErrorHandler(_handler);
        _account->setSslErrorHandler(_handler); // same handler: kept
        auto second = new TestHandler;
        second->accept = true;
        _account->setSslErrorHandler(second); // deletes the first
        QCOMPARE(get(), QNetworkReply::NoError);
        QCOMPARE(second->calls, 1);
    }

    void timerIsPausedWhileDeciding()
    {
        SimpleNetworkJob *job = nullptr;
        bool timerStopped = false;
        _handler->accept = true;
        // job is captured by reference because it is assigned after this lambda is made; the
        // handler runs later, from the event loop.
        _handler->onCall = [&] {
            const auto timer = job->reply()->property("timer").value<QTimer *>();
            timerStopped = timer && !timer->isActive();
        };
        _account->setSslErrorHandler(_handler);
        job = _account->sendRequest("GET", _apache.url().resolved(QUrl("/htdocs/hello.txt")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(10000));
        QVERIFY(timerStopped);
    }
};

QUILLMOOR_TEST_MAIN(TestAccountSsl)
#include "tst_accountssl.moc"
