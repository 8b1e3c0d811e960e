/*
 * Builds a wizard page that holds a server folder tree and, where virtual files are on offer, a
 * checkbox that replaces choosing folders. initializePage() reads the wizard's "targetPath"
 * property and "sourceFolder" field, so earlier pages must have set them, and it resets tree and
 * checkbox on each entry. validatePage() checks the local folder when the box is ticked, then
 * leaves the result in the wizard properties "selectiveSyncBlackList" and "useVirtualFiles".
 */
#include "folderwizardselectivesync.h"

#include "selectivesyncdialog.h"
#include "theme.h"
#include "app/userprompt.h"
#include "utility.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

namespace VRN {

namespace {
    // Calls the page's own tr() so that the texts stay in its translation context. Modes other
    // than WindowsCfApi get the "(experimental)" suffix.
    QString virtualFilesText(Vfs::Mode mode)
    {
        return FolderWizardSelectiveSync::tr("Use virtual files instead of downloading content immediately %1")
            .arg(mode == Vfs::WindowsCfApi ? QString() : FolderWizardSelectiveSync::tr("(experimental)"));
    }

    // The last path part names the tree's root: "Photos/2024" gives "2024". The server root leaves
    // an empty name, so the application name stands in.
    QString rootNameOf(const QString &targetPath)
    {
        const auto name = QFileInfo(targetPath).fileName();
        return name.isEmpty() ? Theme::instance()->appName() : name;
    }
}

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
    : _selectiveSyncWidget(new SelectiveSyncWidget(account, this))
{
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSyncWidget);

    const auto theme = Theme::instance();
    const auto mode = bestAvailableVfsMode();
    // Without this offer the checkbox pointer stays null, which initializePage() and
    // validatePage() both allow for.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && mode != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText(mode), this);
        _virtualFilesCheckBox->setObjectName(QStringLiteral("virtualFilesCheckBox"));
        _virtualFilesCheckBox->setChecked(mode == Vfs::WindowsCfApi);
        // clicked() comes from the user alone, not from setChecked(), so resetting the box in code
        // raises no prompt.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        // stateChanged() also follows setChecked() when the state changes, so unticking in code
        // enables the tree again.
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { _selectiveSyncWidget->setEnabled(state == Qt::Unchecked); });
        layout->addWidget(_virtualFilesCheckBox);
    }
}

FolderWizardSelectiveSync::~FolderWizardSelectiveSync() = default;

void FolderWizardSelectiveSync::initializePage()
{
    auto targetPath = wizard() ? wizard()->property("targetPath").toString() : QString();
    // The tree gets its path without the leading slash: "/Photos" becomes "Photos", and "/"
    // becomes empty.
    if (targetPath.startsWith(QLatin1Char('/'))) {
        targetPath.remove(0, 1);
    }
    const auto initialBlackList = Theme::instance()->wizardSelectiveSyncDefaultNothing() ? QStringList { QStringLiteral("/") } : QStringList();
    _selectiveSyncWidget->setRemoteFolder(targetPath, rootNameOf(targetPath), initialBlackList);

    if (_virtualFilesCheckBox) {
        if (Utility::isPathWindowsDrivePartitionRoot(field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesCheckBox->setText(tr("Virtual files are not supported for Windows partition roots as local folder. Please choose a valid subfolder under drive letter."));
        } else {
            // Undoes the drive root case above, as the user may have gone back and picked another
            // local folder. The tick returns to its default too, dropping an earlier choice.
            const auto mode = bestAvailableVfsMode();
            _virtualFilesCheckBox->setChecked(mode == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesCheckBox->setText(virtualFilesText(mode));
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                // The enforced tick comes last so that it overrides the default for the mode.
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setEnabled(false);
            }
        }
    }
    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const auto targetPath = wizard() ? wizard()->property("targetPath").toString() : QString();
    _selectiveSyncWidget->setRemoteFolder(targetPath, rootNameOf(targetPath), {});
    QWizardPage::cleanupPage();
}

bool FolderWizardSelectiveSync::validatePage()
{
    const auto mode = bestAvailableVfsMode();
    // A ticked box counts for every available mode: for the experimental
    // ones the user has confirmed it when ticking.
    const bool useVirtualFiles = mode != Vfs::Off && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        const auto availability = Vfs::checkAvailability(field(QStringLiteral("sourceFolder")).toString(), mode);
        if (!availability) {
            auto box = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once, so the box must live on the heap and delete itself on
            // closing. Returning false keeps the wizard on this page.
            box->open();
            return false;
        }
    }
    if (wizard()) {
        // With virtual files an invalid QVariant takes the place of the list, which differs from
        // an empty list, where no folder is left out.
        wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSyncWidget->createBlackList()));
        wizard()->setProperty("useVirtualFiles", useVirtualFiles);
    }
    return true;
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    if (!_virtualFilesCheckBox->isChecked()) {
        return;
    }
    const auto answer = UserPrompt::ask({ UserPrompt::Warning, tr("Enable experimental feature?"),
        tr("Virtual files are an experimental feature: files are only downloaded when they are used. Do you want to enable them?"),
        { tr("Enable experimental placeholder mode"), tr("Stay safe") } });
    // The answer is the index of the chosen button, so anything but 0, the enabling one, takes the
    // tick back.
    if (answer != 0) {
        _virtualFilesCheckBox->setChecked(false);
    }
}

}
