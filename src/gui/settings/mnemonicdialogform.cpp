/*
 * Creates the widgets of a non-modal dialog: a wrapping label above a read-only text box and an Ok
 * button. setupUi() builds them as children of the given dialog, sets the default texts through
 * retranslateUi(), and connects the button box to the dialog's accept() and reject().
 */
#include "mnemonicdialogform.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace VRN {

void MnemonicDialogForm::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty()) {
        dialog->setObjectName(QStringLiteral("Dialog"));
    }
    dialog->setModal(false);
    dialog->setSizeGripEnabled(false);
    dialog->resize(588, 131);
    dialog->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Created without a parent; addLayout() below places it in the grid, which then owns it.
    verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);

    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    // This spacer can grow in height, which keeps the label apart from the text box when the
    // dialog is enlarged.
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    mnemonicTextEdit = new QTextEdit(dialog);
    mnemonicTextEdit->setObjectName(QStringLiteral("mnemonicTextEdit"));
    mnemonicTextEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mnemonicTextEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    // Read-only still lets the user select and copy the words.
    mnemonicTextEdit->setReadOnly(true);
    mnemonicTextEdit->setAcceptRichText(false);
    verticalLayout->addWidget(mnemonicTextEdit);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 0, 0);

    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// Both texts are generic defaults, so calling this again overwrites a title or label text set
// after setupUi().
void MnemonicDialogForm::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("Dialog"));
    label->setText(tr("Label"));
}

}
