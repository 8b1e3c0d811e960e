/*
 * Settles a conflict between two paths in one of three ways: exec() moves the local version over
 * the remote path, deletes the local version, or renames it to a free name in its own folder. Each
 * way first checks that the local version exists and returns true only when the file operation
 * succeeded. Deleting asks for confirmation, and _yesToAllRequested carries a bulk answer over to
 * later calls on the same object.
 */
#include "conflictsolver.h"

#include "filesystem.h"
#include "utility.h"
#include "userprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace VRN {

Q_LOGGING_CATEGORY(lcConflict, "brightmere.gui.conflictsolver", QtInfoMsg)

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

// An equal value returns early, so the signal means a real change; ConflictDialog rereads both
// files each time it arrives. The other setters follow the same pattern.
void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return removeLocalVersion();
    // Leaves the switch for the rename below, the one solution that neither deletes nor replaces a
    // version.
    case KeepBothVersions:
        break;
    }
    return renameLocalVersion();
}

bool ConflictSolver::askDeletionConfirmation()
{
    // Once set, by "Yes to All" or through the setter, the flag answers for every later deletion
    // without a box.
    if (_yesToAllRequested) {
        return true;
    }
    const QFileInfo info(_localVersionFilename);
    const auto text = info.isDir()
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(Utility::escape(info.dir().dirName()))
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(Utility::escape(info.fileName()));
    QStringList buttons { tr("Yes") };
    if (_isBulkSolution) {
        buttons << tr("Yes to All");
    }
    buttons << tr("No");
    // Every button but the last accepts. In bulk mode there are 3 buttons with the roles accept,
    // accept, reject, and closing the box answers 2; otherwise there are 2 buttons and closing
    // answers 1.
    QList<UserPrompt::Role> roles(buttons.size() - 1, UserPrompt::AcceptRole);
    roles << UserPrompt::RejectRole;
    // Closing the box deletes nothing.
    const auto answer = UserPrompt::ask({ UserPrompt::Question, tr("Confirm deletion"), text, buttons, roles, int(buttons.size()) - 1 });
    if (answer == 0) {
        return true;
    }
    // Index 1 is "Yes to All" only in bulk mode. Otherwise it is "No", so the mode has to be
    // tested along with the answer.
    if (_isBulkSolution && answer == 1) {
        setYesToAllRequested(true);
        return true;
    }
    return false;
}

// ask() waits for the box, so the caller returns its false only after the message has been closed.
void ConflictSolver::reportMoveError(const QString &error) const
{
    qCWarning(lcConflict) << "Rename error:" << error;
    UserPrompt::ask({ UserPrompt::Warning, tr("Error"), tr("Moving file failed:\n\n%1").arg(error), { tr("OK") } });
}

// After success the local version's content is at the remote path and its old path is gone. Unlike
// removeLocalVersion, this asks for no confirmation.
bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename)) {
        return false;
    }
    QString error;
    if (!FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        reportMoveError(error);
        return false;
    }
    return true;
}

bool ConflictSolver::removeLocalVersion()
{
    // The tests run from left to right, so the question appears only for a path that is set and
    // exists.
    if (_localVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename) || !askDeletionConfirmation()) {
        return false;
    }
    const QFileInfo info(_localVersionFilename);
    const auto parent = info.absolutePath();
    // The parent may be read-only (a share without delete rights locally).
    const bool parentWasWritable = FileSystem::isWritable(parent);
    // Has to come after the writable state was read, because this call changes it.
    FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
    bool removed = false;
    if (info.isDir()) {
        removed = FileSystem::removeRecursively(_localVersionFilename);
    } else {
        removed = FileSystem::remove(_localVersionFilename);
    }
    // Runs after a failed removal too, so that a parent that was read-only does not stay writable.
    if (!parentWasWritable) {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
    }
    return removed;
}

// Touches only the local version; the remote path is neither needed nor checked.
bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !QFileInfo::exists(_localVersionFilename)) {
        return false;
    }
    const QFileInfo info(_localVersionFilename);
    // An empty conflict base falls back to the file's own name. baseInfo serves only to split that
    // name: "report.tar.gz" gives the base "report" and the suffix ".tar.gz", and a name without a
    // dot gets no suffix.
    const auto conflictBase = Utility::conflictFileBaseNameFromPattern(info.fileName().toUtf8());
    const QFileInfo baseInfo(QString::fromUtf8(conflictBase.isEmpty() ? info.fileName().toUtf8() : conflictBase));
    const auto dir = info.absoluteDir();
    const auto suffix = baseInfo.completeSuffix().isEmpty() ? QString() : QLatin1Char('.') + baseInfo.completeSuffix();
    QString target;
    // Counts up until a name is free: if "report (1).tar.gz" exists, the target becomes "report
    // (2).tar.gz".
    for (int i = 1;; ++i) {
        target = dir.filePath(QStringLiteral("%1 (%2)%3").arg(baseInfo.baseName()).arg(i).arg(suffix));
        if (!QFileInfo::exists(target)) {
            break;
        }
    }
    QString error;
    if (!FileSystem::rename(_localVersionFilename, target, &error)) {
        reportMoveError(error);
        return false;
    }
    return true;
}

}
