/*
 * Builds and runs the dialog that gives a clashing file a new name. Form creates the widgets; the
 * constructor fills them and then asks the solver whether renaming is allowed. The solver's
 * signals drive the rest: they unlock the name field, show errors and report the outcome. Typed
 * text runs through checkNewFilename(), which sets the state of the Ok button. accept() only hands
 * the name to the solver, and the dialog closes with successfulRename() once the solver signals
 * that it is done.
 */
#include "caseclashfilenamedialog.h"

#include "filesystem.h"
#include "folders/folder.h"
#include "integration/runnablefile.h"
#include "utility.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace VRN {

Q_LOGGING_CATEGORY(lcCaseClashConflictFilenameDialog, "brightmere.sync.caseclash.dialog", QtInfoMsg)

namespace {
    // Gives a file's directory relative to the sync folder, with a trailing slash, or an empty
    // string for a file at the top. With the folder "/home/a/", "/home/a/docs/x.txt" gives "docs/"
    // and "/home/a/x.txt" gives nothing. folderPath needs its own trailing slash, or the result
    // would start with one.
    QString relativeDirectory(const QString &targetFilePath, const QString &folderPath)
    {
        auto dir = QFileInfo(targetFilePath).path() + QLatin1Char('/');
        dir.remove(folderPath);
        if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) {
            dir.append(QLatin1Char('/'));
        }
        return dir;
    }
}

// Holds plain pointers to the widgets. They are children of the dialog, which deletes them, so
// this struct owns none of them.
struct CaseClashFilenameDialog::Form
{
    QLabel *descriptionLabel;
    QLabel *explanationLabel;
    QLabel *localVersionFilename;
    QToolButton *localVersionButton;
    QLabel *localVersionMtime;
    QLabel *localVersionSize;
    QLabel *localVersionLink;
    QLabel *remoteVersionFilename;
    QToolButton *remoteVersionButton;
    QLabel *remoteVersionMtime;
    QLabel *remoteVersionSize;
    QLabel *remoteVersionLink;
    QLabel *label;
    QLineEdit *filenameLineEdit;
    QLabel *errorLabel;
    QDialogButtonBox *buttonBox;

