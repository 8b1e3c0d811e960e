#include "testutils.h"
#include "utility.h"

#include <QtTest>

// Reads one column of the current test row.
template <typename T>
static T fetched(const char *name)
{
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

using namespace VRN;

class TestPathHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testSlashes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("noLeading");
        QTest::addColumn<QString>("noTrailing");

        QTest::newRow("empty") << QString() << "/" << "/" << QString() << QString();
        QTest::newRow("slash") << "/" << "/" << "/" << "/" << "/";
        QTest::newRow("plain") << "a" << "a/" << "/a" << "a" << "a";
        QTest::newRow("double leading") << "//a" << "//a/" << "//a" << "/a" << "//a";
        QTest::newRow("double trailing") << "a//" << "a//" << "/a//" << "a//" << "a/";
        QTest::newRow("both") << "/a/b/" << "/a/b/" << "/a/b/" << "a/b/" << "/a/b";
    }
    void testSlashes()
    {
        QFETCH(QString, path);
        QCOMPARE(Utility::trailingSlashPath(path), fetched<QString>("trailing"));
        QCOMPARE(Utility::leadingSlashPath(path), fetched<QString>("leading"));
        QCOMPARE(Utility::noLeadingSlashPath(path), fetched<QString>("noLeading"));
        QCOMPARE(Utility::noTrailingSlashPath(path), fetched<QString>("noTrailing"));
    }

    void testConcatUrlPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("append");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        QTest::newRow("both slashes") << "https://h/remote.php/dav/" << "/files/x" << "" << "https://h/remote.php/dav/files/x";
        QTest::newRow("no slashes") << "https://h/a" << "b" << "" << "https://h/a/b";
        QTest::newRow("one slash") << "https://h/a/" << "b" << "" << "https://h/a/b";
        QTest::newRow("empty url path") << "https://h" << "x" << "" << "https://h/x";
        QTest::newRow("empty append keeps path, replaces query") << "https://h/a?old=1" << "" << "k=v" << "https://h/a?k=v";
        QTest::newRow("query dropped") << "https://h/a?old=1" << "b" << "" << "https://h/a/b";
        QTest::newRow("special characters") << "https://h/a" << "x y#z%" << "" << "https://h/a/x%20y%23z%25";
        QTest::newRow("encoded url path") << "https://h/a%20b/" << "c" << "" << "https://h/a%20b/c";
    }
    void testConcatUrlPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, append);
        QFETCH(QString, query);
        const QUrl result = Utility::concatUrlPath(QUrl(url), append, QUrlQuery(query));
        QCOMPARE(result.toString(QUrl::FullyEncoded), fetched<QString>("expected"));
        QCOMPARE(Utility::concatUrlPath(url, append, QUrlQuery(query)), result);
    }

    void testRemoveUrlUserInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("qt error text") << "Error transferring https://bob:s3cret@h:8080/a?b - server replied: Not Found"
                                       << "Error transferring https://h:8080/a?b - server replied: Not Found";
        QTest::newRow("user only") << "http://bob@h/" << "http://h/";
        QTest::newRow("at sign in password") << "https://bob:p%40ss@word@h/x" << "https://h/x";
        QTest::newRow("two urls") << "https://a:1@h/x -> https://b:2@k" << "https://h/x -> https://k";
        QTest::newRow("at sign in path kept") << "https://h/files/me@home.txt" << "https://h/files/me@home.txt";
        QTest::newRow("mail address kept") << "write to bob@h.example" << "write to bob@h.example";
        QTest::newRow("no url") << "plain text" << "plain text";
    }
    void testRemoveUrlUserInfo()
    {
        QFETCH(QString, text);
        QCOMPARE(Utility::removeUrlUserInfo(text), fetched<QString>("expected"));
    }

    void testRemoteRelative_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");

        QTest::newRow("inside") << "/A/B/c/" << "/A/B" << "c";
        QTest::newRow("deeper") << "/A/B/c/d" << "A/B/" << "c/d";
        QTest::newRow("outside") << "/X/c" << "/A/B" << "/X/c";
        QTest::newRow("root slash") << "/c/" << "/" << "c";
        QTest::newRow("root empty") << "/c/d/" << "" << "c/d";
        QTest::newRow("root itself") << "/A/B" << "/A/B" << "/A/B";
        QTest::newRow("case sensitive") << "/a/b/c" << "/A/B" << "/a/b/c";
    }
    void testRemoteRelative()
    {
        QFETCH(QString, full);
        QFETCH(QString, root);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(full, root), fetched<QString>("expected"));
    }

    void testDriveRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("D:") << "D:" << true;
        QTest::newRow("d:/") << "d:/" << true;
        QTest::newRow("E:\\") << "E:\\" << true;
        QTest::newRow("non-latin letter") << QStringLiteral("\u00c9:") << true;
        QTest::newRow("D:x") << "D:x" << false;
        QTest::newRow("D:/x") << "D:/x" << false;
        QTest::newRow("1:") << "1:" << false;
        QTest::newRow("D") << "D" << false;
        QTest::newRow("empty") << "" << false;
    }
    void testDriveRoot()
    {
        QFETCH(QString, path);
        QCOMPARE(Utility::isPathWindowsDrivePartitionRoot(path), fetched<bool>("expected"));
    }

    void testFileNamesEqual()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("Alpha.txt"));
        QVERIFY(Test::writeFile(a, "x"));
        QVERIFY(QFile::link(a, dir.filePath(QStringLiteral("link.txt"))));

        QVERIFY(Utility::fileNamesEqual(a, a));
        QVERIFY(Utility::fileNamesEqual(a, dir.filePath(QStringLiteral("link.txt"))));
        QVERIFY(Utility::fileNamesEqual(a, dir.path() + QStringLiteral("/./Alpha.txt")));
        // Missing first path: never equal, even to itself.
        const QString missing = dir.filePath(QStringLiteral("missing"));
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
        QVERIFY(!Utility::fileNamesEqual(a, missing));
        // Letter case of an existing file only counts with the switch off.
        QVERIFY(Test::writeFile(dir.filePath(QStringLiteral("alpha.txt")), "y"));
        QCOMPARE(Utility::fileNamesEqual(a, dir.filePath(QStringLiteral("alpha.txt"))), Utility::fsCasePreserving());
    }

    void testCasePreservingValue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        const bool platformDefault = true;
