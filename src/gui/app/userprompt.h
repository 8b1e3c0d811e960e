#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace VRN::UserPrompt {

// Message boxes the program shows without a window of its own. Tests answer
// them through a hook instead of a user.
enum Icon {
    Information,
    Question,
    Warning,
    Critical,
};

// What a button means to the box, as its message-box role.
enum Role {
    AcceptRole,
    RejectRole,
    DestructiveRole,
    ResetRole,
};

struct Request
{
    Icon icon = Information;
    QString title;
    QString text;
    QStringList buttons; // in order; the answer is an index into this list
    QList<Role> roles = {}; // one for each button; a button without one accepts
    // The answer that closing the box (Escape, the title bar's close
    // button) gives; -1 leaves it to the roles, and a hook that returns -1
    // closes the box.
    int closeAnswer = -1;
    // The button that Return presses (and that has the focus); -1 leaves it
    // to the box, which takes its first accepting button.
    int defaultAnswer = -1;
    // The text shows literally, never as markup: for names and messages
    // that came from elsewhere.
    bool plainText = false;
};

// Shows the box modally; the index of the chosen button, -1 when the box
// was closed without one.
int ask(const Request &request);
// Shows the box and returns at once; nothing waits for the answer.
void show(const Request &request);

using Hook = std::function<int(const Request &)>;
// Answers every box with the hook while it is set; an empty hook restores the boxes.
void setHook(Hook hook);

}
