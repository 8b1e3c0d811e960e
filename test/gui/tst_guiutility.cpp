// The GUI utilities as callers meet them: which links reach the desktop's
// opener, the mail a new message starts with, the availability texts, the
// confirmation before virtual files and the local-network hook.

#include "guitestmain.h"
#include "guiutility.h"
#include "app/localnetworkpermission.h"
#include "vfspluginloader.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QUrlQuery>

using namespace VRN;

// Leaves the suffix mode as the best virtual-file mode while it lives: the
// cloud-files mode is not offered without a FUSE device for its file front.
class SuffixModeOnly
{
public:
    // The initialisers read both variables before the body overwrites them, so the destructor can
    // put back what was there. Create the guard before asking for the best mode and keep it alive
    // until the box has been raised.
    SuffixModeOnly()
        : _front(qgetenv("HARROWFIELD_FILE_FRONT"))
        , _device(qgetenv("HARROWFIELD_FUSE_DEVICE"))
    {
        qputenv("HARROWFIELD_FILE_FRONT", "on");
        qputenv("HARROWFIELD_FUSE_DEVICE", "/nonexistent/fuse");
    }
    ~SuffixModeOnly()
    {
        restore("HARROWFIELD_FILE_FRONT", _front);
        restore("HARROWFIELD_FUSE_DEVICE", _device);
    }
    // A copy's destructor would put the old values back while the first guard still counts on its
    // own.
    Q_DISABLE_COPY_MOVE(SuffixModeOnly)

private:
    // qgetenv gives a null array for an unset variable and an empty, non-null one for a variable
    // set to nothing. Testing isNull rather than isEmpty keeps the two apart.
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    QByteArray _front;
    QByteArray _device;
};

// Stands in for the browser and the mail program.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to stay a slot taking one QUrl: QDesktopServices finds it by the name passed to
    // setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

// Routes links to one recorder shared by the tests, so a test reads there what would have been
// opened. Message boxes are found among the application's top-level widgets, which means a box
// left visible by one test would be seen by the next.
class TestGuiUtility : public QObject
{
    Q_OBJECT

    UrlRecorder _recorder;

    // Gives the first visible box, or null. Hidden ones are skipped, so a box that has closed but
    // is still waiting for deletion doesn't count.
    static QMessageBox *visibleBox()
    {
        for (auto widget : QApplication::topLevelWidgets()) {
            if (auto box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    // Matches the whole text, including any mnemonic ampersand; null if no button has it.
    static QAbstractButton *button(QMessageBox *box, const QString &text)
    {
        for (auto candidate : box->buttons()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // Schemes that must be refused are registered too: if one got through, it would show up in
        // the recorder instead of starting a real program.
        for (const auto scheme : { "http", "https", "mailto", "ftp", "file", "bm" }) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_recorder, "open");
        }
    }

    void cleanupTestCase()
    {
        // The handlers are application-wide and point at the recorder, so this list has to match
        // the one in initTestCase.
        for (const auto scheme : { "http", "https", "mailto", "ftp", "file", "bm" }) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    // Runs before each data row as well as each test, which lets the tests compare absolute
    // counts.
    void init() { _recorder.opened.clear(); }

    void testOpenBrowser_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QUrl(QStringLiteral("https://example.org/a?b=c")) << true;
        // QUrl lowercases the scheme while parsing, so this arrives as http.
        QTest::newRow("capital scheme") << QUrl(QStringLiteral("HTTP://example.org/")) << true;
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.org/file")) << false;
        QTest::newRow("mailto") << QUrl(QStringLiteral("mailto:someone@example.org")) << false;
        QTest::newRow("file") << QUrl::fromLocalFile(QStringLiteral("/etc/passwd")) << false;
        QTest::newRow("own scheme") << QUrl(QStringLiteral("bm://open/alice@host/a.txt")) << false;
        // The space in the host and a port above 65535 each make the URL invalid.
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://exa mple.org:99999/")) << false;
    }

    // Only web links reach the opener; refusals show no box, even with a parent.
    void testOpenBrowser()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        QWidget parent;
        QCOMPARE(Utility::openBrowser(url, &parent), opened);
        QCOMPARE(_recorder.opened.size(), opened ? 1 : 0);
        QVERIFY(!visibleBox());
    }

    void testEmailComposer_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("empty") << QString() << QString();
        // Unencoded, the & would start another query item and the # would cut the body off as a
        // fragment, so this row fails unless both texts are escaped.
        QTest::newRow("special characters") << QStringLiteral("Re: 50% & more?") << QStringLiteral("line 1\nline 2 #3 + 4");
    }