    // The file names, times and sizes given here are fillers; the dialog's constructor overwrites
    // them through updateFileWidgetGroup().
    explicit Form(QDialog *dialog)
    {
        // Names come from the server and the disk: shown as written, never
        // taken for markup. Only the two links are rich text.
        const auto label = [dialog](const char *name, const QString &text) {
            auto widget = new QLabel(text, dialog);
            widget->setObjectName(QLatin1String(name));
            widget->setTextFormat(Qt::PlainText);
            return widget;
        };
        const auto toolButton = [dialog](const char *name) {
            auto button = new QToolButton(dialog);
            button->setObjectName(QLatin1String(name));
            button->setIconSize(QSize(64, 64));
            return button;
        };
        dialog->setWindowTitle(CaseClashFilenameDialog::tr("Case Clash Conflict"));
        dialog->resize(451, 349);
        descriptionLabel = label("descriptionLabel",
            CaseClashFilenameDialog::tr(
                "The file could not be synced because it generates a case clash conflict with an existing file on this system."));
        descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        descriptionLabel->setWordWrap(true);
        explanationLabel = label("explanationLabel", CaseClashFilenameDialog::tr("Error"));
        explanationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        localVersionFilename = label("localVersionFilename", CaseClashFilenameDialog::tr("file A"));
        localVersionButton = toolButton("localVersionButton");
        localVersionMtime = label("localVersionMtime", CaseClashFilenameDialog::tr("today"));
        localVersionSize = label("localVersionSize", CaseClashFilenameDialog::tr("0 byte"));
        localVersionLink = label("localVersionLink", CaseClashFilenameDialog::tr("Open existing file"));
        // Set after the helper has chosen plain text. Without rich text there would be no anchor,
        // and linkActivated would not fire.
        localVersionLink->setTextFormat(Qt::RichText);
        remoteVersionFilename = label("remoteVersionFilename", CaseClashFilenameDialog::tr("file B"));
        remoteVersionButton = toolButton("remoteVersionButton");
        remoteVersionMtime = label("remoteVersionMtime", CaseClashFilenameDialog::tr("today"));
        remoteVersionSize = label("remoteVersionSize", CaseClashFilenameDialog::tr("0 byte"));
        remoteVersionLink = label("remoteVersionLink", CaseClashFilenameDialog::tr("Open clashing file"));
        remoteVersionLink->setTextFormat(Qt::RichText);
        // The lambda of the same name hides the member here, so the member has to be reached
        // through this.
        this->label = label("label", CaseClashFilenameDialog::tr("Please enter a new name for the clashing file:"));
        this->label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        filenameLineEdit = new QLineEdit(dialog);
        filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
        filenameLineEdit->setPlaceholderText(CaseClashFilenameDialog::tr("New filename"));
        errorLabel = label("errorLabel", QString());
        auto palette = errorLabel->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
        errorLabel->setPalette(palette);
        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));

        // Arranges one side of the comparison: heading and file name on top, the icon button and
        // the details beneath. Only the heading label is created here; the other widgets exist
        // already. The returned layout has no parent until addLayout() takes it.
        const auto column = [dialog, &label](const char *headingName, const QString &heading, QLabel *name, QToolButton *button,
                                QLabel *mtime, QLabel *size, QLabel *link) {
            auto layout = new QVBoxLayout;
            layout->addWidget(label(headingName, heading));
            layout->addWidget(name);
            auto row = new QHBoxLayout;
            auto buttonColumn = new QVBoxLayout;
            buttonColumn->addWidget(button);
            buttonColumn->addStretch();
            row->addLayout(buttonColumn);
            auto details = new QVBoxLayout;
            details->addWidget(mtime);
            details->addWidget(size);
            details->addWidget(link);
            details->addStretch(1);
            row->addLayout(details);
            row->addStretch();
            layout->addLayout(row);
            Q_UNUSED(dialog)
            return layout;
        };
        auto layout = new QVBoxLayout(dialog);
        layout->addWidget(descriptionLabel);
        layout->addWidget(explanationLabel);
        auto columns = new QHBoxLayout;
        columns->addLayout(column("label_2", CaseClashFilenameDialog::tr("Existing file"), localVersionFilename, localVersionButton,
            localVersionMtime, localVersionSize, localVersionLink));
        columns->addLayout(column("label_5", CaseClashFilenameDialog::tr("Case clashing file"), remoteVersionFilename,
            remoteVersionButton, remoteVersionMtime, remoteVersionSize, remoteVersionLink));
        layout->addLayout(columns);
        layout->addWidget(this->label);
        layout->addWidget(filenameLineEdit);
        layout->addWidget(errorLabel);
        layout->addWidget(buttonBox);
    }
};

