#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;

namespace VRN {

class Folder;

// Lets the user rename a file whose name this system or the server refuses:
// on the server with a MOVE that never replaces an existing file when the
// file is there, else on the local disk. Closes as accepted once renamed.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    enum FileOrigin {
        ServerFile,
        LocalOnlyFile,
    };
    Q_ENUM(FileOrigin)

    enum NameRules {
        SystemRules,
        ServerRules,
    };
    Q_ENUM(NameRules)

    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileOrigin fileOrigin, NameRules nameRules,
        QWidget *parent = nullptr);
    ~InvalidFilenameDialog() override;
    Q_DISABLE_COPY_MOVE(InvalidFilenameDialog)

    QString filePath() const { return _filePath; }
    // True while a rename is under way.
    bool isRenaming() const { return _renaming; }

signals:
    void acceptedInvalidName(const QString &filePath);

public slots:
    void accept() override;

private slots:
    void useInvalidName();

private:
    void checkRenamePermission();
    void applyRenamePermission(const QVariantMap &values, QNetworkReply *reply);
    void enableRenaming();
    void onNameEdited(const QString &text);
    bool reportSurroundingSpaces(const QString &name);
    void onTargetExists();
    void onTargetMissing();
    void onSourceOnServer();
    void onSourceNotOnServer();
    void onMoveFinished();
    void finishRename(const QString &error);
    void refreshOkButton();
    QString remoteFilePath(const QString &relativeName) const;

    // True, ending a rename under way, once the folder was removed: nothing
    // is renamed in a folder that is gone.
    bool folderGone();

    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _relativeFolder;
    QString _oldName;
    QString _newName;
    FileOrigin _fileOrigin;
    bool _nameValid = false;
    bool _renaming = false;
    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

}
