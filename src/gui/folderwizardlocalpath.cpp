/*
 * Builds the wizard page on which a local folder is chosen through a directory dialog. The line
 * edit is read-only, so the dialog is the user's way to fill it, and its text is the wizard field
 * "sourceFolder".
 */
#include "folderwizardlocalpath.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace VRN {

FolderWizardLocalPath::FolderWizardLocalPath(QWidget *parent)
    : QWizardPage(parent)
    , _localFolderLineEdit(new QLineEdit(this))
    , _localFolderChooseBtn(new QPushButton(tr("Choose…"), this))
    , _warnLabel(new QLabel(this))
{
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setReadOnly(true);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->hide();
    // The asterisk makes the field mandatory: the wizard holds back Next while it is still empty.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);

    auto layout = new QVBoxLayout(this);
    auto row = new QHBoxLayout;
    row->addWidget(_localFolderLineEdit);
    row->addWidget(_localFolderChooseBtn);
    layout->addLayout(row);
    layout->addWidget(_warnLabel);

    connect(_localFolderChooseBtn, &QPushButton::clicked, this, [this] {
        const auto dir = QFileDialog::getExistingDirectory(this, tr("Select the source folder"), _localFolderLineEdit->text());
        // A cancelled dialog returns an empty string, and the earlier choice stays.
        if (!dir.isEmpty()) {
            _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        }
    });
}

// The base version is not called, since it would reset the page's fields to their initial values.
void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

}
