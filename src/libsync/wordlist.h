#pragma once

#include "quillmoorsynclib.h"

#include "result.h"

#include <QList>
#include <QString>

namespace VRN::WordList {

// The 2048 words of the BIP-39 English list, in list order.
QUILLMOORSYNC_EXPORT QList<QString> englishWords();

// count distinct random words, in the order drawn; empty when count lies
// outside 0 to 2048 or the random generator fails.
QUILLMOORSYNC_EXPORT QList<QString> getRandomWords(int count);

// The words run together without a separator.
QUILLMOORSYNC_EXPORT QString getUnifiedString(const QList<QString> &words);

// A uniformly drawn index below bound, or no value when the random
// generator fails.
QUILLMOORSYNC_EXPORT Optional<unsigned int> randomIndex(unsigned int bound);

}
