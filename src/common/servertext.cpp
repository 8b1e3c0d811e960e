#include "servertext.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace VRN::ServerText {

QString elided(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars) {
        return text;
    }
    if (maxChars <= 0) {
        return {};
    }
    // One character goes to the ellipsis. The boundaries are looked for in
    // the kept part and the character after it only: the rest may be huge.
    auto cut = maxChars - 1;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, QStringView(text).left(cut + 1));
    graphemes.setPosition(cut);
    if (!graphemes.isAtBoundary()) {
        cut = std::max<qsizetype>(0, graphemes.toPreviousBoundary());
    }
    return text.left(cut) + QChar(0x2026);
}

}
