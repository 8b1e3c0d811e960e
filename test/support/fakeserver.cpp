/*
 * Serves WebDAV requests from a tree of items held in memory. createRequest() turns the URL into a
 * path relative to the root, logs it and passes it to handle(), which tries the injected errors
 * first and then reads or edits the tree; the result goes back through a FakeReply. Tests edit the
 * same tree directly with the public methods, and PUT, MKCOL, DELETE and MOVE share its lookup and
 * ETag helpers. ETags and file ids come from one counter.
 */
#include "fakeserver.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

// The do/while makes the macro a single statement. A failed condition ends the test program
// through qFatal, since it means the test itself set up the tree wrongly.
#define FAKE_REQUIRE(cond)                                  \
    do {                                                    \
        if (!(cond))                                        \
            qFatal("FakeServer: %s does not hold", #cond);  \
    } while (false)

namespace VRN::Test {

namespace {

    // "/a//b/" gives "a" and "b"; an empty path or "/" gives no parts, which stands for the root.
    QStringList splitPath(const QString &path)
    {
        return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }

    // Encodes part by part so that the slashes stay separators. Empty parts are kept, so outer
    // slashes survive: "/a b/" becomes "/a%20b/".
    QByteArray encodePath(const QString &path)
    {
        QByteArray out;
        const auto parts = path.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i)
                out += '/';
            out += QUrl::toPercentEncoding(parts.at(i));
        }
        return out;
    }

    // HTTP dates need English day and month names, hence the C locale whatever the system is set
    // to.
    QByteArray httpDate(qint64 secs)
    {
        return QLocale::c()
            .toString(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toLatin1();
    }

    QByteArray xmlEscape(const QString &text)
    {
        return text.toHtmlEscaped().toUtf8();
    }

    qint64 treeSize(const FakeServerItem &item)
    {
        if (!item.isDirectory)
            return item.size;
        qint64 sum = 0;
        for (const auto &child : item.children)
            sum += treeSize(child);
        return sum;
    }

}

// The root takes the first two counter values: its ETag is "00000001e" and its file id "2".
FakeServer::FakeServer(const QString &davPath, QObject *parent)
    : QNetworkAccessManager(parent)
    , _davPath(davPath)
{
    _root.isDirectory = true;
    _root.etag = nextEtag();
    _root.fileId = nextFileId();
}

// The counter in hexadecimal, padded to eight digits, and an "e": 26 gives "0000001ae". The
// counter only grows, so a new ETag differs from the earlier ones.
QByteArray FakeServer::nextEtag()
{
    return QByteArray::number(++_counter, 16).rightJustified(8, '0') + "e";
}

QByteArray FakeServer::nextFileId()
{
    return QByteArray::number(++_counter);
}

// An empty path gives the root, a missing part null. The pointer leads into the tree itself, so it
// must not be used after that item or a folder above it was removed.
FakeServerItem *FakeServer::find(const QString &path)
{
    FakeServerItem *item = &_root;
    for (const auto &part : splitPath(path)) {
        auto it = item->children.find(part);
        if (it == item->children.end())
            return nullptr;
        item = &*it;
    }
    return item;
}

// Shares the walk of the other overload, which inserts nothing.
const FakeServerItem *FakeServer::find(const QString &path) const
{
    return const_cast<FakeServer *>(this)->find(path);
}

// Splits off the last part into `name` and looks up the rest: "a/b" gives the folder "a" and the
// name "b". Null for the root, which has no parent, and when the parent is missing or is a file.
FakeServerItem *FakeServer::parentOf(const QString &path, QString *name)
{
    auto parts = splitPath(path);
    if (parts.isEmpty())
        return nullptr;
    *name = parts.takeLast();
    auto parent = find(parts.join(QLatin1Char('/')));
    return parent && parent->isDirectory ? parent : nullptr;
}

// Works upwards from the path: for "a/b" it renews "a/b", then "a", then the root. Parts that
// don't exist are skipped.
void FakeServer::bumpEtags(const QString &path)
{
    auto parts = splitPath(path);
    for (;;) {
        if (auto item = find(parts.join(QLatin1Char('/'))))
            item->etag = nextEtag();
        if (parts.isEmpty())
            break;
        parts.removeLast();
    }
}

void FakeServer::mkdir(const QString &path)
{
    QString name;
    auto parent = parentOf(path, &name);
    FAKE_REQUIRE(parent);
    FakeServerItem item;
    item.name = name;
    item.isDirectory = true;
    item.fileId = nextFileId();
    // Replaces an entry of the same name together with its children; MKCOL checks for one
    // beforehand. The item must be in the tree before bumpEtags(), which gives it its first ETag.
    parent->children.insert(name, item);
    bumpEtags(path);
}

void FakeServer::insert(const QString &path, qint64 size, char contentChar, qint64 modtime)
{
    QString name;
    auto parent = parentOf(path, &name);
    FAKE_REQUIRE(parent);
    FakeServerItem item;
    item.name = name;
    item.size = size;
    item.contentChar = contentChar;
    item.modtime = modtime;
    item.fileId = nextFileId();
    parent->children.insert(name, item);
    bumpEtags(path);
}

void FakeServer::setContents(const QString &path, qint64 size, char contentChar, std::optional<qint64> modtime)
{
    auto item = find(path);
    FAKE_REQUIRE(item && !item->isDirectory);
    item->size = size;
    item->contentChar = contentChar;
    if (modtime)
        item->modtime = *modtime;
    else
        item->modtime += 1;
    bumpEtags(path);
}

void FakeServer::setModtime(const QString &path, qint64 modtime)
{
    auto item = find(path);
    FAKE_REQUIRE(item);
    item->modtime = modtime;
    bumpEtags(path);
}

void FakeServer::remove(const QString &path)
{
    QString name;
    auto parent = parentOf(path, &name);
    FAKE_REQUIRE(parent && parent->children.contains(name));
    parent->children.remove(name);
    // The item is gone, so the new ETags start at the folder that held it.
    auto parts = splitPath(path);
    parts.removeLast();
    bumpEtags(parts.join(QLatin1Char('/')));
}

void FakeServer::rename(const QString &from, const QString &to)
{
    QString fromName;
    auto fromParent = parentOf(from, &fromName);
    FAKE_REQUIRE(fromParent && fromParent->children.contains(fromName));
    // Taken out by value with its children, so a folder moves as a whole. The old folders get
    // their new ETags before the destination is looked up.
    FakeServerItem item = fromParent->children.take(fromName);
    auto parts = splitPath(from);
    parts.removeLast();
    bumpEtags(parts.join(QLatin1Char('/')));
    QString toName;
    auto toParent = parentOf(to, &toName);
    FAKE_REQUIRE(toParent);
    item.name = toName;
    toParent->children.insert(toName, item);
    // A move keeps the item's file id and ETag; the folders above change.
    auto toParts = splitPath(to);
    toParts.removeLast();
    bumpEtags(toParts.join(QLatin1Char('/')));
}

// Changes no ETag, and neither do setChecksums(), setEncrypted() and setOmitSize(). A test in
// which the change must show up in the ETags calls touchEtag() as well.
void FakeServer::setPermissions(const QString &path, const QString &permissions)
{
    auto item = find(path);
    FAKE_REQUIRE(item);
    item->permissions = permissions;
}

void FakeServer::setChecksums(const QString &path, const QByteArray &checksums)
{
    auto item = find(path);
    FAKE_REQUIRE(item);
    item->checksums = checksums;
}

void FakeServer::setEncrypted(const QString &path, bool encrypted)
{
    auto item = find(path);
    FAKE_REQUIRE(item);
    item->isEncrypted = encrypted;
}

void FakeServer::setOmitSize(const QString &path, bool omit)
{
    auto item = find(path);
    FAKE_REQUIRE(item);
    item->omitSize = omit;
}

void FakeServer::touchEtag(const QString &path)
{
    bumpEtags(path);
}

QStringList FakeServer::paths() const
{
    QStringList result;
    std::function<void(const FakeServerItem &, const QString &)> walk = [&](const FakeServerItem &item, const QString &prefix) {
        for (const auto &child : item.children) {
            const QString path = prefix.isEmpty() ? child.name : prefix + QLatin1Char('/') + child.name;
            result.append(path);
            if (child.isDirectory)
                walk(child, path);
        }
    };
    walk(_root, QString());
    // The walk goes folder by folder, which is not plain string order: it yields "a", "a/b",
    // "a-b", while sorting puts "a-b" before "a/b".
    result.sort();
    return result;
}

// A second call for the same verb and path replaces the status. It stays in force for repeated
// requests until clearErrors().
void FakeServer::addError(const QByteArray &verb, const QString &path, int status)
{
    _errors.insert({verb, path}, status);
}

void FakeServer::clearErrors()
{
    _errors.clear();
}

int FakeServer::countRequests(const QByteArray &verb) const
{
    return static_cast<int>(std::count_if(_requests.cbegin(), _requests.cend(), [&](const LoggedRequest &r) { return r.verb == verb; }));
}

QNetworkReply *FakeServer::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb.isEmpty()) {
        switch (op) {
        case HeadOperation: verb = "HEAD"; break;
        case GetOperation: verb = "GET"; break;
        case PutOperation: verb = "PUT"; break;
        case PostOperation: verb = "POST"; break;
        case DeleteOperation: verb = "DELETE"; break;
        default: verb = "UNKNOWN"; break;
        }
    }
    const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    const QString fullPath = request.url().path(QUrl::FullyDecoded);
    FakeResponse response;
    // The second test accepts the root without its final slash, such as
    // "/remote.php/dav/files/alice"; mid() then yields an empty path, the root.
    if (!fullPath.startsWith(_davPath) && fullPath + QLatin1Char('/') != _davPath) {
        response = FakeResponse(404);
    } else {
        QString path = fullPath.mid(_davPath.size());
        // A folder's URL may end in a slash; without it, "docs/" and "docs" match the same
        // injected error and log entry.
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // Logged before it is handled, so requests answered with an injected error count too,
        // while those outside the WebDAV root do not.
        _requests.append({verb, path, request.rawHeader("Depth")});
        response = handle(verb, path, request, body);
    }
    return new FakeReply(op, request, response, this);
}

