// The program's message boxes as a user answers them: a button, the Escape
// key or the title bar's close button, each giving the answer the caller
// expects; a hook that closes the box gives the same answer.

#include "guitestmain.h"
#include "app/userprompt.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace VRN;

// The data table stores its cells by metatype, so the role list must be registered to serve as a
// column and be fetched again.
Q_DECLARE_METATYPE(QList<UserPrompt::Role>)

class TestUserPrompt : public QObject
{
    Q_OBJECT

    // Acts on the box once it is shown; gives up (and closes it) after a while.
    static std::shared_ptr<QString> actOnBox(const QString &action)
    {
        // Shared because the polling runs later, while ask() is processing events; the caller
        // reads the text once ask() has returned.
        auto problem = std::make_shared<QString>();
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        // The function captures the pointer to itself so that it can rearm its timer. That cycle
        // keeps it alive until *poll is set to null. Each timer runs its own copy, so clearing
        // *poll does not destroy the captures of the call in progress.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [action, problem, elapsed, poll] {
            QMessageBox *box = nullptr;
            for (auto widget : QApplication::topLevelWidgets()) {
                if (auto candidate = qobject_cast<QMessageBox *>(widget); candidate && candidate->isVisible()) {
                    box = candidate;
                }
            }
            if (!box) {
                if (elapsed->elapsed() > 20000) {
                    *problem = QStringLiteral("no box was shown");
                    *poll = nullptr;
                    return;
                }
                // Tries again every 10 ms until a visible message box turns up or 20 seconds have
                // passed.
                QTimer::singleShot(10, *poll);
                return;
            }
            *poll = nullptr;
            if (action == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (action == QLatin1String("close")) {
                box->close();
            } else {
                // Everything after the first space is the button text, so "click Get update" gives
                // "Get update", inner spaces included.
                const auto text = action.section(QLatin1Char(' '), 1);
                for (auto button : box->buttons()) {
                    // The text must match exactly. If no button has it, nothing is clicked and the
                    // check below reports the box as still open.
                    if (button->text() == text) {
                        button->click();
                    }
                }
            }
            // Whatever the action did, the box may not stay open.
            if (box->isVisible()) {
                *problem = QStringLiteral("the box stayed open after: %1").arg(action);
                box->done(-1);
            }
        };
        // Nothing happens before events are processed, so actOnBox() has to be called ahead of the
        // blocking ask().
        QTimer::singleShot(0, *poll);
        return problem;
    }

private slots:
    void testAnswers_data()
    {
        using R = QList<UserPrompt::Role>;
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<R>("roles");
        // Index into buttons of the answer that closing stands for, or -1 when none is named.
        QTest::addColumn<int>("closeAnswer");
        // Either "escape", "close" or "click " followed by the button's text.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");

        const QStringList quitOrContinue { "Quit", "Continue" };
        const R quitRoles { UserPrompt::AcceptRole, UserPrompt::DestructiveRole };
        QTest::newRow("escape quits") << quitOrContinue << quitRoles << 0 << "escape" << 0;
        QTest::newRow("closing quits") << quitOrContinue << quitRoles << 0 << "close" << 0;
        // The expected 1 differs from the close answer 0, so a prompt that reported every end as a
        // close would fail here.
        QTest::newRow("continue") << quitOrContinue << quitRoles << 0 << "click Continue" << 1;

        const QStringList newVersion { "Skip this time", "Get update" };
        QTest::newRow("escape skips") << newVersion << R { UserPrompt::AcceptRole, UserPrompt::AcceptRole } << 0 << "escape" << 0;
        QTest::newRow("get update") << newVersion << R { UserPrompt::AcceptRole, UserPrompt::AcceptRole } << 0 << "click Get update" << 1;

        const QStringList failed { "Ask again later", "Restart and update", "Update manually" };
        const R failedRoles { UserPrompt::ResetRole, UserPrompt::AcceptRole, UserPrompt::AcceptRole };
        QTest::newRow("closing asks again later") << failed << failedRoles << 0 << "close" << 0;

        const QStringList deletion { "Yes", "Yes to All", "No" };
        const R deletionRoles { UserPrompt::AcceptRole, UserPrompt::AcceptRole, UserPrompt::RejectRole };
        // The close answer is the last of three buttons, so neither a fixed 0 nor the first
        // accepting button would pass.
        QTest::newRow("escape deletes nothing") << deletion << deletionRoles << 2 << "escape" << 2;
        QTest::newRow("closing deletes nothing") << deletion << deletionRoles << 2 << "close" << 2;

        QTest::newRow("ok and cancel") << QStringList { "OK", "Cancel" } << R { UserPrompt::AcceptRole, UserPrompt::RejectRole } << 1
                                       << "escape" << 1;
        // With no roles and no close answer, Escape still has to give the only button, index 0.
        QTest::newRow("one button") << QStringList { "OK" } << R() << -1 << "escape" << 0;
    }

    void testAnswers()
    {
        QFETCH(QStringList, buttons);
        QFETCH(QList<UserPrompt::Role>, roles);
        QFETCH(int, closeAnswer);
        QFETCH(QString, action);
        QFETCH(int, answer);

        const UserPrompt::Request request { UserPrompt::Warning, QStringLiteral("Title"), QStringLiteral("Text"), buttons, roles, closeAnswer };
        const auto problem = actOnBox(action);
        QCOMPARE(UserPrompt::ask(request), answer);
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));

        // A hook that closes the box stands for the user doing so.
        if (action == QLatin1String("escape") || action == QLatin1String("close")) {
            UserPrompt::setHook([](const UserPrompt::Request &) { return -1; });
            // Compared with closeAnswer, not answer: the hook's -1 is turned into the request's
            // close answer. The two differ only in the "one button" row, where the box gives 0 and
            // the hook gives -1.
            QCOMPARE(UserPrompt::ask(request), closeAnswer);
            // An empty hook brings back the real box, which the next row waits for.
            UserPrompt::setHook({});
        }
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestUserPrompt)
#include "tst_userprompt.moc"
