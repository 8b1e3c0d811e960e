// One folder listing (a PROPFIND reply of about a kilobyte an entry) just
// under the listing cap, and one above it, taken in by the listing job over
// loopback, sent plain with its length and gzip-compressed in chunks. A
// child process makes each document while it sends it, so that
// only the client's memory is measured; each listing is read in a process of
// its own. The receivers only count the entries. Prints the peak memory each
// listing adds to the client, beside a bare QNetworkAccessManager request
// that reads the same reply as it arrives and drops it, and for the listing
// above the cap the error it ends with.
//
//   libsync_bench_listingcap [--over-mib N]

#include "account.h"
#include "creds/dummycredentials.h"
#include "lscoljob.h"
#include "replylimiter.h"

#include "benchprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <zlib.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VRN;

namespace {

// Also the amount BodySink gathers before it sends, and the read-ahead bound of the bare request.
constexpr qint64 mebibyte = 1024 * 1024;

// send() may take only part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a connection closed by the client, as may happen when a listing is refused,
// into a false return; otherwise SIGPIPE would end the server process. Empty data succeeds without
// a call.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const auto written = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Builds the response element for entry `i` from the number alone, so the same number and base
// give the same bytes and runs can be compared. Folders differ from files in type and permissions,
// and have no content length or checksums.
QByteArray entry(const QByteArray &base, int i)
{
    // Entries 50, 100, 150 and so on are folders.
    const bool dir = i % 50 == 0;
    const auto n = QByteArray::number(i);
    // An href is a URL, so the space in the name is written as %20.
    QByteArray xml = "<d:response><d:href>" + base + (dir ? "Folder%20" + n + "/" : "Report%20" + n + ".odt")
        + "</d:href><d:propstat><d:prop>";
    xml += dir ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
    // The minute runs from 10 to 59, so it has two digits for every `i`.
    xml += "<d:getlastmodified>Tue, 10 Sep 2024 12:" + QByteArray::number(10 + i % 50) + ":00 GMT</d:getlastmodified>";
    if (!dir) {
        xml += "<d:getcontentlength>" + QByteArray::number(1000 + i * 7) + "</d:getcontentlength>";
    }
    // The quotes belong to the etag and are escaped for XML. Entry 1 gets 5f3e0003d1abc between
    // them.
    xml += "<d:getetag>&quot;" + QByteArray::number(0x5f3e000000LL + i * 977, 16) + "abc&quot;</d:getetag>";
    xml += "<hf:size>" + QByteArray::number(1000 + i * 7) + "</hf:size>";
    // Padded to eight digits: entry 1 becomes 00100001ocnca.
    xml += "<hf:id>" + QByteArray::number(100000 + i).rightJustified(8, '0') + "ocnca</hf:id>";
    xml += "<hf:fileid>" + QByteArray::number(100000 + i) + "</hf:fileid>";
    xml += dir ? "<hf:permissions>RGDNVCK</hf:permissions>" : "<hf:permissions>RGDNVW</hf:permissions>";
    if (!dir) {
        // Not real digests, only text of the right length: entry 7 gets forty times "b" and 32
        // times "7".
        xml += "<hf:checksums><hf:checksum>SHA1:" + QByteArray(40, char('a' + i % 6)) + " MD5:" + QByteArray(32, char('0' + i % 10))
            + "</hf:checksum></hf:checksums>";
    }
    xml += "<bm:is-encrypted>0</bm:is-encrypted><bm:share-attributes>[]</bm:share-attributes>";
    xml += "<hf:share-types/><bm:lock>0</bm:lock><bm:is-mount-root>false</bm:is-mount-root>";
    xml += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>";
    // Properties the entry does not have go into a second propstat with status 404, the WebDAV way
    // to answer for them.
    xml += "<bm:metadata-files-live-photo/><bm:lock-owner-displayname/><bm:lock-owner/><bm:lock-owner-type/>"
           "<bm:lock-owner-editor/><bm:lock-time/><bm:lock-timeout/><bm:lock-token/>";
    xml += "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    return xml;
}

// Sends a reply body: as it is with its length, or gzip-compressed in
// chunks, as web servers often send listings.
class BodySink
{
public:
    // Sends the headers at once. `size` is used only for the plain form, where it becomes the
    // Content-Length, so the caller must then push exactly that many bytes.
    BodySink(int fd, qint64 size, bool gzip)
        : _fd(fd)
        , _gzip(gzip)
    {
        QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nConnection: close\r\n";
        if (gzip) {
            head += "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
            // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer
            // instead of its own format.
            deflateInit2(&_stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        } else {
            head += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
        }
        _ok = writeAll(_fd, head);
    }

    ~BodySink()
    {
        // The stream was set up only for gzip, so only then is there something to release.
        if (_gzip) {
            deflateEnd(&_stream);
        }
    }

    // Gathers data until a mebibyte is waiting, then sends it, which saves a system call and a
    // chunk for every small entry. True may just mean that the data is held; a broken connection
    // shows at a later flush.
    bool push(const QByteArray &data)
    {
        _pending += data;
        return _pending.size() < mebibyte || flush(false);
    }

    // Has to be called once after the last push, or the held data is not sent. For gzip, the
    // zero-length chunk then tells the client that the body is complete.
    bool finish() { return flush(true) && (!_gzip || writeAll(_fd, "0\r\n\r\n")); }

private:
    bool flush(bool last)
    {
        // After one failed write nothing more is sent, since the client would get a body with a
        // gap.
        if (!_ok) {
            return false;
        }
        if (!_gzip) {
            _ok = writeAll(_fd, _pending);
            _pending.clear();
            return _ok;
        }
        QByteArray compressed(int(deflateBound(&_stream, uLong(_pending.size()))) + 64, Qt::Uninitialized);
        _stream.next_in = reinterpret_cast<Bytef *>(_pending.data());
        _stream.avail_in = uInt(_pending.size());
        QByteArray out;
        // A full output buffer means deflate may have more to give, so it is called again until
        // room is left over; by then it has taken in the whole input.
        do {
            _stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
            _stream.avail_out = uInt(compressed.size());
            deflate(&_stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(compressed.constData(), compressed.size() - qsizetype(_stream.avail_out));
        } while (_stream.avail_out == 0);
        _pending.clear();
        // Without Z_FINISH deflate may keep the input back and give out nothing. That must not be
        // sent, as a chunk of length zero would end the body early. The length is in hexadecimal:
        // 4096 bytes go out under "1000".
        if (!out.isEmpty()) {
            _ok = writeAll(_fd, QByteArray::number(out.size(), 16) + "\r\n" + out + "\r\n");
        }
        return _ok;
    }

    int _fd;
    bool _gzip;
    bool _ok = true;
    z_stream _stream {};
    QByteArray _pending;
};

// Answers one request with a multistatus document of exactly `size` bytes,
// made while it is sent.
void serveListing(int fd, const QByteArray &path, qint64 size, bool gzip)
{
    const QByteArray head = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
                            "xmlns:hf=\"http://harrowfield.org/ns\" xmlns:bm=\"http://brightmere.org/ns\">";
    const QByteArray tail = "</d:multistatus>\n";
    const QByteArray base = path + "/";
    BodySink sink(fd, size, gzip);
    // Counts the document before compression, so `size` means the same for both forms.
    qint64 sent = 0;
    const auto push = [&](const QByteArray &data) {
        sent += data.size();
        return sink.push(data);
    };
    // The result can be ignored: the head is far below a mebibyte, so it is only held for now.
    push(head);
    // The listed folder first, then its entries.
    QByteArray next = "<d:response><d:href>" + base + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                      "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    // An entry is sent only if it and the closing tag still fit. The first pass sends the folder
    // itself and prepares entry 1; the entry that no longer fits is dropped.
    for (int i = 1; sent + next.size() + tail.size() <= size; ++i) {
        if (!push(next)) {
            return;
        }
        next = entry(base, i);
    }
    // Spaces between elements fill the document up to the exact size. With a size of 1000, 900
    // bytes sent and a tail of 17, that makes 83 spaces. The size must at least hold the head and
    // the tail.
    if (!push(QByteArray(size - sent - tail.size(), ' ')) || !push(tail)) {
        return;
    }
    sink.finish();
}

// The listing server: one connection at a time, until it is killed. The
// request's query says how large the document is ("bytes=N").
[[noreturn]] void runServer(int listener)
{
    while (true) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        QByteArray request;
        char buffer[4096];
        // The headers may arrive in several pieces, so it reads until the blank line that ends
        // them. A request body is not looked at.
        while (!request.contains("\r\n\r\n")) {
            const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, got);
        }
        // The second word of the request line: "PROPFIND /a?bytes=5 HTTP/1.1" gives "/a?bytes=5".
        // value() yields an empty array if there is none.
        const auto target = request.left(request.indexOf("\r\n")).split(' ').value(1);
        // The target has no scheme or host, so a made-up one is put before it to let QUrl split
        // path and query.
        const QUrl url(QString::fromLatin1("http://x") + QString::fromLatin1(target));
        const QUrlQuery query(url);
        // The path stays percent-encoded because it is copied into the hrefs.
        serveListing(fd, url.path(QUrl::FullyEncoded).toLatin1(), query.queryItemValue(QStringLiteral("bytes")).toLongLong(),
            query.hasQueryItem(QStringLiteral("gzip")));
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

// The result of one listing. `bytes` is the size asked for, not a measured one; `entries` stays 0
// for the bare request, which does not parse; an empty `error` means success.
struct Figures
{
    qint64 peakAddedKiB = 0;
    qint64 bytes = 0;
    int entries = 0;
    double seconds = 0;
    QString error;
};

// The counterpart of the query parsing in runServer(): "bytes" carries the document's size, and
// "gzip" counts by being there, without a value.
QUrl listingUrl(quint16 port, qint64 bytes, bool gzip)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/remote.php/dav/files/alice/Big").arg(port));
    url.setQuery(QStringLiteral("bytes=%1").arg(bytes) + (gzip ? QStringLiteral("&gzip") : QString()));
    return url;
}

// Takes one listing in through LsColJob. Call it in a fresh process, as inChild() does: memory
// freed by an earlier listing but still held by the process would raise the starting level and
// make the added peak look smaller.
Figures runJob(quint16 port, qint64 bytes, bool gzip)
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new DummyCredentials);