// The hook comes first, then the fixed errors, then the real answer. An injected error returns
// before the tree is touched, so a failed PUT stores nothing.
FakeResponse FakeServer::handle(const QByteArray &verb, const QString &path, const QNetworkRequest &request, const QByteArray &body)
{
    if (_errorHook) {
        if (auto response = _errorHook(verb, path))
            return *response;
    }
    // value() gives 0 when no error is set for this verb and path.
    if (const auto status = _errors.value({verb, path}); status)
        return FakeResponse(status);

    if (verb == "PROPFIND")
        return propfind(path, request.rawHeader("Depth"));

    if (verb == "GET") {
        auto item = find(path);
        if (!item)
            return FakeResponse(404);
        if (item->isDirectory)
            return FakeResponse(405);
        return FakeResponse(200, {{"ETag", '"' + item->etag + '"'}}, item->content());
    }
    if (verb == "PUT") {
        QString name;
        auto parent = parentOf(path, &name);
        if (!parent)
            return FakeResponse(409);
        // Must be asked before operator[], which creates a missing entry.
        const bool existed = parent->children.contains(name);
        auto &item = parent->children[name];
        if (!existed) {
            item.name = name;
            item.fileId = nextFileId();
        }
        // Only the length and the first byte are kept: after an upload of "hello", GET returns
        // "hhhhh".
        item.size = body.size();
        item.contentChar = body.isEmpty() ? 'x' : body.at(0);
        bool ok = false;
        // A missing or non-numeric header leaves `ok` false, and the current time is used.
        const qint64 mtime = request.rawHeader("X-HF-Mtime").toLongLong(&ok);
        item.modtime = ok ? mtime : QDateTime::currentSecsSinceEpoch();
        // Has to come before the response is built, which reports the new ETag.
        bumpEtags(path);
        return FakeResponse(existed ? 204 : 201, {{"ETag", '"' + item.etag + '"'}, {"HF-FileId", item.fileId}});
    }
    if (verb == "MKCOL") {
        QString name;
        auto parent = parentOf(path, &name);
        if (!parent)
            return FakeResponse(409);
        if (parent->children.contains(name))
            return FakeResponse(405);
        mkdir(path);
        return FakeResponse(201, {{"HF-FileId", find(path)->fileId}});
    }
    if (verb == "DELETE") {
        // The root is refused here because remove() requires a parent and would end the program.
        if (!find(path) || path.isEmpty())
            return FakeResponse(404);
        remove(path);
        return FakeResponse(204);
    }
    if (verb == "MOVE") {
        if (!find(path))
            return FakeResponse(404);
        // The header may hold a whole URL or just a path; only the decoded path is compared with
        // the root.
        const QString destination = QUrl::fromEncoded(request.rawHeader("Destination")).path(QUrl::FullyDecoded);
        if (!destination.startsWith(_davPath))
            return FakeResponse(502);
        QString to = destination.mid(_davPath.size());
        while (to.endsWith(QLatin1Char('/')))
            to.chop(1);
        QString name;
        if (!parentOf(to, &name))
            return FakeResponse(409);
        // An existing target is replaced, with its children if it is a folder; rename() then puts
        // the source in its place.
        if (find(to))
            remove(to);
        rename(path, to);
        return FakeResponse(201, {{"ETag", '"' + find(to)->etag + '"'}});
    }
    return FakeResponse(405);
}

