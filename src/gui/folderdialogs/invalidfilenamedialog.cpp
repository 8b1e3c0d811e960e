/*
 * Asks for a new name for a file and renames it on the server or, if the server does not have it,
 * on disk. Unless the file is local only, the dialog stays locked until a permission lookup allows
 * renaming. accept() then starts a chain of network jobs: look up the new name, look up the old
 * one, then move on the server or rename locally. The steps share _newName and _renaming, and
 * finishRename() ends the chain by closing the dialog or showing an error. As the folder can
 * vanish between steps, those that need it ask folderGone() first.
 */
#include "invalidfilenamedialog.h"

#include "account.h"
#include "capabilities.h"
#include "davpropertyname.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace VRN {

namespace {
    // Holds the slash too, so a typed name cannot move the file into another folder.
    constexpr QStringView illegalCharacters = u"\\/:?*\"<>|";

    // Plain text keeps a file name such as "<b>.txt" from being read as markup.
    QLabel *dialogLabel(const QString &name, const QString &text, QWidget *parent)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
}

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, FileOrigin fileOrigin,
    NameRules nameRules, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _fileOrigin(fileOrigin)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("VRN__InvalidFilenameDialog"));
    }
    const QFileInfo info(_filePath);
    // The added slash lets a file at the top level match the folder path as well. With the folder
    // "/home/Sync/", the file "/home/Sync/docs/a?.txt" gives "docs/" here and "docs/a?.txt" as
    // _oldName, while a top-level file gives an empty folder part.
    _relativeFolder = info.path() + QLatin1Char('/');
    _relativeFolder.remove(_folder->path());
    if (!_relativeFolder.isEmpty() && !_relativeFolder.endsWith(QLatin1Char('/'))) {
        _relativeFolder += QLatin1Char('/');
    }
    _oldName = _relativeFolder + info.fileName();

    setWindowTitle(tr("Invalid filename"));
    resize(607, 192);
    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    _descriptionLabel = dialogLabel(QStringLiteral("descriptionLabel"),
        tr("The file could not be synced because it contains characters which are not allowed on this system."), this);
    _explanationLabel = dialogLabel(QStringLiteral("explanationLabel"), tr("Error"), this);
    auto label = dialogLabel(QStringLiteral("label"), tr("Please enter a new name for the file:"), this);
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    _errorLabel = dialogLabel(QStringLiteral("errorLabel"), QString(), this);
    auto palette = _errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    _errorLabel->setPalette(palette);
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    for (auto widget : std::initializer_list<QWidget *> { _descriptionLabel, _explanationLabel, label, _filenameLineEdit, _errorLabel, _buttonBox }) {
        layout->addWidget(widget);
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Rename file"));

    if (nameRules == SystemRules) {
        _descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.").arg(_oldName));
        _explanationLabel->setText(tr("The following characters are not allowed on the system: \\ / : ? * \"  < > | leading/trailing spaces"));
    } else {
        _descriptionLabel->setText(
            tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.").arg(_oldName));
        const auto capabilities = _account->capabilities();
        QStringList lines;
        // Skips empty rule lists, so no heading appears without entries.
        const auto addLine = [&lines](const QString &text, const QStringList &entries) {
            if (!entries.isEmpty()) {
                lines += text.arg(entries.join(QLatin1Char(' ')));
            }
        };
        addLine(tr("The following characters are not allowed: %1"), capabilities.forbiddenFilenameCharacters());
        addLine(tr("The following basenames are not allowed: %1"), capabilities.forbiddenFilenameBasenames());
        addLine(tr("The following filenames are not allowed: %1"), capabilities.forbiddenFilenames());
        addLine(tr("The following file extensions are not allowed: %1"), capabilities.forbiddenFilenameExtensions());
        _explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }
    _filenameLineEdit->setText(info.fileName());

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Locked until enableRenaming() runs; if the permission check fails, only Cancel remains.
    _errorLabel->setText(tr("Checking rename permissions …"));
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _filenameLineEdit->setEnabled(false);
    // Connected after the name was filled in, so onNameEdited() runs for later changes only.
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onNameEdited);

    // Nothing to rename in once the folder is gone.
    connect(folder, &QObject::destroyed, this, &QDialog::reject);

    if (_fileOrigin == LocalOnlyFile) {
        enableRenaming();
    } else {
        checkRenamePermission();
    }
}

