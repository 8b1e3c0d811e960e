/*
 * Compares the file on disk with the size and modification time held by the item, and only on a
 * match has the propagator write the metadata; each path through start() reports through one
 * done().
 */
#include "propagaterecordjob.h"

#include "filesystem.h"
#include "harrowfieldpropagator.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateRecord, "brightmere.sync.propagator.record", QtInfoMsg)

void PropagateRecordJob::start()
{
    auto *p = propagator();
    const QString fsPath = p->fullLocalPath(_item->destination());
    // isFile() is false for a missing path or a directory, so fileChanged() then isn't called.
    const QFileInfo info(fsPath);
    // A record of a file changed or gone since discovery would stand for
    // what is not there: the next run looks again.
    if (!info.isFile() || FileSystem::fileChanged(fsPath, _item->_size, _item->_modtime)) {
        qCInfo(lcPropagateRecord) << _item->destination() << "changed since discovery: no record";
        // Skipping the record counts as success, so this flag is what asks for another run.
        p->_anotherSyncNeeded = true;
        done(SyncFileItem::Success, QString(), ErrorCategory::None);
        return;
    }
    const auto result = p->updateMetadata(*_item);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    // Locked arrives as a value, not an error, so it passes the check above; it is a soft error,
    // while a failed update is fatal.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::General);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::None);
}

}
