/*
 * Ends an item without any operation by choosing its final status from the instruction, unless
 * discovery set one already, and handing it to done().
 */
#include "propagateignorejob.h"

#include "asserts.h"
#include "conflictrecord.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"

namespace VRN {

void PropagateIgnoreJob::start()
{
    auto status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            ASSERT(_item->_instruction == DorvEnums::DORV_INSTRUCTION_IGNORE);
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // A valid conflict record puts the recorded initial base path in place of the clashing
        // one, so done() reports that path; otherwise the item's own stays.
        const auto conflictRecord = propagator()->_journal->caseConflictRecordByPath(_item->_file);
        if (conflictRecord.isValid()) {
            _item->_file = QString::fromUtf8(conflictRecord._initialBasePath);
        }
    }
    done(status, _item->_errorString, ErrorCategory::None);
}

}
