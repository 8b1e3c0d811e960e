// The command line, the messages between instances, URI requests and the
// opening of virtual files.

#include "application.h"

#include "accountsetupcommandlinemanager.h"
#include "commandlinehelp.h"
#include "configfile.h"
#include "folders/placeholderopener.h"
#include "harrowfieldgui.h"
#include "theme.h"
#include "urischemehandler.h"
#include "utility.h"

#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>

namespace VRN {

// Turns command lines, messages from a second start and URL or file events into actions of the
// running program. parseOptions serves both a start's own arguments and forwarded ones, and mostly
// just stores values in members; setupLogging, handleUriFromOptions and others act on them later.
// The source decides how an error ends: the process exits for its own command line, while a
// running instance drops the forwarded list. Login links pause the check for missing accounts, so
// that the settings dialog does not open over the login.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    const QString virtualFileSuffix = QStringLiteral(".Quillmoor_virtual");
    const QString uriSchemePrefix = QStringLiteral("bm://");
    // Used twice: to recognise a start that asks for an account set-up, and to skip these options
    // in a forwarded list.
    const QStringList accountSetupOptions = { QStringLiteral("--userid"), QStringLiteral("--apppassword"),
        QStringLiteral("--localdirpath"), QStringLiteral("--isvfsenabled"), QStringLiteral("--remotedirpath"),
        QStringLiteral("--serverurl") };

    QString applicationFileName()
    {
        // Worked out at the first call and kept. That call needs an existing application object,
        // because applicationFilePath depends on it.
        static const auto name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        return name;
    }

    // Help and version: a message box on Windows, the standard output where
    // a program started from a shell is expected to answer there.
    void showText(const QString &text)
    {
#ifdef Q_OS_WIN
        auto escaped = text;
        // The ampersand has to be replaced first. Done last, it would turn the "&lt;" made from
        // "<" into "&amp;lt;", and the box would show the entity instead of the sign.
        escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"))
            .replace(QLatin1Char('<'), QLatin1String("&lt;"))
            .replace(QLatin1Char('>'), QLatin1String("&gt;"));
        QMessageBox::information(nullptr, Theme::instance()->appNameGUI(),
            QStringLiteral("<html><pre>") + escaped + QStringLiteral("</pre></html>"));
#else
        QTextStream(stdout) << text;
#endif
    }
}

bool Application::hasAccountSetupArguments(const QStringList &arguments)
{
    return std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
        // Compares only the part before the first "=", so "--userid=anna" and "--userid" both
        // match.
        return accountSetupOptions.contains(argument.section(QLatin1Char('='), 0, 0));
    });
}

void Application::exitWithHint(const QString &hint)
{
    QTextStream err(stderr);
    err << hint << Qt::endl;
    err << "Try '" << applicationFileName() << " --help' for more information" << Qt::endl;
    // std::exit does not unwind the stack, so local objects of the callers are not destroyed. Both
    // lines are already out, as Qt::endl flushes them.
    std::exit(1);
}

bool Application::rejectOption(OptionSource source, const QString &hint)
{
    if (source == OptionSource::CommandLine) {
        exitWithHint(hint);
    }
    qCWarning(lcApplication) << "Ignoring the forwarded options:" << hint;
    return false;
}

