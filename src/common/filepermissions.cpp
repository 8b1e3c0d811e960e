/*
 * Switches files and folders between read-only and writable by two means: a deny entry in the
 * access control list and the read-only attribute. setFileReadOnly() applies both, and
 * setFileReadOnlyWeak() wraps it to leave files alone that are already writable.
 * setAclPermission() rebuilds the whole list, with the deny entry at its head or without it. The
 * hidden attribute and the standard library's permission bits are handled separately and do not
 * touch the list.
 */
#include "filesystembase.h"

#include "platform/accesscontrol.h"
#include "platform/fileattributes.h"
#include "platform/systemerror.h"
#include "utilitywin.h"

#include <QFile>

namespace VRN::FileSystem {

namespace {
    using Platform::AccessControlList;
    using Platform::FileAttributes;

    // The entry that makes a file or folder read-only.
    AccessControlList::Entry readOnlyEntry()
    {
        AccessControlList::Entry entry;
        entry.type = AccessControlList::AccessDenied;
        entry.flags = 0x4; // NO_PROPAGATE_INHERIT_ACE
        // On a file, the bits 0x2 and 0x4 stand for writing and appending data.
        // FILE_WRITE_ATTRIBUTES (0x100) is not in the mask, so this entry does not deny the
        // attribute change that setFileReadOnly() makes after adding it. setAclPermission()
        // recognises the entry by comparing it with a fresh one, so after a change to these
        // values, entries already stored on disk may no longer be found and removed.
        entry.mask = 0x00010056; // DELETE, FILE_DELETE_CHILD, FILE_WRITE_EA, FILE_ADD_SUBDIRECTORY, FILE_ADD_FILE
        entry.sid = QLatin1String(AccessControlList::usersSid);
        return entry;
    }

    QString errorMessage(long error)
    {
        return QStringLiteral(" errorMessage=") + Utility::formatWinError(error);
    }

    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }
}

void setFileHidden(const QString &filename, bool hidden)
{
    if (filename.isEmpty()) {
        return;
    }
    const quint32 attributes = FileAttributes::get(filename);
    if (attributes == FileAttributes::Invalid) {
        return;
    }
    // Nothing is written when the flag already has the wanted state.
    if (bool(attributes & FileAttributes::Hidden) == hidden) {
        return;
    }
    FileAttributes::set(filename, hidden ? (attributes | FileAttributes::Hidden) : (attributes & ~quint32(FileAttributes::Hidden)));
}

void setFileReadOnly(const QString &filename, bool readonly)
{
    if (!fileExists(filename)) {
        return;
    }
    const QString action = readonly ? QStringLiteral("readonly") : QStringLiteral("read write");
    // Read before the list is changed; the new attributes below are built from this value, so
    // flags other than read-only are kept.
    const quint32 attributes = FileAttributes::get(filename);
    if (attributes == FileAttributes::Invalid) {
        const long error = Platform::SystemError::lastError();
        qCWarning(lcFileSystem).nospace() << "GetFileAttributesW failed, action=" << action << " filename=" << filename
                                          << " lastError=" << error << errorMessage(error);
        return;
    }

    // The result is not used: the attribute is changed even when the list could not be.
    setAclPermission(filename, readonly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite);

    const quint32 wanted = readonly ? (attributes | FileAttributes::ReadOnly) : (attributes & ~quint32(FileAttributes::ReadOnly));
    if (!FileAttributes::set(filename, wanted)) {
        const long error = Platform::SystemError::lastError();
        qCWarning(lcFileSystem).nospace() << "SetFileAttributesW failed, action=" << action << " filename=" << filename
                                          << " lastError=" << error << errorMessage(error);
    }
}

// Returns false when write access was asked for and the owner already has it, or when reading a
// shortcut's permissions threw. True means that setFileReadOnly() was called, not that it
// succeeded, as that function returns nothing. A request for read-only is passed on without
// checking the present state.
bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    // Shortcuts take their write bit from filePermissionsWin() instead of QFile. That call may
    // throw, hence the handlers, which end in false.
    if (isLnkFile(filename)) {
        try {
            const auto permissions = filePermissionsWin(filename);
            if (!readonly && (permissions & std::filesystem::perms::owner_write) != std::filesystem::perms::none) {
                return false;
            }
            setFileReadOnly(filename, readonly);
            return true;
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcFileSystem) << filename << (readonly ? "readonly" : "read write") << e.what();
        } catch (const std::system_error &e) {
            qCWarning(lcFileSystem) << filename << e.what();
        } catch (...) {
            qCWarning(lcFileSystem) << filename;
        }
        return false;
    }

    if (!readonly && (QFile(filename).permissions() & QFileDevice::WriteOwner)) {
        return false;
    }
    setFileReadOnly(filename, readonly);
    return true;
}

