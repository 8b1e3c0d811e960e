/*
 * Puts together the wizard pages for a new sync connection and keeps their layout fitting. The
 * local and selective sync pages are always present, the remote page only if the theme allows more
 * than one sync folder. Giving up the first local folder selection rejects the whole wizard.
 */
#include "folderwizard.h"

#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "theme.h"

#include <QEvent>
#include <QTimer>

namespace VRN {

FolderWizard::FolderWizard(AccountPtr account, QWidget *parent)
    : QWizard(parent, Qt::WindowFlags())
    , _localPathPage(new FolderWizardLocalPath(account))
    , _selectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(PageLocalFolder, _localPathPage);
    _localPathPage->installEventFilter(this);
    // QWizard goes on to the next higher page id by default, so without this page the local folder
    // leads straight to selective sync.
    if (!Theme::instance()->singleSyncFolder()) {
        _remotePathPage = new FolderWizardRemotePath(account);
        setPage(PageRemoteFolder, _remotePathPage);
        _remotePathPage->installEventFilter(this);
    }
    setPage(PageSelectiveSync, _selectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));

    connect(_localPathPage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

FolderWizard::~FolderWizard() = default;

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // The zero timer puts the work off until the current layout event is done. With the wizard as
    // context, the call is dropped if the wizard is gone by then.
    if (event->type() == QEvent::LayoutRequest) {
        // Re-applying the title format makes the wizard lay itself out again.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (auto page = currentPage()) {
        // Word-wrapped text grows taller as the page gets narrower. A page without such content
        // reports -1, so the condition is false and nothing changes.
        const auto height = page->heightForWidth(page->width());
        if (page->height() < height) {
            page->setMinimumSize(page->minimumSizeHint().width(), height);
            setTitleFormat(titleFormat());
        }
    }
}

}