// Reads the list from left to right and returns false only for a rejected forwarded list. Options
// read before the rejected one have already changed their members by then.
bool Application::parseOptions(const QStringList &options, OptionSource source)
{
    const auto expanded = Utility::expandCommandLineOptionValues(options);
    QStringListIterator it(expanded);
    // The first entry is the program's name and is skipped unread, so a forwarded list needs such
    // an entry too.
    if (it.hasNext()) {
        it.next();
    }
    const auto takeValue = [&it](QString *value) {
        // A following word that starts with "--" is the next option, not a value: in "--logfile
        // --logdebug" the file name counts as missing. The target then keeps its earlier content.
        if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--"))) {
            return false;
        }
        *value = it.next();
        return true;
    };
    const bool forwarded = source == OptionSource::Forwarded;

    while (it.hasNext()) {
        const auto option = it.next();
        QString value;
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            _helpRequested = true;
            // Help ends the parse at once, so later options, even invalid ones, are not looked at.
            // --version lets it go on.
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitRequested = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!takeValue(&_logFile)) {
                return rejectOption(source, QStringLiteral("Log file not specified"));
            }
        } else if (option == QLatin1String("--logdir")) {
            if (!takeValue(&_logDir)) {
                return rejectOption(source, QStringLiteral("Log dir not specified"));
            }
        } else if (option == QLatin1String("--logexpire")) {
            if (!takeValue(&value)) {
                return rejectOption(source, QStringLiteral("Log expiration not specified"));
            }
            // Text that is no number gives 0, for which setupLogging uses the stored expiry.
            _logExpire = value.toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug") || option == QLatin1String("--debug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!takeValue(&value)) {
                return rejectOption(source, QStringLiteral("Path for confdir not specified"));
            }
            if (forwarded) {
                // A running instance keeps the configuration it started with.
                qCWarning(lcApplication) << "Ignoring a forwarded --confdir" << value;
            } else if (!ConfigFile::setConfDir(value)) {
                return rejectOption(source, QStringLiteral("Invalid path passed to --confdir"));
            }
        } else if (option == QLatin1String("--background")) {
            _startsInBackground = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            _versionRequested = true;
        } else if (option == QLatin1String("--reverse")) {
            // Flips the current direction, so giving the option a second time restores it.
            setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
        } else if (option.endsWith(virtualFileSuffix)) {
            // Opened from the event loop, not in the middle of the parse. The name is captured by
            // value because the loop variable is gone by then.
            QTimer::singleShot(0, this, [this, option] { openVirtualFile(option); });
        } else if (option.startsWith(uriSchemePrefix)) {
            // Only remembered here; handleUriFromOptions acts on it later. A second link in the
            // same list replaces the first.
            _pendingUri = QUrl(option, QUrl::TolerantMode);
            if (!_pendingUri.isValid()) {
                _pendingUri.clear();
                const auto message = QStringLiteral("The supplied url '%1' is invalid!").arg(redactedLink(option));
                qCInfo(lcApplication).noquote() << message;
                return rejectOption(source, message);
            }
            // Logs scheme, host and path but not the query, where a login token may stand.
            qCInfo(lcApplication) << "Command line contains custom URI scheme request:"
                                  << "scheme=" << _pendingUri.scheme() << "host=" << _pendingUri.host()
                                  << "path=" << _pendingUri.path();
        } else if (option == QLatin1String("--overrideserverurl")) {
            // The prefix test is needed besides the validity test, since fromUserInput would
            // complete a bare host name to a valid URL.
            const bool ok = takeValue(&value)
                && (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://")))
                && QUrl::fromUserInput(value).isValid();
            if (!ok) {
                return rejectOption(source, QStringLiteral("Invalid URL passed to --overrideserverurl"));
            }
            _overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!takeValue(&_overrideLocalDir)) {
                return rejectOption(source, QStringLiteral("Invalid URL passed to --overridelocaldir"));
            }
        } else if (option == QLatin1String("--set-language")) {
            // Unlike the options above, a missing value is no error here; the language simply
            // stays as it was.
            if (takeValue(&value)) {
                _languageToSave = value;
            }
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            AccountManager::instance()->setForceLegacyImport(true);
        } else if (forwarded && accountSetupOptions.contains(option)) {
            // The set-up reads its app password where the start that asked
            // for it runs; a running instance does not take it over.
            if (it.hasNext() && !it.peekNext().startsWith(QLatin1String("--"))) {
                // Skips the option's value as well. Left in the list, the "anna" of "--userid
                // anna" would be read as an option of its own and could get the whole list
                // rejected.
                it.next();
            }
            qCWarning(lcApplication) << "Ignoring the forwarded account set-up option" << option;
        } else {
            QString errorMessage;
            // The last resort for options not known above. The iterator goes along because such an
            // option may be followed by its value. The manager's own message is preferred to the
            // general one.
            if (!AccountSetupCommandLineManager::instance()->parseCommandLineOption(option, it, errorMessage)) {
                return rejectOption(source, errorMessage.isEmpty()
                        ? QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'')
                        : errorMessage);
            }
        }
    }
    return true;
}

void Application::showHelp()
{
    showText(_theme->appName() + QStringLiteral(" version ") + _theme->version() + QLatin1Char('\n')
        + QStringLiteral("File synchronisation desktop utility.\n\n") + commandLineOptionsText());
}

void Application::showVersion()
{
    showText(_theme->versionSwitchOutput());
}

void Application::slotParseMessage(const QByteArray &msg)
{
    if (msg.startsWith(parseOptionsMessage)) {
        const auto body = msg.mid(parseOptionsMessage.size());
        QStringList options;
        // The arguments are separated by zero bytes, which cannot occur inside an argument, so
        // spaces in paths need no quoting.
        for (const auto &part : body.split('\0')) {
            options.append(QString::fromUtf8(part));
        }
        parseOptionsRemoteCommand(options);
    } else if (msg.startsWith(showMainDialogMessage)) {
        showMainDialogRemoteCommand();
    }
}

