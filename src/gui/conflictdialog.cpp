/*
 * Lets the user tick which versions to keep and passes the choice to a ConflictSolver. The solver
 * holds both paths: the setters here forward to it, and its change signals lead back to
 * refreshVersionWidgets, which updates the labels. accept() maps the check boxes to a solution and
 * closes the dialog only if the solver succeeds.
 */
#include "conflictdialog.h"

#include "conflictsolver.h"
#include "utility.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace VRN {

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _solver(new ConflictSolver(this))
{
    setWindowTitle(tr("Conflicting versions"));
    auto layout = new QVBoxLayout(this);
    _keepLocal = new QCheckBox(tr("Local version"), this);
    _localVersionLabel = new QLabel(this);
    _localVersionMtime = new QLabel(this);
    _keepRemote = new QCheckBox(tr("Server version"), this);
    _remoteVersionLabel = new QLabel(this);
    _remoteVersionMtime = new QLabel(this);
    for (auto widget : std::initializer_list<QWidget *> { _keepLocal, _localVersionLabel, _localVersionMtime, _keepRemote,
             _remoteVersionLabel, _remoteVersionMtime }) {
        layout->addWidget(widget);
    }
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Ok goes to the override below, so the solution is carried out before the dialog closes.
    // Cancel goes straight to QDialog::reject and touches no file.
    connect(buttons, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected before a caller can set a path, so the first change already fills the labels.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::refreshVersionWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::refreshVersionWidgets);
}

// Affects only the title and the getter; the solver works from the two version paths.
void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    _baseFilename = baseFilename;
    setWindowTitle(tr("Conflicting versions of %1").arg(baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::fillVersionGroup(const QString &filePath, const QString &linkText, QLabel *label, QLabel *mtime) const
{
    const QFileInfo info(filePath);
    // The two-argument arg() replaces both placeholders in one pass, so a "%2" inside an encoded
    // URL is not mistaken for the second one. The URL is escaped because it sits inside an HTML
    // attribute.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(QUrl::fromLocalFile(filePath).toString()), linkText));
    mtime->setText(info.exists() ? info.lastModified().toString() : QString());
}

// Fills both groups on each change. Between the two setter calls one path may still be empty, and
// its time label then stays empty too.
void ConflictDialog::refreshVersionWidgets()
{
    fillVersionGroup(_solver->localVersionFilename(), tr("Open local version"), _localVersionLabel, _localVersionMtime);
    fillVersionGroup(_solver->remoteVersionFilename(), tr("Open server version"), _remoteVersionLabel, _remoteVersionMtime);
    const auto localTime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const auto remoteTime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    auto font = _localVersionMtime->font();
    // The newer time becomes bold, and with equal times neither does. The same font object serves
    // both labels, so the weight has to be set again before the second one.
    font.setBold(localTime > remoteTime);
    _localVersionMtime->setFont(font);
    font.setBold(remoteTime > localTime);
    _remoteVersionMtime->setFont(font);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _keepLocal->isChecked();
    const bool keepRemote = _keepRemote->isChecked();
    // Exactly one ticked box selects that version. Both ticked and none ticked give
    // KeepBothVersions, so nothing is deleted or overwritten without a single clear choice.
    const auto solution = keepLocal && !keepRemote ? ConflictSolver::KeepLocalVersion
        : keepRemote && !keepLocal                 ? ConflictSolver::KeepRemoteVersion
                                                   : ConflictSolver::KeepBothVersions;
    // A false result, such as a declined deletion or a failed rename, leaves the dialog open for
    // another choice. The call names QDialog because a plain accept() would enter this method
    // again.
    if (_solver->exec(solution)) {
        QDialog::accept();
    }
}

}
