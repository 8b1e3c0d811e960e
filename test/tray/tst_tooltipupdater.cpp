// An open tool tip of a tree view follows its model (on the test display,
// for a real mouse position): the item under the
// mouse shows its new text, other single items and changes without the
// tool-tip role leave the tip alone.

#include "displaytestmain.h"
#include "tray/tooltipupdater.h"

#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

using namespace VRN;

class TestToolTipUpdater : public QObject
{
    Q_OBJECT

private slots:
    void testTipFollowsTheItemUnderTheMouse()
    {
        QStandardItemModel model;
        for (int row = 0; row < 3; ++row) {
            auto item = new QStandardItem(QStringLiteral("item %1").arg(row));
            item->setToolTip(QStringLiteral("tip %1").arg(row));
            model.appendRow(item);
        }
        QTreeView view;
        view.setModel(&model);
        new ToolTipUpdater(&view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Before any tool-tip request nothing is refreshed.
        QToolTip::showText(QPoint(5, 5), QStringLiteral("unrelated"));
        QTRY_VERIFY(QToolTip::isVisible());
        model.item(0)->setToolTip(QStringLiteral("tip 0 again"));
        QCOMPARE(QToolTip::text(), QStringLiteral("unrelated"));

        // The user hovers row 0 and its tip opens.
        const auto local = view.visualRect(model.index(0, 0)).center();
        const auto global = view.viewport()->mapToGlobal(local);
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool(
            { QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()) }));
        QTRY_COMPARE(QCursor::pos(), global);
        QHelpEvent request(QEvent::ToolTip, local, global);
        QApplication::sendEvent(view.viewport(), &request);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("tip 0 again"));

        // The hovered item's tip changes unannounced: a refresh the updater
        // should not make would show it.
        const auto changeQuietly = [&](const QString &tip) {
            model.blockSignals(true);
            model.item(0)->setToolTip(tip);
            model.blockSignals(false);
        };
        struct Case
        {
            const char *name;
            std::function<void()> change;
            QString expected;
        };
        const QList<Case> cases {
            { "the hovered item changes", [&] { model.item(0)->setToolTip(QStringLiteral("fresh")); }, QStringLiteral("fresh") },
            { "another item changes",
                [&] {
                    changeQuietly(QStringLiteral("unannounced"));
                    model.item(1)->setToolTip(QStringLiteral("other"));
                },
                QStringLiteral("fresh") },
            { "no roles named",
                [&] {
                    changeQuietly(QStringLiteral("unannounced"));
                    emit model.dataChanged(model.index(0, 0), model.index(0, 0), {});
                },
                QStringLiteral("fresh") },
            { "a range without the hovered item",
                [&] {
                    model.blockSignals(true);
                    model.item(0)->setToolTip(QStringLiteral("through a range"));
                    model.blockSignals(false);
                    emit model.dataChanged(model.index(1, 0), model.index(2, 0), { Qt::ToolTipRole });
                },
                QStringLiteral("through a range") },
        };
        for (const auto &c : cases) {
            c.change();
            QVERIFY2(QToolTip::isVisible(), c.name);
            QCOMPARE(QToolTip::text(), c.expected);
        }
        QToolTip::hideText();
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestToolTipUpdater)
#include "tst_tooltipupdater.moc"