// The folder is dereferenced in the initializer list and kept as a bare pointer for later use, so
// it must not be null and has to outlive the dialog.
CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &targetFilePath,
    const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Form>(this))
    , _conflictSolver(targetFilePath, conflictFilePath, folder->remotePath(), folder->path(), account, folder->journalDb())
    , _account(account)
    , _folder(folder)
    , _filePath(targetFilePath)
{
    const auto relativeDir = relativeDirectory(targetFilePath, folder->path());
    _originalFilename = QFileInfo(targetFilePath).fileName();
    _relativeFilePath = relativeDir + _originalFilename;

    // This pointer is good only until the standard buttons are set again, see removeNoButton().
    auto okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    okButton->setText(tr("Rename file"));

    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.").arg(_relativeFilePath));
    _ui->explanationLabel->setText(
        tr("%1 does not support equal file names with only letter casing differences.").arg(QSysInfo::prettyProductName()));
    // Set before textChanged is connected further down, so filling in the old name does not run
    // the check, which would reject it as unchanged.
    _ui->filenameLineEdit->setText(_originalFilename);

    // Looked up on disk, as the caller passes only the target and the conflict copy. The path is
    // empty when no entry clashes.
    const auto existing = caseClashConflictFile(targetFilePath);
    updateFileWidgetGroup(existing, tr("Open existing file"), _ui->localVersionFilename, _ui->localVersionLink, _ui->localVersionMtime,
        _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(conflictFilePath, tr("Open clashing file"), _ui->remoteVersionFilename, _ui->remoteVersionLink,
        _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);
    // The group has just been filled from the conflict copy. The user is to see the name the file
    // was meant to have, not the name of the copy.
    _ui->remoteVersionFilename->setText(_originalFilename);
    adjustSize();

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The paths are captured by value, since the lambdas outlive the constructor's arguments.
    const auto openExisting = [existing] { RunnableFile::openLocal(existing); };
    const auto openClashing = [conflictFilePath] { RunnableFile::openLocal(conflictFilePath); };
    connect(_ui->localVersionButton, &QToolButton::clicked, this, openExisting);
    connect(_ui->localVersionLink, &QLabel::linkActivated, this, openExisting);
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this, openClashing);
    connect(_ui->remoteVersionLink, &QLabel::linkActivated, this, openClashing);

    _ui->errorLabel->clear();
    okButton->setEnabled(false);
    // Stays locked until the solver has allowed the rename.
    _ui->filenameLineEdit->setEnabled(false);
    connect(_ui->filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::checkNewFilename);

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _ui->errorLabel->setText(_conflictSolver.errorString()); });
    // The No button is added just when renaming is not allowed. Taking it out first means that a
    // change back to allowed leaves none behind.
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this, [this] {
        removeNoButton();
        if (_conflictSolver.allowedToRename()) {
            _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
            _ui->filenameLineEdit->setEnabled(true);
            _ui->filenameLineEdit->selectAll();
        } else {
            _ui->buttonBox->setStandardButtons(_ui->buttonBox->standardButtons() | QDialogButtonBox::No);
        }
    });
    // The name field is left as it is, so the next edit runs checkNewFilename(), which can enable
    // Ok again.
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this,
        [this] { _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        // _newFilename has no leading slash, so one is added unless the remote path is the bare
        // root: "/" with "docs/b.txt" gives "/docs/b.txt", and "/Team" gives "/Team/docs/b.txt".
        const auto remote = _folder->remotePath();
        emit successfulRename(remote == QLatin1String("/") ? remote + _newFilename : remote + QLatin1Char('/') + _newFilename);
        // The base version closes the dialog; the override in this class would start the solver
        // again.
        QDialog::accept();
    });
    // Comes last, so that the handlers above are connected whenever the answer arrives.
    _conflictSolver.checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

// Setting the standard buttons makes the box delete those it has and create new ones. Fetch a
// button from the box after this call, and never keep a pointer to one across it.
void CaseClashFilenameDialog::removeNoButton()
{
    _ui->buttonBox->setStandardButtons(_ui->buttonBox->standardButtons() & ~QDialogButtonBox::No);
}

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &path)
{
    // Only the entry's own directory can hold a name that clashes with it.
    const QFileInfo info(path);
    const auto fileName = info.fileName();
    // For a file, directories are passed over in the loop; for a directory, entries of both kinds
    // are compared.
    const bool pathIsDir = FileSystem::isDir(info.absoluteFilePath());
    // Hidden entries are listed as well, since they take up a name like any other.
    const auto entries = QDir(info.absolutePath()).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const auto &entry : entries) {
        qCDebug(lcCaseClashConflictFilenameDialog) << entry.absoluteFilePath();
        if (entry.isDir() && !pathIsDir) {
            continue;
        }
        const auto name = entry.fileName();
        // Equal without regard to case, but not identical: for "Readme.txt" the entry "README.txt"
        // matches, while "Readme.txt" itself does not. The first match wins.
        if (name.compare(fileName, Qt::CaseInsensitive) == 0 && name.compare(fileName, Qt::CaseSensitive) != 0) {
            return entry.absoluteFilePath();
        }
    }
    return {};
}

