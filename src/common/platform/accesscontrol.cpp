/*
 * Keeps a Windows-style access-control list for a file as text lines in an extended attribute.
 * Reading parses these lines; writing serializes the list and also carries its effect into the
 * mode bits. A list that denies writing takes the write bits away and remembers them in the
 * attribute, so that a later list without the denial can give them back.
 */
#include "platform/accesscontrol.h"

#include "platform/systemerror.h"
#include "platform/xattr.h"

#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcAccessControl, "brightmere.platform.accesscontrol", QtInfoMsg)

namespace VRN::Platform {

namespace {
    constexpr int aclHeaderSize = 8;
    constexpr int aceHeaderAndMaskSize = 8;
    constexpr quint32 writeDataMask = 0x2;

    // One matching denial for the users or everyone is enough; its place in the list and any
    // allowing entries play no part.
    bool deniesWriting(const AccessControlList &acl)
    {
        for (const auto &entry : acl.entries) {
            if (entry.type == AccessControlList::AccessDenied && (entry.mask & writeDataMask)
                && (entry.sid == QLatin1String(AccessControlList::usersSid) || entry.sid == QLatin1String(AccessControlList::everyoneSid))) {
                return true;
            }
        }
        return false;
    }

    // One line per item: mask 0x2 with type 1, no flags and "S-1-1-0" becomes "ace 1 0 2 S-1-1-0".
    // Numbers are hexadecimal, except the write bits in octal. An empty list gives empty text.
    QByteArray serialize(const AccessControlList &acl)
    {
        QByteArray text;
        if (acl.isProtected) {
            text += "protected\n";
        }
        if (acl.withheldWriteBits) {
            text += "writebits " + QByteArray::number(acl.withheldWriteBits, 8) + '\n';
        }
        for (const auto &entry : acl.entries) {
            text += "ace " + QByteArray::number(entry.type, 16) + ' ' + QByteArray::number(entry.flags, 16) + ' '
                + QByteArray::number(entry.mask, 16) + ' ' + entry.sid.toUtf8() + '\n';
        }
        return text;
    }

    void parse(const QString &path, const QByteArray &text, AccessControlList *acl)
    {
        const QList<QByteArray> lines = text.split('\n');
        for (const QByteArray &rawLine : lines) {
            const QByteArray line = rawLine.trimmed();
            if (line.isEmpty()) {
                continue;
            }
            const QList<QByteArray> parts = line.simplified().split(' ');
            bool ok = true;
            if (parts.first() == "protected" && parts.size() == 1) {
                acl->isProtected = true;
            } else if (parts.first() == "writebits" && parts.size() == 2) {
                // The mask keeps stored text from ever bringing back more than write permission.
                acl->withheldWriteBits = parts.at(1).toUInt(&ok, 8) & 0222;
            } else if (parts.first() == "ace" && parts.size() == 5) {
                AccessControlList::Entry entry;
                bool okType = false, okFlags = false, okMask = false;
                const uint type = parts.at(1).toUInt(&okType, 16);
                const uint flags = parts.at(2).toUInt(&okFlags, 16);
                entry.mask = parts.at(3).toUInt(&okMask, 16);
                entry.sid = QString::fromUtf8(parts.at(4));
                // Checked before narrowing to eight bits, where 0x1ff would silently become 0xff.
                ok = okType && okFlags && okMask && type <= 0xff && flags <= 0xff;
                if (ok) {
                    entry.type = quint8(type);
                    entry.flags = quint8(flags);
                    acl->entries.append(entry);
                }
            } else {
                ok = false;
            }
            if (!ok) {
                qCWarning(lcAccessControl) << "Ignoring a malformed access-control line of" << path << line;
            }
        }
    }
}

int AccessControlList::Entry::size() const
{
    return aceHeaderAndMaskSize + sidLength(sid);
}

int AccessControlList::sidLength(const QString &sid)
{
    // Revision, count and a six-byte authority, then four bytes per sub-authority.
    const int parts = int(sid.count(QLatin1Char('-'))) + 1;
    // "S-1-5-32-545" has five parts; the first three are covered by the 8 bytes, the other two add
    // 4 each, giving 16. qMax keeps a too short text at 8.
    return 8 + 4 * qMax(0, parts - 3);
}

int AccessControlList::bytesInUse() const
{
    int bytes = aclHeaderSize;
    for (const auto &entry : entries) {
        bytes += entry.size();
    }
    return bytes;
}

bool AccessControlList::read(const QString &path, AccessControlList *acl)
{
    *acl = {};
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    bool found = false;
    bool ok = false;
    const QByteArray text = ExtendedAttributes::read(path, extendedAttributeName, &found, &ok);
    if (!ok) {
        return false;
    }
    parse(path, text, acl);
    return true;
}

// Pass a list that came from read(), because its withheldWriteBits are what gets restored.
bool AccessControlList::write(const QString &path, const AccessControlList &acl)
{
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || ::lstat(file.constData(), &st) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }

    AccessControlList stored = acl;
    const mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    // Symbolic links keep their mode, as chmod() would follow the link and change the target.
    if (!S_ISLNK(st.st_mode)) {
        if (deniesWriting(acl)) {
            // Mode 0644 stores 0200 and becomes 0444; lifting the denial turns it back into 0644.
            // Adding to the stored bits matters when denying twice, as the second time the mode
            // has none left.
            stored.withheldWriteBits |= mode & 0222;
            wanted = mode & ~mode_t(0222);
        } else {
            wanted = mode | (stored.withheldWriteBits & 0222);
            stored.withheldWriteBits = 0;
        }
    }

    const QByteArray text = serialize(stored);
    // Written before chmod(), so withheld bits are on record before they vanish from the mode.
    if (!ExtendedAttributes::write(path, extendedAttributeName, text.isEmpty() ? QByteArray() : text)) {
        return false;
    }
    if (wanted != mode && ::chmod(file.constData(), wanted) != 0) {
        SystemError::setLastErrorFromErrno();
        return false;
    }
    return true;
}

} // namespace VRN::Platform
