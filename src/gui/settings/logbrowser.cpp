/*
 * Shows the switch for logging to the temporary folder and a button that opens this folder. The
 * switch starts from the stored setting, and each change goes through togglePermanentLogging(),
 * which stores it and then adjusts the running logger. Every use of the folder path comes from
 * Logger, so the text shown and the folder opened agree. The window's position and size are
 * restored at the end of the constructor and saved in closeEvent().
 */
#include "logbrowser.h"

#include "configfile.h"
#include "logger.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUrl>

namespace VRN {

Q_LOGGING_CATEGORY(lcLogBrowser, "brightmere.gui.logbrowser", QtInfoMsg)

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    // Removes the "?" button that some platforms put in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto layout = new QVBoxLayout;

    auto label = new QLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing problems.\n"
           "Since log files can get large, the client will start a new one for each sync run and compress older ones. It will "
           "also delete log files after a couple of hours to avoid consuming too much disk space.\n"
           "If enabled, logs will be written to %1")
            .arg(QDir::toNativeSeparators(Logger::temporaryFolderLogDirPath())));
    // Plain text keeps the inserted path literal, so characters such as "<" or "&" in a folder
    // name are not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(label);

    auto enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"));
    enableLoggingButton->setObjectName(QStringLiteral("enableLoggingButton"));
    // Set before the signal is connected, so showing the stored state does not run
    // togglePermanentLogging().
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(enableLoggingButton);

    label = new QLabel(tr("This setting persists across client restarts.\n"
                          "Note that using any logging command line options will override this setting."));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(label);

    auto openFolderButton = new QPushButton(tr("Open folder"));
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, [] { openLogFolder(); });
    layout->addWidget(openFolderButton);

    auto buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Connected to close() so that the button passes through closeEvent(), which saves the
    // geometry.
    connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);

    layout->addStretch();
    layout->addWidget(buttons);
    setLayout(layout);
    setModal(false);

    auto showLogWindow = new QAction(this);
    // F12 closes the window while it has the focus, by the same close() path as the button.
    showLogWindow->setShortcut(QKeySequence(Qt::Key_F12));
    connect(showLogWindow, &QAction::triggered, this, &QWidget::close);
    addAction(showLogWindow);

    ConfigFile().restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

bool LogBrowser::openLogFolder()
{
    // The folder is made and checked before it is opened; if that fails, nothing is shown and the
    // caller gets false.
    if (!Logger::makeTemporaryFolderLogDir()) {
        qCWarning(lcLogBrowser) << "The temporary log folder is not the user's own:" << Logger::temporaryFolderLogDirPath();
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Logger::temporaryFolderLogDirPath()));
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // Stored before the logger is touched, so the choice is kept even when the branches below
    // leave the logger as it is.
    ConfigFile().setAutomaticLogDir(enabled);
    const auto logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // A log file already in use is left alone: the setting is stored, but the current output is
    // not moved to the temporary folder.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
    }
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    // Hidden, not destroyed: the GUI controller keeps it for the next toggle.
    event->accept();
    hide();
}

}
