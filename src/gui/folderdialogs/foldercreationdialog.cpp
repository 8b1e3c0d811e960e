/*
 * Asks for a folder name and creates that folder inside a fixed destination. The constructor
 * proposes a name, each text change updates the inline warning, and accept checks the name again
 * before creating anything. The dialog closes as accepted only after the directory was made and
 * folderCreated was emitted; otherwise it stays open with a message.
 */
#include "foldercreationdialog.h"

#include "app/userprompt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace VRN {

namespace {
    // A plain file of the same name does not count here; for that case it is mkdir that refuses.
    bool directoryExists(const QString &path)
    {
        return QFileInfo(path).isDir();
    }
}

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _destination(destination)
{
    setObjectName(QStringLiteral("VRN__FolderCreationDialog"));
    setWindowTitle(tr("Create new folder"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(355, 138);

    // A layout rather than fixed geometries, so that larger fonts fit.
    auto layout = new QVBoxLayout(this);
    _newFolderNameEdit = new QLineEdit(this);
    _newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
    _newFolderNameEdit->setPlaceholderText(tr("Enter folder name"));
    layout->addWidget(_newFolderNameEdit);
    _labelErrorMessage = new QLabel(tr("Folder already exists"), this);
    _labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    _labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    _labelErrorMessage->hide();
    layout->addWidget(_labelErrorMessage);
    layout->addStretch();
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected before the proposal is set, so the slot also runs for that first text. The error
    // label must already exist by then.
    connect(_newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const auto prefix = QObject::tr("New folder");
    auto proposal = prefix;
    // If "New folder" and "New folder (2)" exist, n goes from 2 to 3 and "New folder (3)" is
    // proposed. The upper bound ends the loop before n could wrap around to 0.
    for (quint32 n = 2; directoryExists(_destination + QLatin1Char('/') + proposal) && n < 4294967295U; ++n) {
        proposal = prefix + QStringLiteral(" (%1)").arg(n);
    }
    _newFolderNameEdit->setText(proposal);
    _newFolderNameEdit->setFocus();
    _newFolderNameEdit->selectAll();
}

namespace {
    // One folder inside the destination: "a/b" or "../x" would reach
    // elsewhere.
    bool isOneSegment(const QString &name)
    {
        return !name.contains(QLatin1Char('/'));
    }
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const auto name = _newFolderNameEdit->text();
    if (!isOneSegment(name)) {
        _labelErrorMessage->setText(tr("A folder name cannot contain \"/\"."));
        _labelErrorMessage->show();
        return;
    }
    // The label is shared by several messages, so the text is set again each time before it is
    // shown.
    _labelErrorMessage->setText(tr("Folder already exists"));
    // An empty name would resolve to the destination itself, which exists, so it is left out to
    // avoid a warning on an empty field.
    _labelErrorMessage->setVisible(!name.isEmpty() && directoryExists(_destination + QLatin1Char('/') + name));
}

void FolderCreationDialog::accept()
{
    const auto name = _newFolderNameEdit->text();
    // The OK button stays enabled while a warning shows, so the checks are repeated here. Calling
    // the slot puts up the matching message.
    if (!isOneSegment(name)) {
        slotNewFolderNameEditTextEdited();
        return;
    }
    const auto fullPath = _destination + QLatin1Char('/') + name;
    if (directoryExists(fullPath)) {
        _labelErrorMessage->show();
        return;
    }
    if (QDir(_destination).mkdir(name)) {
        // Emitted before the dialog closes, with the full path rather than the typed name.
        emit folderCreated(fullPath);
        QDialog::accept();
        return;
    }
    // The dialog stays open so that the user can pick another name.
    _labelErrorMessage->setText(tr("Could not create a folder! Check your write permissions."));
    _labelErrorMessage->show();
    UserPrompt::ask({ UserPrompt::Critical, tr("Error"), tr("Could not create a folder! Check your write permissions."), { tr("OK") } });
}

}
