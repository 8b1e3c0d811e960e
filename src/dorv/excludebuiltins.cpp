/*
 * Applies the exclude rules that need no list: the client's own files, names Windows cannot hold
 * and, on request, conflict copies. The rules run in a fixed order and the first that fits decides
 * the result, so moving one can change which reason is reported. Nearly all look at the last path
 * component; the character check covers the whole path.
 */
#include "excludebuiltins.h"

#include "utility.h"

#include <algorithm>

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isInvalidNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20)
        return true;
    switch (u) {
    case u'"':
    case u'*':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
        return true;
    default:
        return false;
    }
}

bool isLowerHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
}

// The client's own partial downloads: "." + name + ".~" + up to eight
// lower-case hexadecimal digits.
bool isDownloadTemporaryName(QStringView bname)
{
    if (!bname.startsWith(u'.'))
        return false;
    // The last marker counts, as the name itself may contain ".~". It must stand at index 2 or
    // later to leave at least one character of name after the dot: ".a.~1f" fits, "..~1f" does
    // not.
    const qsizetype marker = bname.lastIndexOf(u".~");
    if (marker < 2)
        return false;
    const QStringView digits = bname.mid(marker + 2);
    if (digits.isEmpty() || digits.size() > 8)
        return false;
    return std::all_of(digits.begin(), digits.end(), isLowerHexDigit);
}

bool startsWithAny(QStringView name, std::initializer_list<QStringView> prefixes)
{
    for (QStringView prefix : prefixes) {
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}

bool dorv_is_windows_reserved_word(QStringView filename)
{
    const qsizetype len = filename.size();

    // A bare drive name such as "C:".
    if (len == 2 && filename[1] == u':' && isAsciiLetter(filename[0]))
        return true;

    // The word counts alone or before a dot: "con" and "con.txt" are reserved, "console" is not.
    // Testing the length first keeps filename[3] in range.
    if (len == 3 || (len > 3 && filename[3] == u'.')) {
        const QStringView head = filename.left(3);
        for (QStringView word : { u"CON", u"PRN", u"AUX", u"NUL" }) {
            if (head.compare(word, Qt::CaseInsensitive) == 0)
                return true;
        }
    }

    if (len == 4 || (len > 4 && filename[4] == u'.')) {
        const QStringView head = filename.left(3);
        const char16_t digit = filename[3].unicode();
        // "COM1" and "lpt9.log" are reserved; "COM0" and "COM10" are not.
        if (digit >= u'1' && digit <= u'9'
            && (head.compare(u"COM", Qt::CaseInsensitive) == 0 || head.compare(u"LPT", Qt::CaseInsensitive) == 0))
            return true;
    }

    // Only names of the words' lengths need the comparison.
    const QStringView clock = u"CLOCK$";
    const QStringView recycleBin = u"$Recycle.Bin";
    return (len == clock.size() && filename.compare(clock, Qt::CaseInsensitive) == 0)
        || (len == recycleBin.size() && filename.compare(recycleBin, Qt::CaseInsensitive) == 0);
}

DORV_EXCLUDE_TYPE dorv_builtin_exclude_type(QStringView path, bool excludeConflictFiles)
{
    // Without a slash lastIndexOf gives -1, so the whole path is the name.
    const QStringView bname = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype n = bname.size();

    // The journal database, its companion files and our own logs.
    if (n >= 9 && bname[0] == u'.') {
        // The shortest name that can match is ".sync_.db", nine characters. Searching for ".db"
        // anywhere also catches companions with text after it, such as ".sync_x.db-wal".
        if (bname.contains(u".db") && startsWithAny(bname, { u"._sync_", u".sync_", u".dorv_journal.db" }))
            return DORV_EXCLUDE_SILENT;
        if (startsWithAny(bname, { u".harrowfieldsync.log", u".brightmeresync.log", u".brightmerepermissions.log" }))
            return DORV_EXCLUDE_SILENT;
    }

    // Whatever an earlier run left of a download is never a file to sync.
    if (isDownloadTemporaryName(bname))
        return DORV_EXCLUDE_SILENT;

    // Counted in UTF-16 units, not bytes: 254 still pass. Temporary downloads have returned by
    // now, whatever their length.
    if (n > 254)
        return DORV_EXCLUDE_NAME_TOO_LONG;

    if (n >= 2 && bname.endsWith(u'.'))
        return DORV_EXCLUDE_INVALID_NAME;

    // Comes before the character check, so "C:" is left out silently and not reported as an
    // invalid name.
    if (dorv_is_windows_reserved_word(bname))
        return DORV_EXCLUDE_SILENT;

    // Parent folders count too: "a:b/c.txt" is invalid although its last component is fine.
    for (QChar c : path) {
        if (isInvalidNameChar(c))
            return DORV_EXCLUDE_INVALID_NAME;
    }

    if (bname.compare(u"desktop.ini", Qt::CaseInsensitive) == 0)
        return DORV_EXCLUDE_SILENT;

    // A name that passes both tests is reported as a case clash, since that test runs first.
    if (excludeConflictFiles) {
        // both look at the file name only
        if (VRN::Utility::isCaseClashConflictFile(bname))
            return DORV_EXCLUDE_CASE_CLASH_COPY;
        if (VRN::Utility::isConflictFile(bname))
            return DORV_EXCLUDE_CONFLICT_COPY;
    }

    return DORV_EXCLUDE_NONE;
}
