#pragma once

struct dorv_file_stat_s;
struct dorv_vio_entry_data_s;

namespace VRN {
class Vfs;
}

// Lets the folder's virtual-file implementation type one entry. True when it
// did (it has then set `file_stat->type`); false without an implementation.
bool dorv_vio_type_by_vfs(VRN::Vfs *vfs, dorv_file_stat_s *file_stat, dorv_vio_entry_data_s *data);
