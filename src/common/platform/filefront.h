#pragma once

#include "dorvlib.h"

#include <QString>

#include <memory>

namespace VRN::Platform {

// Serves a cloud-files sync root through a FUSE mount of its own, so that
// any program that opens a dehydrated placeholder gets its content: the
// open waits for the provider's data, a listing of a folder populated on
// demand waits for its entries, and a failure is an I/O error, never zeros.
//
// The real files stay where they are: the folder is opened before the mount
// covers it and every request is served below that descriptor. Requests of
// this process itself (the sync engine, the journal, the provider's
// transfers) pass straight through and never start a fetch.
class DORV_EXPORT FileFront
{
public:
    ~FileFront();
    FileFront(const FileFront &) = delete;
    FileFront &operator=(const FileFront &) = delete;

    // Whether this machine can mount FUSE file systems; `reason` says why not.
    static bool isAvailable(QString *reason = nullptr);
    // Whether mounts are made at all: on unless HARROWFIELD_FILE_FRONT is
    // "off" (the test suite switches it off except where it tests the front).
    static bool isEnabled();

    // Mounts the front over `folder`. A stale mount of a program that died
    // is removed first; a folder another program serves is refused. Null
    // with `error` set on failure.
    static std::unique_ptr<FileFront> mount(const QString &folder, QString *error);

    // Whether a program other than this one holds `path` open through a
    // front (full path as the program sees it).
    static bool isHeldOpen(const QString &path);

    // The real file under a front for `path`, for work that must not wait
    // on the mount (a folder's new entries while a program's look-up of one
    // of them waits); `path` itself when no front covers it.
    static QString pathBelow(const QString &path);

    // Why the online-only files of `folder` cannot be opened by other
    // programs although the folder needs a front (it could not be mounted);
    // empty when they can. Kept for the folder's state.
    static QString unservedReason(const QString &folder);
    static void setUnservedReason(const QString &folder, const QString &reason);

    // Removes a front left behind by a dead program (ENOTCONN) at `folder`.
    // True when there was one and it is gone.
    static bool removeStaleMount(const QString &folder);

    QString folder() const;
    // Unmounts: waits up to `waitMs` for programs to close their files, then
    // detaches the mount lazily. Nothing is lost either way.
    void unmount(int waitMs = 5000);

    // Test hook: the time an open or a listing waits for the provider.
    static void setRequestTimeoutMs(int timeoutMs);

private:
    FileFront();
    struct Private;
    std::unique_ptr<Private> d;
};

}
