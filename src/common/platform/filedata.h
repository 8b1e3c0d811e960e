#pragma once

namespace VRN::Platform::FileData {

// Copies the content of the open file `in` into the empty file `out`, holes
// as holes (a sparse file stays sparse, an online-only file's empty content
// costs nothing): in the kernel where both file systems allow it, else
// through a buffer. False with the reason in errno.
bool copy(int in, int out);

}
