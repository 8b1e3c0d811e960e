#pragma once

#include <QCoreApplication>

class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace VRN {

// The widgets of the dialog that shows the end-to-end encryption mnemonic.
class MnemonicDialogForm
{
    Q_DECLARE_TR_FUNCTIONS(VRN::MnemonicDialog)
public:
    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);

    QGridLayout *gridLayout = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *label = nullptr;
    QTextEdit *mnemonicTextEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

}