#else
        // Names that differ in case only are different files here.
        const bool platformDefault = false;
#endif
        QTest::newRow("unset") << QByteArray() << platformDefault;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("-1") << QByteArray("-1") << true;
        QTest::newRow("text") << QByteArray("yes") << false;
        QTest::newRow("00") << QByteArray("00") << false;
    }
    void testCasePreservingValue()
    {
        QFETCH(QByteArray, value);
        QCOMPARE(Utility::detail::casePreservingFromEnvironmentValue(value), fetched<bool>("expected"));
    }

    void testCasePreservingSwitch()
    {
        QCOMPARE(Utility::fsCasePreserving(),
            Utility::detail::casePreservingFromEnvironmentValue(qgetenv("HARROWFIELD_TEST_CASE_PRESERVING")));
    }

    void testNormalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("gzip") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray();
    }
    void testNormalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QCOMPARE(Utility::normalizeEtag(etag), fetched<QByteArray>("expected"));
    }

    void testSanitize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("forbidden and tab") << "a:b/c\td" << "abcd";
        QTest::newRow("all forbidden") << "/?<>\\:*|\"" << "";
        QTest::newRow("kept") << " a.b (c) " << " a.b (c) ";
        QTest::newRow("format char") << QStringLiteral("a\u200eb") << "ab";
        QTest::newRow("surrogates stay") << QStringLiteral("x\U0001F600") << QStringLiteral("x\U0001F600");
    }
    void testSanitize()
    {
        QFETCH(QString, name);
        QCOMPARE(Utility::sanitizeForFileName(name), fetched<QString>("expected"));
    }

    void testSortFilenames()
    {
        QList<QString> names { QStringLiteral("file10"), QStringLiteral("File2"), QStringLiteral("file1") };
        Utility::sortFilenames(names);
        QCOMPARE(names, (QList<QString> { QStringLiteral("file1"), QStringLiteral("File2"), QStringLiteral("file10") }));
    }

    void testEscape()
    {
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
        QCOMPARE(Utility::fileNameForGuiUse(QStringLiteral("a:b")), QStringLiteral("a:b"));
    }

    void testExpandCommandLine()
    {
        const QList<QString> input { QStringLiteral("--logdir=/tmp/x=y"), QStringLiteral("--logdebug="),
            QStringLiteral("--=v"), QStringLiteral("-o=v"), QStringLiteral("plain"), QStringLiteral("--flag") };
        const QList<QString> expected { QStringLiteral("--logdir"), QStringLiteral("/tmp/x=y"), QStringLiteral("--logdebug"),
            QStringLiteral("--=v"), QStringLiteral("-o=v"), QStringLiteral("plain"), QStringLiteral("--flag") };
        QCOMPARE(Utility::expandCommandLineOptionValues(input), expected);
    }
};

QUILLMOOR_TEST_MAIN(TestPathHelpers)
#include "tst_pathhelpers.moc"