// Also clears _renaming when the folder is gone, as the caller then returns without reaching
// finishRename().
bool InvalidFilenameDialog::folderGone()
{
    if (_folder) {
        return false;
    }
    _renaming = false;
    return true;
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

// Dereferences _folder, so callbacks must check folderGone() first. For the remote path "/Photos"
// and the name "docs/a.txt" the result is "/Photos/docs/a.txt".
QString InvalidFilenameDialog::remoteFilePath(const QString &relativeName) const
{
    return Utility::trailingSlashPath(QDir::cleanPath(_folder->remotePath())) + relativeName;
}

// Both outcomes end in applyRenamePermission(); a null reply there means that the lookup
// succeeded.
void InvalidFilenameDialog::checkRenamePermission()
{
    auto job = new PropfindJob(_account, remoteFilePath(_oldName), this);
    job->setProperties({ QByteArray(hfNamespaceUri) + ":permissions", QByteArray(bmNamespaceUri) + ":is-mount-root" });
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { applyRenamePermission(values, nullptr); });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) { applyRenamePermission({}, reply); });
    job->start();
}

void InvalidFilenameDialog::applyRenamePermission(const QVariantMap &values, QNetworkReply *reply)
{
    if (folderGone()) {
        return;
    }
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedAsReported, QMap<QString, QString>());
        // Both rights are needed. Returning without enableRenaming() leaves the name field and OK
        // disabled.
        if (!permissions.hasPermission(RemotePermissions::RenameAllowed) || !permissions.hasPermission(RemotePermissions::MoveAllowed)) {
            _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply) {
        // Only a 404 says the file is not on the server; any other failure
        // leaves the permission unknown.
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A failure without any HTTP answer has no status attribute, so the status is 0 and is
        // treated as an error too.
        if (status != 404) {
            _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(status));
            return;
        }
    }
    // Reached with both rights, with an answer that lists no permissions, and after a 404, where
    // the file can still be renamed on disk.
    enableRenaming();
}

void InvalidFilenameDialog::enableRenaming()
{
    _filenameLineEdit->setEnabled(true);
    _filenameLineEdit->selectAll();
    _errorLabel->clear();
    // The prefilled name counts as valid without an edit: " a.txt" can be confirmed as it stands,
    // because accept() trims it to "a.txt".
    _nameValid = true;
    reportSurroundingSpaces(QFileInfo(_filePath).fileName());
    refreshOkButton();
}

// Looks the button up each time, since reportSurroundingSpaces() replaces the buttons and would
// leave a stored pointer dangling. Must run after that method, as the new OK button starts out
// enabled.
void InvalidFilenameDialog::refreshOkButton()
{
    if (auto ok = _buttonBox->button(QDialogButtonBox::Ok)) {
        ok->setEnabled(_nameValid && !_renaming);
    }
}

// Returns whether it set a message. It leaves the label alone otherwise, so callers clear the
// label first.
bool InvalidFilenameDialog::reportSurroundingSpaces(const QString &name)
{
    // Recreates the standard buttons with their standard texts.
    _buttonBox->setStandardButtons(_buttonBox->standardButtons() & ~QDialogButtonBox::No);
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        _errorLabel->setText(tr("Filename contains leading and trailing spaces."));
    } else if (leading) {
        _errorLabel->setText(tr("Filename contains leading spaces."));
    } else if (trailing) {
        _errorLabel->setText(tr("Filename contains trailing spaces."));
    } else {
        return false;
    }
    return true;
}

void InvalidFilenameDialog::onNameEdited(const QString &text)
{
    // The name as it will be used: accept() trims it.
    const auto name = text.trimmed();
    const bool different = name != _oldName;
    QString illegal;
    for (const auto character : name) {
        if (illegalCharacters.contains(character)) {
            illegal += character;
        }
    }
    // A trailing dot blocks the name as well: "notes." is refused although no illegal character
    // was collected.
    const bool hasIllegal = !illegal.isEmpty() || name.endsWith(QLatin1Char('.'));
    _nameValid = different && !hasIllegal && !name.isEmpty();
    _errorLabel->clear();
    // The note about spaces goes first and does not block the name by itself. For " a?.txt" the
    // label mentions the leading space, while the "?" still keeps OK disabled.
    if (!reportSurroundingSpaces(text) && !_nameValid) {
        QString listed;
        // Lists each character once, in order of appearance: "a?b*c?" collects "?*?" and shows "?
        // *".
        for (const auto character : std::as_const(illegal)) {
            if (listed.isEmpty()) {
                listed = character;
            } else if (!listed.contains(character)) {
                listed += QLatin1Char(' ') + character;
            }
        }
        _errorLabel->setText(tr("Filename contains illegal characters: %1").arg(listed));
    }
    refreshOkButton();
}

