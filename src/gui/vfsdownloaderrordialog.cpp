/*
 * Builds a dialog that tells the user a file could not be downloaded. The constructor does all the
 * work: it stacks two messages, the error text and an OK button in one column.
 */
#include "vfsdownloaderrordialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace VRN {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Download error"));
    auto layout = new QVBoxLayout(this);
    auto description = new QLabel(tr("Error downloading %1").arg(fileName), this);
    description->setObjectName(QStringLiteral("descriptionLabel"));
    layout->addWidget(description);
    auto explanation = new QLabel(tr("%1 could not be downloaded.").arg(fileName), this);
    layout->addWidget(explanation);
    auto details = new QLabel(errorMessage, this);
    details->setObjectName(QStringLiteral("errorLabel"));
    details->setWordWrap(true);
    // Lets the user mark the error text with the mouse and copy it, which a plain label does not
    // allow.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(details);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}
