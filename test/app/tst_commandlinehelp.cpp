/*
 * Checks the layout of the command-line help text line by line: its heading, the column where each
 * option's description starts, the number of options and one continuation line.
 */
#include "app/commandlinehelp.h"
#include "testutils.h"

#include <QtTest>

class TestCommandLineHelp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testColumns()
    {
        const QStringList lines = VRN::commandLineOptionsText().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("General options:"));
        int optionLines = 0;
        for (const QString &line : lines) {
            if (!line.startsWith(QStringLiteral("  --"))) {
                continue;
            }
            ++optionLines;
            // Counted from zero: the description starts at index 35 with a space at 34, and one
            // further right for --reverse.
            const int column = line.startsWith(QStringLiteral("  --reverse")) ? 36 : 35;
            QVERIFY2(line.at(column - 1) == QLatin1Char(' ') && line.at(column) != QLatin1Char(' '), qPrintable(line));
        }
        QCOMPARE(optionLines, 23);
        QVERIFY(lines.contains(QString(37, QLatin1Char(' ')) + QStringLiteral("Takes precedence over --logdir.")));
    }
};

QUILLMOOR_TEST_MAIN(TestCommandLineHelp)
#include "tst_commandlinehelp.moc"