// Replaces the dialog's usual closing: OK only starts the lookups, and the dialog closes from
// finishRename() on success.
void InvalidFilenameDialog::accept()
{
    if (_renaming || folderGone()) {
        return;
    }
    // Fixed here for the whole chain, because the field stays editable while the jobs run.
    _newName = _relativeFolder + _filenameLineEdit->text().trimmed();
    // One rename at a time: OK stays disabled until this one ends.
    _renaming = true;
    refreshOkButton();
    auto job = new PropfindJob(_account, remoteFilePath(_newName), this);
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onTargetExists);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Only a 404 says the name is free; anything else leaves it unknown.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
            onTargetMissing();
        } else {
            finishRename(tr("Could not rename file. Please make sure you are connected to the server."));
        }
    });
    job->start();
}

void InvalidFilenameDialog::onTargetExists()
{
    // Set before finishRename(), which refreshes OK. The button then stays disabled until the name
    // is edited, whereas after other errors the same name can be tried again.
    _nameValid = false;
    finishRename(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
}

// The new name is free on the server. Whether the old name exists there decides between a server
// move and a local rename.
void InvalidFilenameDialog::onTargetMissing()
{
    if (folderGone()) {
        return;
    }
    auto job = new PropfindJob(_account, remoteFilePath(_oldName), this);
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onSourceOnServer);
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
            onSourceNotOnServer();
        } else {
            finishRename(tr("Could not rename file. Please make sure you are connected to the server."));
        }
    });
    job->start();
}

// Moves the file on the server only; the local file is not touched here.
void InvalidFilenameDialog::onSourceOnServer()
{
    if (folderGone()) {
        return;
    }
    const auto source = Utility::concatUrlPath(_account->davUrl(), remoteFilePath(_oldName));
    auto newPath = remoteFilePath(_newName);
    // The DAV path already ends in a slash, so the leading one is dropped: "/dav/" and
    // "/Photos/b.txt" join to "/dav/Photos/b.txt".
    if (newPath.startsWith(QLatin1Char('/'))) {
        newPath.remove(0, 1);
    }
    const auto destination = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded)) + newPath;
    // Never replaces a file that appeared under the new name meanwhile.
    auto job = new MoveJob(_account, source, destination, { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(job, &MoveJob::finishedSignal, this, &InvalidFilenameDialog::onMoveFinished);
    job->start();
}

void InvalidFilenameDialog::onMoveFinished()
{
    // The signal is handled without arguments, so sender() supplies the job. A missing job or
    // reply counts as a failure.
    const auto job = qobject_cast<MoveJob *>(sender());
    if (job && job->reply() && job->reply()->error() == QNetworkReply::NoError) {
        finishRename(QString());
        return;
    }
    finishRename(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onSourceNotOnServer()
{
    if (folderGone()) {
        return;
    }
    // Plain joining relies on the folder's path() ending in a slash.
    const auto from = QDir::cleanPath(_folder->path() + _oldName);
    const auto to = QDir::cleanPath(_folder->path() + _newName);
    QString error;
    // The earlier lookup covered the server only, so a local file may still hold the new name.
    if (FileSystem::fileExists(to)) {
        finishRename(tr("Could not rename local file. %1").arg(tr("A file with that name already exists.")));
        return;
    }
    if (!FileSystem::rename(from, to, &error)) {
        finishRename(tr("Could not rename local file. %1").arg(error));
        return;
    }
    finishRename(QString());
}

// An empty error means success. _renaming is cleared first, or refreshOkButton() would keep OK
// disabled after a failure.
void InvalidFilenameDialog::finishRename(const QString &error)
{
    _renaming = false;
    if (error.isEmpty()) {
        // Calls the base class on purpose, as this class's accept() would start another rename.
        QDialog::accept();
        return;
    }
    _errorLabel->setText(error);
    refreshOkButton();
}

// Passes on the original path unchanged and does not close the dialog itself.
void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

}
