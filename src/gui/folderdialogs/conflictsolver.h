/*
 * Holds two paths and two flags as properties and turns a chosen Solution into a file operation.
 * Callers set the paths first and then call exec; the flags affect only the confirmation that
 * precedes deleting the local version. Changes are signalled, so other objects can mirror the
 * state.
 */
#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace VRN {

// Carries out the user's decision on a sync conflict between a local and a
// remote version of a file, each named by a local path. GUI thread only.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)
public:
    // The first moves the local file over the remote path, the second deletes the local file once
    // confirmed, the third renames the local file and leaves the remote one alone.
    enum Solution {
        KeepLocalVersion,
        KeepRemoteVersion,
        KeepBothVersions,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConflictSolver)

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    bool isBulkSolution() const { return _isBulkSolution; }
    bool yesToAllRequested() const { return _yesToAllRequested; }

    // True when the chosen operation was carried out.
    bool exec(Solution solution);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

public slots:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

private:
    bool askDiscardConfirmation();
    bool overwriteRemoteVersion();
    bool discardLocalVersion();
    bool renameLocalVersion();
    void reportMoveError(const QString &error) const;

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    // Only adds the Yes to All button; exec still handles one pair of paths.
    bool _isBulkSolution = false;
    // Set by that button or from outside, and not reset by exec.
    bool _yesToAllRequested = false;
};

}
