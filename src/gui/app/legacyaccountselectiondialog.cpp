/*
 * Shows a modal dialog with one checkbox per account and hands back the ids of those left checked.
 * Each input pair holds the id first and the visible label second; the constructor files the boxes
 * under the ids so that selectedAccountIds() can turn check marks back into ids.
 */
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace VRN {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));
    for (const auto &account : accounts) {
        auto box = new QCheckBox(account.second, this);
        box->setChecked(true);
        layout->addWidget(box);
        _checkBoxes.insert(account.first, box);
    }
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList LegacyAccountSelectionDialog::selectedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked()) {
            ids.append(it.key());
        }
    }
    return ids;
}

// Cancelling gives an empty list, the same answer as accepting with every box cleared, so a caller
// cannot tell the two apart.
QStringList LegacyAccountSelectionDialog::choose(const QList<QPair<QString, QString>> &accounts)
{
    LegacyAccountSelectionDialog dialog(accounts);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedAccountIds();
}

}
