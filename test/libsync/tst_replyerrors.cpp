/*
 * Checks the texts built for failed network replies. One test sends fake replies with different
 * HTTP statuses through networkReplyErrorString() and looks at how the text begins. The other
 * passes raw bodies to extractErrorMessage() and extractException(), then checks how
 * errorMessage() adds the extracted message to a base text. No server is needed, as the replies
 * are faked and the bodies are literals.
 */
#include "replyerrors.h"

#include "fakenetwork.h"
#include "testutils.h"

#include <QSignalSpy>

using namespace VRN;
using VRN::Test::FakeReply;
using VRN::Test::FakeResponse;

class TestReplyErrors : public QObject
{
    Q_OBJECT

private slots:
    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("startsWith");
        // Expected for each status below that has no text of its own, including 0.
        const QString fallback("An unexpected error occurred.");
        QTest::newRow("404") << 404 << "We couldn’t find what you were looking for.";
        QTest::newRow("401") << 401 << "You need to sign in to continue.";
        QTest::newRow("507") << 507 << "The server does not have enough space";
        // 513 gets the permission text rather than the fallback.
        QTest::newRow("513") << 513 << "You don’t have permission to access this resource.";
        QTest::newRow("0") << 0 << fallback;
        QTest::newRow("418") << 418 << fallback;
        QTest::newRow("402") << 402 << fallback;
        QTest::newRow("405") << 405 << fallback;
        QTest::newRow("406") << 406 << fallback;
        QTest::newRow("411") << 411 << fallback;
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, startsWith);
        FakeResponse response(status);
        // Each row uses the same network error, so the differing texts can only come from the HTTP
        // status.
        response.error = QNetworkReply::ContentNotFoundError;
        // A marker for Qt's own error text, which must not show up in the result.
        response.errorText = QStringLiteral("Qt says no");
        FakeReply reply(QNetworkAccessManager::GetOperation, QNetworkRequest(QUrl("http://h/")), response);
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        // wait() counts only signals emitted while it runs, so the reply has to finish from the
        // event loop and not in its constructor.
        QVERIFY(finished.wait(2000));
        const auto text = networkReplyErrorString(reply);
        QVERIFY2(text.startsWith(startsWith), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Qt says no")));
    }

    void errorDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");
        // The elements are prefixed here and plain in the rows below, and both forms must be
        // found. The raw string keeps the backslashes of the exception name as they are, while the
        // expected value has to escape them.
        QTest::newRow("both") << QByteArray(R"(<?xml version="1.0"?><d:error xmlns:d="DAV:" xmlns:s="http://brightmere.org/ns">)"
                                            R"(<s:exception>Sabre\DAV\Exception\Forbidden</s:exception><s:message>No write access</s:message></d:error>)")
                              << "No write access" << "Sabre\\DAV\\Exception\\Forbidden";
        // An empty message does not count, so the exception name stands in for it.
        QTest::newRow("empty message") << QByteArray("<error><message></message><exception>E1</exception></error>") << "E1" << "E1";
        // The two functions differ on repeated elements: the message falls back to the last
        // exception, E2, while extractException() returns the first, E1.
        QTest::newRow("later exception wins") << QByteArray("<error><exception>E1</exception><exception>E2</exception></error>")
                                              << "E2" << "E1";
        // Only a document whose root is an error element is read, even if the child elements have
        // the right names.
        QTest::newRow("other root") << QByteArray("<foo><message>M</message><exception>E</exception></foo>") << "" << "";
        QTest::newRow("garbage") << QByteArray("not xml at all <<<") << "" << "";
        QTest::newRow("empty") << QByteArray() << "" << "";
        // The message is found at any depth shown here, not just directly below the root.
        QTest::newRow("nested") << QByteArray("<error><inner><message>deep</message></inner></error>") << "deep" << "";
    }
    void errorDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // "Base" with "No write access" becomes "Base (No write access)". Without a message the
        // base text stays bare, with no empty parentheses.
        QCOMPARE(errorMessage(QStringLiteral("Base"), body),
            message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }
};

QUILLMOOR_TEST_MAIN(TestReplyErrors)
#include "tst_replyerrors.moc"
