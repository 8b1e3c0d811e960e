#pragma once

#include <QDialog>

class QAbstractButton;

namespace VRN {

namespace Ui {
    class IgnoreListEditor;
}

// "Ignored Files Editor": the "Sync hidden files" switch for all sync
// folders and the user's own exclude patterns below the journal's fixed
// ones. Nothing is written until OK.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    bool ignoreHiddenFiles() const;

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void addReadOnlyRows();

    Ui::IgnoreListEditor *_ui;
    QString _readOnlyToolTip;
};

}