void Application::slotActivateRequestedMessage(const QStringList &arguments, const QString &)
{
    // A single argument is just the program's name: the user started the program again without a
    // request, so the window is shown.
    if (arguments.size() == 1) {
        showMainDialogRemoteCommand();
    } else {
        parseOptionsRemoteCommand(arguments);
    }
}

void Application::parseOptionsRemoteCommand(const QStringList &options)
{
    // Reset because the flag would otherwise survive from an earlier list and toggle the log
    // window again.
    _showLogWindow = false;
    if (!parseOptions(options, OptionSource::Forwarded)) {
        return;
    }
    setupLogging();
    if (_showLogWindow && _gui) {
        _gui->slotToggleLogBrowser();
    }
    if (_quitRequested) {
        // Only asks the event loop to end, so the lines below still run.
        QCoreApplication::quit();
    }
    handleUriFromOptions();
    AccountSetupCommandLineManager::destroy();
}

void Application::showMainDialogRemoteCommand()
{
    const auto elapsed = _startClock.elapsed();
    qCInfo(lcApplication) << "Running for" << elapsed / 1000.0 << "sec";
    // Tests of a second start shorten the wait that tells it from a session restore.
    bool graceSet = false;
    const int graceMs = qEnvironmentVariableIntValue("QUILLMOOR_TEST_SECOND_START_GRACE_MS", &graceSet);
    // A second start within ten seconds counts as a double start by the session: at 4 seconds it
    // is ignored, at 12 it opens the window. An unset or non-numeric variable leaves the ten
    // seconds in place, and 0 removes the wait.
    if (elapsed < (graceSet ? graceMs : 10000)) {
        qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
        return;
    }
    if (!AccountManager::instance()->accounts().isEmpty()) {
        showMainDialog();
    } else if (_gui) {
        _gui->slotNewAccountWizard();
    }
}

void Application::handleUriFromOptions()
{
    if (_pendingUri.isValid()) {
        handleUriRequest(_pendingUri);
        // Cleared after use, otherwise the next forwarded list would handle the same link again.
        _pendingUri.clear();
    } else {
        qCDebug(lcApplication) << "No pending custom URI scheme request from command line options.";
    }
}

bool Application::handleUriRequest(const QUrl &url)
{
    const auto parsed = UriSchemeHandler::parseUri(url);
    bool suppressed = false;
    bool timerWasActive = false;
    // Only a login link that arrives while there is no account interferes with the empty-account
    // check, so other requests leave flag and timer alone.
    if (parsed.action == UriSchemeHandler::Action::Login && AccountManager::instance()->accounts().isEmpty()) {
        timerWasActive = _connectionCheckTimer.isActive();
        _suppressEmptyAccountCheck = true;
        _connectionCheckTimer.stop();
        suppressed = true;
    }
    const bool handled = UriSchemeHandler::handleUri(url);
    // A login that was not handled puts the check back as it was, restarting the timer only if it
    // ran before. After a handled login the timer stays stopped, and the flag waits for the next
    // check that finds no account.
    if (!handled && suppressed) {
        _suppressEmptyAccountCheck = false;
        if (timerWasActive) {
            _connectionCheckTimer.start();
        }
    }
    return handled;
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        // A file takes precedence; the URL is looked at only when the event names no file.
        if (!openEvent->file().isEmpty()) {
            const auto file = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            // The name is copied into the lambda, since the event may be gone when the timer
            // fires.
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else {
            const auto url = openEvent->url();
            if (url.isEmpty() || !url.isValid()) {
                const auto message = QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(url.toString());
                qCInfo(lcApplication).noquote() << message;
                qCWarning(lcApplication).noquote() << message;
            } else {
                qCInfo(lcApplication) << "macOS QFileOpenEvent contains custom URI scheme request:"
                                      << "scheme=" << url.scheme() << "host=" << url.host() << "path=" << url.path();
                handleUriRequest(url);
            }
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        emit systemPaletteChanged();
    }
    // The base class sees these events too, and its result is the one returned.
    return QApplication::event(event);
}

void Application::openVirtualFile(const QString &filename)
{
    // Checked here as well, because names from file events and from callers of this public slot
    // have not passed the suffix test in parseOptions.
    if (!filename.endsWith(virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in" << virtualFileSuffix << ". Unable to open" << filename;
        return;
    }
    PlaceholderOpener::open(filename);
}

}
