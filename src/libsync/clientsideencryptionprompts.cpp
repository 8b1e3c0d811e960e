/*
 * Builds the default user prompts as function objects backed by modal dialogs. Both secret
 * questions go through one helper, which first checks that widgets can be used and then runs a
 * password-style input. Cancelling, a program without widgets and a dialog destroyed while open
 * all come back as an empty optional. The token warning makes the same check and is skipped when
 * there are no widgets.
 */
#include "clientsideencryptionprompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>

namespace VRN {

Q_LOGGING_CATEGORY(lcCsePrompts, "brightmere.sync.clientsideencryption.prompts", QtInfoMsg)

namespace {
    bool widgetsAvailable()
    {
        // The cast gives null for a plain QCoreApplication and when no application object exists.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            return true;
        }
        qCWarning(lcCsePrompts) << "No widgets in this program, cannot ask the user";
        return false;
    }

    std::optional<QString> askSecret(QWidget *parent, const QString &title, const QString &label,
        const QString &text, Qt::WindowFlags extraFlags)
    {
        if (!widgetsAvailable()) {
            return {};
        }
        // exec() runs its own event loop, in which the parent may be destroyed and take the dialog
        // with it. The QPointer then turns null, and neither the text is read nor the dialog
        // deleted twice.
        QPointer<QInputDialog> dialog = new QInputDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setWindowFlags(dialog->windowFlags() | extraFlags);
        dialog->setWindowTitle(title);
        dialog->setLabelText(label);
        dialog->setTextEchoMode(QLineEdit::Password);
        dialog->setTextValue(text);
        const auto result = dialog->exec();
        if (!dialog) {
            return {};
        }
        const auto value = dialog->textValue();
        delete dialog;
        if (result != QDialog::Accepted) {
            return {};
        }
        return value;
    }
}

ClientSideEncryptionPrompts ClientSideEncryptionPrompts::dialogs()
{
    ClientSideEncryptionPrompts prompts;
    prompts.passphrase = [](QWidget *parent, const QString &title, const QString &label, const QString &text) {
        return askSecret(parent, title, label, text, {});
    };
    prompts.tokenPin = [](QWidget *parent, const QString &title, const QString &label, const QString &text) {
        return askSecret(parent, title, label, text, Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
    };
    prompts.invalidTokenPin = [](QWidget *parent, const QString &title, const QString &text) {
        if (widgetsAvailable()) {
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        }
    };
    return prompts;
}

}
