#pragma once

#include "syncfwd.h"

#include <QDialog>
#include <QVariantMap>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;

namespace VRN {

class Folder;

// Lets the user rename a file whose name the server or the local system
// forbids, once the server says the file may be renamed.
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(InvalidFilenameDialog)

    QString filePath() const { return _filePath; }

signals:
    void acceptedInvalidName(const QString &filePath);

public slots:
    void useInvalidName();

private slots:
    void permissionQuerySucceeded(const QVariantMap &values);

private:
    void evaluateRenamePermission(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void allowRenaming();

    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _originalFileName;
    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLabel *_label;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

}
