/*
 * Shows message boxes, or passes the request to a hook when one is set. ask() blocks and returns
 * the pressed button's index; show() returns at once and drops the answer.
 */
#include "userprompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace VRN::UserPrompt {

namespace {
    Hook &hook()
    {
        static Hook instance;
        return instance;
    }

    QMessageBox *makeBox(const Request &request, QList<QAbstractButton *> *buttons)
    {
        // Indexed by request.icon, so the order must match that enum.
        static const QMessageBox::Icon icons[] = { QMessageBox::Information, QMessageBox::Question, QMessageBox::Warning,
            QMessageBox::Critical };
        auto box = new QMessageBox(icons[request.icon], request.title, request.text, QMessageBox::NoButton);
        for (int i = 0; i < request.buttons.size(); ++i) {
            // The first button accepts, any further one is the alternative.
            buttons->append(box->addButton(request.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
        }
        // The box has no parent, so the caller must see to its deletion.
        return box;
    }
}

void setHook(Hook newHook)
{
    hook() = std::move(newHook);
}

int ask(const Request &request)
{
    if (hook()) {
        return hook()(request);
    }
    QList<QAbstractButton *> buttons;
    std::unique_ptr<QMessageBox> box(makeBox(request, &buttons));
    box->exec();
    // No clicked button gives -1. The box must still exist here, as it owns the buttons.
    return buttons.indexOf(box->clickedButton());
}

void show(const Request &request)
{
    if (hook()) {
        hook()(request);
        return;
    }
    QList<QAbstractButton *> buttons;
    auto box = makeBox(request, &buttons);
    // Nobody keeps the pointer, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}