FakeResponse FakeServer::propfind(const QString &path, const QByteArray &depth)
{
    const auto item = find(path);
    if (!item)
        return FakeResponse(404);
    QByteArray body = "<?xml version=\"1.0\"?>\n"
                      "<d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"http://harrowfield.org/ns\" xmlns:bm=\"http://brightmere.org/ns\">\n";
    body += propfindEntry(path, *item, path.isEmpty());
    // Any depth but "0", a missing header included, lists the direct children and goes no deeper.
    if (depth != "0" && item->isDirectory) {
        for (const auto &child : item->children)
            body += propfindEntry(path.isEmpty() ? child.name : path + QLatin1Char('/') + child.name, child, false);
    }
    body += "</d:multistatus>\n";
    return FakeResponse(207, {{"Content-Type", "application/xml; charset=utf-8"}}, body);
}

QByteArray FakeServer::propfindEntry(const QString &path, const FakeServerItem &item, bool isRoot) const
{
    QByteArray href = encodePath(_davPath + path);
    // Folder hrefs end in a slash; the root's usually has it already from the WebDAV path.
    if (item.isDirectory && !href.endsWith('/'))
        href += '/';
    QByteArray out = "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>";
    if (item.isDirectory) {
        out += "<d:resourcetype><d:collection/></d:resourcetype>";
        out += "<d:quota-used-bytes>" + QByteArray::number(treeSize(item)) + "</d:quota-used-bytes>";
        out += "<d:quota-available-bytes>" + QByteArray::number(quotaAvailable) + "</d:quota-available-bytes>";
        out += "<hf:size>" + QByteArray::number(treeSize(item)) + "</hf:size>";
    } else {
        out += "<d:resourcetype/>";
        if (!item.omitSize)
            out += "<d:getcontentlength>" + QByteArray::number(item.size) + "</d:getcontentlength>";
    }
    out += "<d:getlastmodified>" + httpDate(item.modtime) + "</d:getlastmodified>";
    out += "<d:getetag>\"" + item.etag + "\"</d:getetag>";
    // The padded file id with a fixed ending: file id "7" gives "00000007ocfake".
    out += "<hf:id>" + item.fileId.rightJustified(8, '0') + "ocfake</hf:id>";
    out += "<hf:fileid>" + item.fileId + "</hf:fileid>";
    // Only a null string selects the default letters. One set to "" is not null and is reported as
    // an empty element.
    const QString perms = !item.permissions.isNull() ? item.permissions
        : item.isDirectory                              ? QStringLiteral("RGDNVCK")
                                                        : QStringLiteral("RGDNVW");
    out += "<hf:permissions>" + xmlEscape(perms) + "</hf:permissions>";
    if (!item.checksums.isEmpty())
        out += "<hf:checksums><hf:checksum>" + item.checksums + "</hf:checksum></hf:checksums>";
    out += "<bm:is-encrypted>" + QByteArray(item.isEncrypted ? "1" : "0") + "</bm:is-encrypted>";
    if (isRoot)
        out += "<hf:data-fingerprint>" + dataFingerprint + "</hf:data-fingerprint>";
    out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    return out;
}

}
