/*
 * Shows one pattern file in an editable table and writes it back only when OK is clicked. The
 * constructor reads the file into the table and keeps the path for the write.
 */
#include "ignorefiledialog.h"

#include "ignorelisttablewidget.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

namespace VRN {

IgnoreFileDialog::IgnoreFileDialog(const QString &ignoreFile, QWidget *parent)
    : QDialog(parent)
    , _ignoreFile(ignoreFile)
    , _table(new IgnoreListTableWidget(this))
{
    setObjectName(QStringLiteral("IgnoreFileDialog"));
    setWindowTitle(tr("Ignored Files in %1").arg(QDir::toNativeSeparators(QFileInfo(ignoreFile).absolutePath())));
    _table->readPatternFile(ignoreFile, false);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_table);
    layout->addWidget(buttons);
    // clicked is emitted for either button. The write comes before close(), since closing can set
    // off the deletion of the dialog and its table.
    connect(buttons, &QDialogButtonBox::clicked, this, [this, buttons](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            _table->slotWriteIgnoreFile(_ignoreFile);
        }
        close();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
}

IgnoreFileDialog *IgnoreFileDialog::openForFolder(const QString &absFolderPath)
{
    // The file name is appended as it is: "/a/b/" gives "/a/b/.sync-exclude.lst", while "/a/b"
    // would give "/a/b.sync-exclude.lst".
    auto dialog = new IgnoreFileDialog(absFolderPath + QStringLiteral(".sync-exclude.lst"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

}
