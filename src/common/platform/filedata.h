#pragma once

#include <sys/types.h>

namespace VRN::Platform::FileData {

// Writes all `size` bytes of `data` at `offset` of the open file `fd`. False
// with the reason in errno.
bool writeAll(int fd, const char *data, ssize_t size, off_t offset);

// Copies the content of the open file `in` into the empty file `out`, holes
// as holes (a sparse file stays sparse, an online-only file's empty content
// costs nothing): in the kernel where both file systems allow it, else
// through a buffer. False with the reason in errno.
bool copy(int in, int out);

}
