#pragma once

#include "formatwarningswizardpage.h"
#include "syncfwd.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace VRN {

// The folder wizard's first page: the local folder to sync.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(AccountPtr account);
    Q_DISABLE_COPY_MOVE(FolderWizardLocalPath)

    void initializePage() override;
    // Going back keeps the chosen folder: only the warning goes.
    void cleanupPage() override;
    bool isComplete() const override;

    QLineEdit *localFolderLineEdit() const { return _localFolderLineEdit; }
    QLabel *warnLabel() const { return _warnLabel; }

    // The directory chooser; tests answer it instead of a user. Returns
    // the chosen directory, empty when cancelled.
    using DirectoryChooser = std::function<QString(QWidget *parent, const QString &title, const QString &startDir)>;
    static void setDirectoryChooser(DirectoryChooser chooser);

signals:
    void initialFolderSelectionCanceled();

public slots:
    void slotChooseLocalFolder();

private:

    AccountPtr _account;
    bool _firstSelectionPending = true;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    QLabel *_warnLabel;
};

}
