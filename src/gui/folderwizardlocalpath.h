#pragma once

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;

namespace VRN {

// The folder wizard's page on which the user picks the local folder.
class FolderWizardLocalPath : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FolderWizardLocalPath)

    // Going back keeps the entered folder: only the warning goes.
    void cleanupPage() override;

    QLineEdit *localFolderLineEdit() const { return _localFolderLineEdit; }
    QLabel *warnLabel() const { return _warnLabel; }

private:
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    QLabel *_warnLabel;
};

}
