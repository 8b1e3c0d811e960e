/*
 * Shows the two versions of a conflicting file side by side and lets the user keep one or both.
 * The paths live in the solver: the setters pass them on, and the solver's change signals lead to
 * refreshVersionDetails(), which fills both sides. Two check boxes hold the choice;
 * refreshKeepButton() mirrors it on the Ok button, and accept() turns it into a solution for the
 * solver to carry out. The base name and the two paths are set after construction.
 */
#include "conflictdialog.h"

#include "conflictsolver.h"
#include "integration/runnablefile.h"
#include "utility.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace VRN {

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _solver(new ConflictSolver(this))
{
    setObjectName(QStringLiteral("ConflictDialog"));
    setWindowTitle(tr("Sync Conflict"));
    resize(504, 407);

    auto layout = new QVBoxLayout(this);
    _conflictMessage = new QLabel(tr("Conflicting versions of %1."), this);
    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    // The message holds a file name, which must not be read as markup.
    _conflictMessage->setTextFormat(Qt::PlainText);
    auto headlineFont = font();
    headlineFont.setPointSizeF(headlineFont.pointSizeF() * 1.5);
    _conflictMessage->setFont(headlineFont);
    layout->addWidget(_conflictMessage);

    auto body = new QVBoxLayout;
    body->setSpacing(16);
    auto explanation = new QLabel(tr("Which version of the file do you want to keep?<br/>If you select both versions, the local file will have a number added to its name."), this);
    explanation->setObjectName(QStringLiteral("label"));
    explanation->setWordWrap(true);
    body->addWidget(explanation);
    auto versions = new QHBoxLayout;
    versions->setSpacing(16);
    // These two calls create the widgets in _local and _remote, so they have to come before the
    // connections below, which use them.
    versions->addLayout(buildVersionGroup(_local, QStringLiteral("local"), tr("Local version"), tr("Open local version")));
    versions->addLayout(buildVersionGroup(_remote, QStringLiteral("remote"), tr("Server version"), tr("Open server version")));
    body->addLayout(versions);
    layout->addLayout(body);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox);

    // Nothing is ticked at the start, so there is no version to keep yet; refreshKeepButton()
    // takes over from the first tick on.
    auto ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Keep selected version"));

    connect(_local.radio, &QCheckBox::toggled, this, &ConflictDialog::refreshKeepButton);
    connect(_remote.radio, &QCheckBox::toggled, this, &ConflictDialog::refreshKeepButton);
    // The links go the same way as the buttons, never straight to the desktop.
    const auto openLocalVersion = [this] { RunnableFile::openLocal(_solver->localVersionFilename()); };
    // Both lambdas ask the solver for the path when they run, so a path set later needs no new
    // connection.
    const auto openRemoteVersion = [this] { RunnableFile::openLocal(_solver->remoteVersionFilename()); };
    connect(_local.button, &QToolButton::clicked, this, openLocalVersion);
    connect(_local.link, &QLabel::linkActivated, this, openLocalVersion);
    connect(_remote.button, &QToolButton::clicked, this, openRemoteVersion);
    connect(_remote.link, &QLabel::linkActivated, this, openRemoteVersion);
    // Either signal refreshes both sides, because which date is bold depends on comparing the two
    // files.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::refreshVersionDetails);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::refreshVersionDetails);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ConflictDialog::~ConflictDialog() = default;

// Creates the widgets of one side, stores them in the group and returns their layout, which has no
// parent until the caller adds it. The prefix keeps the object names apart: "local" gives
// "localVersionRadio", "remote" gives "remoteVersionRadio".
QLayout *ConflictDialog::buildVersionGroup(VersionGroup &group, const QString &prefix, const QString &title, const QString &linkText)
{
    const auto named = [&prefix](QWidget *widget, const char *suffix) {
        widget->setObjectName(prefix + QLatin1String(suffix));
        return widget;
    };
    auto column = new QVBoxLayout;
    // A check box despite the member's name: check boxes do not exclude each other, so both
    // versions can be ticked.
    group.radio = new QCheckBox(title, this);
    named(group.radio, "VersionRadio");
    column->addWidget(group.radio);

    auto row = new QHBoxLayout;
    auto buttonColumn = new QVBoxLayout;
    group.button = new QToolButton(this);
    named(group.button, "VersionButton");
    group.button->setIconSize(QSize(64, 64));
    group.button->setAutoRaise(true);
    group.button->setToolTip(tr("Click to open the file"));
    buttonColumn->addWidget(group.button);
    buttonColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    row->addLayout(buttonColumn);

    auto details = new QVBoxLayout;
    details->setSpacing(0);
    group.mtime = new QLabel(tr("today"), this);
    named(group.mtime, "VersionMtime");
    group.size = new QLabel(tr("0 byte"), this);
    named(group.size, "VersionSize");
    // The link has no address until fillVersionGroup() writes it again with the file's URL.
    group.link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(QString(), linkText), this);
    named(group.link, "VersionLink");
    group.link->setTextFormat(Qt::RichText);
    details->addWidget(group.mtime);
    details->addWidget(group.size);
    details->addWidget(group.link);
    details->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    row->addLayout(details, 1);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(row);
    return column;
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    // No widget is touched here; the labels follow when the solver emits
    // localVersionFilenameChanged.
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

