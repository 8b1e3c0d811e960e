/*
 * Checks that XML from a server is read without ever accepting a document type declaration, and
 * that the text of an element can be limited in length. The same hostile documents go through the
 * streaming ServerXmlReader, both forms of setDomContent() and extractErrorMessage(), and each
 * must refuse them with a warning. Ordinary documents must still be read, with usable error
 * positions. The last test checks the cap on element text and where the reader stands afterwards.
 */
#include "replyerrors.h"
#include "serverxml.h"

#include "testutils.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QTest>

using namespace VRN;

namespace {

// Ten levels of ten references each: 10^10 characters once expanded.
QByteArray entityBomb(const QByteArray &body)
{
    // e0 is ten characters long and each later entity refers ten times to the one before: e1 gives
    // 100 characters, e2 gives 1000, and e9 gives 10^10, while the document itself stays small.
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE d:error [\n<!ENTITY e0 \"xxxxxxxxxx\">\n";
    for (int i = 1; i < 10; ++i) {
        QByteArray refs;
        for (int j = 0; j < 10; ++j) {
            refs += "&e" + QByteArray::number(i - 1) + ";";
        }
        doc += "<!ENTITY e" + QByteArray::number(i) + " \"" + refs + "\">\n";
    }
    return doc + "]>\n" + body;
}

}

class TestServerXml : public QObject
{
    Q_OBJECT

private slots:
    // Every way of reading a server's XML refuses a declared document type,
    // and with it any entity, before expanding anything.
    void documentTypeIsRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("entity bomb") << entityBomb("<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:message>&e9;</s:message></d:error>");
        QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE d:error [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
                                                       "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:message>&ext;</s:message></d:error>");
        // No entity is declared or used here: the declaration alone is enough to be refused.
        QTest::newRow("plain declaration") << QByteArray("<!DOCTYPE d:error><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                                         "<s:message>m</s:message></d:error>");
    }

    void documentTypeIsRefused()
    {
        QFETCH(QByteArray, xml);
        // Started before the first read, so the limit at the end covers all the ways of reading
        // together.
        QElapsedTimer timer;
        timer.start();

        // Each call covers one warning and fails the test if that warning does not come, so it is
        // repeated before each read.
        QTest::ignoreMessage(QtWarningMsg, "refusing a server reply with a document type declaration");
        ServerXmlReader reader(xml);
        // The loop ends on refusal as well, because atEnd() is true once the reader has an error.
        while (!reader.atEnd()) {
            reader.readNext();
        }
        QVERIFY(reader.hasError());
        QVERIFY(reader.errorString().contains(QStringLiteral("document type")));

        for (const bool fromText : { false, true }) {
            QTest::ignoreMessage(QtWarningMsg, "refusing a server reply with a document type declaration");
            QDomDocument document;
            QString error;
            const bool ok = fromText ? ServerXmlReader::setDomContent(document, QString::fromUtf8(xml), true, &error)
                                     : ServerXmlReader::setDomContent(document, xml, true, &error);
            QVERIFY(!ok);
            QVERIFY(error.contains(QStringLiteral("document type")));
            // A refused document must leave nothing behind that a caller could go on to use.
            QVERIFY(document.documentElement().isNull());
        }

        // The server's error message is not taken from such a document.
        QTest::ignoreMessage(QtWarningMsg, "refusing a server reply with a document type declaration");
        // In the plain declaration row the message "m" would be readable, but it still must not be
        // returned.
        QCOMPARE(extractErrorMessage(xml), QString());

        // Refused before any expansion: far below what expanding would take.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    void documentsWithoutDeclarationAreRead()
    {
        // &amp; is predefined in XML and needs no declaration, so refusing document types does not
        // affect it: the message is read as "a & b".
        const QByteArray xml = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                               "<s:exception>E</s:exception><s:message>a &amp; b</s:message></d:error>";
        QDomDocument document;
        QString error;
        QVERIFY2(ServerXmlReader::setDomContent(document, xml, true, &error), qPrintable(error));
        QCOMPARE(document.documentElement().localName(), QStringLiteral("error"));
        QCOMPARE(extractErrorMessage(xml), QStringLiteral("a & b"));

        // A broken document reports where.
        QVERIFY(!ServerXmlReader::setDomContent(document, QByteArray("<a><b></a>"), false, &error));
        // The error gives line and column. The input has a single line, so only "1:" is fixed here
        // and the column is left open.
        QVERIFY2(error.contains(QStringLiteral(" at 1:")), qPrintable(error));
    }

    void elementTextIsCapped_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The column type must match the streamed values exactly, hence the qsizetype() around
        // each number in the rows.
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << qsizetype(4) << true << QString();
        // Eight characters in the source, but four once the reference is resolved, which just fits
        // the cap of 4.
        QTest::newRow("at the cap") << QByteArray("a&amp;cd") << qsizetype(4) << true << QStringLiteral("a&cd");
        QTest::newRow("one over") << QByteArray("abcde") << qsizetype(4) << false << QString();
        QTest::newRow("references count as text") << QByteArray("&amp;&amp;&amp;&amp;&amp;") << qsizetype(4) << false << QString();
        // The comment splits the text into pieces of two and three characters. Each fits the cap
        // of 4, but their sum of five does not, so the count has to run across pieces.
        QTest::newRow("split by a comment") << QByteArray("ab<!-- c -->cde") << qsizetype(4) << false << QString();
        QTest::newRow("long text in many reads") << QByteArray(100000, 'x') << qsizetype(100000) << true << QString(100000, u'x');
    }

    void elementTextIsCapped()
    {
        QFETCH(QByteArray, text);
        QFETCH(qsizetype, cap);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        ServerXmlReader reader("<r><v>" + text + "</v><after>1</after></r>");
        // The first call stops at <r>, the second at <v>, which is where readElementText() has to
        // start.
        QVERIFY(reader.readNextStartElement());
        QVERIFY(reader.readNextStartElement());
        if (!ok) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is longer than"));
        }
        const auto value = reader.readElementText(cap);
        QCOMPARE(reader.hasError(), !ok);
        if (ok) {
            QCOMPARE(value, expected);
            // After a successful read the reader stands at the end of <v>, so the next start
            // element must be its sibling.
            QVERIFY(reader.readNextStartElement());
            QCOMPARE(reader.name(), QStringLiteral("after"));
        } else {
            // Text over the cap is not cut short but dropped entirely, and the error names the
            // element it came from.
            QVERIFY(value.isEmpty());
            QVERIFY(reader.errorString().contains(QStringLiteral("\"v\"")));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestServerXml)
#include "tst_serverxml.moc"
