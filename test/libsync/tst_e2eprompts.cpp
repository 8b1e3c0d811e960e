// The default dialogs of the end-to-end set-up: secrets are typed hidden.

#include "clientsideencryptionprompts.h"
#include "guitestmain.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace VRN;

// A modal dialog blocks its caller until it closes, so a test can't call it and then operate it.
// Each test therefore queues a helper first and opens the dialog next; the helper runs inside the
// dialog's own event loop, records what it shows and closes it.
class TestE2ePrompts : public QObject
{
    Q_OBJECT

    // Answers the next modal dialog: records it, then types and accepts or
    // cancels.
    struct Answer
    {
        // Starts with the value that the test rejects, so a dialog that was never recorded can't
        // pass as hidden.
        QLineEdit::EchoMode echoMode = QLineEdit::Normal;
        QString shownText;
        QString title;
        bool seen = false;
    };

    // Has to be called before the dialog opens. The answer is written to later through the
    // pointer, so it must live until the dialog has closed.
    static void answerNextDialog(Answer *answer, const QString &typed, bool accept)
    {
        QTimer::singleShot(0, [answer, typed, accept] {
            auto dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                // The timer can fire before the dialog is active; it then queues itself again
                // until one appears.
                answerNextDialog(answer, typed, accept);
                return;
            }
            answer->seen = true;
            answer->echoMode = dialog->textEchoMode();
            answer->shownText = dialog->textValue();
            answer->title = dialog->windowTitle();
            dialog->setTextValue(typed);
            accept ? dialog->accept() : dialog->reject();
        });
    }

    static void closeNextMessageBox(QString *text)
    {
        QTimer::singleShot(0, [text] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                closeNextMessageBox(text);
                return;
            }
            *text = box->text();
            box->accept();
        });
    }

private Q_SLOTS:
    void testSecretsAreHidden_data()
    {
        QTest::addColumn<bool>("pin");
        QTest::newRow("passphrase") << false;
        QTest::newRow("token PIN") << true;
    }

    void testSecretsAreHidden()
    {
        QFETCH(bool, pin);
        const auto prompts = ClientSideEncryptionPrompts::dialogs();
        // Both prompts have the same signature, so one test body serves both rows.
        const auto &prompt = pin ? prompts.tokenPin : prompts.passphrase;

        Answer answer;
        answerNextDialog(&answer, QStringLiteral("typed secret"), true);
        const auto typed = prompt(nullptr, QStringLiteral("Title"), QStringLiteral("Label"), QStringLiteral("earlier"));
        QVERIFY(answer.seen);
        QCOMPARE(answer.echoMode, QLineEdit::Password);
        QCOMPARE(answer.shownText, QStringLiteral("earlier"));
        QCOMPARE(answer.title, QStringLiteral("Title"));
        // The result is the text typed, not the earlier text that the dialog was filled with.
        QCOMPARE(typed, std::optional<QString>(QStringLiteral("typed secret")));

        answerNextDialog(&answer, QStringLiteral("ignored"), false);
        // Cancelling gives an empty optional even though text was entered, which keeps it apart
        // from accepting an empty text.
        QCOMPARE(prompt(nullptr, QStringLiteral("Title"), QStringLiteral("Label"), QString()), std::optional<QString>());
    }

    void testInvalidPinWarning()
    {
        QString text;
        // Queued first for the same reason: the warning blocks until its box is accepted.
        closeNextMessageBox(&text);
        ClientSideEncryptionPrompts::dialogs().invalidTokenPin(nullptr, QStringLiteral("Title"), QStringLiteral("Wrong PIN"));
        QCOMPARE(text, QStringLiteral("Wrong PIN"));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestE2ePrompts)
#include "tst_e2eprompts.moc"
