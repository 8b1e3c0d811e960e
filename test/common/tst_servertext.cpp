// One-line texts from a server, cut to what the windows lay out.

#include "servertext.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

class TestServerText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testElided_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        const QChar ellipsis(0x2026);
        const auto smile = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("short") << "Bob" << 5 << "Bob";
        QTest::newRow("exactly the cap") << "Bobby" << 5 << "Bobby";
        QTest::newRow("one over") << "Bobbie" << 5 << QString(QStringLiteral("Bobb") + ellipsis);
        QTest::newRow("empty") << "" << 5 << "";
        QTest::newRow("no room") << "Bob" << 0 << "";
        // A character of two code units is not cut in half.
        QTest::newRow("surrogate pair at the cut") << QString(QStringLiteral("abc") + smile + QStringLiteral("de")) << 5
                                                   << QString(QStringLiteral("abc") + ellipsis);
        // Nor a letter from its accent.
        QTest::newRow("combining mark at the cut") << QString::fromUtf8("abce\u0301fg") << 5 << QString(QStringLiteral("abc") + ellipsis);
        QTest::newRow("megabytes") << QString(4 << 20, QLatin1Char('x')) << int(ServerText::maxLength)
                                   << QString(QString(ServerText::maxLength - 1, QLatin1Char('x')) + ellipsis);
    }

    void testElided()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, expected);
        QCOMPARE(ServerText::elided(text, maxChars), expected);
    }
};

QUILLMOOR_TEST_MAIN(TestServerText)
#include "tst_servertext.moc"
