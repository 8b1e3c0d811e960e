/*
 * Draws distinct random words from a list built in at compile time. getRandomWords asks
 * randomIndex for positions until it has enough words, and getUnifiedString joins the words it is
 * given.
 */
#include "wordlist.h"

#include <QLoggingCategory>

#include <openssl/rand.h>

#include <array>

Q_LOGGING_CATEGORY(lcWordList, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN::WordList {

namespace {
    constexpr std::array<const char *, 2048> words = {
#include "wordlistenglish.inc"
    };
}

QList<QString> englishWords()
{
    QList<QString> result;
    result.reserve(static_cast<qsizetype>(words.size()));
    for (const char *word : words) {
        result.append(QString::fromLatin1(word));
    }
    return result;
}

Optional<unsigned int> randomIndex(unsigned int bound)
{
    unsigned char buffer[8];
    // A bound of 0 is refused because the remainder below would divide by zero.
    if (bound == 0 || RAND_bytes(buffer, sizeof(buffer)) != 1) {
        return {};
    }
    quint32 value = 0;
    for (unsigned char byte : buffer) {
        value = (value << 8) + byte;
    }
    return value % bound;
}

QList<QString> getRandomWords(int count)
{
    QList<QString> result;
    if (count <= 0) {
        return result;
    }
    const auto list = englishWords();
    // Without this check the loop below could not end: repeats are dropped, and the list would run
    // out of new words.
    if (count > list.size()) {
        qCWarning(lcWordList) << "Cannot draw" << count << "distinct words from a list of" << list.size();
        return result;
    }
    while (result.size() < count) {
        const auto index = randomIndex(static_cast<unsigned int>(list.size()));
        if (!index) {
            qCWarning(lcWordList) << "Random word generation failed";
            // Words drawn so far are thrown away, so the caller gets the full count or nothing.
            return {};
        }
        const auto &word = list.at(static_cast<qsizetype>(*index));
        if (!result.contains(word)) {
            result.append(word);
        }
    }
    return result;
}

QString getUnifiedString(const QList<QString> &words)
{
    QString result;
    for (const auto &word : words) {
        result += word;
    }
    return result;
}

}
