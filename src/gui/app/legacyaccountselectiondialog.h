#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

class QCheckBox;

namespace VRN {

// Lets the user choose which accounts of an older configuration to import:
// one check box per account, all checked at the start.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    // Pairs of account id and label.
    explicit LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent = nullptr);

    // The ids whose boxes are checked, in ascending order.
    QStringList selectedAccountIds() const;

    // Runs the dialog modally; the chosen ids, empty when it was not accepted.
    static QStringList choose(const QList<QPair<QString, QString>> &accounts);

private:
    QMap<QString, QCheckBox *> _checkBoxes;
};

}
