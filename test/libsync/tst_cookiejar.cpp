/*
 * Exercises saving, restoring and expiring cookies with real files in a temporary directory, and
 * the signal for cookies taken from a URL. The file format is pinned from both sides: one test
 * compares the bytes that save() writes, another feeds restore() streams written by hand with a
 * wrong version or damaged entries.
 */
#include "cookiejar.h"

#include "testutils.h"

#include <QDataStream>
#include <QFile>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace VRN;

namespace {

// Builds a cookie whose value follows from its name, so "a" holds "value-a". Without a valid
// expiry date it is a session cookie.
QNetworkCookie cookie(const QByteArray &name, const QDateTime &expires = {})
{
    QNetworkCookie c(name, "value-" + name);
    c.setDomain(QStringLiteral("example.org"));
    c.setPath(QStringLiteral("/"));
    if (expires.isValid()) {
        c.setExpirationDate(expires);
    }
    return c;
}

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type. A
// failed stat gives -1, which matches no expected mode.
int modeBits(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}

QByteArrayList names(const QList<QNetworkCookie> &cookies)
{
    QByteArrayList result;
    for (const auto &c : cookies) {
        result << c.name();
    }
    return result;
}

}

class TestCookieJar : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private slots:
    void saveAndRestoreKeepPersistentCookies()
    {
        const auto now = QDateTime::currentDateTimeUtc();
        CookieJar jar;
        // Of these four, two may reach the file: "session" has no expiry date and "expired" ran
        // out ten seconds ago.
        jar.setAllCookies({ cookie("a", now.addDays(1)), cookie("session"), cookie("expired", now.addSecs(-10)),
            cookie("b", now.addDays(2)) });
        // The folders sub/folder do not exist yet, so save() has to create them.
        const auto path = _dir.filePath(QStringLiteral("sub/folder/cookies1.db"));
        QVERIFY(jar.save(path));
        QCOMPARE(modeBits(path), 0600);

        CookieJar restored;
        // This cookie must be gone after restore(), which replaces the contents of the jar and
        // does not merge into them.
        restored.setAllCookies({ cookie("old", now.addDays(1)) });
        QVERIFY(restored.restore(path));
        QCOMPARE(names(restored.allCookies()), QByteArrayList({ "a", "b" }));
        QCOMPARE(restored.allCookies().first().value(), QByteArray("value-a"));
    }

    void existingLooseFileIsTightened()
    {
        const auto path = _dir.filePath(QStringLiteral("loose.db"));
        QVERIFY(Test::writeFile(path, "x"));
        // Starts at mode 0644, so the check fails if save() keeps the permissions of a file that
        // already exists.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup));
        CookieJar jar;
        QVERIFY(jar.save(path));
        QCOMPARE(modeBits(path), 0600);
    }

    void emptyJarWritesVersionAndZero()
    {
        CookieJar jar;
        jar.setAllCookies({ cookie("session") });
        const auto path = _dir.filePath(QStringLiteral("empty.db"));
        QVERIFY(jar.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // QDataStream writes big-endian by default: 00000017 is version 23, and 00000000 is the
        // number of cookies, as the session cookie was left out.
        QCOMPARE(file.readAll(), QByteArray::fromHex("0000001700000000"));
    }

    void expiryBoundary()
    {
        CookieJar jar;
        const auto now = QDateTime::currentDateTimeUtc();
        // The cookie "now" expires at the very moment read above and already counts as expired, so
        // it goes together with the session cookie.
        jar.setAllCookies({ cookie("now", now), cookie("later", now.addSecs(30)), cookie("session") });
        jar.clearSessionCookies();
        QCOMPARE(names(jar.allCookies()), QByteArrayList({ "later" }));
    }

    void restoreFailures()
    {
        CookieJar jar;
        const auto now = QDateTime::currentDateTimeUtc();
        jar.setAllCookies({ cookie("keep", now.addDays(1)) });
        // A file that cannot be opened makes restore() return false and leaves the jar as it was.
        QVERIFY(!jar.restore(_dir.filePath(QStringLiteral("missing.db"))));
        QCOMPARE(jar.allCookies().size(), 1);

        // Another format version empties the jar.
        const auto other = _dir.filePath(QStringLiteral("other.db"));
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QDataStream stream(&file);
            // Apart from version 22 in place of 23, the stream holds a count and a usable cookie,
            // so the empty jar is due to the version. restore() still returns true for it.
            stream << qint32(22) << qint32(1) << cookie("x", now.addDays(1)).toRawForm();
        }
        QVERIFY(jar.restore(other));
        QVERIFY(jar.allCookies().isEmpty());

        // A bad entry is skipped, a short file read to its end.
        const auto damaged = _dir.filePath(QStringLiteral("damaged.db"));
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QDataStream stream(&file);
            // The count promises five entries but two follow. The first has no name and cannot be
            // parsed; reading has to go on to the good one and then stop at the end of the data.
            stream << qint32(23) << qint32(5) << QByteArray("=") << cookie("good", now.addDays(1)).toRawForm(QNetworkCookie::Full);
        }
        // Has to be registered before restore() runs. The test also fails if the warning does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, R"(CookieJar: Unable to parse saved cookie: "=")");
        QVERIFY(jar.restore(damaged));
        QCOMPARE(names(jar.allCookies()), QByteArrayList({ "good" }));
    }

    void announcesAcceptedCookiesOnly()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        const QUrl url("https://example.org/index.php");
        // A cookie without a domain takes the host of the URL, so it is accepted; the one for
        // another domain below is refused and must not raise the signal.
        QNetworkCookie ok("sid", "1");
        QVERIFY(jar.setCookiesFromUrl({ ok }, url));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toUrl(), url);
        QNetworkCookie foreign("sid", "2");
        foreign.setDomain(QStringLiteral("other.example.com"));
        QVERIFY(!jar.setCookiesFromUrl({ foreign }, url));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(jar.cookiesForUrl(url).size(), 1);
    }
};

QUILLMOOR_TEST_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
