/*
 * Builds a message box from a Request and turns the clicked button back into its index in the
 * request's list. ask() and show() first look at the shared hook and build a box only when it is
 * empty. ask() waits for the answer, while show() drops it.
 */
#include "userprompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace VRN::UserPrompt {

namespace {
    // A function-local static is built on first use, so the hook exists whenever it is first set
    // or read.
    Hook &hook()
    {
        static Hook instance;
        return instance;
    }

    QMessageBox::ButtonRole boxRole(const Request &request, int index)
    {
        switch (request.roles.value(index, AcceptRole)) {
        case AcceptRole:
            break;
        case RejectRole:
            return QMessageBox::RejectRole;
        case DestructiveRole:
            return QMessageBox::DestructiveRole;
        case ResetRole:
            return QMessageBox::ResetRole;
        }
        return QMessageBox::AcceptRole;
    }

    QMessageBox *makeBox(const Request &request, QList<QAbstractButton *> *buttons)
    {
        // Indexed by the Icon enum, so the order here must follow its enumerators.
        static const QMessageBox::Icon icons[] = { QMessageBox::Information, QMessageBox::Question, QMessageBox::Warning,
            QMessageBox::Critical };
        auto box = new QMessageBox(icons[request.icon], request.title, request.text, QMessageBox::NoButton);
        if (request.plainText) {
            box->setTextFormat(Qt::PlainText);
        }
        for (int i = 0; i < request.buttons.size(); ++i) {
            // Appending in request order is what makes a position in this list the answer.
            buttons->append(box->addButton(request.buttons.at(i), boxRole(request, i)));
        }
        // An index outside the list is ignored, and QMessageBox then finds its escape button by
        // its own rules.
        if (request.closeAnswer >= 0 && request.closeAnswer < buttons->size()) {
            box->setEscapeButton(buttons->at(request.closeAnswer));
        }
        if (request.defaultAnswer >= 0 && request.defaultAnswer < buttons->size()) {
            box->setDefaultButton(qobject_cast<QPushButton *>(buttons->at(request.defaultAnswer)));
        }
        return box;
    }

    int hookAnswer(const Request &request)
    {
        const auto answer = hook()(request);
        // With closeAnswer 2 a hook's -1 becomes 2, just as closing a real box would give; with
        // closeAnswer -1 it stays -1.
        return answer < 0 && request.closeAnswer >= 0 ? request.closeAnswer : answer;
    }
}

void setHook(Hook newHook)
{
    hook() = std::move(newHook);
}

int ask(const Request &request)
{
    if (hook()) {
        return hookAnswer(request);
    }
    QList<QAbstractButton *> buttons;
    std::unique_ptr<QMessageBox> box(makeBox(request, &buttons));
    box->exec();
    // The box owns its buttons, so it must still exist during this lookup.
    return buttons.indexOf(box->clickedButton());
}

void show(const Request &request)
{
    if (hook()) {
        hookAnswer(request);
        return;
    }
    QList<QAbstractButton *> buttons;
    auto box = makeBox(request, &buttons);
    // No pointer is kept after this method returns, so the box has to delete itself when it
    // closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}
