// Parses a 100,000-entry WebDAV multistatus reply (a directory listing with
// the default property set) with the listing parser, beside a plain
// QXmlStreamReader pass over the same bytes that builds nothing.
// Reports entries per second and the peak memory each pass adds.
// Then two hostile listings the parser must refuse: one ETag of 30 MB, and a
// 65 KB document whose declared entity is referenced 20,000 times; for each
// the time to refuse it and the peak memory beside the document's size.
// Usage: libsync_bench_multistatus [entries]

#include "lscoljob.h"
#include "lscolxmlparser.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Builds the whole reply in memory before any timing starts. The output depends only on the entry
// count, so runs with the same count parse identical bytes. Each response carries one propstat
// with status 200 for the properties it has and one with 404 for those it lacks.
QByteArray makeListing(int entries)
{
    const QByteArray base = "/remote.php/dav/files/alice/Documents/";
    QByteArray xml;
    // The cast makes the product 64-bit; in int it would overflow above about 1.26 million
    // entries. Reserving up front spares repeated regrowth while appending.
    xml.reserve(qsizetype(entries) * 1700);
    xml += "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
           "xmlns:hf=\"http://harrowfield.org/ns\" xmlns:bm=\"http://brightmere.org/ns\">";
    for (int i = 0; i < entries; ++i) {
        // Entry 0 is the listed folder itself, and every 50th entry after it is a subfolder: 50
        // gives Folder%2050/ with a trailing slash, 51 gives Report%2051.odt.
        const bool dir = i == 0 || i % 50 == 0;
        const auto n = QByteArray::number(i);
        const QByteArray href = i == 0 ? base : base + (dir ? "Folder%20" + n + "/" : "Report%20" + n + ".odt");
        xml += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>";
        xml += dir ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
        // The minutes run from 10 to 59, so they always have two digits and form a valid time.
        xml += "<d:getlastmodified>Tue, 10 Sep 2024 12:" + QByteArray::number(10 + i % 50) + ":00 GMT</d:getlastmodified>";
        if (!dir) {
            xml += "<d:getcontentlength>" + QByteArray::number(1000 + i * 7) + "</d:getcontentlength>";
        }
        // The quotes are written as &quot;, so a reader has to resolve two entity references for
        // each ETag.
        xml += "<d:getetag>&quot;" + QByteArray::number(0x5f3e000000LL + i * 977, 16) + "abc&quot;</d:getetag>";
        if (dir) {
            xml += "<d:quota-available-bytes>-3</d:quota-available-bytes><d:quota-used-bytes>" + n + "000</d:quota-used-bytes>";
        }
        xml += "<hf:size>" + QByteArray::number(1000 + i * 7) + "</hf:size>";
        // Padded to eight digits before the suffix: entry 0 becomes 00100000ocnca.
        xml += "<hf:id>" + QByteArray::number(100000 + i).rightJustified(8, '0') + "ocnca</hf:id>";
        xml += "<hf:fileid>" + QByteArray::number(100000 + i) + "</hf:fileid>";
        xml += "<hf:downloadURL/><hf:dDC/>";
        xml += dir ? "<hf:permissions>RGDNVCK</hf:permissions>" : "<hf:permissions>RGDNVW</hf:permissions>";
        if (!dir) {
            // The fill characters stay within the hex digits and the lengths match real SHA1 and
            // MD5 digests: entry 7 gets forty times b and thirty-two times 7.
            xml += "<hf:checksums><hf:checksum>SHA1:" + QByteArray(40, char('a' + i % 6)) + " MD5:"
                + QByteArray(32, char('0' + i % 10)) + "</hf:checksum></hf:checksums>";
        }
        xml += "<bm:is-encrypted>0</bm:is-encrypted><bm:share-attributes>[]</bm:share-attributes>";
        xml += "<hf:share-types/><bm:lock>0</bm:lock><bm:is-mount-root>false</bm:is-mount-root>";
        xml += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>";
        xml += "<bm:metadata-files-live-photo/><bm:lock-owner-displayname/><bm:lock-owner/><bm:lock-owner-type/>"
               "<bm:lock-owner-editor/><bm:lock-time/><bm:lock-timeout/><bm:lock-token/>";
        // Folders got neither a length nor checksums in the first propstat, so they list both here
        // as not found.
        if (dir) {
            xml += "<d:getcontentlength/><hf:checksums/>";
        }
        xml += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    }
    xml += "</d:multistatus>\n";
    return xml;
}

// Returns the number from the line of /proc/self/status that starts with the given field, or -1 if
// the file can't be opened or has no such line. The field must include its colon: for "VmRSS:
// 5120 kB" the rest is trimmed and split at the space, giving 5120.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const auto lines = status.readAll().split('\n');
    for (const auto &line : lines) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size. Where the file
// can't be opened nothing is reset, and the next VmHWM reading still covers the earlier peaks of
// the process.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

// A value of -1 means that nothing has been measured yet.
struct Measure
{
    qint64 bestNs = -1;
    qint64 peakKb = -1;
};

