// The rule the keep-content cases and the randomized rounds check after
// their runs, on small listings made up for it: what it takes for lost, for
// back, for sides that differ, and what a row or the trash excuses.

#include "contentrule.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace VRN;

namespace {

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// "path=text" files and "path/" folders, separated by spaces; a file whose
// text is "?" cannot be read.
Test::TreeListing tree(const QString &entries)
{
    Test::TreeListing listing;
    listing.ok = true;
    for (const auto &entry : entries.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (entry.endsWith(QLatin1Char('/'))) {
            listing.folders.append(entry.chopped(1));
        } else if (entry.section(QLatin1Char('='), 1) == QLatin1String("?")) {
            listing.unreadable.append(entry.section(QLatin1Char('='), 0, 0));
        } else {
            listing.files.insert(entry.section(QLatin1Char('='), 0, 0), md5(entry.section(QLatin1Char('='), 1).toUtf8()));
        }
    }
    return listing;
}

QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}

class TestContentRule : public QObject
{
    Q_OBJECT

private slots:
    void findsWhatTheRunsBroke_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("trash");
        // Texts that existed and that no side removed; texts removed.
        QTest::addColumn<QString>("existed");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("refusedFolderMoves");
        QTest::addColumn<bool>("settled");
        // The classes of the failures, in order.
        QTest::addColumn<QString>("failures");

        QTest::newRow("alike") << "A/ A/a=a" << "A/ A/a=a" << "" << "a" << "" << "" << "" << true << "";
        QTest::newRow("kept under another name") << "B/ B/b=a" << "B/ B/b=a" << "" << "a" << "" << "" << "" << true << "";
        QTest::newRow("only in the trash") << "" << "" << "a" << "a" << "" << "" << "" << true << "";
        QTest::newRow("lost") << "b=b" << "b=b" << "" << "a b" << "" << "" << "" << true << "lost";
        QTest::newRow("removed, and back here") << "a=a" << "a=a" << "" << "" << "a" << "" << "" << true << "came back";
        QTest::newRow("removed, in the trash") << "" << "" << "a" << "" << "a" << "" << "" << true << "";
        // Held on the server by an item with a row: the removal waits.
        QTest::newRow("removed, held on the server with a row") << "" << "a=a" << "" << "" << "a" << "a" << "" << true << "";
        QTest::newRow("removed, held here with a row") << "a=a" << "" << "" << "" << "a" << "a" << "" << true << "came back";
        QTest::newRow("unreadable") << "a=?" << "a=a" << "" << "" << "" << "" << "" << true << "unreadable";
        QTest::newRow("unreadable with a row") << "a=?" << "a=a" << "" << "" << "" << "a" << "" << true << "";
        QTest::newRow("endless runs") << "a=a" << "a=a" << "" << "a" << "" << "" << "" << false << "endless runs";
        QTest::newRow("a file only here") << "a=a b=b" << "a=a" << "" << "a b" << "" << "" << "" << true << "sides differ";
        QTest::newRow("a file only here, with a row") << "a=a b=b" << "a=a" << "" << "a b" << "" << "b" << "" << true << "";
        QTest::newRow("a file that differs") << "a=a" << "a=b" << "" << "a b" << "" << "" << "" << true << "sides differ";
        QTest::newRow("a folder only on the server") << "" << "F/" << "" << "" << "" << "" << "" << true << "sides differ";
        // A folder with a row on one side only is one item with all in it.
        QTest::newRow("a folder only here with a row, a file in it") << "F/ F/b=b" << "" << "" << "b" << "" << "F" << "" << true << "";
        QTest::newRow("a folder on both sides with a row, a file only here in it")
            << "F/ F/b=b" << "F/" << "" << "b" << "" << "F" << "" << true << "sides differ";
        QTest::newRow("a refused folder move, a file only here in it")
            << "F/ F/b=b" << "F/" << "" << "b" << "" << "F" << "F" << true << "";
        // A refused move left here: its old place on the server goes with
        // the row at its new one.
        QTest::newRow("a refused file move") << "N/ N/a=a" << "O/ O/a=a" << "" << "a" << "" << "N/a" << "" << true << "";
        QTest::newRow("lost, back and differing at once")
            << "a=a c=c" << "" << "" << "b" << "a" << "" << "" << true << "lost, came back, sides differ";
    }

    void findsWhatTheRunsBroke()
    {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QString, trash);
        QFETCH(QString, existed);
        QFETCH(QString, removed);
        QFETCH(QString, rows);
        QFETCH(QString, refusedFolderMoves);
        QFETCH(bool, settled);
        QFETCH(QString, failures);

        Test::ContentRule rule;
        Test::TreeListing trashed;
        trashed.ok = true;
        for (const auto &text : words(trash)) {
            trashed.files.insert(text, md5(text.toUtf8()));
        }
        rule.setTrees(tree(local), tree(server), trashed);
        const auto rowPaths = words(rows);
        const auto refused = words(refusedFolderMoves);
        rule.setRows(QSet<QString>(rowPaths.cbegin(), rowPaths.cend()), QSet<QString>(refused.cbegin(), refused.cend()));
        rule.setSettled(settled, QStringLiteral("still busy"));
        for (const auto &text : words(existed)) {
            rule.existed(text.toUtf8(), text);
        }
        for (const auto &text : words(removed)) {
            rule.removed(text.toUtf8(), text);
        }
        QStringList kinds;
        const auto found = rule.check();
        for (const auto &failure : found) {
            kinds.append(failure.kind);
        }
        QVERIFY2(kinds.join(QLatin1String(", ")) == failures, qPrintable(Test::ContentRule::describe(found)));
    }

    // What the caller knows beyond the trees: names that never sync count
    // on neither side, and an excuse may take content found back.
    void takesWhatTheCallerKnows()
    {
        Test::ContentRule rule;
        rule.setTrees(tree(QStringLiteral("a=a .lock=x")), tree(QStringLiteral("a=a b=b")), {});
        rule.setExcluded([](const QString &path) { return path.startsWith(QLatin1Char('.')); });
        QStringList offered;
        rule.removed("b", QStringLiteral("b"), [&offered](const QStringList &places) {
            offered = places;
            return true;
        });
        QCOMPARE(Test::ContentRule::describe(rule.check()), QStringLiteral("sides differ: file b only on the server"));
        QCOMPARE(offered, QStringList { QStringLiteral("server:b") });
    }
};

QUILLMOOR_TEST_MAIN(TestContentRule)
#include "tst_contentrule.moc"
