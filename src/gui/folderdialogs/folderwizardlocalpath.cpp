/*
 * Lets the user pick the local folder and decides whether it may be synced. The first visit opens
 * a directory chooser by itself, and later ones wait for the button. Each choice emits
 * completeChanged, which makes the wizard call isComplete; that method asks FolderMan about the
 * path and also updates the warning label.
 */
#include "folderwizardlocalpath.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace VRN {

namespace {
    // A function-local static, so one chooser serves all pages and is built on first use. While it
    // is empty, the normal file dialog is used.
    FolderWizardLocalPath::DirectoryChooser &directoryChooser()
    {
        static FolderWizardLocalPath::DirectoryChooser chooser;
        return chooser;
    }
}

void FolderWizardLocalPath::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser() = std::move(chooser);
}

FolderWizardLocalPath::FolderWizardLocalPath(AccountPtr account)
    : _account(std::move(account))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FolderWizardSourcePage"));
    }
    auto outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    auto groupBox = new QGroupBox(tr("Pick a local folder on your computer to sync"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto inner = new QGridLayout(groupBox);
    inner->setObjectName(QStringLiteral("gridLayout"));
    auto row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    _localFolderLineEdit = new QLineEdit(groupBox);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setReadOnly(true);
    _localFolderChooseBtn = new QPushButton(tr("&Choose …"), groupBox);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    row->addWidget(_localFolderLineEdit);
    row->addWidget(_localFolderChooseBtn);
    inner->addLayout(row, 0, 0);
    outer->addWidget(groupBox, 0, 0);
    _warnLabel = new QLabel(this);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::StyledPanel);
    _warnLabel->setMargin(3);
    outer->addWidget(_warnLabel, 1, 0);
    outer->addItem(new QSpacerItem(349, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // The asterisk marks the field as mandatory and is not part of its name, which readers give as
    // "sourceFolder".
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->hide();
    setWarningLabel(_warnLabel);
}

void FolderWizardLocalPath::initializePage()
{
    _warnLabel->hide();
    // The chooser blocks, so it is started from the event loop after the page change is through.
    // The flag stays set until a folder was chosen, so later visits do not open the chooser again.
    if (_firstSelectionPending) {
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    }
}

void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

// Const, yet it changes the warning label: the message that makes the page incomplete is shown at
// once and removed as soon as the path is accepted.
bool FolderWizardLocalPath::isComplete() const
{
    auto serverUrl = _account->url();
    // The user name goes into the URL handed to the check below. An account without credentials is
    // checked by its plain URL.
    if (_account->credentials()) {
        serverUrl.setUserName(_account->credentials()->user());
    }
    // The field shows native separators, while the check gets forward slashes: "C:\Data" becomes
    // "C:/Data" on Windows.
    const auto path = QDir::fromNativeSeparators(_localFolderLineEdit->text());
    const auto message = FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrl).second;
    // An empty message means the path is valid, so the text alone decides.
    const bool complete = message.isEmpty();
    _warnLabel->setWordWrap(true);
    if (complete) {
        _warnLabel->hide();
        _warnLabel->clear();
    } else {
        _warnLabel->show();
        _warnLabel->setText(warningsToHtml({ message }));
    }
    return complete;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool wasFirst = _firstSelectionPending;
    const auto title = tr("Select the source folder");
    const auto chooser = directoryChooser();
    // Both ways give an empty string when the user cancels, so one test below covers them.
    const auto dir = chooser ? chooser(this, title, QDir::homePath())
                             : QFileDialog::getExistingDirectory(this, title, QDir::homePath(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty()) {
        _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        // From here on a cancelled chooser leaves the earlier path in place instead of ending the
        // wizard.
        _firstSelectionPending = false;
    } else if (wasFirst) {
        // Only a cancel before any folder was chosen gets here; the wizard connects this signal to
        // its reject.
        emit initialFolderSelectionCanceled();
    }
    emit completeChanged();
}

}