// Counts the calling thread only, so work that a run handed to another thread would not show up.
qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Best CPU time of `rounds` runs (CPU time, so that other load on the
// machine counts less), and the most memory one run added above the
// resident size before it.
Measure measure(int rounds, const std::function<void()> &run)
{
    Measure m;
    for (int i = 0; i < rounds; ++i) {
        // The peak must be reset before the run, or a larger earlier run would hide this one. Both
        // reads of the status file stay outside the timed span.
        resetPeak();
        const auto before = statusKb("VmRSS:");
        const auto start = threadCpuNs();
        run();
        const auto ns = threadCpuNs() - start;
        // If neither status field can be read, this is -1 - -1, so the peak is reported as 0.
        const auto peak = statusKb("VmHWM:") - before;
        if (m.bestNs < 0 || ns < m.bestNs) {
            m.bestNs = ns;
        }
        m.peakKb = qMax(m.peakKb, peak);
    }
    return m;
}

// Prints one result line; a null baseline leaves out the ratio. With 200 ms against a baseline of
// 100 ms the ratio reads 2.00x.
void report(const char *name, const Measure &m, int entries, const Measure *baseline)
{
    const double seconds = m.bestNs / 1e9;
    std::printf("%-34s %9.1f ms CPU  %10.0f entries/s  peak +%7.1f MiB", name, seconds * 1000.0, entries / seconds,
        m.peakKb / 1024.0);
    if (baseline) {
        std::printf("  (%.2fx the plain reader)", double(m.bestNs) / double(baseline->bestNs));
    }
    std::printf("\n");
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const auto xml = makeListing(entries);
    std::printf("multistatus of %d entries: %.1f MiB\n", entries, xml.size() / 1048576.0);
    constexpr int rounds = 5;

    qint64 tokens = 0;
    const auto plain = measure(rounds, [&] {
        QXmlStreamReader reader(xml);
        tokens = 0;
        // atEnd() also turns true after a parse error, so the loop ends on broken input and the
        // error has to be checked afterwards.
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError()) {
            std::fprintf(stderr, "XML error: %s\n", qPrintable(reader.errorString()));
        }
    });

    int reported = 0;
    const auto parse = measure(rounds, [&] {
        VRN::LsColXMLParser parser;
        QHash<QString, VRN::ExtraFolderInfo> folderInfos;
        // Reset in each round, so the count printed later is that of the last run and not the sum
        // of all five.
        reported = 0;
        QObject::connect(&parser, &VRN::LsColXMLParser::directoryListingIterated,
            [&reported](const QString &, const QMap<QString, QString> &) { ++reported; });
        if (!parser.parse(xml, &folderInfos, QStringLiteral("/remote.php/dav/files/alice/Documents"))) {
            std::fprintf(stderr, "parse failed\n");
        }
    });

    // Repeats the parse and also converts the properties of each reported entry. The list lives
    // until the end of the run, so the peak includes all the RemoteInfo objects at once.
    const auto convert = measure(rounds, [&] {
        VRN::LsColXMLParser parser;
        QHash<QString, VRN::ExtraFolderInfo> folderInfos;
        QList<VRN::RemoteInfo> infos;
        infos.reserve(entries);
        QObject::connect(&parser, &VRN::LsColXMLParser::directoryListingIterated,
            [&infos](const QString &path, const QMap<QString, QString> &props) {
                VRN::RemoteInfo info;
                // Keeps what follows the last slash. Without a slash lastIndexOf gives -1, so
                // mid(0) keeps the whole path.
                info.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                VRN::LsColJob::propertyMapToRemoteInfo(props, VRN::RemotePermissions::MountedAsReported, info);
                infos.append(info);
            });
        parser.parse(xml, &folderInfos, QStringLiteral("/remote.php/dav/files/alice/Documents"));
    });

    std::printf("%lld tokens, %d entries reported\n", tokens, reported);
    report("QXmlStreamReader, tokens only", plain, entries, nullptr);
    report("LsColXMLParser::parse", parse, entries, &plain);
    report("parse + RemoteInfo for each entry", convert, entries, &plain);

    const QByteArray head = "<?xml version=\"1.0\"?>\n";
    const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/files/alice/Documents/</d:href>"
                            "<d:propstat><d:prop><d:getetag>";
    const QByteArray close = "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>\n";
    const QByteArray bigEtag = head + open + QByteArray(30 * 1024 * 1024, 'e') + close;
    // The DOCTYPE has to stand between the XML declaration and the root element, which is why head
    // and open are separate. The references take 60,000 bytes and the entity 4,000, yet full
    // expansion would yield 80,000,000 characters.
    const QByteArray entities = head + "<!DOCTYPE d:multistatus [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>\n" + open
        + QByteArray("&e;").repeated(20000) + close;
    // Holds references, so the large documents are not copied; both arrays must outlive the loop
    // below.
    const struct
    {
        const char *name;
        const QByteArray &xml;
    } hostile[] = { { "30 MB ETag", bigEtag }, { "20,000 entity references", entities } };
    std::printf("\nhostile listings (refused):\n");
    // The refusals log the start of each reply.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    for (const auto &h : hostile) {
        bool refused = false;
        const auto m = measure(3, [&] {
            VRN::LsColXMLParser parser;
            refused = !parser.parse(h.xml, nullptr, QStringLiteral("/remote.php/dav/files/alice/Documents"));
        });
        // The document is already resident when measure() takes its starting size, so the peak
        // counts only what parsing adds: 60 MiB on a 30 MiB document prints as 2.0x.
        const double docMib = h.xml.size() / 1048576.0;
        std::printf("%-26s document %8.2f MiB  %s in %8.1f ms CPU  peak +%7.1f MiB  (%.1fx the document)\n", h.name, docMib,
            refused ? "refused" : "ACCEPTED", m.bestNs / 1e6, m.peakKb / 1024.0, (m.peakKb / 1024.0) / docMib);
    }
    return 0;
}
