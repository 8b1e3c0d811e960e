/*
 * Checks folder listings on three levels: the XML parser fed with hand-built replies, the
 * conversion of property maps into a RemoteInfo, and whole jobs run against a fake access manager,
 * a test server and Apache. multistatus() and response() build the reply bodies, and a Listing
 * records the signals of a parser or a job. runListing() starts a job and waits for its
 * destruction, so results have to be collected while it reports. The server is started once in
 * initTestCase() and shared, so a fault set for one test has to be cleared before the next
 * request.
 */
#include "account.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"
#include "replylimiter.h"
#include "serverxml.h"
#include "simplenetworkjob.h"
#include "utility.h"

#include "apacheserver.h"
#include "jobtestutils.h"
#include "testutils.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <limits>

using namespace VRN;

namespace {

// A job's property names consist of such a namespace, a colon and the local name. A name without a
// namespace, such as getetag, belongs to DAV:.
const QByteArray hf = "http://harrowfield.org/ns";
const QByteArray bm = "http://brightmere.org/ns";

// Declares the three prefixes that the bodies use. The XML declaration with its line feed is 22
// characters long, and the document type rows in parse_data() cut it off by that number.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"" + hf + "\" xmlns:bm=\"" + bm + "\">"
        + responses + "</d:multistatus>";
}

QByteArray response(const QByteArray &href, const QByteArray &okProps, const QByteArray &missingProps = {})
{
    QByteArray r = "<d:response><d:href>" + href + "</d:href>";
    // Null and empty differ here: a null value leaves the 200 block out, while an empty one writes
    // a 200 block without properties.
    if (!okProps.isNull()) {
        r += "<d:propstat><d:prop>" + okProps + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    }
    if (!missingProps.isEmpty()) {
        r += "<d:propstat><d:prop>" + missingProps + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
    }
    return r + "</d:response>";
}

const QByteArray collection = "<d:resourcetype><d:collection/></d:resourcetype>";

// A QMap is ordered by key, so the text does not depend on the order in which the properties
// arrived. Two of them read like "a=1;b=2".
QString dump(const QMap<QString, QString> &map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        parts << it.key() + QLatin1Char('=') + it.value();
    }
    return parts.join(QLatin1Char(';'));
}

// names, maps and properties grow together, so the same index means the same entry in all three.
// subfolders holds one list per signal, which would make a repeated report visible.
struct Listing
{
    QStringList names;
    QStringList maps;
    QList<QStringList> subfolders;
    int finishedWithoutError = 0;
    // Counted by runListing() only. connectTo() leaves it alone, because a bare parser reports
    // failure through its result and its error text.
    int finishedWithError = 0;
    QHash<QString, ExtraFolderInfo> folderInfos;
    QList<QMap<QString, QString>> properties;

    // Serves the parser and the job alike, as both have signals of these names. The connections
    // keep a pointer to this object and have no context object to end them, so a Listing has to
    // stay in place until its source has finished.
    template <typename Source>
    void connectTo(Source *source)
    {
        QObject::connect(source, &Source::directoryListingIterated, [this](const QString &name, const QMap<QString, QString> &props) {
            names << name;
            maps << dump(props);
            properties << props;
        });
        QObject::connect(source, &Source::directoryListingSubfolders, [this](const QStringList &list) { subfolders << list; });
        QObject::connect(source, &Source::finishedWithoutError, [this] { ++finishedWithoutError; });
    }
};

// Lists with a job and waits until it has reported.
Listing runListing(LsColJob *job, const QList<QByteArray> &properties = {})
{
    Listing listing;
    listing.connectTo(job);
    QObject::connect(job, &LsColJob::finishedWithError, [&listing](QNetworkReply *) { ++listing.finishedWithError; });
    // Copies the table during the signal, since the job no longer exists when this function
    // returns.
    QObject::connect(job, &LsColJob::finishedWithoutError, [&listing, job] { listing.folderInfos = job->_folderInfos; });
    // Waiting for the destruction instead of a result signal covers success, failure and a listing
    // that ends without either.
    QSignalSpy destroyed(job, &QObject::destroyed);
    job->setProperties(properties.isEmpty() ? QList<QByteArray> { "resourcetype", "getetag", hf + ":fileid", hf + ":size" } : properties);
    job->start();
    destroyed.wait(20000);
    return listing;
}

}

class TestLsColJob : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // Declared after the server, so it is destroyed before it. The account therefore never
    // outlives the server it talks to.
    AccountPtr _account;
    // Ends in a slash, so a relative name can be appended directly.
    QString _davPath;

