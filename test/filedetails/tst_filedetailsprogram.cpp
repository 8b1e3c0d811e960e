// build/bin/quillmoor as a file manager and a user meet it: "Share…" on the
// socket opens the file's details on the sharing tab. Recipients typed into
// the search field and picked with Return become a user, a group and an
// e-mail share; a new link gets a password and an expiry date; the user
// share loses its editing right; every share is removed again. After each
// step the server holds exactly the shares the window lists. The activity
// tab shows the file's activities and tags; "Apply labels" applies a label.
// Controls are found the way a screen reader finds them (AT-SPI) and used
// with the pointer and the keyboard.

#include "../integration/lineclient.h"
#include "accessibletree.h"
#include "displaytestmain.h"
#include "filedetails/datefieldbackend.h"
#include "keychainsession.h"
#include "programundertest.h"
#include "testserver.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace VRN::Test;
using Node = AccessibleTree::Node;

// A helper's failure ends the test.
#define STEP(call)                                                                                                                        \
    do {                                                                                                                                  \
        call;                                                                                                                             \
        if (QTest::currentTestFailed()) {                                                                                                 \
            return;                                                                                                                       \
        }                                                                                                                                 \
    } while (false)

namespace {
QString xdotoolOutput(const QStringList &arguments)
{
    QString output;
    if (!DisplaySession::current()->xdotool(arguments, &output)) {
        return {};
    }
    return output.trimmed();
}

bool xdotool(const QStringList &arguments)
{
    return DisplaySession::current()->xdotool(arguments);
}

QStringList visibleWindows(qint64 pid, const QString &titlePattern)
{
    return xdotoolOutput({ QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(pid), QStringLiteral("--name"), titlePattern })
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The rows a share list always has besides the shares.
bool isFixedRow(const QString &name)
{
    return name == QLatin1String("Link share") || name == QLatin1String("Internal link");
}
}

class TestFileDetailsProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    ProgramUnderTest _program;
    AccessibleTree _a11y;
    std::optional<Node> _app;
    QString _detailsWindow;

    QJsonArray shares() { return _server.control("GET", QStringLiteral("sharing")).value(QStringLiteral("shares")).toArray(); }

    QJsonObject share(int type)
    {
        for (const auto &value : shares()) {
            const auto object = value.toObject();
            if (object.value(QStringLiteral("share_type")).toInt() == type && object.value(QStringLiteral("path")).toString() == QLatin1String("/report.txt")) {
                return object;
            }
        }
        return {};
    }

    // The names the server's shares have in the list.
    QStringList serverShareNames()
    {
        QStringList names;
        for (const auto &value : shares()) {
            const auto object = value.toObject();
            const auto type = object.value(QStringLiteral("share_type")).toInt();
            const auto name = object.value(QStringLiteral("share_with_displayname")).toString();
            names.append(type == 3 ? QStringLiteral("Share link")
                    : type == 1    ? name + QStringLiteral(" (group)")
                    : type == 4    ? name + QStringLiteral(" (email)")
                                   : name);
        }
        names.sort();
        return names;
    }

    // The share rows the window shows, by their names.
    QStringList shownShareNames(const Node &window)
    {
        QStringList names;
        for (const auto &row : _a11y.findAll(window, QStringLiteral("list item"))) {
            if (const auto label = _a11y.find(row, QStringLiteral("label"), QString(), 3)) {
                if (!isFixedRow(_a11y.name(*label))) {
                    names.append(_a11y.name(*label));
                }
            }
        }
        names.sort();
        return names;
    }

    // The window and the server agree on the shares, and there are `count`.
    void expectShares(const Node &window, qsizetype count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(serverShareNames().size(), count, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownShareNames(window), serverShareNames(), 30000);
    }

    // The node `seek` finds within 20 s; else an empty one, and the tree
    // below `root` for the failure message.
    Node waitUntilFound(const Node &root, const QString &what, const std::function<std::optional<Node>()> &seek)
    {
        std::optional<Node> node;
        if (!QTest::qWaitFor([&] { return (node = seek()).has_value(); }, 20000)) {
            std::fprintf(stderr, "no %s in:\n%s\n", qPrintable(what), qPrintable(_a11y.describe(root)));
            return {};
        }
        return *node;
    }

    Node waitFor(const Node &root, const QString &role, const QString &name)
    {
        return waitUntilFound(root, role + QStringLiteral(" '") + name + QLatin1Char('\''), [&] { return _a11y.find(root, role, name); });
    }

