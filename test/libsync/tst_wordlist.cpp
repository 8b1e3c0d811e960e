/*
 * Checks the 2048-word list behind random word phrases, the drawing of distinct words and bounded
 * indexes from it, and the joining of words into one string.
 */
#include "testutils.h"
#include "wordlist.h"

#include <QCryptographicHash>
#include <QSet>
#include <QtTest>

using namespace VRN;

class TestWordList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testListIsTheStandardEnglishList()
    {
        const auto words = WordList::englishWords();
        QCOMPARE(words.size(), 2048);
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));

        // Digest of the published english.txt: one word a line.
        const QByteArray file = words.join(QLatin1Char('\n')).toLatin1() + '\n';
        QCOMPARE(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex(),
            QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));

        // Four letters are enough to tell the words apart: 2048 distinct prefixes from 2048 words
        // leave no pair sharing one. Three-letter words count whole.
        QSet<QString> prefixes;
        for (const auto &word : words) {
            QVERIFY(word.size() >= 3 && word.size() <= 8);
            prefixes.insert(word.left(4));
        }
        QCOMPARE(prefixes.size(), 2048);
    }

    void testRandomWords()
    {
        const auto all = WordList::englishWords();
        const auto words = WordList::getRandomWords(12);
        QCOMPARE(words.size(), 12);
        // A set drops duplicates, so a size of 12 shows that no word was drawn twice.
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 12);
        for (const auto &word : words) {
            QVERIFY2(all.contains(word), qPrintable(word));
        }
        QVERIFY(WordList::getRandomWords(0).isEmpty());
        QVERIFY(WordList::getRandomWords(-1).isEmpty());
        // One word more than the list holds cannot be drawn without repeating, so the result is
        // empty and not a shorter list.
        QTest::ignoreMessage(QtWarningMsg, "Cannot draw 2049 distinct words from a list of 2048");
        QVERIFY(WordList::getRandomWords(2049).isEmpty());
    }

    void testRandomIndexStaysBelowBound()
    {
        // A bound of 1 leaves index 0 as the sole answer, 7 is not a power of two, and 2048 is the
        // list size.
        for (unsigned int bound : {1u, 7u, 2048u}) {
            for (int i = 0; i < 200; ++i) {
                const auto index = WordList::randomIndex(bound);
                QVERIFY(index);
                QVERIFY(*index < bound);
            }
        }
        // No index lies below zero, so the result is empty.
        QVERIFY(!WordList::randomIndex(0));
    }

    void testUnifiedString()
    {
        // Words are joined with no separator.
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("zoo")}), QStringLiteral("abandonzoo"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }
};

QUILLMOOR_TEST_MAIN(TestWordList)
#include "tst_wordlist.moc"
