#pragma once

#include "syncfwd.h"

#include <QWizard>

namespace VRN {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

// Adds a sync folder to an account: the local folder, the server folder
// and what to leave out. Creates nothing itself; once accepted the caller
// reads the field "sourceFolder" and the properties "targetPath",
// "useVirtualFiles" and "selectiveSyncBlackList".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum {
        PageLocalFolder,
        PageRemoteFolder,
        PageSelectiveSync,
    };

    FolderWizard(AccountPtr account, QWidget *parent = nullptr);
    ~FolderWizard() override;
    Q_DISABLE_COPY_MOVE(FolderWizard)

    bool eventFilter(QObject *watched, QEvent *event) override;

    FolderWizardLocalPath *localPathPage() const { return _localPathPage; }
    // Null when the branding allows a single sync folder only.
    FolderWizardRemotePath *remotePathPage() const { return _remotePathPage; }
    FolderWizardSelectiveSync *selectiveSyncPage() const { return _selectiveSyncPage; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_localPathPage;
    FolderWizardRemotePath *_remotePathPage = nullptr;
    FolderWizardSelectiveSync *_selectiveSyncPage;
};

}
