#pragma once

#include <QTranslator>

namespace VRN {

// The English plural forms of the texts that count something ("%n
// minute(s)", "%1 minute(s) ago"): "1 minute", "2 minutes". The program
// carries no English catalogue; this translator stands in for one and is
// asked last, after the catalogues of the user's language.
class EnglishPlurals : public QTranslator
{
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    // `text` with each "(s)" dropped for a count of 1 and "s" otherwise.
    static QString pluralOf(const QString &text, int n);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

}
