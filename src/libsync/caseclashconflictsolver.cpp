/*
 * Renames a case-clashing file on the server through chained asynchronous WebDAV jobs, each step
 * starting from the signal of the one before. checkIfAllowedToRename() asks for the file's
 * permissions and turns the answer into allowedToRename and errorString. solveConflict() validates
 * the name, looks for a file already at the destination, confirms that the source exists, sends
 * the MOVE, and then removes the journal record and the local conflict copy before done(). The
 * chosen name is kept in a member because the later steps build their paths from it.
 */
#include "caseclashconflictsolver.h"
#include "account.h"
#include "davpropertyname.h"
#include "filesystem.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "brightmere.sync.caseclash.solver", QtInfoMsg)

namespace {
    constexpr int notFoundStatus = 404;
    constexpr int preconditionFailedStatus = 412;

    // Gives 0 for a null reply, and also when no HTTP answer arrived, since the attribute is then
    // an invalid QVariant. A dropped connection therefore can't be mistaken for a 404.
    int httpStatus(QNetworkReply *reply)
    {
        return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }

    // "a/b.txt" gives "a"; a bare "b.txt" gives an empty string, which stands for the top folder.
    QString folderOf(const QString &path)
    {
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    // Without a slash lastIndexOf() returns -1, so mid(0) yields the whole string.
    QString nameOf(const QString &path)
    {
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

// The journal pointer is borrowed and not deleted here, so it must stay valid until a running
// rename has finished.
CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{
}

bool CaseClashConflictSolver::allowedToRename() const
{
    return _allowedToRename;
}

QString CaseClashConflictSolver::errorString() const
{
    return _errorString;
}

// Emits on each call, even when the value stays the same.
void CaseClashConflictSolver::setAllowedToRename(bool allowed)
{
    _allowedToRename = allowed;
    emit allowedToRenameChanged();
}

void CaseClashConflictSolver::setErrorString(const QString &errorString)
{
    _errorString = errorString;
    emit errorStringChanged();
}

// Turns the verdict to "not allowed" without emitting failed(); a caller that has to end the
// operation must emit that itself, as the 412 branch of onMoveJobFinished() does.
void CaseClashConflictSolver::refuse(const QString &errorString)
{
    setAllowedToRename(false);
    setErrorString(errorString);
}

// Leaves allowedToRename as it is. The text is set before the signal so that a slot on failed()
// can already read errorString().
void CaseClashConflictSolver::fail(const QString &errorString)
{
    setErrorString(errorString);
    emit failed();
}

// Cuts the sync folder off by length alone: with "/home/u/sync/" (13 characters),
// "/home/u/sync/a/b.txt" becomes "a/b.txt". The target path must therefore begin with the local
// path, trailing slash included.
QString CaseClashConflictSolver::relativeTargetFilePath() const
{
    return _targetFilePath.mid(_localPath.size());
}

// For the root the result has no leading slash ("a/b.txt"); for a remote folder "/Docs" it is
// "/Docs/a/b.txt".
QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    if (_remotePath == QLatin1String("/")) {
        return relativeTargetFilePath();
    }
    return _remotePath + QLatin1Char('/') + relativeTargetFilePath();
}

QString CaseClashConflictSolver::remoteNewFilename() const
{
    if (_remotePath == QLatin1String("/")) {
        return _newFilename;
    }
    return _remotePath + QLatin1Char('/') + _newFilename;
}

// The dialog joins the base file's folder and the typed name: a typed name
// with a separator or a parent reference would move the file elsewhere.
bool CaseClashConflictSolver::isValidNewFilename(const QString &newFilename) const
{
    // With a base file "a/old.txt", typing "x/b.txt" arrives as "a/x/b.txt"; its folder "a/x"
    // differs from "a", so the name is refused. Typing ".." leaves the folder equal, which is why
    // the name itself is tested too.
    const auto name = nameOf(newFilename);
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('\\'))
        && folderOf(newFilename) == folderOf(relativeTargetFilePath());
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    if (!isValidNewFilename(newFilename)) {
        refuse(tr("The new name must be a file name in the same folder, without \"/\", \"\\\" or \"..\"."));
        return;
    }
    // Stored only after validation; it must not change while the jobs started below are still
    // running.
    _newFilename = newFilename;

    const auto propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteNewFilename()));
    // A successful PROPFIND is the bad case here: something already has that name.
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    // Passing this as context ends the connection when the solver is destroyed, so the lambda
    // can't run on a dead object.
    connect(propfindJob, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Only the server's word that nothing is there makes the name free.
        if (httpStatus(reply) == notFoundStatus) {
            onRemoteDestinationFileDoesNotExist();
            return;
        }
        qCWarning(lcCaseClashConflictSolver) << "could not check the new name" << remoteNewFilename() << httpStatus(reply);
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
    });
    propfindJob->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    refuse(tr("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist()
{
    const auto propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(propfindJob, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    propfindJob->start();
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const auto remoteSource = QDir::cleanPath(remoteTargetFilePath());
    // The source is joined to the DAV URL, while the destination is passed as a full decoded
    // server path. cleanPath() folds a doubled slash where the two parts meet.
    const auto remoteDestination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << remoteSource << "to" << remoteDestination;

    // Never replace: a file may have taken the name since it was checked.
    const auto moveJob = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), remoteSource),
        remoteDestination, { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(moveJob, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    moveJob->start();
}

void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    emit failed();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // sender() is set only while a signal is being delivered, so calling this slot directly ends
    // in the failure branch.
    const auto job = qobject_cast<MoveJob *>(sender());
    const auto reply = job ? job->reply() : nullptr;
    if (!reply || reply->error() != QNetworkReply::NoError) {
        // With "Overwrite: F" a WebDAV server answers 412 if the destination exists, meaning the
        // name was taken after the earlier check. The user then gets the same message as for a
        // name found taken at first.
        if (httpStatus(reply) == preconditionFailedStatus) {
            onRemoteDestinationFileAlreadyExists();
            emit failed();
            return;
        }
        fail(tr("Could not rename file. Please make sure you are connected to the server."));
        return;
    }

    // Local clean-up runs only once the server has accepted the move; on failure the record and
    // the conflict copy both remain. The journal is given the path relative to the sync folder.
    const auto conflictFileRelativePath = _conflictFilePath.mid(_localPath.size());
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << conflictFileRelativePath;
    _journal->deleteCaseClashConflictByPathRecord(conflictFileRelativePath);

    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
    FileSystem::remove(_conflictFilePath);

    emit done();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    const auto propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    // Properties are requested as namespace and name, but the result map is read by the bare name,
    // "permissions".
    propfindJob->setProperties({ QByteArray(hfNamespaceUri) + ":permissions", QByteArray(bmNamespaceUri) + ":is-mount-root" });
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(propfindJob, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    propfindJob->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    onCheckIfAllowedToRenameComplete({}, reply);
}

void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    constexpr auto CONTENT_NOT_FOUND_ERROR = notFoundStatus;

    if (values.contains(QStringLiteral("permissions"))) {
        const auto remotePermissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedAsReported, QMap<QString, QString>());
        // Both rights are required.
        if (!remotePermissions.hasPermission(RemotePermissions::RenameAllowed)
            || !remotePermissions.hasPermission(RemotePermissions::MoveAllowed)) {
            refuse(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != CONTENT_NOT_FOUND_ERROR) {
        refuse(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }

    // Listeners may see true here and then false at once, because the space check below can
    // withdraw the permission.
    setAllowedToRename(true);
    processLeadingOrTrailingSpacesError(nameOf(_newFilename));
}

// Has the last word on allowedToRename. A name of one single space counts as both leading and
// trailing, while an empty name matches neither test and is allowed.
void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const auto blank = QLatin1Char(' ');
    const bool leading = fileName.startsWith(blank);
    const bool trailing = fileName.endsWith(blank);

    if (leading && trailing) {
        setErrorString(tr("Filename contains leading and trailing spaces."));
    } else if (leading) {
        setErrorString(tr("Filename contains leading spaces."));
    } else if (trailing) {
        setErrorString(tr("Filename contains trailing spaces."));
    } else {
        setAllowedToRename(true);
        return;
    }
    setAllowedToRename(false);
}

}
