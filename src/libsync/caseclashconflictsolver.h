#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace VRN {

class SyncJournalDb;

// Resolves a case clash by renaming the clashing file on the server, after
// checking the user's permission, the new name and that the name is free;
// then drops the conflict record and the local conflict copy so that the
// next sync run brings the file down under its new name. Lives on the GUI
// thread, as long as the dialog that uses it.
class QUILLMOORSYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // `localPath` ends in "/"; `remotePath` is "/" for the server root.
    explicit CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
        const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal,
        QObject *parent = nullptr);

    bool allowedToRename() const;
    QString errorString() const;

signals:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

public slots:
    // `newFilename` is relative to the sync folder: the base file's folder
    // followed by the name the user typed.
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private slots:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    bool isValidNewFilename(const QString &newFilename) const;
    void refuse(const QString &errorString);
    void fail(const QString &errorString);
    void setAllowedToRename(bool allowed);
    void setErrorString(const QString &errorString);
    QString remoteNewFilename() const;
    QString remoteTargetFilePath() const;
    QString relativeTargetFilePath() const;

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
};

}
