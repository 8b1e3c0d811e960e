// The English plural forms the program shows for texts that count: "(s)"
// goes, or becomes "s", by the count; texts without a count, and the texts
// of a catalogue of the user's language, stay as they are.

#include "app/englishplurals.h"
#include "testutils.h"
#include "utility.h"

#include <QtTest>

using namespace VRN;

// A catalogue of another language that knows one text.
class OneText : public QTranslator
{
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return qstrcmp(sourceText, "%n notification(s)") == 0 ? QStringLiteral("%n Benachrichtigungen") : QString();
    }
    bool isEmpty() const override { return false; }
};

class TestEnglishPlurals : public QObject
{
    Q_OBJECT

    EnglishPlurals _plurals;

private Q_SLOTS:
    void initTestCase() { QVERIFY(QCoreApplication::installTranslator(&_plurals)); }

    void testTexts_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        const auto ago = [](int n) { return QCoreApplication::translate("VRN::FileDetails", "%1 minute(s) ago", "x", n).arg(n); };
        const auto count = [](int n) { return QCoreApplication::translate("VRN::User", "%n notification(s)", nullptr, n); };
        QTest::newRow("one minute ago") << ago(1) << "1 minute ago";
        QTest::newRow("two minutes ago") << ago(2) << "2 minutes ago";
        QTest::newRow("no minutes ago") << ago(0) << "0 minutes ago";
        QTest::newRow("one notification") << count(1) << "1 notification";
        QTest::newRow("four notifications") << count(4) << "4 notifications";
        QTest::newRow("a duration") << Utility::durationToDescriptiveString1(60000) << "1 minute";
        QTest::newRow("two units") << Utility::durationToDescriptiveString2(90000) << "1 minute 30 seconds";
        QTest::newRow("without a count") << QCoreApplication::translate("VRN::User", "File(s) (s)") << "File(s) (s)";
        QTest::newRow("nothing to form") << QCoreApplication::translate("VRN::User", "%n new", nullptr, 3) << "3 new";
    }

    void testTexts()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    // The user's language comes first; the plurals stand in where its
    // catalogue has nothing.
    void testCatalogueOfTheLanguageComesFirst()
    {
        OneText german;
        QVERIFY(QCoreApplication::installTranslator(&german));
        QCOMPARE(QCoreApplication::translate("VRN::User", "%n notification(s)", nullptr, 4), QStringLiteral("4 Benachrichtigungen"));
        QCOMPARE(Utility::durationToDescriptiveString1(7200000), QStringLiteral("2 hours"));
        QVERIFY(QCoreApplication::removeTranslator(&german));
    }
};

QUILLMOOR_TEST_MAIN(TestEnglishPlurals)
#include "tst_englishplurals.moc"
