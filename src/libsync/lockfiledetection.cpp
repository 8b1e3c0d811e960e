/*
 * Recognises the lock files of office, Affinity, AutoCAD and Adobe programs by their names and
 * finds the document each belongs to. filePathLockFilePatternMatch() judges the name alone,
 * without reading the disk; its result goes into lockFileTargetFilePath(), which uses it for the
 * office prefixes and works out the other kinds from the path itself. The document must exist on
 * disk to be reported, while the lock file need not: its absence is what marks the document as
 * closed. Nothing is remembered between calls, as the shared tables and patterns are constant.
 */
#include "lockfiledetection.h"

#include "filesystembase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <optional>

namespace VRN::FileSystem {

namespace {

    const QStringList lockFilePrefixes = { QStringLiteral(".~lock."), QStringLiteral("~$") };
    const QString affinityLockSuffix = QStringLiteral("~lock~");
    // Extensions in these tables are lower case because most lookups compare them with a suffix
    // already turned to lower case.
    const QStringList autoCADLockExtensions = { QStringLiteral("dwl"), QStringLiteral("dwl2") };
    const QString autoCADDocumentExtension = QStringLiteral("dwg");
    const QStringList officeExtensions = { QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
        QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("odt"), QStringLiteral("odp") };
    const QStringList affinityExtensions = { QStringLiteral("afphoto"), QStringLiteral("afdesign"), QStringLiteral("afpub"), QStringLiteral("af") };

    // Adobe lock-file extension -> extensions of the documents it can lock.
    const QMap<QString, QStringList> documentExtensionsByLockExtension = {
        { QStringLiteral("idlk"), { QStringLiteral("indd"), QStringLiteral("icml") } },
        { QStringLiteral("prlock"), { QStringLiteral("prproj") } },
    };

    // Takes the document's base name from an InDesign lock name: "~report~ab12(.idlk" gives
    // "report". The greedy group runs to the last tilde, so "~my~plan~x1(.idlk" gives "my~plan".
    // The pattern is built on first use and then shared.
    const QRegularExpression &idlkPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^~(?<base>.+)~[^~]*\\(\\.idlk$"));
        return pattern;
    }

    const QRegularExpression &prlockPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^(?<base>.+)\\.prlock$"));
        return pattern;
    }

    QString lowerSuffix(const QString &path)
    {
        return QFileInfo(path).suffix().toLower();
    }

    // Looks at the end of the path only, so it works for a bare file name as well as for a full
    // path.
    bool isAffinityLockFile(const QString &path)
    {
        return path.endsWith(affinityLockSuffix);
    }

    bool isAutoCADLockFile(const QString &path)
    {
        return autoCADLockExtensions.contains(lowerSuffix(path));
    }

    bool isAdobeLockFile(const QString &path)
    {
        return documentExtensionsByLockExtension.contains(lowerSuffix(path));
    }

    QStringList documentExtensionsForLockExtension(const QString &lockExtension)
    {
        return documentExtensionsByLockExtension.value(lockExtension);
    }

    // Picks the pattern by lock extension, which must already be lower case. No value comes back
    // for another extension or for a name that lacks the expected form, such as an idlk name
    // without its tildes.
    std::optional<QString> adobeLockFileBaseName(const QString &lockFileName, const QString &lockExtension)
    {
        const QRegularExpression *pattern = nullptr;
        if (lockExtension == QLatin1String("idlk")) {
            pattern = &idlkPattern();
        } else if (lockExtension == QLatin1String("prlock")) {
            pattern = &prlockPattern();
        } else {
            return std::nullopt;
        }
        const auto match = pattern->match(lockFileName);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        return match.captured(QStringLiteral("base"));
    }

