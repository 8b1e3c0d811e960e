#pragma once

#include "quillmoorsynclib.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace VRN {

// The questions the end-to-end set-up puts to the user: the passphrase
// (mnemonic) that unlocks the private key kept on the server, and the PIN
// of a hardware token. The application can answer them its own way; the
// default ones are modal dialogs (secret input is never shown), and when the
// program runs without widgets they answer as if the user cancelled.
struct QUILLMOORSYNC_EXPORT ClientSideEncryptionPrompts
{
    // Returns the text the user entered, or nothing when the user cancelled.
    // `text` is put into the input field first.
    using TextPrompt = std::function<std::optional<QString>(QWidget *parent, const QString &title,
        const QString &label, const QString &text)>;
    using Warning = std::function<void(QWidget *parent, const QString &title, const QString &text)>;

    TextPrompt passphrase;
    TextPrompt tokenPin;
    Warning invalidTokenPin;

    static ClientSideEncryptionPrompts dialogs();
};

}