// Reads the file's state anew on each call. The method and the group can be const because the
// group holds only pointers, and it is the widgets behind them that change.
void ConflictDialog::fillVersionGroup(const QString &path, const QString &linkText, const VersionGroup &group) const
{
    const QFileInfo info(path);
    // Escaped because the URL stands inside an attribute. linkText goes in as it is, so it must
    // not contain markup by accident.
    group.link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(QUrl::fromLocalFile(path).toString()), linkText));
    group.mtime->setText(info.lastModified().toString(Qt::TextDate));
    group.size->setText(locale().formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat));

    static const QMimeDatabase mimeDatabase;
    // The default mode may look at the file's content as well as its name, so the two versions can
    // end up with different icons.
    const auto mime = mimeDatabase.mimeTypeForFile(path);
    if (QIcon::hasThemeIcon(mime.iconName())) {
        group.button->setIcon(QIcon::fromTheme(mime.iconName()));
    } else {
        group.button->setIcon(style()->standardIcon(QStyle::SP_FileIcon).pixmap(128));
    }
}

// The paths are set one after the other, so this may run while one of them is still unset; the
// signal for the second path then brings both sides up to date.
void ConflictDialog::refreshVersionDetails()
{
    fillVersionGroup(_solver->localVersionFilename(), tr("Open local version"), _local);
    fillVersionGroup(_solver->remoteVersionFilename(), tr("Open server version"), _remote);

    const auto localTime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const auto remoteTime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    auto localFont = _local.mtime->font();
    // The newer date is bold: with local at 12:05 and remote at 12:00 only the local one is, and
    // with equal times neither. The other weight is set back to normal, or a bold from an earlier
    // run would stay.
    localFont.setWeight(localTime > remoteTime ? QFont::Bold : QFont::Normal);
    _local.mtime->setFont(localFont);
    auto remoteFont = _remote.mtime->font();
    remoteFont.setWeight(remoteTime > localTime ? QFont::Bold : QFont::Normal);
    _remote.mtime->setFont(remoteFont);
}

void ConflictDialog::refreshKeepButton()
{
    const bool local = _local.radio->isChecked();
    const bool remote = _remote.radio->isChecked();
    auto ok = _buttonBox->button(QDialogButtonBox::Ok);
    // One ticked box is enough; the text then names what Ok will do, using the same two flags that
    // accept() reads.
    ok->setEnabled(local || remote);
    if (local && remote) {
        ok->setText(tr("Keep both versions"));
    } else if (local) {
        ok->setText(tr("Keep local version"));
    } else if (remote) {
        ok->setText(tr("Keep server version"));
    } else {
        ok->setText(tr("Keep selected version"));
    }
}

void ConflictDialog::accept()
{
    const bool local = _local.radio->isChecked();
    const bool remote = _remote.radio->isChecked();
    // Ok is disabled without a choice, but accept() can also be called directly, and the
    // expression below would take no choice for the remote version.
    if (!local && !remote) {
        return;
    }
    const auto solution = local && remote ? ConflictSolver::KeepBothVersions
        : local                          ? ConflictSolver::KeepLocalVersion
                                         : ConflictSolver::KeepRemoteVersion;
    // A failed run keeps the dialog open for another choice.
    if (_solver->exec(solution)) {
        // Names the base class on purpose: a plain accept() would call this override again and run
        // the solver a second time.
        QDialog::accept();
    }
}

}
