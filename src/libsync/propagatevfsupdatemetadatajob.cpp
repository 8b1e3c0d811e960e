/*
 * Has the virtual file system mark an item's local placeholder as in sync, then reports success;
 * without such a system it does nothing else.
 */
#include "propagatevfsupdatemetadatajob.h"

#include "harrowfieldpropagator.h"
#include "vfs.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

void PropagateVfsUpdateMetadataJob::start()
{
    auto *p = propagator();
    const auto fsPath = p->fullLocalPath(_item->_file);
    if (const auto &vfs = p->syncOptions()._vfs) {
        const auto result = vfs->updatePlaceholderMarkInSync(fsPath, *_item);
        // Emitted before the result is looked at, because a failed update may have touched the
        // file too.
        emit p->touchedFile(fsPath);
        if (!result) {
            qCWarning(lcPropagator) << "error when updating VFS metadata" << result.error();
        }
    }
    // A mark that could not be refreshed does not fail the item.
    done(SyncFileItem::Success, QString(), ErrorCategory::None);
}

}
