/*
 * Gathers the account options of the command line one at a time and turns them into one set-up
 * attempt. parseCommandLineOption() fills the fields of a single instance that is made on first
 * use; setupAccountFromCommandLine() then checks that a user and a server are there, reads the app
 * password and hands the values to an AccountSetupFromCommandLineJob. Parsing must come first, as
 * the set-up call clears the collected values whatever its outcome.
 */
#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QTextStream>

#include <cstdio>

namespace VRN {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "brightmere.gui.accountsetupcommandlinemanager", QtInfoMsg)

namespace {
    QPointer<AccountSetupCommandLineManager> managerInstance;
}

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!managerInstance) {
        managerInstance = new AccountSetupCommandLineManager;
    }
    return managerInstance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (managerInstance) {
        managerInstance->deleteLater();
        // Cleared at once, because deleteLater() waits for the event loop: an instance() call
        // before that makes a new object instead of returning the dying one.
        managerInstance.clear();
    }
}

// False has two meanings: with errorMessage set, a known option lacks its value; with errorMessage
// untouched, the option is not in the table.
bool AccountSetupCommandLineManager::parseCommandLineOption(const QString &option, QStringListIterator &optionsIterator,
    QString &errorMessage)
{
    struct Row
    {
        const char *option;
        const char *missing;
    };
    // The position in this table selects the case in the switch below, so a new row or a changed
    // order needs the same change there.
    static const Row rows[] = {
        { "--apppassword", "apppassword not specified" },
        { "--localdirpath", "basedir not specified" },
        { "--remotedirpath", "remotedir not specified" },
        { "--serverurl", "serverurl not specified" },
        { "--userid", "userid not specified" },
        { "--isvfsenabled", "isvfsenabled not specified" },
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        if (option != QLatin1String(rows[i].option)) {
            continue;
        }
        // peekNext() leaves the iterator in place, so an option standing where a value was due can
        // still be parsed by the caller.
        if (!optionsIterator.hasNext() || optionsIterator.peekNext().startsWith(QLatin1String("--"))) {
            errorMessage = QString::fromLatin1(rows[i].missing);
            return false;
        }
        const auto value = optionsIterator.next();
        switch (i) {
        case 0:
            _appPasswordSource = value;
            break;
        case 1:
            _localDirPath = value;
            break;
        case 2:
            _remoteDirPath = value;
            break;
        case 3:
            _serverUrl = QUrl(value, QUrl::TolerantMode);
            break;
        case 4:
            _userId = value;
            break;
        case 5:
            // Text that is no number converts to 0: "1" turns virtual files on, "0" and "true"
            // both turn them off.
            _isVfsEnabled = value.toInt() != 0;
            break;
        }
        return true;
    }
    return false;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    return !_userId.isEmpty() && _serverUrl.isValid();
}

bool AccountSetupCommandLineManager::readAppPassword(const QString &source, QString *password, QString *errorMessage)
{
    // No source counts as success with an empty password; the job then skips its requests to the
    // server.
    if (source.isEmpty()) {
        password->clear();
        return true;
    }
    QFile file;
    bool opened = false;
    if (source == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(source);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        // The argument may be the secret itself instead of a file name: never echo it.
        *errorMessage = QStringLiteral("Could not read the app password from the file given with --apppassword: %1").arg(file.errorString());
        return false;
    }
    // The first line; a trailing line break is no part of the password.
    auto line = QString::fromUtf8(file.readLine(4096));
    // Takes off line feeds and carriage returns in whatever order they come, so a file with
    // Windows line ends yields the same password as one with Unix line ends.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    *password = line;
    return true;
}

bool AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    bool started = false;
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. Attempting setup a new account %1...")
                   .arg(_userId);
        QString appPassword;
        QString error;
        if (!readAppPassword(_appPasswordSource, &appPassword, &error)) {
            // This job is made just to report the error and end the program; started stays false.
            auto job = new AccountSetupFromCommandLineJob(QString(), _userId, _serverUrl, _localDirPath, _isVfsEnabled,
                _remoteDirPath, parent());
            job->printAccountSetupFromCommandLineStatusAndExit(error, true);
        } else {
            auto job = new AccountSetupFromCommandLineJob(appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled,
                _remoteDirPath, parent());
            started = job->handleAccountSetupFromCommandLine();
        }
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    _appPasswordSource.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _isVfsEnabled = true;
    return started;
}

}
