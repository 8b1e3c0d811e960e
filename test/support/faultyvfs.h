/*
 * Puts a thin layer between SQLite and its default VFS. install() registers a copy of the default
 * layer with its own xOpen, which places a wrapper in front of the real file object and hands
 * SQLite the table from methods(). Reads, writes, truncations and syncs then either return an I/O
 * error or go on to the real file. Whether a file can fail is settled once, when it is opened,
 * while the switches are looked at on each call. So pathSuffix has to be set before the database
 * is opened, but the switches work on files already open.
 */
#pragma once

// An SQLite file-system layer for tests: wraps the default one and fails
// reads, writes or syncs of files whose name ends in a chosen suffix while
// a switch is on. Installed as the default layer, so code under test picks
// it up without knowing about it.

#include <sqlite3.h>

#include <QByteArray>

#include <atomic>
#include <cstring>

namespace VRN::Test {

class FaultyVfs
{
public:
    // Atomic, because SQLite may do its I/O on another thread than the one that flips a switch.
    static inline std::atomic<bool> failReads { false };
    // Covers truncation as well as writing.
    static inline std::atomic<bool> failWrites { false };
    static inline std::atomic<bool> failSyncs { false };
    // Only files whose path ends in this suffix fail (empty: every file).
    static inline QByteArray pathSuffix;

    static void install()
    {
        // A second pass would find this layer as the default and make _real point to it, so that
        // xOpen would call itself without end.
        if (_installed) {
            return;
        }
        _real = sqlite3_vfs_find(nullptr);
        // The copy keeps the default layer's other functions and its private data, so deleting
        // files or checking for them is untouched by the switches.
        _vfs = *_real;
        _vfs.zName = "quillmoor-faulty";
        // SQLite allocates this many bytes per open file: our File first, the real layer's object
        // right behind it. If File takes 24 bytes and the real object 120, that is 144, with the
        // real one at byte 24.
        _vfs.szOsFile = static_cast<int>(sizeof(File)) + _real->szOsFile;
        _vfs.xOpen = &xOpen;
        sqlite3_vfs_register(&_vfs, 1);
        _installed = true;
    }

    // Files already open keep their faulty mark; files opened after this are all marked, as the
    // suffix is empty again.
    static void reset()
    {
        failReads = false;
        failWrites = false;
        failSyncs = false;
        pathSuffix.clear();
    }

private:
    struct File
    {
        // Must stay the first member: SQLite passes this address around, and the casts in real()
        // and faulty() turn it back into a File.
        sqlite3_file base;
        sqlite3_file *real;
        bool faulty;
    };

    static inline sqlite3_vfs *_real = nullptr;
    static inline sqlite3_vfs _vfs {};
    static inline bool _installed = false;

    static sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }
    static bool faulty(sqlite3_file *f) { return reinterpret_cast<File *>(f)->faulty; }

    static int xClose(sqlite3_file *f)
    {
        auto *r = real(f);
        return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    }
    static int xRead(sqlite3_file *f, void *buf, int amt, sqlite3_int64 ofst)
    {
        if (failReads && faulty(f)) {
            return SQLITE_IOERR_READ;
        }
        return real(f)->pMethods->xRead(real(f), buf, amt, ofst);
    }
    static int xWrite(sqlite3_file *f, const void *buf, int amt, sqlite3_int64 ofst)
    {
        if (failWrites && faulty(f)) {
            return SQLITE_IOERR_WRITE;
        }
        return real(f)->pMethods->xWrite(real(f), buf, amt, ofst);
    }
    static int xTruncate(sqlite3_file *f, sqlite3_int64 size)
    {
        if (failWrites && faulty(f)) {
            return SQLITE_IOERR_TRUNCATE;
        }
        return real(f)->pMethods->xTruncate(real(f), size);
    }
    static int xSync(sqlite3_file *f, int flags)
    {
        if (failSyncs && faulty(f)) {
            return SQLITE_IOERR_FSYNC;
        }
        return real(f)->pMethods->xSync(real(f), flags);
    }
    static int xFileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int xLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
    static int xUnlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
    static int xCheckReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
    static int xFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
    static int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    static int xShmMap(sqlite3_file *f, int pg, int sz, int extend, void volatile **pp) { return real(f)->pMethods->xShmMap(real(f), pg, sz, extend, pp); }
    static int xShmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
    static void xShmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int xShmUnmap(sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
    static int xFetch(sqlite3_file *f, sqlite3_int64 ofst, int amt, void **pp)
    {
        // No memory mapping: every read goes through xRead.
        *pp = nullptr;
        return SQLITE_OK;
    }
    static int xUnfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

    static const sqlite3_io_methods *methods()
    {
        // Version 3 tells SQLite that the shared-memory and fetch entries are present too.
        static const sqlite3_io_methods m = {
            3, &xClose, &xRead, &xWrite, &xTruncate, &xSync, &xFileSize, &xLock, &xUnlock,
            &xCheckReservedLock, &xFileControl, &xSectorSize, &xDeviceCharacteristics,
            &xShmMap, &xShmLock, &xShmBarrier, &xShmUnmap, &xFetch, &xUnfetch
        };
        return &m;
    }

    static int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
    {
        auto *file = reinterpret_cast<File *>(f);
        file->real = reinterpret_cast<sqlite3_file *>(file + 1);
        // SQLite passes no name for temporary files, so these are marked only with an empty
        // suffix. With "-wal", "/tmp/a.db-wal" is marked and "/tmp/a.db" is not.
        file->faulty = pathSuffix.isEmpty() || (name && QByteArray(name).endsWith(pathSuffix));
        const int rc = _real->xOpen(_real, name, file->real, flags, outFlags);
        // SQLite closes a file whose methods are set even after a failed open, so the wrapper has
        // to show the same state as the real file.
        file->base.pMethods = file->real->pMethods ? methods() : nullptr;
        return rc;
    }
};

}