    // The mail URL has both items, in order, and they decode to the texts.
    void testEmailComposer()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QVERIFY(Utility::openEmailComposer(subject, body));
        QCOMPARE(_recorder.opened.size(), 1);
        const auto url = _recorder.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        // A mailto URL keeps its recipient in the path; empty means the user fills it in.
        QVERIFY(url.path().isEmpty());
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        // Holds for the row with empty texts too: both items are present even without a value.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).first, QStringLiteral("subject"));
        QCOMPARE(items.at(0).second, subject);
        QCOMPARE(items.at(1).first, QStringLiteral("body"));
        QCOMPARE(items.at(1).second, body);
    }

    void testAvailabilityTexts()
    {
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AlwaysLocal), QStringLiteral("Always available locally"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AllHydrated), QStringLiteral("Currently available locally"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::Mixed), QStringLiteral("Some available online only"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::AllDehydrated), QStringLiteral("Available online only"));
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability::OnlineOnly), QStringLiteral("Available online only"));
        // A value outside the ones above falls back to the online-only text.
        QCOMPARE(Utility::vfsCurrentAvailabilityText(static_cast<VfsItemAvailability>(42)), QStringLiteral("Available online only"));
    }

    void testConfirmVirtualFiles_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("enabled");
        // The action is the exact text of the button to click, except for "escape" and "close",
        // which testConfirmVirtualFiles handles before it looks for a button.
        QTest::newRow("enable") << "Enable experimental placeholder mode" << true;
        QTest::newRow("stay safe") << "Stay safe" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("close") << "close" << false;
    }

    // Where the mode is experimental the answer comes from the box, once.
    void testConfirmVirtualFiles()
    {
        QFETCH(QString, action);
        QFETCH(bool, enabled);
        const SuffixModeOnly suffixMode;
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        QWidget parent;
        QList<bool> answers;
        Utility::confirmExperimentalVirtualFiles(&parent, [&answers](bool enable) { answers.append(enable); });
        // The call returns with the box still open and the answer comes later through the
        // callback, so whatever the callback captures must outlive the box.
        QVERIFY(answers.isEmpty());
        // The box is deleted after it closes; QPointer then turns null, which the last check
        // relies on.
        QPointer<QMessageBox> box = visibleBox();
        QVERIFY(box);
        QVERIFY(box->text().contains(QLatin1String("\".Quillmoor_virtual\"")));
        // Three blank lines separate four paragraphs.
        QCOMPARE(box->text().count(QStringLiteral("\n\n")), 3);
        if (action == QLatin1String("escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (action == QLatin1String("close")) {
            box->close();
        } else {
            auto target = button(box, action);
            QVERIFY(target);
            target->click();
        }
        // Comparing the whole list checks the count as well as the value: a second call would give
        // two entries and fail.
        QCOMPARE(answers, QList<bool> { enabled });
        // Deletion may wait for the event loop, so this polls instead of checking once.
        QTRY_VERIFY(!box);
    }

    // A parent that goes first takes the question with it.
    void testConfirmVirtualFilesParentGone()
    {
        const SuffixModeOnly suffixMode;
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        bool answered = false;
        auto parent = new QWidget;
        Utility::confirmExperimentalVirtualFiles(parent, [&answered](bool) { answered = true; });
        QVERIFY(visibleBox());
        delete parent;
        // Gives a queued callback the chance to run, so that the check on answered would catch it.
        QCoreApplication::processEvents();
        QVERIFY(!visibleBox());
        QVERIFY(!answered);
    }

    // The cloud-files mode needs no confirmation.
    void testConfirmCloudFiles()
    {
        if (bestAvailableVfsMode() != Vfs::WindowsCfApi) {
            QSKIP("no cloud-files plug-in in this build");
        }
        QList<bool> answers;
        // No box is needed here, so a null parent will do and the answer is in before the call
        // returns.
        Utility::confirmExperimentalVirtualFiles(nullptr, [&answers](bool enable) { answers.append(enable); });
        QCOMPARE(answers, QList<bool> { true });
        QVERIFY(!visibleBox());
    }

    void testLocalNetworkPermission()
    {
        QList<bool> answers;
        QObject context;
        LocalNetworkPermission::requestAccess(QUrl(QStringLiteral("https://192.168.1.2")), &context, [&answers](bool denied) { answers.append(denied); });
        // The callback receives "denied", so false means access is granted; it has run by the time
        // requestAccess returns.
        QCOMPARE(answers, QList<bool> { false });
        LocalNetworkPermission::requestAccess(QUrl(QStringLiteral("https://192.168.1.2")), nullptr, [&answers](bool denied) { answers.append(denied); });
        // With a null context the callback isn't run: the list still holds only the first answer.
        QCOMPARE(answers.size(), 1);
        QCOMPARE(LocalNetworkPermission::disabledMessage(), QStringLiteral("Local Network access is disabled. Enable it to connect to the server."));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestGuiUtility)
#include "tst_guiutility.moc"