    // Builds candidate names from the base name and each document extension of the lock's kind, in
    // the folder of the lock file. The first existing one wins, in table order: for base "report",
    // "report.indd" is preferred to "report.icml" when both exist.
    std::optional<QString> adobeLockFileTarget(const QString &lockFilePath)
    {
        const QFileInfo lockInfo(lockFilePath);
        const QString lockExtension = lockInfo.suffix().toLower();
        const auto documentExtensions = documentExtensionsForLockExtension(lockExtension);
        if (documentExtensions.isEmpty()) {
            return std::nullopt;
        }
        const auto base = adobeLockFileBaseName(lockInfo.fileName(), lockExtension);
        if (!base || base->isEmpty()) {
            return std::nullopt;
        }
        const QDir folder = lockInfo.absoluteDir();
        for (const auto &extension : documentExtensions) {
            const QString candidate = folder.absoluteFilePath(*base + QLatin1Char('.') + extension);
            if (QFile::exists(candidate)) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    std::optional<QString> autoCADLockFileTarget(const QString &lockFilePath)
    {
        const QFileInfo lockInfo(lockFilePath);
        // completeBaseName() cuts at the last dot only, so "plan.v2.dwl" leads to "plan.v2.dwg"
        // and not to "plan.dwg".
        const QString base = lockInfo.completeBaseName();
        if (base.isEmpty()) {
            return std::nullopt;
        }
        const QString candidate = lockInfo.absoluteDir().absoluteFilePath(base + QLatin1Char('.') + autoCADDocumentExtension);
        if (QFile::exists(candidate)) {
            return candidate;
        }
        return std::nullopt;
    }

    // A drawing can have a dwl and a dwl2 file side by side. This tells whether the one that was
    // not passed in still exists, so that the loss of one of them is not taken for the closing of
    // the drawing.
    bool hasOtherAutoCADLockFile(const QString &lockFilePath)
    {
        const QFileInfo lockInfo(lockFilePath);
        const QString base = lockInfo.completeBaseName();
        if (base.isEmpty()) {
            return false;
        }
        const QString ownExtension = lockInfo.suffix().toLower();
        for (const auto &extension : autoCADLockExtensions) {
            if (extension == ownExtension) {
                continue;
            }
            if (QFile::exists(lockInfo.absoluteDir().absoluteFilePath(base + QLatin1Char('.') + extension))) {
                return true;
            }
        }
        return false;
    }

    // The document in `dirPath` that an office lock file names. Office suites
    // may shorten the name in the lock file, so a name containing it also
    // counts, but a file of exactly that name comes first; files are taken
    // in name order so that the answer does not depend on the listing.
    QString findMatchingFileInDir(const QString &dirPath, const QString &assumedFileName)
    {
        const QDir dir(dirPath);
        QStringList candidates;
        for (const auto &name : dir.entryList(QDir::Files, QDir::Name)) {
            // Lock files carry the document's name inside their own, so without this skip one
            // could be returned as the document.
            if (name.contains(QLatin1String(".~lock.")) || name.contains(QLatin1String("~$"))) {
                continue;
            }
            if (name == assumedFileName) {
                return dir.absoluteFilePath(name);
            }
            // Kept for the second pass, since an exact match may still follow later in the
            // listing.
            candidates.append(name);
        }
        // Covers shortened names: "~$port.docx" leaves "port.docx", which no file may be called,
        // but "report.docx" contains it. With several such files the first in name order is taken.
        for (const auto &name : std::as_const(candidates)) {
            if (name.contains(assumedFileName)) {
                return dir.absoluteFilePath(name);
            }
        }
        return QString();
    }

    FileLockingInfo::Type lockState(const QString &lockFilePath)
    {
        return QFile::exists(lockFilePath) ? FileLockingInfo::Type::Locked : FileLockingInfo::Type::Unlocked;
    }

    // Returns what follows the last dot of the whole path, in its original case, or a null string
    // when there is no dot. Callers that want to ignore case must convert the result themselves.
    QString extensionOfDottedPath(const QString &path)
    {
        const auto parts = path.split(QLatin1Char('.'));
        return parts.size() >= 2 ? parts.constLast() : QString();
    }

} // namespace

QString filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;

    // Empty parts are dropped, so a trailing slash does not hide the name, and a path such as "/"
    // ends with a null result. Matching uses the last part alone: a folder called "~$old" does not
    // turn the files in it into lock files.
    const auto pathSplit = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pathSplit.isEmpty()) {
        return QString();
    }
    const QString fileName = pathSplit.constLast();

    for (const auto &prefix : lockFilePrefixes) {
        if (fileName.startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }

    if (isAffinityLockFile(fileName)) {
        qCDebug(lcFileSystem) << "Found an Affinity lock file with suffix ~lock~ in path:" << path;
        return affinityLockSuffix;
    }

    // The suffix is in lower case, so "PLAN.DWL" is reported as ".dwl".
    const QString suffix = lowerSuffix(fileName);
    if (isAutoCADLockFile(fileName)) {
        qCDebug(lcFileSystem) << "Found an AutoCAD lock file with extension:" << suffix << "in path:" << path;
        return QLatin1Char('.') + suffix;
    }

    if (documentExtensionsByLockExtension.contains(suffix)) {
        const QString result = QLatin1Char('.') + suffix;
        qCDebug(lcFileSystem) << "Found an Adobe lock file with extension:" << result << "in path:" << path;
        return result;
    }

    return QString();
}

// Tries the Affinity, AutoCAD, office and Adobe forms in that order, and each branch returns its
// own result. When no document is found, the path is empty and the type stays Undefined, so
// callers can test either one.
FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;

