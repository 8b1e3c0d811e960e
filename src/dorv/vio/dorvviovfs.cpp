#include "vio/dorvviovfs.h"

#include "vfs.h"
#include "vio/dorvviolocal.h"

bool dorv_vio_type_by_vfs(VRN::Vfs *vfs, dorv_file_stat_s *file_stat, dorv_vio_entry_data_s *data)
{
    return vfs && vfs->statTypeVirtualFile(file_stat, data);
}