    Figures figures;
    figures.bytes = bytes;
    QEventLoop loop;
    // The level now is noted first and the peak then reset, so the difference at the end is what
    // this listing added. The account already exists and is not counted.
    const auto before = Bench::residentKiB();
    Bench::resetPeakRss();
    QElapsedTimer clock;
    clock.start();
    auto job = new LsColJob(account, listingUrl(port, bytes, gzip));
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
    QObject::connect(job, &LsColJob::directoryListingIterated, [&figures] { ++figures.entries; });
    QObject::connect(job, &LsColJob::finishedWithError, [&figures, job](QNetworkReply *) { figures.error = job->errorString(); });
    // The wait ends when the job is destroyed, so a success and a refusal both end it. This relies
    // on the job deleting itself, as nothing here does.
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    figures.seconds = clock.nsecsElapsed() / 1e9;
    figures.peakAddedKiB = Bench::peakRssKiB() - before;
    return figures;
}

// What Qt's network path costs at least: the same reply read as it arrives
// and dropped, with a 1 MiB bound on what Qt reads ahead.
Figures runBare(quint16 port, qint64 bytes, bool gzip)
{
    QNetworkAccessManager manager;
    Figures figures;
    figures.bytes = bytes;
    QEventLoop loop;
    const auto before = Bench::residentKiB();
    Bench::resetPeakRss();
    QElapsedTimer clock;
    clock.start();
    QNetworkRequest request(listingUrl(port, bytes, gzip));
    // Qt refuses replies that unpack to far more than was sent. The job's own threshold is used so
    // that this repetitive document passes the same check on both sides.
    request.setDecompressedSafetyCheckThreshold(LsColJob::decompressedSafetyCheckThreshold);
    request.setRawHeader("Depth", "1");
    auto reply = manager.sendCustomRequest(request, "PROPFIND");
    reply->setReadBufferSize(mebibyte);
    qint64 read = 0;
    // Qt unpacks gzip by itself, so this counts bytes of the document and not of the transfer.
    QObject::connect(reply, &QIODevice::readyRead, [reply, &read] { read += reply->readAll().size(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    read += reply->readAll().size();
    figures.seconds = clock.nsecsElapsed() / 1e9;
    figures.peakAddedKiB = Bench::peakRssKiB() - before;
    // The byte count also catches a body that ended short without an error from Qt.
    if (reply->error() != QNetworkReply::NoError || read != bytes) {
        figures.error = QStringLiteral("%1 bytes of %2: %3").arg(read).arg(bytes).arg(reply->errorString());
    }
    delete reply;
    return figures;
}

void report(const char *name, const Figures &f)
{
    const double mib = f.bytes / double(mebibyte);
    // KiB to MiB, to match the listing's size: 51,200 KiB added for a listing of 100 MiB prints
    // +50.0 MiB and 0.50x.
    const double peak = f.peakAddedKiB / 1024.0;
    std::printf("%-40s %8.1f MiB listing  %7d entries  %7.2f s  peak +%7.1f MiB (%.2fx the listing)\n", name, mib, f.entries, f.seconds,
        peak, peak / mib);
    if (!f.error.isEmpty()) {
        std::printf("%-40s ended with: %s\n", "", qPrintable(f.error));
    }
    std::fflush(stdout);
}

// Runs `run` in a child process of its own, so that no listing inherits the
// memory another one left behind.
template <typename Run>
void inChild(int argc, char **argv, Run run)
{
    // The parent has no QCoreApplication; each child makes its own after the fork, so no Qt
    // application state is shared between them.
    const pid_t pid = ::fork();
    if (pid == 0) {
        QCoreApplication app(argc, argv);
        // The refusal above the cap logs a warning; the figures say it.
        QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false"));
        run();
        // _exit() does not flush stdio, so printed text still in the buffer would be lost without
        // this.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}

int main(int argc, char *argv[])
{
    qint64 overMiB = 64;
    // Stops one short of the end, so the option has a value after it. If it is given twice, the
    // last one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--over-mib") == 0) {
            overMiB = QByteArray(argv[i + 1]).toLongLong();
        }
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the system picks a free one, and getsockname() below reads back
    // which.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const quint16 port = ntohs(address.sin_port);
    // Forked after listen(), so a client that connects before the child reaches accept() waits in
    // the queue instead of being refused. As a process of its own, the server does not add to the
    // client's memory.
    const pid_t server = ::fork();
    if (server == 0) {
        runServer(listener);
    }
    ::close(listener);

    const qint64 cap = ReplyLimits::listing().maxBytes;
    // One MiB below the cap, so this listing should be taken in whole; the one above exceeds it by
    // --over-mib.
    const qint64 under = cap - mebibyte;
    const qint64 over = cap + overMiB * mebibyte;
    std::printf("listing cap %.0f MiB\n", cap / double(mebibyte));
    // Text still in the buffer would be copied into each forked child and printed again by its
    // flush, so it is written out before the next fork.
    std::fflush(stdout);
    for (const bool gzip : { false, true }) {
        std::printf("%s:\n", gzip ? "gzip-compressed, chunked" : "plain, with its length");
        std::fflush(stdout);
        inChild(argc, argv, [&] { report("bare Qt request, read as it arrives", runBare(port, under, gzip)); });
        inChild(argc, argv, [&] { report("LsColJob, just under the cap", runJob(port, under, gzip)); });
        inChild(argc, argv, [&] { report("LsColJob, above the cap", runJob(port, over, gzip)); });
    }

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
