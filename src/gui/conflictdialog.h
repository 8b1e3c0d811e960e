#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

namespace VRN {

class ConflictSolver;

// Shows one sync conflict, the local and the server version side by side,
// and carries out the user's choice through its solver.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConflictDialog)

    QString baseFilename() const { return _baseFilename; }
    ConflictSolver *solver() const { return _solver; }

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void refreshVersionWidgets();
    void fillVersionGroup(const QString &filePath, const QString &linkText, QLabel *label, QLabel *mtime) const;

    QString _baseFilename;
    ConflictSolver *_solver;
    QLabel *_localVersionLabel;
    QLabel *_localVersionMtime;
    QLabel *_remoteVersionLabel;
    QLabel *_remoteVersionMtime;
    QCheckBox *_keepLocal;
    QCheckBox *_keepRemote;
};

}