// Fills the widgets of one side from the file's metadata. A path with no file behind it gives an
// empty date and a size of 0.
void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText, QLabel *filenameLabel,
    QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filePath);
    const auto url = QUrl::fromLocalFile(filePath);
    filenameLabel->setText(info.fileName());
    mtimeLabel->setText(info.lastModified().toString());
    sizeLabel->setText(locale().formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat));
    // The URL sits inside an attribute and is therefore escaped. One arg() call fills both
    // markers, which keeps a percent sign in the URL from being read as a marker.
    linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url.toString()), linkText));

    // Uses the target path and not the filePath argument, so both sides get the same icon.
    // Matching by extension alone does not read the file.
    const auto mime = QMimeDatabase().mimeTypeForFile(_filePath, QMimeDatabase::MatchExtension);
    const auto icon = QIcon::hasThemeIcon(mime.iconName()) ? QIcon::fromTheme(mime.iconName()) : style()->standardIcon(QStyle::SP_FileIcon);
    button->setIcon(icon);
    qCDebug(lcCaseClashConflictFilenameDialog) << filePath << info.exists() << info.fileName() << mtimeLabel->text() << sizeLabel->text()
                                               << url << linkLabel->text() << mime.name();
}

// Returns true when it has put up a message, which makes checkNewFilename() hold back its own.
// Surrounding spaces do not block the rename by themselves, because accept() trims them.
bool CaseClashFilenameDialog::reportSurroundingSpaces(const QString &text)
{
    removeNoButton();
    const bool leading = text.startsWith(QLatin1Char(' '));
    const bool trailing = text.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        _ui->errorLabel->setText(tr("Filename contains leading and trailing spaces."));
    } else if (leading) {
        _ui->errorLabel->setText(tr("Filename contains leading spaces."));
    } else if (trailing) {
        _ui->errorLabel->setText(tr("Filename contains trailing spaces."));
    } else {
        return false;
    }
    return true;
}

void CaseClashFilenameDialog::checkNewFilename(const QString &text)
{
    // The slashes belong here because accept() puts the directory in front of the text: a slash
    // would alter the path and not just the name.
    static const QString illegal = QStringLiteral("\\/:?*\"<>|");
    QStringList illegalFound;
    for (const auto character : text) {
        if (illegal.contains(character)) {
            illegalFound.append(character);
        }
    }
    // An unchanged name, an illegal character or a final dot blocks the rename. This is worked out
    // apart from the message about spaces: " a:b" shows the text on leading spaces, yet Ok is
    // disabled because of the colon.
    const bool rejected = text == _originalFilename || !illegalFound.isEmpty() || text.endsWith(QLatin1Char('.'));
    _ui->errorLabel->clear();
    if (!reportSurroundingSpaces(text) && rejected) {
        // Characters are collected once per occurrence, so "a:b:c?" yields two colons and a
        // question mark, shown as ": ?".
        illegalFound.removeDuplicates();
        _ui->errorLabel->setText(tr("Filename contains illegal characters: %1").arg(illegalFound.join(QLatin1Char(' '))));
    }
    // Has to follow reportSurroundingSpaces(), which has the buttons created anew and would undo a
    // state set earlier.
    _ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!rejected);
}

// The new name is relative to the sync folder: typing " b.txt " for "docs/x.txt" gives
// "docs/b.txt". It is kept in a member because the handler for the solver's done signal needs it.
// The dialog stays open until then, so after a failure the user can try another name.
void CaseClashFilenameDialog::accept()
{
    _newFilename = relativeDirectory(_filePath, _folder->path()) + _ui->filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newFilename);
}

}
