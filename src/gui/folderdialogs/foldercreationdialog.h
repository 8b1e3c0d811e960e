#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace VRN {

// Creates one new directory inside a local directory (usually a sync
// folder, so that the next run uploads it). Proposes a free name and warns
// while the typed name already exists.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FolderCreationDialog)

    QString destination() const { return _destination; }

signals:
    void folderCreated(const QString &fullFolderPath);

public slots:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    QLineEdit *_newFolderNameEdit;
    QLabel *_labelErrorMessage;
    QString _destination;
};

}
