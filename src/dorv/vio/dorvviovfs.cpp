/*
 * Returns false with or without an implementation, so the directory reader types entries from
 * their mode bits.
 */
#include "vio/dorvviovfs.h"

#include "vio/dorvviolocal.h"

bool dorv_vio_type_by_vfs(VRN::Vfs *vfs, dorv_file_stat_s *file_stat, dorv_vio_entry_data_s *data)
{
    if (!vfs)
        return false;
    // PENDING: return vfs->statTypeVirtualFile(file_stat, data);
    Q_UNUSED(file_stat)
    Q_UNUSED(data)
    return false;
}