    // The program's window whose title starts with `title`.
    Node topLevel(const QString &title)
    {
        return waitUntilFound(*_app, QStringLiteral("window ") + title, [&]() -> std::optional<Node> {
            for (const auto &candidate : _a11y.children(*_app)) {
                if (_a11y.name(candidate).startsWith(title) && _a11y.isShowing(candidate)) {
                    return candidate;
                }
            }
            return std::nullopt;
        });
    }

    // A click in the middle of the control, as a user's, once it stands still.
    bool press(const Node &node)
    {
        if (node.path.isEmpty()) {
            return false;
        }
        const auto rect = _a11y.settledExtents(node);
        return rect.isValid() && clickAt(rect.center());
    }

    // Presses the showing control with this role and name. (The tree does
    // not tell disabled controls of this window apart: each step first waits
    // for what makes its control usable.)
    bool press(const Node &root, const QString &role, const QString &name) { return press(waitFor(root, role, name)); }

    // Replaces the text of a field with `text` and presses Return.
    bool typeInto(const Node &field, const QString &text)
    {
        return press(field) && xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") })
            && xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text })
            && xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    }

    // The share row with this name.
    Node row(const Node &window, const QString &name)
    {
        return waitUntilFound(window, QStringLiteral("row ") + name, [&]() -> std::optional<Node> {
            for (const auto &candidate : _a11y.findAll(window, QStringLiteral("list item"))) {
                if (_a11y.find(candidate, QStringLiteral("label"), name, 3)) {
                    return candidate;
                }
            }
            return std::nullopt;
        });
    }

    // A share's page, opened with its row's options button.
    void openShare(const Node &window, const QString &name)
    {
        const auto shareRow = row(window, name);
        QVERIFY(!shareRow.path.isEmpty());
        QVERIFY(press(waitFor(shareRow, QStringLiteral("push button"), QStringLiteral("Share options"))));
        QVERIFY(!waitFor(window, QStringLiteral("label"), QStringLiteral("Edit share")).path.isEmpty());
    }

    // Types a recipient into the focused search field and picks the first
    // suggestion once the server answered.
    void pick(const QString &text)
    {
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), _detailsWindow }));
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text }));
        const auto searched = [&] {
            for (const auto &entry : _server.requestLog(0)) {
                const auto target = entry.toObject().value(QStringLiteral("target")).toString();
                if (target.contains(QStringLiteral("/sharees?")) && target.contains(QStringLiteral("search=") + QString::fromLatin1(QUrl::toPercentEncoding(text)) + QLatin1Char('&'))
                    && entry.toObject().value(QStringLiteral("status")).toInt() == 200) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(searched(), 30000);
        // The list opens with the answer: Return once it shows the recipient.
        const auto suggested = [&] {
            const auto list = _a11y.find(*_app, QStringLiteral("list"), QStringLiteral("Suggestions"));
            if (!list || !_a11y.isShowing(*list)) {
                return false;
            }
            for (const auto &entry : _a11y.findAll(*list, QStringLiteral("list item"), 3)) {
                if (_a11y.isShowing(entry) && _a11y.name(entry).contains(text, Qt::CaseInsensitive)) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(suggested(), 30000);
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    }

    qint64 fileId() { return _server.tree(_server.user(0).name).value(QStringLiteral("report.txt")).toObject().value(QStringLiteral("fileid")).toInteger(); }

    // The file's tags and activities on the server.
    void addTagsAndActivities()
    {
        const auto user = _server.user(0).name;
        _server.control("POST", QStringLiteral("tags"), { { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("report.txt") },
            { QStringLiteral("tags"), QJsonArray { QStringLiteral("finance"), QStringLiteral("Q3") } },
            { QStringLiteral("system_tags"), QJsonArray { QJsonObject { { QStringLiteral("tag"), QStringLiteral("reviewed") } },
                QJsonObject { { QStringLiteral("tag"), QStringLiteral("archive") } }, QJsonObject { { QStringLiteral("tag"), QStringLiteral("board") } } } } });
        QJsonArray activities;
        const QStringList subjects { QStringLiteral("You created report.txt"), QStringLiteral("Bob commented on report.txt") };
        for (int i = 0; i < subjects.size(); ++i) {
            activities.append(QJsonObject { { QStringLiteral("activity_id"), i + 1 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), user }, { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), fileId() },
                { QStringLiteral("object_name"), QStringLiteral("/report.txt") }, { QStringLiteral("subject"), subjects.at(i) },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs((i - 2) * 3600).toString(Qt::ISODate) } });
        }
        _server.control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), user }, { QStringLiteral("activities"), activities } });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        QString error;
        QVERIFY2(_a11y.connect(&error), qPrintable(error));
    }

    void testShareAndLabelsFromTheFileManager()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("report.txt"), "quarterly report\n"));
        addTagsAndActivities();
        _server.control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        auto environment = _program.environment(QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, syncFolder, environment), 0);
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        RunningProgram program;
        QVERIFY(_program.start(program, conf.path(), environment));
        const auto file = syncFolder + QStringLiteral("/report.txt");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(file), QByteArray("quarterly report\n"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT((_app = _a11y.application(program.processId())).has_value(), 30000);

        const auto sockets = QDir(_program.runtimeDir() + QStringLiteral("/quillmoor")).entryList({ QStringLiteral("quillmoor-*") }, QDir::System);
        QCOMPARE(sockets.size(), 1);
        LineClient client;
        QVERIFY(client.connectTo(_program.runtimeDir() + QStringLiteral("/quillmoor/") + sockets.first()));
        client.sendLine(QStringLiteral("SHARE:") + file);
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("SHARE:OK:") + file; }, 30000).isEmpty());

        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = visibleWindows(program.processId(), QStringLiteral("^File details of report\\.txt"))).isEmpty(), 30000);
        _detailsWindow = windows.first();
        // Made taller, as a user would, so that every share's row fits.
        QVERIFY(xdotool({ QStringLiteral("windowsize"), QStringLiteral("--sync"), _detailsWindow, QStringLiteral("420"), QStringLiteral("760") }));
        const auto details = topLevel(QStringLiteral("File details of report.txt"));
        QVERIFY(!details.path.isEmpty());

        STEP(pick(QStringLiteral("bob")));
        STEP(expectShares(details, 1));
        QVERIFY(!share(0).isEmpty());
        STEP(pick(QStringLiteral("staff")));
        STEP(expectShares(details, 2));
        QCOMPARE(share(1).value(QStringLiteral("share_with")).toString(), QStringLiteral("staff"));
        STEP(pick(QStringLiteral("carol@example.org")));
        STEP(expectShares(details, 3));
        QCOMPARE(share(4).value(QStringLiteral("share_with")).toString(), QStringLiteral("carol@example.org"));

        // A public link from the placeholder row.
        QVERIFY(press(details, QStringLiteral("push button"), QStringLiteral("Create a new share link")));
        STEP(expectShares(details, 4));
        QCOMPARE(share(3).value(QStringLiteral("password")).toString(), QString());

        // Its page: a password of the user's own and an expiry date typed in.
        STEP(openShare(details, QStringLiteral("Share link")));
        QVERIFY(press(details, QStringLiteral("check box"), QStringLiteral("Password protection")));
        QTRY_VERIFY_WITH_TIMEOUT(!share(3).value(QStringLiteral("password")).toString().isEmpty(), 20000);
        // The page's fields shown now: the link's label, then its password.
        QList<Node> fields;
        QTRY_COMPARE_WITH_TIMEOUT((fields = _a11y.findAll(details, QStringLiteral("text"))).size(), 2, 20000);
        const auto password = QStringLiteral("Harbour-Lantern-42");
        QVERIFY(typeInto(fields.at(1), password));
        QTRY_COMPARE_WITH_TIMEOUT(share(3).value(QStringLiteral("password")).toString(),
            QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex()), 20000);

        // The expiry: tomorrow at first, then a date typed in the locale's format.
        QVERIFY(press(details, QStringLiteral("check box"), QStringLiteral("Set expiration date")));
        QTRY_COMPARE_WITH_TIMEOUT(share(3).value(QStringLiteral("expiration")).toString(), QDate::currentDate().addDays(1).toString(Qt::ISODate), 20000);
        QTRY_COMPARE_WITH_TIMEOUT((fields = _a11y.findAll(details, QStringLiteral("text"))).size(), 3, 20000);
        const auto expiry = QDate::currentDate().addDays(10);
        const auto expiryText = QLocale::system().toString(expiry, VRN::Quick::DateFieldBackend::fourDigitYearFormat(QLocale::system().dateFormat(QLocale::ShortFormat)));
        QVERIFY(typeInto(fields.at(2), expiryText));
        QTRY_COMPARE_WITH_TIMEOUT(share(3).value(QStringLiteral("expiration")).toString(), expiry.toString(Qt::ISODate), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(_a11y.text(fields.at(2)), expiryText, 20000);
        QVERIFY(_a11y.hasState(waitFor(details, QStringLiteral("check box"), QStringLiteral("Password protection")), AccessibleTree::Checked));
        QVERIFY(_a11y.hasState(waitFor(details, QStringLiteral("check box"), QStringLiteral("Set expiration date")), AccessibleTree::Checked));
        QVERIFY(press(waitFor(details, QStringLiteral("push button"), QStringLiteral("Close"))));
        STEP(expectShares(details, 4));

        // The user share loses its editing right, then goes.
        const auto bob = share(0);
        const int permissions = bob.value(QStringLiteral("permissions")).toInt();
        STEP(openShare(details, bob.value(QStringLiteral("share_with_displayname")).toString()));
        const auto editing = waitFor(details, QStringLiteral("check box"), QStringLiteral("Allow upload and editing"));
        QVERIFY(permissions & 2);
        QVERIFY(_a11y.hasState(editing, AccessibleTree::Checked));
        QVERIFY(press(details, QStringLiteral("check box"), QStringLiteral("Allow upload and editing")));
        QTRY_COMPARE_WITH_TIMEOUT(share(0).value(QStringLiteral("permissions")).toInt(), permissions & ~2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!_a11y.hasState(editing, AccessibleTree::Checked), 20000);
        QVERIFY(press(details, QStringLiteral("push button"), QStringLiteral("Unshare")));
        STEP(expectShares(details, 3));
        QVERIFY(share(0).isEmpty());

        // The link, the group share and the e-mail share go as well.
        const auto groupName = QStringLiteral("staff (group)");
        const auto emailName = QStringLiteral("carol@example.org (email)");
        for (const auto &name : { QStringLiteral("Share link"), groupName, emailName }) {
            const auto left = serverShareNames().size();
            STEP(openShare(details, name));
            QVERIFY(press(details, QStringLiteral("push button"), QStringLiteral("Unshare")));
            STEP(expectShares(details, left - 1));
        }

        // The activity tab: the file's activities, its tags in the header.
        QVERIFY(press(details, QStringLiteral("page tab"), QStringLiteral("Activity")));
        for (const auto &text : { QStringLiteral("You created report.txt"), QStringLiteral("Bob commented on report.txt"), QStringLiteral("finance"),
                 QStringLiteral("Q3"), QStringLiteral("reviewed"), QStringLiteral("+2") }) {
            QVERIFY2(!waitFor(details, QStringLiteral("label"), text).path.isEmpty(), qPrintable(text));
        }

        // "Apply labels": the third sensitivity label picked from the list and applied.
        client.sendLine(QStringLiteral("FILES_GOVERNANCE_LABELS:") + file);
        QStringList dialogs;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = visibleWindows(program.processId(), QStringLiteral("^Apply labels$"))).isEmpty(), 30000);
        const auto labels = topLevel(QStringLiteral("Apply labels"));
        QVERIFY(!labels.path.isEmpty());
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialogs.first() }));
        // Usable once every label type's labels arrived.
        QStringList chosen;
        const auto shownLabels = [&] {
            chosen.clear();
            for (const auto &combo : _a11y.findAll(labels, QStringLiteral("combo box"))) {
                chosen.append(_a11y.text(waitFor(combo, QStringLiteral("text"), QString())));
            }
            return chosen;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownLabels(), (QStringList { QStringLiteral("Public"), QStringLiteral("Keep one year"), QStringLiteral("Audit 2026") }), 20000);
        QVERIFY(press(labels, QStringLiteral("combo box"), QStringLiteral("Select sensitivity label")));
        QVERIFY(press(waitFor(labels, QStringLiteral("check box"), QStringLiteral("Confidential"))));
        QTRY_COMPARE_WITH_TIMEOUT(shownLabels().value(0), QStringLiteral("Confidential"), 20000);
        QVERIFY(press(labels, QStringLiteral("push button"), QStringLiteral("Apply")));
        QTRY_COMPARE_WITH_TIMEOUT(_server.control("GET", QStringLiteral("governance")).value(QStringLiteral("assigned")).toObject().value(QString::number(fileId())).toArray(),
            QJsonArray { QStringLiteral("3") }, 20000);
        QCOMPARE(shownLabels().value(0), QStringLiteral("Confidential"));
        QCOMPARE(program.state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestFileDetailsProgram)
#include "tst_filedetailsprogram.moc"
