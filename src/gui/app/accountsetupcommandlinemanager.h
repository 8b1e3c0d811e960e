#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace VRN {

// Collects the account set-up options of the command line and starts the
// set-up without any window. The app password never travels on the command
// line: "--apppassword" names a file holding it, or "-" for standard input.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Recognises the six options; takes the next argument as the value
    // unless it is missing or begins with "--".
    bool parseCommandLineOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage);
    bool isCommandLineParsed() const;
    bool hasAccountSetupOptions() const { return isCommandLineParsed(); }
    bool isVfsEnabled() const { return _isVfsEnabled; }

    // Reads the app password from its source; false (with the reason) when
    // the source cannot be read.
    static bool readAppPassword(const QString &source, QString *password, QString *errorMessage);

public slots:
    bool setupAccountFromCommandLine();

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);

    QString _appPasswordSource;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
};

}
