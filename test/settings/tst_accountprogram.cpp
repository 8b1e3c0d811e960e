// build/bin/quillmoor as a user meets its account page: the tray icon's menu
// opens Settings, and what the user changes there changes what the program
// does against the test server: unchecking a folder removes it locally and
// leaves it out of later syncs; virtual files replace the local files by
// placeholders and back; a manual proxy carries the requests (tinyproxy),
// and an upload limit slows the upload down. The widgets are found the way
// a screen reader finds them (AT-SPI).

#include "accessibletree.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "programundertest.h"
#include "programwindows.h"
#include "proxyserver.h"
#include "testserver.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

using namespace VRN::Test;
using Node = AccessibleTree::Node;

namespace {

bool writeLocalFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

}

class TestAccountProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    ProgramUnderTest _program;
    AccessibleTree _a11y;

    std::unique_ptr<QTemporaryDir> _conf;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<QProcess> _process;
    QString _icon;
    std::optional<Node> _app;

    QString alice() const { return _server.user(0).name; }
    QString syncDir() const { return _local->filePath(QStringLiteral("Sync")); }
    qint64 pid() const { return _process->processId(); }

    int logMark()
    {
        return _server.control("GET", QStringLiteral("log?since=%1").arg(INT_MAX)).value(QStringLiteral("last")).toInt();
    }

    QList<QJsonObject> requestsSince(int mark, const QString &method, const QString &pathPart)
    {
        QList<QJsonObject> result;
        for (const auto &value : _server.requestLog(mark)) {
            const auto entry = value.toObject();
            if (entry.value(QStringLiteral("method")).toString() == method && entry.value(QStringLiteral("path")).toString().contains(pathPart)) {
                result.append(entry);
            }
        }
        return result;
    }

    // The program with alice's account and its first sync done; its tray
    // icon docked and its widgets on the accessibility bus.
    void startProgram(const QStringList &extraSettings = {})
    {
        _conf = std::make_unique<QTemporaryDir>();
        _local = std::make_unique<QTemporaryDir>();
        auto environment = _program.environment(QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Placeholders by file-name suffix: no file system in user space here.
        environment.insert(QStringLiteral("HARROWFIELD_FILE_FRONT"), QStringLiteral("on"));
        environment.insert(QStringLiteral("HARROWFIELD_FUSE_DEVICE"), QStringLiteral("/nonexistent/fuse"));
        QCOMPARE(_program.setUpAccount(_conf->path(), _server, _server.user(0), syncDir(), environment), 0);
        {
            QSettings settings(_conf->filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("skipUpdateCheck"), true);
            for (const auto &key : extraSettings) {
                settings.setValue(key, true);
            }
        }

        _process = std::make_unique<QProcess>();
        _process->setProcessEnvironment(environment);
        _process->setProcessChannelMode(QProcess::ForwardedChannels);
        _process->start(_program.path(),
            { QStringLiteral("--confdir"), _conf->path(), QStringLiteral("--logfile"), _conf->filePath(QStringLiteral("run.log")) });
        QVERIFY(_process->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(syncDir() + QStringLiteral("/Keep/keep.txt")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT((_app = _a11y.application(pid())).has_value(), 30000);
        // At first the docked icon is the program's only window.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().size() == 1, 30000);
        _icon = visibleWindows().value(0);
    }

    // The tray icon's menu, then "Settings", its last entry but one: the
    // settings window with the account's page.
    void openSettings(Node *window)
    {
        const auto icon = DisplaySession::current()->windowGeometry(_icon);
        QVERIFY(icon.isValid());
        QVERIFY(clickAt(icon.center()));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().size() == 2, 20000);
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Up"), QStringLiteral("Up"),
            QStringLiteral("Return") }));
        std::optional<Node> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = _a11y.find(*_app, QString(), QStringLiteral("Quillmoor Settings"), 1)).has_value(), 20000);
        // The account page: its tree lists the folder's server folders.
        QTRY_VERIFY_WITH_TIMEOUT(findNamePrefix(*dialog, QStringLiteral("Drop (")).has_value(), 30000);
        *window = *dialog;
    }

    QStringList visibleWindows()
    {
        return xdotoolOutput({ QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(pid()), QStringLiteral("--name"), QStringLiteral(".*") })
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    std::optional<Node> findNamePrefix(const Node &root, const QString &prefix)
    {
        for (const auto &node : _a11y.findAll(root, QString())) {
            if (_a11y.name(node).startsWith(prefix)) {
                return node;
            }
        }
        return std::nullopt;
    }

    Node waitFor(const Node &root, const QString &role, const QString &name, int depth = 40)
    {
        std::optional<Node> node;
        // A miss is the caller's empty node.
        (void)QTest::qWaitFor([&] { return (node = _a11y.find(root, role, name, depth)).has_value(); }, 20000);
        return node.value_or(Node {});
    }

    // The folder row's own menu, opened with the right mouse button; its
    // last entry chosen with the keyboard.
    void chooseLastFolderMenuEntry(const Node &window)
    {
        std::optional<Node> folderRow;
        for (const auto &row : _a11y.findAll(window, QStringLiteral("tree item"))) {
            if (_a11y.name(row).isEmpty()) {
                folderRow = row;
                break;
            }
        }
        QVERIFY(folderRow);
        const auto rect = _a11y.settledExtents(*folderRow);
        QVERIFY(rect.isValid());
        const auto windowsBefore = visibleWindows().size();
        QVERIFY(clickAt(QPoint(rect.left() + rect.width() / 3, rect.top() + rect.height() / 4), 3));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().size() == windowsBefore + 1, 20000);
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Up"), QStringLiteral("Return") }));
    }

    // A value of the sync folder's group in the program's settings file.
    QString folderSetting(const QString &key) const
    {
        QSettings settings(_conf->filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat);
        for (const auto &name : settings.allKeys()) {
            if (name.startsWith(QLatin1String("Accounts/")) && name.endsWith(QLatin1Char('/') + key)) {
                return settings.value(name).toString();
            }
        }
        return {};
    }

    void writeOnServer(const QString &path, const QByteArray &contents) { QVERIFY(_server.writeFile(alice(), path, contents)); }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QString error;
        QVERIFY2(_a11y.connect(&error), qPrintable(error));
    }

    void init()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        for (const auto dir : { "Keep", "Drop" }) {
            int status = 0;
            _server.control("POST", QStringLiteral("fs"),
                { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QString::fromLatin1(dir) } },
                &status);
            QCOMPARE(status, 200);
        }
        writeOnServer(QStringLiteral("Keep/keep.txt"), "keep");
        writeOnServer(QStringLiteral("Drop/drop.txt"), "drop");
        writeOnServer(QStringLiteral("top.txt"), QByteArray(2000, 't'));
    }

    void cleanup()
    {
        if (_process) {
            _process->terminate();
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished();
            }
            _process.reset();
        }
        _app.reset();
        _conf.reset();
        _local.reset();
        _server.stop();
    }

    // Unchecking a folder and applying removes it locally; later changes in
    // it stay on the server, while the rest keeps syncing.
    void testSelectiveSyncOfExistingFolder()
    {
        startProgram();
        QVERIFY(QFileInfo::exists(syncDir() + QStringLiteral("/Drop/drop.txt")));
        Node window;
        openSettings(&window);

        // The row is chosen with the mouse, its box toggled with the space bar.
        const auto drop = findNamePrefix(window, QStringLiteral("Drop ("));
        QVERIFY(drop);
        const auto row = _a11y.settledExtents(*drop);
        QVERIFY(row.isValid());
        QVERIFY(clickAt(row.center()));
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("space") }));
        const auto apply = waitFor(window, QStringLiteral("push button"), QStringLiteral("Apply"));
        if (apply.path.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(_a11y.describe(window)));
        }
        QVERIFY(!apply.path.isEmpty());
        QVERIFY(_a11y.doAction(apply));

        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(syncDir() + QStringLiteral("/Drop")), 60000);
        QVERIFY(QFileInfo::exists(syncDir() + QStringLiteral("/Keep/keep.txt")));
        // Still on the server.
        QVERIFY(QFileInfo::exists(_server.filesPath(alice(), QStringLiteral("Drop/drop.txt"))));

        // New files: the kept folder's arrives, the unchecked one's does not.
        writeOnServer(QStringLiteral("Drop/later.txt"), "later");
        writeOnServer(QStringLiteral("Keep/later.txt"), "later");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(syncDir() + QStringLiteral("/Keep/later.txt")), 90000);
        QVERIFY(!QFileInfo::exists(syncDir() + QStringLiteral("/Drop")));
    }

    // Virtual files on: new files arrive as placeholders; off: as files,
    // and the placeholders are filled in.
    void testVirtualFilesOnAndOff()
    {
        startProgram({ QStringLiteral("showExperimentalOptions") });
        Node window;
        openSettings(&window);

        // "Enable virtual file support (experimental) …", the menu's last entry.
        chooseLastFolderMenuEntry(window);
        const auto experimental = waitFor(*_app, QStringLiteral("push button"), QStringLiteral("Enable experimental placeholder mode"));
        QVERIFY(!experimental.path.isEmpty());
        QVERIFY(_a11y.doAction(experimental));

        // Switched once the running sync ended: the folder's settings say so.
        QTRY_VERIFY_WITH_TIMEOUT(folderSetting(QStringLiteral("virtualFilesMode")) == QLatin1String("suffix"), 60000);
        writeOnServer(QStringLiteral("fresh.txt"), QByteArray(3000, 'f'));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(syncDir() + QStringLiteral("/fresh.txt.Quillmoor_virtual")), 90000);
        QVERIFY(!QFileInfo::exists(syncDir() + QStringLiteral("/fresh.txt")));
        // What was there stays.
        QCOMPARE(QFileInfo(syncDir() + QStringLiteral("/top.txt")).size(), 2000);

        // "Disable virtual file support …", now the menu's last entry.
        chooseLastFolderMenuEntry(window);
        const auto confirm = waitFor(*_app, QStringLiteral("push button"), QStringLiteral("Disable support"));
        QVERIFY(!confirm.path.isEmpty());
        QVERIFY(_a11y.doAction(confirm));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(syncDir() + QStringLiteral("/fresh.txt")).size() == 3000, 90000);
        QVERIFY(!QFileInfo::exists(syncDir() + QStringLiteral("/fresh.txt.Quillmoor_virtual")));
    }

    // "Connection settings": a manual proxy carries the requests at once;
    // an upload limit slows an upload down to it.
    void testProxyAndBandwidth()
    {
        ProxyServer proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        startProgram();
        Node window;
        openSettings(&window);

        QVERIFY(_a11y.doAction(waitFor(window, QStringLiteral("push button"), QStringLiteral("Connection settings"))));
        const auto dialog = waitFor(*_app, QString(), QStringLiteral("Connection settings"), 1);
        QVERIFY(!dialog.path.isEmpty());

        QVERIFY(_a11y.doAction(waitFor(dialog, QStringLiteral("radio button"), QStringLiteral("Manually specify proxy"))));
        std::optional<Node> host;
        for (const auto &edit : _a11y.findAll(dialog, QStringLiteral("text"))) {
            if (_a11y.extents(edit).isValid() && _a11y.text(edit).isEmpty() && !host) {
                host = edit;
            }
        }
        QVERIFY(host);
        const auto spinBoxes = _a11y.findAll(dialog, QStringLiteral("spin box"));
        QVERIFY(!spinBoxes.isEmpty());
        const auto port = spinBoxes.first();
        QVERIFY(_a11y.grabFocus(*host));
        QVERIFY(_a11y.setText(*host, proxy.host()));
        QVERIFY(_a11y.grabFocus(port));
        QVERIFY(_a11y.setValue(port, proxy.port()));
        // Leaving the port field saves the proxy.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Tab") }));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.log().contains(QStringLiteral("status.php")), 30000);

        // An upload limit of 20 KBytes/s: 100 KB take some seconds.
        const auto limits = _a11y.findAll(dialog, QStringLiteral("radio button"));
        std::optional<Node> uploadLimit;
        for (const auto &radio : limits) {
            if (_a11y.name(radio) == QLatin1String("Limit to")) {
                uploadLimit = radio; // the last one is the upload box's
            }
        }
        QVERIFY(uploadLimit);
        QVERIFY(_a11y.doAction(*uploadLimit));
        // Shown now: the port's and the upload limit's spin boxes.
        QTRY_COMPARE(_a11y.findAll(dialog, QStringLiteral("spin box")).size(), 2);
        QVERIFY(_a11y.setValue(_a11y.findAll(dialog, QStringLiteral("spin box")).last(), 20));

        const int mark = logMark();
        QVERIFY(writeLocalFile(syncDir() + QStringLiteral("/Keep/limited.bin"), QByteArray(100 * 1000, 'u')));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_server.filesPath(alice(), QStringLiteral("Keep/limited.bin"))).size() == 100 * 1000, 90000);
        const auto puts = requestsSince(mark, QStringLiteral("PUT"), QStringLiteral("limited.bin"));
        QVERIFY(!puts.isEmpty());
        double seconds = 0;
        for (const auto &put : puts) {
            seconds += put.value(QStringLiteral("duration_ms")).toDouble() / 1000.0;
        }
        // 100 KB at 20 KB/s: about 5 s; without the limit far below a second.
        QVERIFY2(seconds > 3.0, qPrintable(QString::number(seconds)));
        // And through the proxy.
        QVERIFY(proxy.log().contains(QStringLiteral("limited.bin")));
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestAccountProgram)
#include "tst_accountprogram.moc"
