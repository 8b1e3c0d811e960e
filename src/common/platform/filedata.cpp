/*
 * File content is copied range by range: copy() asks the file system where data lies, copyRange()
 * moves each such range, and writeAll() finishes partial writes when a buffer is used. Data is
 * read and written at explicit offsets, so the seeks copy() makes on the input do not disturb the
 * transfer.
 */
#include "platform/filedata.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform::FileData {

namespace {
    // Copies `length` bytes at `offset` of `in` to the same place in `out`.
    bool copyRange(int in, int out, off_t offset, off_t length, bool *inKernel, QByteArray *buffer)
    {
        // A call may move less than asked, so offset and length advance by what was really copied.
        while (length > 0) {
            ssize_t n = -1;
            if (*inKernel) {
                off_t from = offset;
                off_t to = offset;
                n = ::copy_file_range(in, &from, out, &to, size_t(qMin<off_t>(length, off_t(1) << 30)), 0);
                // Across file systems (or on one that cannot) the data goes through here.
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                    *inKernel = false;
                    // Neither offset nor length has changed, so the same piece is tried again
                    // through the buffer. The caller's flag stays false for the remaining ranges.
                    continue;
                }
            } else {
                if (buffer->isEmpty()) {
                    // The buffer is allocated on first use and then shared by later ranges.
                    buffer->resize(1 << 20);
                }
                n = ::pread(in, buffer->data(), size_t(qMin<off_t>(length, buffer->size())), offset);
                if (n > 0 && !writeAll(out, buffer->constData(), n, offset)) {
                    return false;
                }
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (n == 0) {
                return true; // the file ends sooner than it did
            }
            offset += n;
            length -= n;
        }
        return true;
    }
}

bool writeAll(int fd, const char *data, ssize_t size, off_t offset)
{
    for (ssize_t written = 0; written < size;) {
        // After 60 of 100 bytes, the next call writes the remaining 40 at offset + 60.
        const ssize_t n = ::pwrite(fd, data + written, size_t(size - written), offset + written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += n;
    }
    return true;
}

bool copy(int in, int out)
{
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        return false;
    }
    bool inKernel = true;
    QByteArray buffer;
    for (off_t position = 0; position < st.st_size;) {
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break; // a hole up to the end
        }
        // Without hole support, all of it is data.
        off_t end = data < 0 ? st.st_size : ::lseek(in, data, SEEK_HOLE);
        data = data < 0 ? position : data;
        // A failed or useless SEEK_HOLE answer means data up to the end; growth past the size
        // taken at the start is not copied.
        end = end <= data ? st.st_size : qMin(end, st.st_size);
        if (!copyRange(in, out, data, end - data, &inKernel, &buffer)) {
            return false;
        }
        position = end;
    }
    // Skipped ranges were never written. With 10 MiB and data only from 4 to 6 MiB, the output
    // ends at 6 until this call extends it with a hole.
    return ::ftruncate(out, st.st_size) == 0;
}

}