    if (isAffinityLockFile(lockFilePath)) {
        const QFileInfo lockInfo(lockFilePath);
        // The suffix is 6 characters long: "photo.afphoto~lock~" becomes "photo.afphoto". A file
        // named just "~lock~" leaves an empty name and no document.
        const QString documentName = lockInfo.fileName().chopped(affinityLockSuffix.size());
        if (!documentName.isEmpty()) {
            result.path = lockInfo.absoluteDir().absoluteFilePath(documentName);
            if (QFile::exists(result.path)) {
                result.type = lockState(lockFilePath);
            } else {
                result.path.clear();
            }
        }
        return result;
    }

    if (isAutoCADLockFile(lockFilePath)) {
        if (const auto target = autoCADLockFileTarget(lockFilePath)) {
            result.path = *target;
            if (QFile::exists(lockFilePath)) {
                // If "plan.dwl" is gone but "plan.dwl2" remains, neither branch applies: the
                // result then has the path of "plan.dwg" with the type Undefined, which means that
                // no change of state can be concluded.
                result.type = FileLockingInfo::Type::Locked;
            } else if (!hasOtherAutoCADLockFile(lockFilePath)) {
                result.type = FileLockingInfo::Type::Unlocked;
            }
        }
        return result;
    }

    // Adobe names need their own patterns, because removing the matched extension would leave the
    // tildes and the other additions in the name.
    if (!isAdobeLockFile(lockFilePath)) {
        if (lockFileNamePattern.isEmpty()) {
            return result;
        }
        QString documentPath = lockFilePath;
        documentPath.remove(lockFileNamePattern);
        auto dotParts = documentPath.split(QLatin1Char('.'));
        if (dotParts.size() >= 2) {
            QString extension;
            // Keeps only ASCII letters and digits of the extension, which drops the mark some
            // suites append: ".~lock.report.odt#" becomes "report.odt#" and then "report.odt". The
            // bound of 128 is needed because isDigit() also accepts digits of other scripts.
            for (const QChar c : dotParts.constLast()) {
                if (c.isDigit() && c.unicode() < 128) {
                    extension.append(c);
                } else if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
                    extension.append(c);
                }
            }
            dotParts.last() = extension;
            const QString assumedPath = dotParts.join(QLatin1Char('.'));
            qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << assumedPath << "Going to try to find matching file";

            auto slashParts = assumedPath.split(QLatin1Char('/'));
            if (slashParts.size() >= 2) {
                // takeLast() removes the name from the parts, so that joining the rest gives the
                // folder to search.
                const QString assumedName = slashParts.takeLast();
                result.path = findMatchingFileInDir(slashParts.join(QLatin1Char('/')), assumedName);
            }
        }
        if (result.path.isEmpty() || !QFile::exists(result.path)) {
            result.path.clear();
        } else {
            result.type = lockState(lockFilePath);
        }
        return result;
    }

    if (const auto target = adobeLockFileTarget(lockFilePath)) {
        result.path = *target;
        result.type = lockState(lockFilePath);
    }
    return result;
}

QStringList findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    const QDir dir(dirPath);
    // Hidden files must be listed, since names that begin with a dot, like ".~lock.report.odt#",
    // are hidden on Unix. The search does not enter subfolders, and the order of the result is
    // unspecified.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const auto &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (!filePathLockFilePatternMatch(path).isEmpty()) {
            result.append(path);
        }
    }
    return result;
}

bool isMatchingOfficeFileExtension(const QString &path)
{
    return officeExtensions.contains(extensionOfDottedPath(path));
}

// Asks whether the extension occurs among the document lists of the Adobe table, so a new lock
// kind added there is covered here without another change.
bool isMatchingAdobeDocumentExtension(const QString &path)
{
    const QString extension = extensionOfDottedPath(path).toLower();
    for (const auto &documentExtensions : documentExtensionsByLockExtension) {
        if (documentExtensions.contains(extension)) {
            return true;
        }
    }
    return false;
}

bool isMatchingAffinityDocumentExtension(const QString &path)
{
    return affinityExtensions.contains(lowerSuffix(path));
}

bool isMatchingAutoCADDocumentExtension(const QString &path)
{
    return lowerSuffix(path) == autoCADDocumentExtension;
}

} // namespace VRN::FileSystem
