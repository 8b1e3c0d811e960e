/*
 * Edits the user's exclude patterns and the hidden-files option in one dialog. The table starts
 * with fixed read-only rows followed by the user's list, and edits stay in the widgets until the
 * dialog is accepted; then the table is written to the user's file and FolderMan gets the
 * hidden-files choice. Restoring the defaults refills the table from the system list but does not
 * write the user's file, so Cancel still leaves that file as it was.
 */
#include "ignorelisteditor.h"

#include "configfile.h"
#include "folders/folderman.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace VRN {

namespace Ui {
    // Holds the dialog's widgets, built as two panels above a button row. Each panel has a title
    // and an inner contents widget, so the panel's background can be styled apart from what it
    // holds. The dialog owns the widgets through Qt's parent links; this holder only points to
    // them.
    class IgnoreListEditor
    {
    public:
        QVBoxLayout *dialogLayout;
        QFrame *globalIgnoreSettingsPanel;
        QVBoxLayout *globalIgnoreSettingsPanelLayout;
        QLabel *globalIgnoreSettingsPanelTitle;
        QWidget *globalIgnoreSettingsPanelContents;
        QVBoxLayout *globalIgnoreSettingsLayout;
        QHBoxLayout *syncHiddenFilesRow;
        QLabel *syncHiddenFilesLabel;
        SettingsSwitch *syncHiddenFilesCheckBox;
        QFrame *ignoredPatternsPanel;
        QVBoxLayout *ignoredPatternsPanelLayout;
        QLabel *ignoredPatternsPanelTitle;
        QWidget *ignoredPatternsPanelContents;
        QVBoxLayout *ignoredPatternsLayout;
        VRN::IgnoreListTableWidget *ignoreTableWidget;
        QDialogButtonBox *buttonBox;

        static QLabel *title(QWidget *parent, const char *name)
        {
            auto label = new QLabel(parent);
            label->setObjectName(QString::fromLatin1(name));
            // font() gives a copy here, so the bold weight takes effect only once the font is set
            // on the label again.
            QFont font = label->font();
            font.setWeight(QFont::Bold);
            label->setFont(font);
            return label;
        }

        void setupUi(QDialog *dialog)
        {
            if (dialog->objectName().isEmpty()) {
                dialog->setObjectName(QStringLiteral("VRN__IgnoreListEditor"));
            }
            dialog->resize(555, 609);
            dialogLayout = new QVBoxLayout(dialog);
            dialogLayout->setObjectName(QStringLiteral("dialogLayout"));

            globalIgnoreSettingsPanel = new QFrame(dialog);
            // The names of the panels and of their contents widgets are also selectors in the
            // constructor's style sheet; renaming one here alone would lose its styling.
            globalIgnoreSettingsPanel->setObjectName(QStringLiteral("globalIgnoreSettingsPanel"));
            globalIgnoreSettingsPanel->setFrameShape(QFrame::NoFrame);
            // Keeps this panel from being squeezed below its size hint, while the Expanding policy
            // and stretch of the pattern panel claim the spare height.
            globalIgnoreSettingsPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            globalIgnoreSettingsPanelLayout = new QVBoxLayout(globalIgnoreSettingsPanel);
            globalIgnoreSettingsPanelLayout->setObjectName(QStringLiteral("globalIgnoreSettingsPanelLayout"));
            globalIgnoreSettingsPanelTitle = title(globalIgnoreSettingsPanel, "globalIgnoreSettingsPanelTitle");
            globalIgnoreSettingsPanelLayout->addWidget(globalIgnoreSettingsPanelTitle);
            globalIgnoreSettingsPanelContents = new QWidget(globalIgnoreSettingsPanel);
            globalIgnoreSettingsPanelContents->setObjectName(QStringLiteral("globalIgnoreSettingsPanelContents"));
            globalIgnoreSettingsLayout = new QVBoxLayout(globalIgnoreSettingsPanelContents);
            globalIgnoreSettingsLayout->setObjectName(QStringLiteral("globalIgnoreSettingsLayout"));
            globalIgnoreSettingsLayout->setContentsMargins(0, 0, 0, 0);
            syncHiddenFilesRow = new QHBoxLayout;
            syncHiddenFilesRow->setObjectName(QStringLiteral("syncHiddenFilesRow"));
            syncHiddenFilesLabel = new QLabel(globalIgnoreSettingsPanelContents);
            syncHiddenFilesLabel->setObjectName(QStringLiteral("syncHiddenFilesLabel"));
            syncHiddenFilesRow->addWidget(syncHiddenFilesLabel);
            syncHiddenFilesRow->addStretch();
            syncHiddenFilesCheckBox = new SettingsSwitch(globalIgnoreSettingsPanelContents);
            syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
            syncHiddenFilesLabel->setBuddy(syncHiddenFilesCheckBox);
            syncHiddenFilesRow->addWidget(syncHiddenFilesCheckBox);
            globalIgnoreSettingsLayout->addLayout(syncHiddenFilesRow);
            globalIgnoreSettingsPanelLayout->addWidget(globalIgnoreSettingsPanelContents);
            dialogLayout->addWidget(globalIgnoreSettingsPanel);

            ignoredPatternsPanel = new QFrame(dialog);
            ignoredPatternsPanel->setObjectName(QStringLiteral("ignoredPatternsPanel"));
            ignoredPatternsPanel->setFrameShape(QFrame::NoFrame);
            QSizePolicy growing(QSizePolicy::Preferred, QSizePolicy::Expanding);
            growing.setVerticalStretch(1);
            ignoredPatternsPanel->setSizePolicy(growing);
            ignoredPatternsPanelLayout = new QVBoxLayout(ignoredPatternsPanel);
            ignoredPatternsPanelLayout->setObjectName(QStringLiteral("ignoredPatternsPanelLayout"));
            ignoredPatternsPanelTitle = title(ignoredPatternsPanel, "ignoredPatternsPanelTitle");
            ignoredPatternsPanelLayout->addWidget(ignoredPatternsPanelTitle);
            ignoredPatternsPanelContents = new QWidget(ignoredPatternsPanel);
            ignoredPatternsPanelContents->setObjectName(QStringLiteral("ignoredPatternsPanelContents"));
            ignoredPatternsPanelContents->setSizePolicy(growing);
            ignoredPatternsLayout = new QVBoxLayout(ignoredPatternsPanelContents);
            ignoredPatternsLayout->setObjectName(QStringLiteral("ignoredPatternsLayout"));
            ignoredPatternsLayout->setContentsMargins(0, 0, 0, 0);
            ignoreTableWidget = new VRN::IgnoreListTableWidget(ignoredPatternsPanelContents);
            ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
            ignoredPatternsLayout->addWidget(ignoreTableWidget);
            ignoredPatternsPanelLayout->addWidget(ignoredPatternsPanelContents);
            dialogLayout->addWidget(ignoredPatternsPanel);

            buttonBox = new QDialogButtonBox(dialog);
            buttonBox->setObjectName(QStringLiteral("buttonBox"));
            buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults);
            dialogLayout->addWidget(buttonBox);
            // OK and Cancel close the dialog through these two signals. Restore Defaults has the
            // reset role and emits neither, so it is handled through clicked and leaves the dialog
            // open.
            QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
            QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
            retranslateUi(dialog);
        }

