/*
 * Settles one conflict between two local paths in one of three ways: the local file is moved over
 * the remote one, deleted, or given a numbered name. The paths must be set before exec, which
 * picks the operation; each operation checks its own input and returns false when it refuses or
 * fails. Only deletion asks the user first, and a Yes to All answer stays in the object, so later
 * deletions skip the question.
 */
#include "conflictsolver.h"

#include "filesystem.h"
#include "utility.h"
#include "app/userprompt.h"

#include <QDir>
#include <QFile>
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

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    // An unchanged value emits nothing, so a listener that writes the value back cannot start an
    // endless round of signals. The other setters keep the same rule.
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
        return discardLocalVersion();
    // Leaves the switch for the rename below, the one outcome that keeps the content of both
    // versions.
    case KeepBothVersions:
        break;
    }
    return renameLocalVersion();
}

bool ConflictSolver::askDiscardConfirmation()
{
    if (_yesToAllRequested) {
        return true;
    }
    const QFileInfo info(_localVersionFilename);
    const auto text = info.isDir()
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(Utility::escape(info.fileName()))
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(Utility::escape(info.fileName()));
    // The answer is a button's position: a single file offers Yes and No as 0 and 1, a bulk run
    // Yes, Yes to All and No as 0, 1 and 2. No must stay last, because the reject role and the
    // index passed for a closed box both point there.
    QStringList buttons { tr("Yes") };
    if (_isBulkSolution) {
        buttons << tr("Yes to All");
    }
    buttons << tr("No");
    QList<UserPrompt::Role> roles(buttons.size() - 1, UserPrompt::AcceptRole);
    roles << UserPrompt::RejectRole;
    // Closing the box deletes nothing.
    const auto answer = UserPrompt::ask({ UserPrompt::Question, tr("Confirm deletion"), text, buttons, roles, int(buttons.size()) - 1 });
    if (answer == 0) {
        return true;
    }
    // Outside a bulk run index 1 is No, so the flag has to be tested together with the index.
    if (_isBulkSolution && answer == 1) {
        setYesToAllRequested(true);
        return true;
    }
    return false;
}

void ConflictSolver::reportMoveError(const QString &error) const
{
    qCWarning(lcConflict) << "Rename error:" << error;
    UserPrompt::ask({ UserPrompt::Warning, tr("Error"), tr("Moving file failed:\n\n%1").arg(error), { tr("OK") } });
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    QString error;
    if (!FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        reportMoveError(error);
        return false;
    }
    return true;
}

bool ConflictSolver::discardLocalVersion()
{
    const QFileInfo info(_localVersionFilename);
    // exists() follows links and is false for a dangling one, hence the extra isSymLink(). The
    // question comes last, so nobody is asked about a file that is not there.
    if (_localVersionFilename.isEmpty() || !(info.exists() || info.isSymLink()) || !askDiscardConfirmation()) {
        return false;
    }
    const auto parent = info.absolutePath();
    // The parent may be read-only (a share without delete rights locally).
    const bool parentWasWritable = FileSystem::isWritable(parent);
    FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
    bool removed = false;
    // A link goes itself, untouched by permission changes; what it points
    // to is not ours.
    if (info.isSymLink()) {
        removed = QFile::remove(_localVersionFilename);
    } else if (info.isDir()) {
        removed = FileSystem::removeRecursively(_localVersionFilename);
    } else {
        removed = FileSystem::remove(_localVersionFilename);
    }
    // Runs whether or not the removal worked, so a failure does not leave a read-only folder
    // writable.
    if (!parentWasWritable) {
        FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
    }
    return removed;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    // Without a conflict marker there is no base name to number; a derived
    // empty path would move the file out of its folder.
    const auto basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty()) {
        qCWarning(lcConflict) << "Not a conflict copy, nothing renamed:" << _localVersionFilename;
        return false;
    }
    const auto slash = basePath.lastIndexOf(QLatin1Char('/'));
    // With the base path "/home/notes.txt" the directory is "/home/", the stem "notes" and the
    // extension ".txt", so the first candidate is "/home/notes_1.txt". Without a slash,
    // lastIndexOf gives -1 and the directory is empty.
    const auto directory = basePath.left(slash + 1);
    const auto fileName = basePath.mid(slash + 1);
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    const auto stem = dot < 0 ? fileName : fileName.left(dot);
    const auto extension = dot < 0 ? QString() : fileName.mid(dot);
    QString target;
    // Counts up to the first name not in use, so the rename does not land on an existing numbered
    // copy.
    for (quint64 n = 1;; ++n) {
        target = directory + stem + QLatin1Char('_') + QString::number(n) + extension;
        if (!FileSystem::fileExists(target)) {
            break;
        }
    }
    QString error;
    if (!FileSystem::uncheckedRenameReplace(_localVersionFilename, target, &error)) {
        reportMoveError(error);
        return false;
    }
    return true;
}

}
