#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QToolButton;

namespace VRN {

class ConflictSolver;

// Shows one sync conflict, the local and the server version side by side,
// and carries out the user's choice through its solver. The dialog closes
// as accepted only once the files were changed.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;
    Q_DISABLE_COPY_MOVE(ConflictDialog)

    QString baseFilename() const { return _baseFilename; }
    QString localVersionFilename() const;
    QString remoteVersionFilename() const;
    ConflictSolver *solver() const { return _solver; }

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    struct VersionGroup
    {
        QCheckBox *radio = nullptr;
        QToolButton *button = nullptr;
        QLabel *mtime = nullptr;
        QLabel *size = nullptr;
        QLabel *link = nullptr;
    };

    QLayout *buildVersionGroup(VersionGroup &group, const QString &prefix, const QString &title, const QString &linkText);
    void refreshKeepButton();
    void refreshVersionDetails();
    void fillVersionGroup(const QString &path, const QString &linkText, const VersionGroup &group) const;

    QString _baseFilename;
    ConflictSolver *_solver;
    QLabel *_conflictMessage;
    VersionGroup _local;
    VersionGroup _remote;
    QDialogButtonBox *_buttonBox;
};

}