        void retranslateUi(QDialog *dialog)
        {
            // The context matches the class name that tr() uses in IgnoreListEditor, so both share
            // one set of translations.
            const auto tr = [](const char *text) { return QCoreApplication::translate("VRN::IgnoreListEditor", text); };
            dialog->setWindowTitle(tr("Ignored Files Editor"));
            globalIgnoreSettingsPanelTitle->setText(tr("Global Ignore Settings"));
            syncHiddenFilesLabel->setText(tr("Sync hidden files"));
            ignoredPatternsPanelTitle->setText(tr("Files Ignored by Patterns"));
        }
    };
}

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::IgnoreListEditor)
{
    // Changing the window flags hides a visible window, so this is done before the dialog is
    // shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);

    setStyleSheet(QStringLiteral("QFrame#globalIgnoreSettingsPanel, QFrame#ignoredPatternsPanel { background: palette(alternate-base); "
                                 "border: none; border-radius: 12px; margin: 0px; padding: 6px; }"
                                 "QWidget#globalIgnoreSettingsPanelContents, QWidget#ignoredPatternsPanelContents { background: "
                                 "transparent; }"));
    for (auto panel : { _ui->globalIgnoreSettingsPanel, _ui->ignoredPatternsPanel }) {
        // WA_StyledBackground makes Qt paint the style sheet's background. The contents widgets
        // get the opposite setting so that the panel's rounded background shows through them.
        panel->setAutoFillBackground(true);
        panel->setAttribute(Qt::WA_StyledBackground, true);
    }
    for (auto contents : { _ui->globalIgnoreSettingsPanelContents, _ui->ignoredPatternsPanelContents }) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    ConfigFile cfg;
    _readOnlyToolTip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                           .arg(QDir::toNativeSeparators(cfg.excludeFile(ConfigFile::SystemListScope)));
    _ui->ignoreTableWidget->setReadOnlyToolTip(_readOnlyToolTip);

    // The fixed rows go in ahead of the user's own patterns; slotRestoreDefaults() keeps the same
    // order.
    addReadOnlyRows();
    const auto userFile = cfg.excludeFile(ConfigFile::UserListScope);
    _ui->ignoreTableWidget->readPatternFile(userFile, false);

    // userFile is captured by value because the local is gone when the dialog is accepted. Cancel
    // emits rejected instead, so neither the file nor FolderMan is touched.
    connect(this, &QDialog::accepted, this, [this, userFile] {
        _ui->ignoreTableWidget->slotWriteIgnoreFile(userFile);
        FolderMan::instance()->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    connect(_ui->buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    // The switch says the opposite of the flag: it is on when hidden files are synced, so an
    // ignore flag of true shows as off. ignoreHiddenFiles() turns it back.
    _ui->syncHiddenFilesCheckBox->setChecked(!FolderMan::instance()->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor()
{
    delete _ui;
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_ui->syncHiddenFilesCheckBox->isChecked();
}

// Called by the constructor and again after a restore has emptied the table, so the same three
// patterns are added both times.
void IgnoreListEditor::addReadOnlyRows()
{
    for (const auto pattern : { ".dorv_journal.db*", "._sync_*.db*", ".sync_*.db*" }) {
        _ui->ignoreTableWidget->addPatternRow(QString::fromLatin1(pattern), false, true);
    }
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    if (_ui->buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole) {
        return;
    }
    // Clearing comes first, and the fixed rows are then added again before the defaults. The
    // system list is read in place of the user's and reaches the user's file only on OK. The
    // hidden-files switch keeps its position.
    _ui->ignoreTableWidget->slotRemoveAllItems();
    addReadOnlyRows();
    _ui->ignoreTableWidget->readPatternFile(ConfigFile().excludeFile(ConfigFile::SystemListScope), false);
}

}
