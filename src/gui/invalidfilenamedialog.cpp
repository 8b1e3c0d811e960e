/*
 * Builds a dialog around a file name that cannot be synced, with the name field and the OK button
 * locked at first. The constructor asks the server for the file's permissions and returns before
 * the answer arrives. Both outcomes of the request meet in evaluateRenamePermission(), which
 * either shows an error and leaves the dialog locked or calls allowRenaming() to unlock it. The
 * error label is shared: it shows a refusal, a failed request or a hint about spaces.
 */
#include "invalidfilenamedialog.h"

#include "davpropertyname.h"
#include "folder.h"
#include "propfindjob.h"
#include "remotepermissions.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace VRN {

namespace {
    int httpStatus(QNetworkReply *reply)
    {
        // Gives 0 when no HTTP response came at all, for example when the connection failed,
        // because the attribute is then unset.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
}

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _originalFileName(QFileInfo(filePath).fileName())
{
    setWindowTitle(tr("Invalid filename"));
    auto layout = new QVBoxLayout(this);
    // The labels appear in the order of these calls, since each one is appended to the layout. The
    // object name lets code find a label without relying on its translated text.
    const auto addLabel = [this, layout](const char *name, const QString &text) {
        auto label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };
    _descriptionLabel = addLabel("descriptionLabel", tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.").arg(_originalFileName));
    _explanationLabel = addLabel("explanationLabel", tr("The following characters are not allowed on the system: * \" | & ? , ; : \\ / ~ < > leading/trailing spaces"));
    _label = addLabel("label", tr("Please enter a new name for the file:"));
    _filenameLineEdit = new QLineEdit(_originalFileName, this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setEnabled(false);
    layout->addWidget(_filenameLineEdit);
    _errorLabel = addLabel("errorLabel", QString());
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // Stays disabled until the server's answer allows renaming; Cancel works the whole time.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttonBox);

    const auto relativePath = _folder->folderRelativePath(_filePath);
    // Uses the member because the account parameter was moved from in the initialiser list. As the
    // job's parent, the dialog takes a pending request with it when it is destroyed.
    auto job = new PropfindJob(_account, _folder->remotePathTrailingSlash() + relativePath, this);
    job->setProperties({ QByteArray(hfNamespaceUri) + ":permissions", QByteArray(bmNamespaceUri) + ":is-mount-root" });
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::permissionQuerySucceeded);
    // A failure passes no values but does pass the reply, so that its status can be told apart
    // below.
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) { evaluateRenamePermission({}, reply); });
    job->start();
}

void InvalidFilenameDialog::permissionQuerySucceeded(const QVariantMap &values)
{
    evaluateRenamePermission(values);
}

void InvalidFilenameDialog::evaluateRenamePermission(const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedAsReported, QMap<QString, QString>());
        // Both rights are needed; having just one of them keeps the dialog locked.
        if (!permissions.hasPermission(RemotePermissions::RenameAllowed) || !permissions.hasPermission(RemotePermissions::MoveAllowed)) {
            _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != 404) {
        _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
    _filenameLineEdit->setEnabled(true);
    _filenameLineEdit->selectAll();
    // Cleared before the checks below, which may put a hint about spaces into the same label.
    _errorLabel->clear();
    // Only the No button goes: setting the standard buttons anew would
    // replace the enabled OK button as well.
    if (auto noButton = _buttonBox->button(QDialogButtonBox::No)) {
        _buttonBox->removeButton(noButton);
        noButton->deleteLater();
    }
    // Only the ends of the whole name count: " a.txt" has a leading space, "a.txt " a trailing
    // one, and "a .txt" neither, as its space stands before the suffix.
    const bool leading = _originalFileName.startsWith(QLatin1Char(' '));
    const bool trailing = _originalFileName.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        _errorLabel->setText(tr("Filename contains leading and trailing spaces."));
    } else if (leading) {
        _errorLabel->setText(tr("Filename contains leading spaces."));
    } else if (trailing) {
        _errorLabel->setText(tr("Filename contains trailing spaces."));
    }
}

void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

}
