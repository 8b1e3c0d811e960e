/*
 * Declares a wizard page that pairs a folder tree with an optional checkbox and passes the outcome
 * on when the page is validated.
 */
#pragma once

#include "syncfwd.h"

#include <QWizardPage>

class QCheckBox;

namespace VRN {

class SelectiveSyncWidget;

// The folder wizard's last page: which server folders to leave out, or
// virtual files instead.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);
    ~FolderWizardSelectiveSync() override;
    Q_DISABLE_COPY_MOVE(FolderWizardSelectiveSync)

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSyncWidget; }
    QCheckBox *virtualFilesCheckBox() const { return _virtualFilesCheckBox; }

private slots:
    void virtualFilesCheckboxClicked();

private:
    SelectiveSyncWidget *_selectiveSyncWidget;
    // Stays null when the constructor does not offer virtual files, so users of
    // virtualFilesCheckBox() must check it.
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

}
