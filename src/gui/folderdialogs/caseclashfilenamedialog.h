#pragma once

#include "caseclashconflictsolver.h"
#include "syncfwd.h"

#include <QDialog>

#include <memory>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace VRN {

class Folder;

// Lets the user resolve a case clash by renaming the clashing entry on the
// server: shows the existing local entry and the conflict copy, checks the
// new name as it is typed and hands the rename to a case-clash solver.
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &targetFilePath, const QString &conflictFilePath,
        QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;
    Q_DISABLE_COPY_MOVE(CaseClashFilenameDialog)

    void accept() override;

    // The local entry beside `path` whose name differs from it only in case.
    static QString caseClashConflictFile(const QString &path);

signals:
    void successfulRename(const QString &filePath);

public slots:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel, QLabel *linkLabel,
        QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    struct Form;
    void checkNewFilename(const QString &text);
    bool reportSurroundingSpaces(const QString &text);
    void removeNoButton();

    std::unique_ptr<Form> _ui;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFilename;
    QString _newFilename;
};

}
