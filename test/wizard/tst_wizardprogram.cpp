// build/bin/quillmoor as a new user meets it: started without an account it
// opens the account wizard; the user types the server address, logs in in
// the browser (a stand-in xdg-open that submits the server's login page),
// confirms the proposed folder, and the server's files arrive in it.

#include "programundertest.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "testserver.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace VRN::Test;

class TestWizardProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    VRN::Test::ProgramUnderTest _program;
    QTemporaryDir _bin;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("PATH"), _bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        return env;
    }

    // The size of the program's visible window that is as wide as the wizard.
    static std::optional<std::pair<QString, QSize>> wizardWindow(qint64 pid)
    {
        QString ids;
        DisplaySession::current()->xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid) }, &ids);
        for (const auto &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto geometry = DisplaySession::current()->windowGeometry(id);
            if (geometry.width() >= 400) {
                return std::make_pair(id.trimmed(), geometry.size());
            }
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));

        // The browser: logs in on the page it is given, in the background.
        const auto user = _server.user(0);
        const auto script = _bin.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\ncurl -s -o /dev/null --data-urlencode 'user=%1' --data-urlencode 'password=%2' \"$1\"\n")
                       .arg(user.name, user.password)
                       .toUtf8());
        file.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void testFirstStartAddsAnAccountThatSyncs()
    {
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("welcome.txt"), "hello from the server\n"));
        QTemporaryDir conf;
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        RunningProgram program;
        QVERIFY(_program.start(program, conf.path(), environment()));

        // No account: the wizard opens by itself, the address field ready.
        std::optional<std::pair<QString, QSize>> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = wizardWindow(program.processId())).has_value(), 30000);
        const auto compactHeight = window->second.height();
        auto display = DisplaySession::current();
        QVERIFY(display->xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->first }));
        QVERIFY(display->xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window->first, QStringLiteral("ctrl+a") }));
        QVERIFY(display->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), _server.url().toString() }));
        QVERIFY(display->xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));

        // Logged in through the browser: the sync options make the window taller.
        QTRY_VERIFY_WITH_TIMEOUT((window = wizardWindow(program.processId())) && window->second.height() > compactHeight, 60000);
        QVERIFY(display->xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->first }));
        QVERIFY(display->xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));

        // The server's file arrives in the proposed folder in the home folder
        // (as a placeholder of its size where virtual files are the default).
        const QByteArray contents("hello from the server\n");
        const auto synced = QDir::home().filePath(QStringLiteral("Quillmoor/welcome.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(synced).size() == contents.size(), 90000);
        const auto settings = QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(settings.childGroups().contains(QStringLiteral("Accounts")));
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestWizardProgram)
#include "tst_wizardprogram.moc"
