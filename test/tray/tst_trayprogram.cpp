// build/bin/quillmoor as a user meets it on a desktop: with an account on
// the test server its icon docks in the tray, and a click on the icon opens
// the tray menu beside it; on a desktop with a notification service its
// pop-ups reach that service in the form the service reads, and several at
// once are counted in plain English.

#include "programundertest.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "testserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextDocument>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

using namespace VRN::Test;

// A desktop's status-notifier host, as far as Qt asks for one: with it, a
// tray icon shows its messages through the notification service.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return _items; }

public slots:
    void RegisterStatusNotifierItem(const QString &service) { _items.append(service); }
    void RegisterStatusNotifierHost(const QString &) { }

private:
    QStringList _items;
};

// A notification service (org.freedesktop.Notifications) that records what
// it is asked to show; it reads markup in bodies only when told to.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        QString summary;
        QString body;
    };
    QStringList capabilities;
    QList<Shown> shown;

public slots:
    QStringList GetCapabilities() const { return capabilities; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body, const QStringList &, const QVariantMap &, int)
    {
        shown.append({ summary, body });
        return uint(shown.size());
    }
    void CloseNotification(uint) { }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) const
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
};

class TestTrayProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("xcb"));
        return env;
    }

    struct Window
    {
        QString id;
        QRect geometry;
    };

    // The program's visible windows, as the X server sees them.
    static QList<Window> windowsOf(qint64 pid)
    {
        QList<Window> result;
        QString ids;
        DisplaySession::current()->xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                               QString::number(pid) },
            &ids);
        for (const auto &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto geometry = DisplaySession::current()->windowGeometry(id);
            if (!geometry.isNull()) {
                result.append({ id.trimmed(), geometry });
            }
        }
        return result;
    }

    // The docked icon: a small window in the tray host's strip at the top.
    static std::optional<Window> dockedIcon(qint64 pid)
    {
        for (const auto &window : windowsOf(pid)) {
            if (window.geometry.width() <= 32 && window.geometry.height() <= 32 && window.geometry.top() < 32) {
                return window;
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
    }

    void testIconDocksAndOpensTheMenu()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, local.filePath(QStringLiteral("Sync")), environment()), 0);
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        RunningProgram program;
        QVERIFY(_program.start(program, conf.path(), environment()));

        std::optional<Window> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program.processId())).has_value(), 30000);

        // A click on the icon opens the menu, 320 pixels wide, beside it.
        const auto center = icon->geometry.center();
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()), QString::number(center.y()),
            QStringLiteral("click"), QStringLiteral("1") }));
        const auto findMenu = [&program, center]() -> std::optional<Window> {
            for (const auto &window : windowsOf(program.processId())) {
                if (window.geometry.width() == 320 && window.geometry.left() <= center.x() && center.x() <= window.geometry.right()) {
                    return window;
                }
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(findMenu().has_value(), 20000);
        QCOMPARE(program.state(), QProcess::Running);
    }

    // A chat message whose texts look like markup pops up with them as
    // written: plain text for a service that does not announce markup in
    // bodies, and escaped for one (another process) that does, so that it
    // shows the same words.
    void testPopUpsReachTheNotificationServiceAsWritten()
    {
        const auto address = _keychain.busAddress();
        auto watcherBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-watcher"));
        FakeStatusNotifierWatcher watcher;
        QVERIFY(watcherBus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllContents));
        QVERIFY(watcherBus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        const auto service = QStringLiteral("org.freedesktop.Notifications");
        FakeNotificationService plain;
        plain.capabilities = QStringList { QStringLiteral("body"), QStringLiteral("actions") };
        auto plainBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-plain-notifications"));
        QVERIFY(plainBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &plain, QDBusConnection::ExportAllSlots));
        QVERIFY(plainBus.registerService(service));
        const auto stopServices = qScopeGuard([] {
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-watcher"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-plain-notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-markup-notifications"));
        });

        const auto user = _server.user(0);
        const auto subject = QStringLiteral("Tom <b>wrote</b> & \"asked\"");
        const auto chatMessages = [this, &user, &subject](const QList<int> &ids, const QString &message) {
            QJsonArray notifications;
            for (const int id : ids) {
                notifications.append(QJsonObject { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("spreed") },
                    { QStringLiteral("object_type"), QStringLiteral("chat") }, { QStringLiteral("object_id"), QStringLiteral("room1/%1").arg(id) },
                    { QStringLiteral("subject"), subject }, { QStringLiteral("message"), message },
                    { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } });
            }
            int status = 0;
            _server.control("POST", QStringLiteral("notifications"),
                { { QStringLiteral("user"), user.name }, { QStringLiteral("notifications"), notifications } }, &status);
            return status;
        };
        const auto chatMessage = [&chatMessages](int id, const QString &message) { return chatMessages({ id }, message); };
        const auto first = QStringLiteral("<p>Lunch at 12 & 1?</p> <img src=\"file:///etc/hostname\">");
        QCOMPARE(chatMessage(301, first), 200);

        QTemporaryDir conf;
        QTemporaryDir local;
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, local.filePath(QStringLiteral("Sync")), environment()), 0);
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);
        RunningProgram program;
        QVERIFY(_program.start(program, conf.path(), environment()));

        QTRY_COMPARE_WITH_TIMEOUT(plain.shown.size(), 1, 30000);
        QCOMPARE(plain.shown.first().summary, subject);
        QCOMPARE(plain.shown.first().body, first);

        // Another service takes over, one that reads markup in bodies; the
        // next chat message reaches the program by push.
        QVERIFY(plainBus.unregisterService(service));
        FakeNotificationService markup;
        markup.capabilities = QStringList { QStringLiteral("body"), QStringLiteral("body-markup") };
        auto markupBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-markup-notifications"));
        QVERIFY(markupBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &markup, QDBusConnection::ExportAllSlots));
        QVERIFY(markupBus.registerService(service));
        const auto pushConnected = [this, &user] {
            const auto connections = _server.control("GET", QStringLiteral("push")).value(QStringLiteral("connections")).toArray();
            for (const auto &connection : connections) {
                if (connection.toObject().value(QStringLiteral("user")).toString() == user.name
                    && connection.toObject().value(QStringLiteral("open")).toBool()) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(), 30000);
        const auto second = QStringLiteral("Meet at <Café & Bar>");
        QCOMPARE(chatMessage(302, second), 200);
        _server.control("POST", QStringLiteral("push"), { { QStringLiteral("user"), user.name }, { QStringLiteral("frame"), QStringLiteral("notify_notification") } });
        QTRY_COMPARE_WITH_TIMEOUT(markup.shown.size(), 1, 30000);
        QCOMPARE(markup.shown.first().summary, subject);
        QTextDocument read;
        read.setHtml(markup.shown.first().body);
        QCOMPARE(read.toPlainText(), second);
        QCOMPARE(plain.shown.size(), 1);

        // Two at once pop up as one, counted in plain English.
        QCOMPARE(chatMessages({ 303, 304 }, QStringLiteral("Two more")), 200);
        _server.control("POST", QStringLiteral("push"), { { QStringLiteral("user"), user.name }, { QStringLiteral("frame"), QStringLiteral("notify_notification") } });
        QTRY_COMPARE_WITH_TIMEOUT(markup.shown.size(), 2, 30000);
        QCOMPARE(markup.shown.last().summary, QStringLiteral("2 notifications"));
        QCOMPARE(program.state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