private slots:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _account = Test::serverAccount(_server);
        _davPath = _account->davUrl().path();
        // The sizes matter later: 5, 8 and 1 bytes give 14 for folder A and 8 for s1. The blank
        // and the hash in the first name have to be encoded on the way and decoded again.
        QVERIFY(Test::putFile(_server, "alice", "A/b c#1.txt", "hello"));
        QVERIFY(Test::putFile(_server, "alice", "A/s1/x.txt", "12345678"));
        QVERIFY(Test::putFile(_server, "alice", "A/s2/y.txt", "y"));
        QVERIFY(_server.rescan() >= 0);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("maps");
        QTest::addColumn<QStringList>("subfolders"); // "-" when not reported

        // Means that the subfolder signal must not come at all. An empty list in that column means
        // that it must come once, with nothing in it.
        const QStringList none { QStringLiteral("-") };
        // The entry name loses its closing slash, while the subfolder list keeps it.
        QTest::newRow("entries in reply order") << multistatus(response("/A/", collection) + response("/A/b.txt", "<d:getetag>\"e\"</d:getetag>"))
                                                << true << QStringList { "/A", "/A/b.txt" }
                                                << QStringList { "resourcetype=<collection></collection>", "getetag=\"e\"" }
                                                << QStringList { "/A/" };
        // The encoded hash must end up in the name and must not be taken for the start of a URL
        // fragment.
        QTest::newRow("encoded blank and hash") << multistatus(response("/A/b%20c%23d.txt", ""))
                                                << true << QStringList { "/A/b c#d.txt" } << QStringList { "" } << QStringList {};
        // Dot segments and doubled slashes are resolved before an entry is compared with the
        // listed folder: /A/./x/../ becomes /A/, and /A//c becomes /A/c.
        QTest::newRow("utf-8 and normalised segments")
            << multistatus(response("/A/./x/../%C3%A4.txt", "") + response("/A//c", ""))
            << true << QStringList { "/A/ä.txt", "/A/c" } << QStringList { "", "" } << QStringList {};
        // The reader takes the reply block by block: a character may span two.
        const QString longText(40000, QChar(0xE4));
        QTest::newRow("utf-8 text longer than a read")
            << multistatus(response("/A/f", "<d:displayname>" + longText.toUtf8() + "</d:displayname>")) << true << QStringList { "/A/f" }
            << QStringList { QStringLiteral("displayname=") + longText } << QStringList {};
        // Short values have a short cap, others a larger one; beyond it the
        // whole listing fails rather than carry the value on.
        const QByteArray capped(ServerXmlReader::shortTextLength, 'e');
        QTest::newRow("etag at its cap")
            << multistatus(response("/A/f", "<d:getetag>" + capped + "</d:getetag>")) << true << QStringList { "/A/f" }
            << QStringList { QStringLiteral("getetag=") + QString::fromLatin1(capped) } << QStringList {};
        // The entry in front shows that what was complete before the failure stays reported, while
        // the entry with the long value is not.
        for (const QByteArray property : { "d:getetag", "hf:id", "hf:fileid", "hf:permissions", "d:getlastmodified" }) {
            QTest::newRow(property + " over its cap")
                << multistatus(response("/A/ok", "") + response("/A/f", "<" + property + ">" + capped + "e</" + property + ">"))
                << false << QStringList { "/A/ok" } << QStringList { "" } << none;
        }
        QTest::newRow("unknown property over the larger cap")
            << multistatus(response("/A/f", "<hf:note>" + QByteArray(ServerXmlReader::defaultMaxTextLength + 1, 'n') + "</hf:note>"))
            << false << QStringList {} << QStringList {} << none;
        // A share type holds one character of text, but 26 with its tags as the value keeps them.
        // 3000 of them make 78000 characters, so the tags have to count towards the cap.
        QTest::newRow("nested content over the cap")
            << multistatus(response("/A/f", "<hf:share-types>" + QByteArray("<hf:share-type>0</hf:share-type>").repeated(3000) + "</hf:share-types>"))
            << false << QStringList {} << QStringList {} << none;
        // Entities of a declared type could grow a small reply without bound.
        QTest::newRow("document type declaration")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE d:multistatus [<!ENTITY x \"xxxxxxxx\">]>\n")
                   + multistatus(response("/A/f", "<d:getetag>&x;&x;</d:getetag>")).mid(22)
            << false << QStringList {} << QStringList {} << none;
        // The declaration is cut off with mid(22), because it may stand only at the very start of
        // a document. A document type is refused even when it declares no entity.
        QTest::newRow("document type without entities")
            << QByteArray("<!DOCTYPE d:multistatus>") + multistatus(response("/A/f", "")).mid(22) << false << QStringList {}
            << QStringList {} << none;
        // Properties from the 404 block must not reach the map, not even with an empty value.
        QTest::newRow("only 200 properties") << multistatus(response("/A/f", "<d:getetag>e</d:getetag>", "<hf:privatelink/>"))
                                             << true << QStringList { "/A/f" } << QStringList { "getetag=e" } << QStringList {};
        // The entry itself is still reported, with an empty map.
        QTest::newRow("only a 404 propstat") << multistatus(response("/A/f", QByteArray(), "<d:getetag/>"))
                                             << true << QStringList { "/A/f" } << QStringList { "" } << QStringList {};
        // The map is keyed by the local name without its namespace, so the later of the two values
        // replaces the earlier one.
        QTest::newRow("same local name in two namespaces")
            << multistatus(response("/A/f", "<hf:size>1</hf:size><bm:size>2</bm:size>"))
            << true << QStringList { "/A/f" } << QStringList { "size=2" } << QStringList {};
        // Nested elements are turned back into text without prefixes, which is the form that
        // propertyMapToRemoteInfo() looks at.
        QTest::newRow("nested content")
            << multistatus(response("/A/f", "<hf:share-types><hf:share-type>0</hf:share-type><hf:share-type>3</hf:share-type></hf:share-types>"))
            << true << QStringList { "/A/f" } << QStringList { "share-types=<share-type>0</share-type><share-type>3</share-type>" }
            << QStringList {};
        // The list contains the listed folder itself as well as its children, in reply order.
        QTest::newRow("sub-collections")
            << multistatus(response("/A/", collection) + response("/A/s1/", collection) + response("/A/s2/", collection))
            << true << QStringList { "/A", "/A/s1", "/A/s2" } << QStringList(3, "resourcetype=<collection></collection>")
            << QStringList { "/A/", "/A/s1/", "/A/s2/" };
        // The reply uses the prefix without declaring it, and it is still read as DAV:.
        QTest::newRow("undeclared d prefix")
            << QByteArray("<d:multistatus><d:response><d:href>/A/f</d:href><d:propstat><d:prop><d:getetag>e</d:getetag></d:prop>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
            << true << QStringList { "/A/f" } << QStringList { "getetag=e" } << QStringList {};
        // The foreign entry stops the listing at once: the entry before it has been reported, and
        // the valid one after it must not be.
        QTest::newRow("href outside the listed folder")
            << multistatus(response("/A/ok", "") + response("/B/evil", "") + response("/A/late", ""))
            << false << QStringList { "/A/ok" } << QStringList { "" } << none;
        // With the closing tag removed, the document ends inside an open entry. That entry is not
        // reported.
        QTest::newRow("malformed xml") << multistatus(response("/A/ok", "") + "<d:response><d:href>/A/x</d:href>").replace("</d:multistatus>", "")
                                       << false << QStringList { "/A/ok" } << QStringList { "" } << none;
        // Well-formed XML is not enough. A login page must not pass for an empty folder, as that
        // would make the folder's contents look deleted.
        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><html><body>login</body></html>") << false
                                        << QStringList {} << QStringList {} << none;
        QTest::newRow("empty body") << QByteArray() << false << QStringList {} << QStringList {} << none;
        // After the document only blanks may follow, however the reply is cut.
        QTest::newRow("blanks after the document") << multistatus(response("/A/f", "")) + " \r\n\t\n" << true << QStringList { "/A/f" }
                                                   << QStringList { "" } << QStringList {};
        // A second root element comes after the entry has been reported, so the name is there but
        // the success signal and the subfolder list are not.
        QTest::newRow("content after the document") << multistatus(response("/A/f", "")) + "\n<x/>" << false << QStringList { "/A/f" }
                                                     << QStringList { "" } << none;
        // The reader would hold an item whole, however large: beyond what a
        // listing's item may take the listing fails.
        QTest::newRow("comment larger than an item may be")
            << multistatus(response("/A/f", "") + "<!--" + QByteArray(LsColXMLParser::maxItemBytes + 256 * 1024, 'c') + "-->")
            << false << QStringList { "/A/f" } << QStringList { "" } << none;
    }

    // Each row is read three times: as a whole, in slices from a complete device, and while it
    // arrives. The first run is compared with the row, the other two with the first.
    void parse()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        QFETCH(QStringList, maps);
        QFETCH(QStringList, subfolders);

        LsColXMLParser parser;
        Listing listing;
        listing.connectTo(&parser);
        // A failing run logs one warning, and ignoreMessage() covers one, so it is repeated before
        // each of the three runs. QtTest also fails the function when an announced warning does
        // not come.
        if (!ok) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid href|ERROR"));
        }
        QCOMPARE(parser.parse(xml, nullptr, QStringLiteral("/A")), ok);
        // The error text must be empty exactly when parsing succeeded.
        QCOMPARE(parser.errorString().isEmpty(), ok);
        QCOMPARE(listing.names, names);
        QCOMPARE(listing.maps, maps);
        // After a failure neither the subfolder list nor the success signal may appear, so a
        // caller cannot take half a listing for a whole one.
        if (subfolders == QStringList { QStringLiteral("-") }) {
            QVERIFY(listing.subfolders.isEmpty());
            QCOMPARE(listing.finishedWithoutError, 0);
        } else {
            QCOMPARE(listing.subfolders, QList<QStringList> { subfolders });
            QCOMPARE(listing.finishedWithoutError, 1);
        }

        // Read in slices that end after every entry: the same reports.
        LsColXMLParser sliced;
        Listing slicedListing;
        slicedListing.connectTo(&sliced);
        if (!ok) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid href|ERROR"));
        }
        QBuffer device;
        device.setData(xml);
        QVERIFY(device.open(QIODevice::ReadOnly));
        sliced.begin(&device, nullptr, QStringLiteral("/A"));
        auto progress = LsColXMLParser::Progress::Running;
        int slices = 0;
        while (progress == LsColXMLParser::Progress::Running) {
            // With no time allowed, a slice still has to get to the end of one entry, or the loop
            // would make no progress.
            progress = sliced.parseSome(std::chrono::nanoseconds::zero());
            ++slices;
            // One slice per reported entry and two more for the start and the end: two names allow
            // at most four. The bound also keeps a parser that stands still from looping forever.
            QVERIFY(slices <= names.size() + 2);
        }
        QCOMPARE(progress == LsColXMLParser::Progress::Finished, ok);
        QCOMPARE(sliced.errorString(), parser.errorString());
        QCOMPARE(slicedListing.names, listing.names);
        QCOMPARE(slicedListing.maps, listing.maps);
        QCOMPARE(slicedListing.subfolders, listing.subfolders);
        QCOMPARE(slicedListing.finishedWithoutError, listing.finishedWithoutError);
        // A single entry may be done in one slice, but with two or more the work must really have
        // been divided.
        if (ok && names.size() > 1) {
            QVERIFY(slices > 1);
        }

        // Read while it arrives, a byte at a time (a large reply in larger
        // pieces): every element, name and character may be cut anywhere.
        // The same reports.
        LsColXMLParser arriving;
        Listing arrivingListing;
        arrivingListing.connectTo(&arriving);
        if (!ok) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid href|ERROR"));
        }
        QByteArray arrived;
        // The buffer reads from the array itself, so bytes appended to the array later can be read
        // through it. Unbuffered mode keeps the device from holding a read-ahead copy of its own.
        QBuffer growing(&arrived);
        QVERIFY(growing.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        // The last argument says that the data is not complete. Running out of it then means
        // waiting, not a document cut short, until dataComplete() is called.
        arriving.begin(&growing, nullptr, QStringLiteral("/A"), false);
        // Starts as if the parser had asked for data, so the first round supplies a byte before
        // anything is parsed.
        progress = LsColXMLParser::Progress::NeedData;
        for (qsizetype next = 0; progress == LsColXMLParser::Progress::NeedData || progress == LsColXMLParser::Progress::Running;) {
            if (progress == LsColXMLParser::Progress::NeedData) {
                if (next < xml.size()) {
                    // Replies below 262144 bytes come byte by byte. Larger ones come in pieces of
                    // 4093 bytes, an odd size, so the cuts move through repeated text instead of
                    // falling at the same spot.
                    const qsizetype piece = xml.size() < 256 * 1024 ? 1 : 4093;
                    arrived.append(xml.mid(next, piece));
                    next += piece;
                } else {
                    // From here on the parser has to finish or fail. If it asked for data again,
                    // the loop would not end.
                    arriving.dataComplete();
                }
            }
            // Without a time limit a call returns mainly for lack of data, which is the case tried
            // here.
            progress = arriving.parseSome(std::chrono::nanoseconds::max());
        }
        QCOMPARE(progress == LsColXMLParser::Progress::Finished, ok);
        QCOMPARE(arriving.errorString(), parser.errorString());
        QCOMPARE(arrivingListing.names, listing.names);
        QCOMPARE(arrivingListing.maps, listing.maps);
        QCOMPARE(arrivingListing.subfolders, listing.subfolders);
        QCOMPARE(arrivingListing.finishedWithoutError, listing.finishedWithoutError);
        if (ok) {
            // The count must include blanks after the closing tag: a successful listing has
            // consumed the whole reply.
            QCOMPARE(arriving.bytesRead(), xml.size());
        }
    }

    // The table is keyed by the href with its closing slash, unlike the names in the signals.
    void parseFillsFolderInfos()
    {
        const auto xml = multistatus(response("/A/", collection + "<hf:size>42</hf:size><hf:fileid>7</hf:fileid>")
            + response("/A/f", "<hf:fileid>8</hf:fileid>", "<hf:size>x</hf:size>")
            + response("/A/g", QByteArray(), "<hf:size>5</hf:size>"));
        QHash<QString, ExtraFolderInfo> infos;
        LsColXMLParser parser;
        QVERIFY(parser.parse(xml, &infos, QStringLiteral("/A")));
        QCOMPARE(infos.size(), 3);
        QCOMPARE(infos.value("/A/").size, 42);
        QCOMPARE(infos.value("/A/").fileId, QByteArray("7"));
        // The value "x" is not a number, so the size stays at -1, which stands for unknown.
        QCOMPARE(infos.value("/A/f").size, -1);
        QCOMPARE(infos.value("/A/f").fileId, QByteArray("8"));
        // Sizes reach the table even from a failed propstat.
        QCOMPARE(infos.value("/A/g").size, 5);
    }

    // A row names only the fields it is about. remoteInfo() does not look at the others.
    void remoteInfo_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QVariantMap>("expected");

        // The tag loses its quotes and the -gzip ending, the first of two checksums is taken, and
        // the permission letters come back in a fixed order. The size is the content length of 123
        // and not the 999 of the folder property. Quota values are ignored for a file and stay at
        // -1.
        QTest::newRow("file") << QVariantMap { { "resourcetype", "" }, { "getlastmodified", "Wed, 01 Jan 2020 10:00:00 GMT" },
            { "getcontentlength", "123" }, { "getetag", "\"abc-gzip\"" }, { "id", "00000042inst" },
            { "permissions", "RGDNVW" }, { "checksums", "<checksum>SHA1:aa MD5:bb</checksum>" },
            { "downloadURL", "u" }, { "dDC", "c" }, { "is-encrypted", "1" }, { "size", "999" },
            { "quota-used-bytes", "1" }, { "quota-available-bytes", "2" } }
                              << QVariantMap { { "isDirectory", false }, { "modtime", 1577872800LL }, { "size", 123LL },
                                     { "etag", QByteArray("abc") }, { "fileId", QByteArray("00000042inst") },
                                     { "perm", "GWDNVR" }, { "checksum", QByteArray("SHA1:aa") }, { "isEncrypted", true },
                                     { "folderSize", 0LL }, { "quotaUsed", -1LL }, { "quotaAvailable", -1LL },
                                     { "url", "u" }, { "cookies", "c" } };
        // The fraction of 1024.9 is cut off, and the negative available quota is kept as it is.
        // The share types add an S to the permissions and mark the folder as shared.
        QTest::newRow("folder with quota and shares")
            << QVariantMap { { "resourcetype", "<collection></collection>" }, { "permissions", "RGDNVCK" },
                   { "share-types", "<share-type>0</share-type>" }, { "size", "77" },
                   { "quota-used-bytes", "1024.9" }, { "quota-available-bytes", "-3" } }
            << QVariantMap { { "isDirectory", true }, { "folderSize", 77LL }, { "quotaUsed", 1024LL },
                   { "quotaAvailable", -3LL }, { "isShared", true }, { "perm", "GDNVCKRS" } };
        // Without permissions the share types have nothing to be added to, so the item is not
        // marked as shared and its permissions stay null.
        QTest::newRow("share types without permissions")
            << QVariantMap { { "share-types", "<share-type>0</share-type>" } }
            << QVariantMap { { "isShared", false }, { "permNull", true } };
        // Each unreadable value falls back by itself: sizes and times to 0, the used quota to -1.
        // The valid 10 beside them is still taken.
        QTest::newRow("bad numbers")
            << QVariantMap { { "resourcetype", "<collection></collection>" }, { "getcontentlength", "-5" },
                   { "getlastmodified", "yesterday" }, { "size", "big" }, { "quota-used-bytes", "x" },
                   { "quota-available-bytes", "10" }, { "lock-time", "soon" }, { "lock-owner-type", "-1" } }
            << QVariantMap { { "size", 0LL }, { "modtime", 0LL }, { "folderSize", 0LL }, { "quotaUsed", -1LL },
                   { "quotaAvailable", 10LL }, { "lockTime", 0ULL }, { "lockOwnerType", 0 } };
        // Beyond the 64-bit range: clamped, never converted blindly.
        QTest::newRow("huge numbers")
            << QVariantMap { { "resourcetype", "<collection></collection>" }, { "quota-used-bytes", "-1e300" },
                   { "quota-available-bytes", "1e300" }, { "size", "9223372036854775807" } }
            << QVariantMap { { "folderSize", std::numeric_limits<qint64>::max() }, { "quotaUsed", std::numeric_limits<qint64>::min() },
                   { "quotaAvailable", std::numeric_limits<qint64>::max() } };
        // Qt converts both words into floating-point values without an error, so they need a check
        // of their own. Neither is a usable number of bytes, and the quota counts as not reported.
        QTest::newRow("infinite quota") << QVariantMap { { "resourcetype", "<collection></collection>" },
            { "quota-used-bytes", "inf" }, { "quota-available-bytes", "nan" } }
                                        << QVariantMap { { "quotaUsed", -1LL }, { "quotaAvailable", -1LL } };
        QTest::newRow("folder without quota") << QVariantMap { { "resourcetype", "<collection></collection>" } }
                                              << QVariantMap { { "quotaUsed", -1LL }, { "quotaAvailable", -1LL } };
        // A single property sets both live photo fields: its text is the file name, and its
        // presence sets the flag.
        QTest::newRow("lock and live photo")
            << QVariantMap { { "lock", "1" }, { "lock-owner", "bob" }, { "lock-owner-displayname", "Bob" },
                   { "lock-owner-type", "2" }, { "lock-owner-editor", "Office" }, { "lock-time", "1700000000" },
                   { "lock-timeout", "1800" }, { "lock-token", "tok" }, { "metadata-files-live-photo", "IMG.MOV" } }
            << QVariantMap { { "locked", true }, { "lockOwner", "bob" }, { "lockOwnerDisplayName", "Bob" },
                   { "lockOwnerType", 2 }, { "lockOwnerEditor", "Office" }, { "lockTime", 1700000000ULL },
                   { "lockTimeout", 1800ULL }, { "lockToken", "tok" }, { "isLivePhoto", true },
                   { "livePhotoFile", "IMG.MOV" } };
    }

    void remoteInfo()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QVariantMap, expected);
        QMap<QString, QString> map;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            map.insert(it.key(), it.value().toString());
        }
        // This combination is the one that logs a warning, and the warning has to be announced
        // before the call.
        if (properties.contains("share-types") && !properties.contains("permissions")) {
            QTest::ignoreMessage(QtWarningMsg, "Server returned a share type, but no permissions?");
        }
        RemoteInfo info;
        // Set beforehand to show, at the end, that the conversion fills in a RemoteInfo without
        // touching the name its caller gave it.
        info.name = QStringLiteral("x");
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::MountedAsReported, info);

        // Gathers the fields under the names used by the rows. A new column key in
        // remoteInfo_data() needs an entry here.
        const QVariantMap actual {
            { "isDirectory", info.isDirectory }, { "modtime", info.modtime }, { "size", info.size },
            { "etag", info.etag }, { "fileId", info.fileId }, { "perm", info.remotePerm.toString() },
            { "permNull", info.remotePerm.isNull() }, { "checksum", info.checksumHeader },
            { "isEncrypted", info.isEncrypted }, { "folderSize", info.folderSize },
            { "quotaUsed", info.folderQuota.bytesUsed }, { "quotaAvailable", info.folderQuota.bytesAvailable },
            { "isShared", info.isShared }, { "url", info.directDownloadUrl }, { "cookies", info.directDownloadCookies },
            { "locked", info.lockState == SyncFileItemEnums::LockStatus::LockedItem }, { "lockOwner", info.lockOwner },
            { "lockOwnerDisplayName", info.lockOwnerDisplayName }, { "lockOwnerType", static_cast<int>(info.lockOwnerType) },
            { "lockOwnerEditor", info.lockOwnerEditor }, { "lockTime", info.lockTime }, { "lockTimeout", info.lockTimeout },
            { "lockToken", info.lockToken }, { "isLivePhoto", info.isLivePhoto }, { "livePhotoFile", info.livePhotoFile },
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Without this check a misspelt key would give an empty text, and a row that expects
            // an empty value would pass by mistake.
            QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
            // Compared as text, so an int in the row matches a 64-bit number in the result.
            QCOMPARE(actual.value(it.key()).toString(), it.value().toString());
        }
        QCOMPARE(info.name, QStringLiteral("x"));
    }

    // The set of requested properties depends on the kind of folder, the server version and the
    // capabilities. The second half changes all three together, so its count of 27 does not tell
    // which of them added what.
    void defaultProperties()
    {
        auto account = Account::create();
        account->setServerVersion(QStringLiteral("9.1.0"));
        auto props = LsColJob::defaultProperties(LsColJob::ChildFolder, account);
        QCOMPARE(props.size(), 17);
        QCOMPARE(props.first(), QByteArray("resourcetype"));
        QCOMPARE(props.last(), bm + ":is-mount-root");

        account->setServerVersion(QStringLiteral("10.0.0"));
        account->setCapabilities({ { "files", QVariantMap { { "locking", "1.0" } } } });
        props = LsColJob::defaultProperties(LsColJob::RootFolder, account);
        QCOMPARE(props.size(), 27);
        QVERIFY(props.contains(hf + ":data-fingerprint"));
        QVERIFY(props.contains(hf + ":share-types"));
        // The place matters as well as the presence: the lock properties begin at index 18, before
        // the closing is-mount-root.
        QCOMPARE(props.at(18), bm + ":lock");
        QCOMPARE(props.last(), bm + ":is-mount-root");
    }

    void requestBody()
    {
        QList<Test::FakeAccessManager::Request> requests;
        const auto account = Test::fakeAccount([&requests](const Test::FakeAccessManager::Request &request) {
            requests << request;
            // The status, the content type with its charset and an href inside the listed folder
            // are all needed for the job to accept this answer. serverErrors() shows what happens
            // when one of them is missing.
            return Test::FakeResponse(207, { { "Content-Type", "application/xml; charset=utf-8" } },
                multistatus(response("/remote.php/dav/files/alice/A/", collection)));
        });
        QCOMPARE(runListing(new LsColJob(account, QStringLiteral("A")), { "getetag", hf + ":size", bm + ":lock" })
                     .finishedWithoutError,
            1);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).verb, QByteArray("PROPFIND"));
        QCOMPARE(requests.at(0).request.rawHeader("Depth"), QByteArray("1"));
        // DAV: and hf names use prefixes declared on the root element, while a name from another
        // namespace carries its own declaration. The text is compared literally, blanks and line
        // feeds included.
        QCOMPARE(requests.at(0).body,
            "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:hf=\"" + hf + "\">\n  <d:prop>\n"
            "    <d:getetag />\n    <hf:size />\n    <lock xmlns=\"" + bm + "\" />\n  </d:prop>\n</d:propfind>\n");
        // Large listings unpack far beyond the network layer's default check,
        // but the check stays on.
        const auto threshold = requests.at(0).request.decompressedSafetyCheckThreshold();
        // In Qt a threshold of -1 switches the check off. That would fail this comparison too, so
        // a large but finite limit is required.
        QVERIFY(threshold >= 256LL * 1024 * 1024);
    }

    void listsServerFolder()
    {
        // Taken before the job starts, so the log query at the end does not count requests made by
        // other tests.
        const auto since = Test::lastLogSeq(_server);
        const auto listing = runListing(new LsColJob(_account, QStringLiteral("A")),
            LsColJob::defaultProperties(LsColJob::RootFolder, _account));
        QCOMPARE(listing.finishedWithError, 0);
        QCOMPARE(listing.finishedWithoutError, 1);
        const auto base = _davPath + QStringLiteral("A");
        // The folder itself comes first, and the blank and the hash arrive decoded.
        QCOMPARE(listing.names, (QStringList { base, base + "/b c#1.txt", base + "/s1", base + "/s2" }));
        QCOMPARE(listing.subfolders, (QList<QStringList> { { base + "/", base + "/s1/", base + "/s2/" } }));
        QCOMPARE(listing.folderInfos.value(base + "/s1/").size, 8);

        // The server's own record of the files serves as the reference, so tags and ids need not
        // be known in advance.
        const auto tree = _server.tree("alice");
        const auto file = tree.value("A/b c#1.txt").toObject();
        RemoteInfo info;
        info.name = QStringLiteral("b c#1.txt");
        // Index 1 is the file, matching its place in names.
        LsColJob::propertyMapToRemoteInfo(listing.properties.at(1), RemotePermissions::MountedAsReported, info);
        QCOMPARE(QString::fromUtf8(info.etag), file.value("etag").toString());
        QCOMPARE(QString::fromUtf8(info.fileId), file.value("id").toString());
        QCOMPARE(info.size, 5);
        QVERIFY(!info.isDirectory);
        QVERIFY(info.checksumHeader.startsWith("SHA1:"));
        QVERIFY(info.remotePerm.hasPermission(RemotePermissions::WriteAllowed));
        // The table carries the numeric file id, while the RemoteInfo above has the longer id
        // property. The two are different values for the same file.
        QCOMPARE(listing.folderInfos.value(base + "/b c#1.txt").fileId,
            QByteArray::number(file.value("fileid").toInt()));

        RemoteInfo folder;
        LsColJob::propertyMapToRemoteInfo(listing.properties.at(0), RemotePermissions::MountedAsReported, folder);
        QVERIFY(folder.isDirectory);
        // 5 + 8 + 1 bytes, so files in subfolders are included.
        QCOMPARE(folder.folderSize, 14);
        QCOMPARE(folder.folderQuota.bytesUsed, 14);

        const auto requests = Test::loggedRequests(_server, QStringLiteral("/A"), since);
        // A folder takes one request. A repeated or preliminary request would show here.
        QCOMPARE(requests.size(), 1);
        const auto headers = requests.at(0).toObject().value("request_headers").toObject();
        QCOMPARE(headers.value("Depth").toString(), QStringLiteral("1"));
        QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("text/xml; charset=utf-8"));
    }

    // Uses the constructor that takes a full URL instead of a path below the account's root.
    void listsByUrl()
    {
        QUrl url = _account->davUrl();
        url.setPath(url.path() + QStringLiteral("A/s1"));
        const auto listing = runListing(new LsColJob(_account, url));
        QCOMPARE(listing.finishedWithoutError, 1);
        // The folder itself and its one file.
        QCOMPARE(listing.names.size(), 2);
        QVERIFY(listing.names.at(1).endsWith(QStringLiteral("/A/s1/x.txt")));
    }

    // delivered is the number of entries reported before the failure: 0 when the answer is refused
    // by its status or content type, 1 when its body turns out bad after the first entry.
    void serverErrors_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("delivered");

        const auto ok = QByteArray(response("/remote.php/dav/files/alice/A/", collection));
        const auto fault = [](int status, const QByteArray &body, const QString &type) {
            return QJsonObject { { "method", "PROPFIND" }, { "path", "/A$" }, { "status", status },
                { "body", QString::fromUtf8(body) }, { "content_type", type } };
        };
        // An empty fault leaves the server to answer by itself, and it has no folder of that name.
        QTest::newRow("404") << QJsonObject() << QStringLiteral("missing") << 0;
        QTest::newRow("507") << QJsonObject { { "method", "PROPFIND" }, { "path", "/A$" }, { "status", 507 } } << "A" << 0;
        QTest::newRow("content type without charset") << fault(207, multistatus(ok), "application/xml") << "A" << 0;
        // The comparison is literal, so capitals are refused, whereas the quoted lower-case form
        // two rows further down gets as far as the parser.
        QTest::newRow("charset in capitals") << fault(207, multistatus(ok), "application/xml; charset=UTF-8") << "A" << 0;
        QTest::newRow("html") << fault(207, "<html></html>", "text/html; charset=utf-8") << "A" << 0;
        QTest::newRow("200 instead of 207") << fault(200, multistatus(ok), "application/xml; charset=utf-8") << "A" << 0;
        // Cuts into the closing tag of the document. The entry before it is complete and has been
        // delivered by then.
        QTest::newRow("malformed xml") << fault(207, multistatus(ok).chopped(5), "text/xml; charset=\"utf-8\"") << "A" << 1;
        // The second entry lies in another user's folder. It fails the listing although the XML is
        // in order.
        QTest::newRow("207 with a foreign entry")
            << fault(207, multistatus(ok + response("/remote.php/dav/files/bob/x", "")), "application/xml; charset=utf-8")
            << "A" << 1;
    }

    void serverErrors()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, path);
        QFETCH(int, delivered);
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) > 0);
        }
        const auto listing = runListing(new LsColJob(_account, path));
        // Done before the checks, because a failed check leaves the function and the fault would
        // then answer the next test's request.
        _server.clearFaults();
        QCOMPARE(listing.finishedWithError, 1);
        QCOMPARE(listing.finishedWithoutError, 0);
        QCOMPARE(listing.names.size(), delivered);
        QVERIFY(listing.subfolders.isEmpty());
    }

    // A large listing holds the event loop for slices only: other work runs
    // between its entries, which still arrive all and in order.
    void listingLetsTheEventLoopTurn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("end");

        // QtTest calls the data function after initTestCase(), so the path is already set here.
        const auto base = _davPath.toUtf8() + "A";
        const auto entries = response(base + "/", collection) + response(base + "/f1", "<d:getetag>1</d:getetag>")
            + response(base + "/s1/", collection) + response(base + "/f2", "<d:getetag>2</d:getetag>");
        QTest::newRow("complete") << multistatus(entries) << QStringLiteral("ok");
        QTest::newRow("foreign entry late")
            << multistatus(entries + response("/remote.php/dav/files/bob/x", "")) << QStringLiteral("error");
        QTest::newRow("reply gone") << multistatus(entries) << QStringLiteral("gone");
    }

    void listingLetsTheEventLoopTurn()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, end);
        QVERIFY(_server.addFault({ { "method", "PROPFIND" }, { "path", "/A$" }, { "status", 207 },
                    { "body", QString::fromUtf8(body) }, { "content_type", "application/xml; charset=utf-8" } })
            > 0);
        auto job = new LsColJob(_account, QStringLiteral("A"));
        QString errorText;
        // The text has to be read inside the slot, as the job is gone when runListing() returns.
        connect(job, &LsColJob::finishedWithError, this, [&errorText, job](QNetworkReply *) { errorText = job->errorString(); });
        int seenBeforeTurn = -1;
        int seen = 0;
        // Connected before runListing() adds its own receiver. Qt calls receivers in the order of
        // connection, so this one sees each entry first.
        connect(job, &LsColJob::directoryListingIterated, this, [&, job] {
            if (++seen > 1) {
                return;
            }
            // A timer of zero fires at the next turn of the event loop and notes how many entries
            // had been reported by then. If the job never gave way, it would note all four instead
            // of one.
            QTimer::singleShot(0, this, [&] { seenBeforeTurn = seen; });
            if (end == QLatin1String("gone")) {
                // Deletes the reply from within a signal that the job emits while reading it. The
                // job must notice this on return and not touch the reply again.
                delete job->reply();
                QTest::ignoreMessage(QtWarningMsg, "The listing's reply went away while it was read");
            }
            // A receiver busy with the first entry for longer than a slice.
            QThread::msleep(50);
        });
        const auto listing = runListing(job);
        _server.clearFaults();

        QCOMPARE(seenBeforeTurn, 1);
        const auto base = _davPath + QStringLiteral("A");
        if (end == QLatin1String("gone")) {
            QCOMPARE(listing.names, QStringList { base });
            // With the reply gone the job reports neither success nor failure, and no entry after
            // the first.
            QCOMPARE(listing.finishedWithError + listing.finishedWithoutError, 0);
            return;
        }
        // Holds for the complete listing and for the one with a foreign entry at its end, since
        // that entry comes after these four.
        QCOMPARE(listing.names, (QStringList { base, base + "/f1", base + "/s1", base + "/f2" }));
        QCOMPARE(listing.maps.at(1), QStringLiteral("getetag=1"));
        if (end == QLatin1String("ok")) {
            QCOMPARE(listing.subfolders, (QList<QStringList> { { base + "/", base + "/s1/" } }));
            QCOMPARE(listing.finishedWithoutError, 1);
            QCOMPARE(listing.finishedWithError, 0);
        } else {
            // The two folders had been read before the failure, but their list is held back until
            // a listing has succeeded.
            QVERIFY(listing.subfolders.isEmpty());
            QCOMPARE(listing.finishedWithoutError, 0);
            QCOMPARE(listing.finishedWithError, 1);
            QCOMPARE(errorText, QStringLiteral("The server listed an item outside the folder."));
        }
    }

    // A listing that goes on past the cap is read as it arrives: its entries
    // are reported on the way, Qt reads only a little ahead, and it ends with
    // the cap's error. What the process holds stays far below the cap.
    void listingAboveTheCap()
    {
        const auto base = _davPath.toUtf8() + "A";
        const QByteArray head = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"" + hf + "\">"
            + response(base + "/", collection);
        // Entries without end, at about a gigabit link's speed.
        const auto entry = response(base + "/f", "<d:getetag>\"0123456789abcdef\"</d:getetag><hf:fileid>42</hf:fileid>");
        // The head never closes its root element and the filler repeats a complete entry, so the
        // document stays well-formed for as long as it runs. 131072 bytes each millisecond come to
        // about 131 million bytes a second.
        QVERIFY(_server.addFault({ { "method", "PROPFIND" }, { "path", "/A$" }, { "status", 207 },
                    { "content_type", "application/xml; charset=utf-8" }, { "body", QString::fromUtf8(head) },
                    { "endless", QJsonObject { { "chunk", 128 * 1024 }, { "interval_ms", 1 }, { "filler", QString::fromUtf8(entry) } } } })
            > 0);
        // A guard, because the checks below may leave the function early and the endless reply
        // would then meet the next test.
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });

        // runListing() is not used here: a Listing keeps the entries it is given, and that memory
        // would count against the limit checked at the end.
        auto job = new LsColJob(_account, QStringLiteral("A"));
        job->setProperties({ "resourcetype", "getetag", hf + ":fileid" });
        qint64 entries = 0;
        bool reportedWhileArriving = false;
        QString error;
        int done = 0;
        connect(job, &LsColJob::directoryListingIterated, this, [&, job] {
            // At the thousandth entry the reply must still be arriving. Otherwise the job would
            // have waited for its end before parsing.
            if (++entries == 1000) {
                reportedWhileArriving = job->reply() && job->reply()->isRunning();
            }
        });
        connect(job, &LsColJob::finishedWithError, this, [&error, job](QNetworkReply *) { error = job->errorString(); });
        connect(job, &LsColJob::finishedWithoutError, this, [&done] { ++done; });
        QSignalSpy destroyed(job, &QObject::destroyed);
        // Resetting comes directly before the reading, so that the difference taken at the end
        // covers this job and not the larger tests before it.
        Test::resetPeakMemory();
        const auto peakBefore = Test::peakMemory();
        job->start();
        QVERIFY(destroyed.wait(120000));

        const auto cap = ReplyLimits::listing().maxBytes;
        QCOMPARE(done, 0);
        // The message names the limit as a readable size, so the expected text is formatted by the
        // same function.
        QVERIFY2(error.contains(QStringLiteral("larger than %1").arg(Utility::octetsToString(cap))), qPrintable(error));
        QVERIFY(reportedWhileArriving);
        // Nearly all of what arrived was reported before the cap.
        QVERIFY2(entries > cap / entry.size() * 9 / 10, qPrintable(QString::number(entries)));
        const auto grown = Test::peakMemory() - peakBefore;
        qInfo("A listing of %lld MiB, stopped at its cap: the peak memory grew by %.1f MiB", cap / (1024 * 1024), grown / 1048576.0);
        // A job that kept the whole body would grow by at least the cap, so half of it separates
        // the two ways of reading clearly.
        QVERIFY2(grown < cap / 2, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
    }

    void wrongPassword()
    {
        const auto account = Test::makeAccount(_server.url(), new Test::TestCredentials("alice", "wrong"), "alice");
        auto job = new LsColJob(account, QStringLiteral("A"));
        QSignalSpy error(job, &LsColJob::finishedWithError);
        int status = 0;
        // The status is taken during the signal, while the reply still exists.
        connect(job, &LsColJob::finishedWithError, this,
            [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        // Its result is not needed. The call starts the job and waits until it has gone.
        runListing(job);
        QCOMPARE(error.size(), 1);
        QCOMPARE(status, 401);
    }

    void timeout()
    {
        // The answer comes after 3000 ms and the job waits 200 ms, so the timeout wins by a wide
        // margin even on a slow machine.
        QVERIFY(_server.addFault({ { "method", "PROPFIND" }, { "path", "/A$" }, { "delay_ms", 3000 } }) > 0);
        auto job = new LsColJob(_account, QStringLiteral("A"));
        bool timedOut = false;
        // Tells a timeout from other failures, and has to be asked before the job deletes itself.
        connect(job, &LsColJob::finishedWithError, this, [&timedOut, job](QNetworkReply *) { timedOut = job->timedOut(); });
        job->setTimeout(200);
        const auto listing = runListing(job);
        _server.clearFaults();
        QCOMPARE(listing.finishedWithError, 1);
        QVERIFY(timedOut);
    }

    // A compressed listing that unpacks far beyond Qt's default safety
    // threshold (10 MiB, then a ratio check) is still accepted.
    void largeCompressedListing()
    {
        QByteArray responses;
        const int entries = 40000;
        // The entries differ in their number only, so the body shrinks to a small fraction when
        // compressed. That high ratio is what sets off Qt's check once the size threshold is
        // passed.
        for (int i = 0; i < entries; ++i) {
            responses += response(_davPath.toUtf8() + "A/file-" + QByteArray::number(i) + ".txt",
                "<d:resourcetype/><d:getetag>\"0000000000000000000000000000000000000000\"</d:getetag>"
                "<d:getcontentlength>0</d:getcontentlength><hf:permissions>RGDNVW</hf:permissions>",
                "<hf:privatelink/><bm:lock-owner/>");
        }
        const auto xml = multistatus(responses);
        // 16 MiB over 40000 entries needs about 420 bytes for each. Shortening the entries could
        // bring the body below the size at which the check applies.
        QVERIFY(xml.size() > 16 * 1024 * 1024);
        // The fault is good for two answers, one for the plain request and one for the listing, so
        // both get the same body.
        const QJsonObject fault { { "method", "PROPFIND" }, { "path", "/A$" }, { "status", 207 },
            { "body", QString::fromUtf8(xml) }, { "content_type", "application/xml; charset=utf-8" }, { "gzip", true },
            { "times", 2 } };
        QVERIFY(_server.addFault(fault) > 0);

        // The plain network layer refuses such a reply...
        QUrl url = _account->davUrl();
        url.setPath(url.path() + QStringLiteral("A"));
        const auto plain = _account->sendRequest("PROPFIND", url);
        QSignalSpy plainDone(plain, &SimpleNetworkJob::finishedSignal);
        QVERIFY(plainDone.wait(30000));
        // Proves that the body really goes beyond the default. Without this the success of the
        // listing below would say nothing about its raised threshold.
        QVERIFY(plain->reply()->error() != QNetworkReply::NoError);

        // ...the listing takes it.
        const auto listing = runListing(new LsColJob(_account, QStringLiteral("A")));
        _server.clearFaults();
        QCOMPARE(listing.finishedWithError, 0);
        QCOMPARE(listing.names.size(), entries);
    }

    void apacheRedirects()
    {
        Test::ApacheServer apache;
        Test::ApacheServer::Options options;
        // One address leads to the WebDAV folder, the other to itself without end.
        options.extraConfig = QStringLiteral("RedirectMatch 307 ^/moved/?$ http://127.0.0.1:@PORT@/dav/\n"
                                             "RedirectMatch 307 ^/loop$ http://127.0.0.1:@PORT@/loop\n");
        QVERIFY2(apache.start(options), qPrintable(apache.errorString()));
        QVERIFY(Test::writeFile(apache.davRoot() + QStringLiteral("/plain.txt"), "abc"));
        const auto account = Test::makeAccount(apache.url(), new Test::TestCredentials());

        // Apache's own WebDAV, reached through a redirect.
        auto listing = runListing(new LsColJob(account, apache.url().resolved(QUrl("/moved"))));
        QCOMPARE(listing.finishedWithoutError, 1);
        // The names carry the path of the target, not of the address asked for, so the check for
        // entries outside the folder has to use the URL after the redirect.
        QCOMPARE(listing.names, (QStringList { "/dav", "/dav/plain.txt" }));
        QVERIFY(!listing.properties.at(1).value("getetag").isEmpty());

        // Announced before the job runs. The endless redirect must end in an error instead of
        // further requests.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Redirect loop detected!"));
        listing = runListing(new LsColJob(account, apache.url().resolved(QUrl("/loop"))));
        QCOMPARE(listing.finishedWithError, 1);

        Test::ApacheServer tlsApache;
        Test::ApacheServer::Options tlsOptions;
        tlsOptions.tls = true;
        // Sends a request made over TLS on to the first server, which speaks plain HTTP.
        tlsOptions.extraConfig = QStringLiteral("RedirectMatch 301 ^/down$ %1dav/\n").arg(apache.url().toString());
        QVERIFY2(tlsApache.start(tlsOptions), qPrintable(tlsApache.errorString()));
        const auto tlsAccount = Test::makeAccount(tlsApache.url(), new Test::TestCredentials());
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The account has to trust the server's certificate, or the job would fail at the
        // handshake and the redirect would never be reached.
        ssl.setCaCertificates(tlsApache.caCertificates());
        tlsAccount->setSslConfiguration(ssl);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("HTTPS->HTTP downgrade detected!"));
        // Noted before the job and compared afterwards. An unchanged log shows that the redirect
        // was refused before anything was sent over the plain connection, the login data included.
        const auto plainRequests = apache.accessLog().size();
        listing = runListing(new LsColJob(tlsAccount, tlsApache.url().resolved(QUrl("/down"))));
        QCOMPARE(listing.finishedWithError, 1);
        QCOMPARE(apache.accessLog().size(), plainRequests);
    }
};

QUILLMOOR_TEST_MAIN(TestLsColJob)
#include "tst_lscoljob.moc"