void setFilePermissionsWin(const QString &filename, const std::filesystem::perms &perms)
{
    if (!fileExists(filename)) {
        return;
    }
    try {
        // With replace, the given bits become the whole permission set instead of being added to
        // it. A failure is logged and the caller is not told.
        std::filesystem::permissions(toStdPath(filename), perms, std::filesystem::perm_options::replace);
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path1:" << e.path1().c_str()
                                << "- path2:" << e.path2().c_str();
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path:" << filename;
    } catch (...) {
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink -  path:" << filename;
    }
}

// Reads the list, builds a new one in memory and writes it in a single call, so each failure
// before that call leaves the stored list as it was. Read-only puts the deny entry in once,
// however often it is asked for; read-write leaves it out.
bool setAclPermission(const QString &path, FolderPermissions permissions)
{
    const bool readOnly = permissions == FolderPermissions::ReadOnly;

    if (FileAttributes::get(path) == FileAttributes::Invalid) {
        qCWarning(lcFileSystem).nospace() << "CreateFileW failed, path=" << path << errorMessage(Platform::SystemError::lastError());
        return false;
    }

    AccessControlList current;
    if (!AccessControlList::read(path, &current)) {
        qCWarning(lcFileSystem).nospace() << "GetSecurityInfo failed, path=" << path << errorMessage(Platform::SystemError::lastError());
        return false;
    }

    const AccessControlList::Entry denyEntry = readOnlyEntry();
    const int bytesInUse = current.bytesInUse();
    qCDebug(lcFileSystem).nospace() << "retrieved ACL size information"
                                    << " aclSize.AceCount=" << current.entries.size() << " aclSize.AclBytesInUse=" << bytesInUse
                                    << " aclSize.AclBytesFree=" << 0;

    int newAclSize = bytesInUse;
    // Room for the deny entry is added only while the total stays below 0xFFFC. With 100 bytes in
    // use and an entry of 24 the limit becomes 124. Otherwise the old size stands, and the loop
    // below refuses the first entry that no longer fits.
    if (readOnly && bytesInUse + denyEntry.size() < 0xFFFC) {
        newAclSize += denyEntry.size();
    }
    qCDebug(lcFileSystem) << "allocated a new DACL object of size" << newAclSize;

    AccessControlList updated;
    // Carried over by hand because the new list starts empty and would lose this value when
    // written.
    updated.withheldWriteBits = current.withheldWriteBits;
    int used = 8; // the list's header
    if (readOnly) {
        // Windows evaluates entries in order, so the denial has to stand before entries that allow
        // the same rights.
        updated.entries.append(denyEntry);
        used += denyEntry.size();
    }

    for (const auto &entry : std::as_const(current.entries)) {
        // Only the entry this function adds goes; other programs' entries stay.
        if (entry == denyEntry) {
            qCDebug(lcFileSystem).nospace() << "skipping AceHeader of type ACCESS_DENIED_ACE_TYPE"
                                            << " path=" << path << " AceFlags=" << int(entry.flags) << " AceSize=" << entry.size()
                                            << " AceType=" << int(entry.type);
            // An earlier copy is dropped in both modes: for read-only it has just been added at
            // the head, and for read-write dropping it is what restores access.
            continue;
        }
        // `used` counts the header and the entries taken so far. Giving up here, before the write,
        // avoids storing a list from which some of the existing entries are missing.
        if (used + entry.size() > newAclSize) {
            qCWarning(lcFileSystem).nospace() << "AddAce failed,"
                                              << " path=" << path << errorMessage(Platform::SystemError::InsufficientBuffer)
                                              << " newAclSize=" << newAclSize << " newAceIndex=" << updated.entries.size();
            return false;
        }
        updated.entries.append(entry);
        used += entry.size();
    }
    // Set in both modes, so going back to read-write does not clear the mark.
    updated.isProtected = true;

    if (!AccessControlList::write(path, updated)) {
        qCWarning(lcFileSystem).nospace() << "SetSecurityInfo failed, path=" << path << errorMessage(Platform::SystemError::lastError());
        return false;
    }
    return true;
}

void setFolderMinimumPermissions(const QString &filename)
{
    Q_UNUSED(filename)
}

} // namespace VRN::FileSystem
