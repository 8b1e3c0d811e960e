/*
 * Lists a folder over WebDAV with a PROPFIND and hands out entries while the answer is still
 * arriving. Reply signals lead through replyReadable to startParsing; from then on parseSlice
 * reads in short turns of the event loop, queued one at a time by scheduleSlice. Other answers
 * wait for finished() and end in reportError. _reported marks the job as over, and each path that
 * sets it also calls deleteLater. setProperties belongs before start, which builds the request
 * from them. propertyMapToRemoteInfo uses no job state and turns one entry's properties into a
 * RemoteInfo.
 */
#include "lscoljob.h"
#include "account.h"
#include "checksums.h"
#include "davpropertyname.h"
#include "lscolxmlparser.h"
#include "replylimiter.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLsColJob, "brightmere.sync.networkjob.lscol", QtInfoMsg)

namespace {

    // The exact spelling counts, charset included, though more text may follow it. A 207 reply of
    // another type is not parsed and ends in reportError.
    bool isAcceptedContentType(const QByteArray &contentType)
    {
        return contentType.contains("application/xml; charset=utf-8")
            || contentType.contains("application/xml; charset=\"utf-8\"")
            || contentType.contains("text/xml; charset=utf-8") || contentType.contains("text/xml; charset=\"utf-8\"");
    }

    // A multistatus answer, which is read as it arrives.
    bool isListingReply(QNetworkReply *reply)
    {
        const auto httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return httpCode == 207 && isAcceptedContentType(reply->rawHeader("Content-Type"));
    }

    // Empty, negative, malformed and too large values all give 0, the same as a field the server
    // left at zero.
    quint64 unsignedNumberOrZero(const QString &value)
    {
        bool ok = false;
        const auto number = value.toULongLong(&ok);
        return ok ? number : 0;
    }

    // Joins namespace, colon and local name into the one string that start() takes apart again
    // through DavPropertyName.
    QByteArray hf(const char *name)
    {
        return QByteArray(hfNamespaceUri) + ':' + name;
    }

    QByteArray bm(const char *name)
    {
        return QByteArray(bmNamespaceUri) + ':' + name;
    }

    // How long one slice of reading a reply may hold the event loop, the
    // receivers of its entries included.
    constexpr std::chrono::milliseconds parseSliceBudget { 10 };

}

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
    setReplyLimits(ReplyLimits::listing());
}

// The path stays empty here; start() sends the request to the URL as long as it is valid.
LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
    setReplyLimits(ReplyLimits::listing());
}

void LsColJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    QList<QByteArray> props {
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        "quota-available-bytes",
        "quota-used-bytes",
        hf("size"),
        hf("id"),
        hf("fileid"),
        hf("downloadURL"),
        hf("dDC"),
        hf("permissions"),
        hf("checksums"),
        bm("is-encrypted"),
        bm("metadata-files-live-photo"),
        bm("share-attributes"),
    };
    if (folderType == RootFolder) {
        props << hf("data-fingerprint");
    }
    if (account->serverVersionInt() >= Account::makeServerVersion(10, 0, 0)) {
        props << hf("share-types");
    }
    // Asked for only where the server announces file locking. Without them propertyMapToRemoteInfo
    // finds no such keys and leaves the lock fields as they were.
    if (account->capabilities().filesLockAvailable()) {
        props << bm("lock") << bm("lock-owner-displayname") << bm("lock-owner") << bm("lock-owner-type")
              << bm("lock-owner-editor") << bm("lock-time") << bm("lock-timeout") << bm("lock-token");
    }
    props << bm("is-mount-root");
    return props;
}

void LsColJob::start()
{
    // Only a warning: the request still goes out, with an empty list of properties.
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    QByteArray propStr;
    // The d and hf prefixes are declared once on the root element, so "getetag" becomes d:getetag.
    // A name from another namespace, such as those built by bm(), carries its own xmlns.
    for (const auto &prop : std::as_const(_properties)) {
        const DavPropertyName name(prop);
        if (name.isBare()) {
            propStr += "    <d:" + name.localName() + " />\n";
        } else if (name.isHf()) {
            propStr += "    <hf:" + name.localName() + " />\n";
        } else {
            propStr += "    <" + name.localName() + " xmlns=\"" + name.namespaceUri() + "\" />\n";
        }
    }

    QNetworkRequest req;
    // Depth 1 asks for the folder itself and its direct children, not for the whole tree.
    req.setRawHeader("Depth", "1");
    req.setDecompressedSafetyCheckThreshold(decompressedSafetyCheckThreshold);

    const QByteArray xml = "<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\" xmlns:hf=\"" + QByteArray(hfNamespaceUri) + "\">\n"
                           "  <d:prop>\n"
        + propStr
        + "  </d:prop>\n"
          "</d:propfind>\n";

    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), req, xml);
    AbstractNetworkJob::start();
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A request sent again starts afresh; nothing of the old reply was used.
    if (_parser) {
        // The old parser was set up for the old reply; with the pointer cleared, the new reply's
        // headers decide afresh whether to parse.
        _parser->deleteLater();
        _parser = nullptr;
    }
    // Each connection carries the reply it belongs to, so replyReadable can tell a late signal of
    // a replaced reply and ignore it.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { replyReadable(reply); });
    connect(reply, &QIODevice::readyRead, this, [this, reply] { replyReadable(reply); });
}

void LsColJob::replyReadable(QNetworkReply *reply)
{
    if (reply != this->reply() || _reported) {
        return;
    }
    if (!_parser) {
        // Anything else is read whole and judged once it has finished.
        if (!isListingReply(reply)) {
            return;
        }
        startParsing(reply);
    }
    // Tested on every arrival and not just in the slices, so an oversized answer is stopped even
    // while parsing lags behind.
    if (withinCap(reply)) {
        scheduleSlice();
    }
}

void LsColJob::startParsing(QNetworkReply *reply)
{
    // Entries go out as they are read: the request is not sent a second time.
    answerInUse();
    ReplyLimiter::readInPieces(reply, readAheadBytes);
    _parser = new LsColXMLParser;
    _parser->setParent(this);
    // Connected before begin(), so nothing the parser emits is missed. Its signals leave as the
    // job's own, finishedWithoutError included.
    connect(_parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
    connect(_parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
    connect(_parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
    const auto expectedPath = reply->request().url().path(QUrl::FullyDecoded);
    // The last argument is true when finished() starts the parser on an answer that is already
    // complete.
    _parser->begin(reply, &_folderInfos, expectedPath, reply->isFinished());
}

// Returns false when the answer is over the cap and the caller must stop. Needs a parser, whose
// count of bytes read is added to those still waiting: with a cap of 100, 70 read and 30 waiting
// pass, 31 waiting do not. A cap of zero or less means no limit.
bool LsColJob::withinCap(QNetworkReply *reply)
{
    const auto cap = replyLimits().maxBytes;
    if (cap <= 0 || _parser->bytesRead() + reply->bytesAvailable() <= cap) {
        return true;
    }
    // Noted before the call below, which can end the reply and so change the answer.
    const bool running = reply->isRunning();
    ReplyLimiter::stopOversized(reply, cap);
    if (!running) {
        // Complete already: no abort reports it.
        reportError(reply);
    }
    return false;
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    // Catches a listing that finished before replyReadable had started a parser for it.
    if (!_parser && reply()->error() == QNetworkReply::NoError && isListingReply(reply())) {
        startParsing(reply());
    }
    if (_inSlice || (_parser && reply()->error() == QNetworkReply::NoError)) {
        // The listing goes on in slices of its own; a receiver of an entry
        // that ended the reply sees its slice end first.
        scheduleSlice();
    } else {
        // Errors and replies that are no listing have nothing to parse, so parseSlice reports them
        // right away.
        parseSlice();
    }
    // The job outlives this call while slices are still due; parseSlice or reportError deletes it
    // at the end.
    return false;
}

void LsColJob::scheduleSlice()
{
    // At most one slice is queued, however many signals arrive before it runs.
    if (_sliceQueued) {
        return;
    }
    _sliceQueued = true;
    // Queued, so that control returns to the event loop between slices and other events get their
    // turn.
    QMetaObject::invokeMethod(this, &LsColJob::parseSlice, Qt::QueuedConnection);
}

void LsColJob::parseSlice()
{
    // Cleared first, so that data arriving during this slice can queue the next one.
    _sliceQueued = false;
    if (_reported) {
        return;
    }
    // A receiver of an entry may run an event loop of its own, which delivers this call inside the
    // running slice. The parser is not entered twice; the call is put off.
    if (_inSlice) {
        scheduleSlice();
        return;
    }
    const auto reply = this->reply();
    if (!reply) {
        // Deleted with its network access manager: nothing left to read.
        qCWarning(lcLsColJob) << "The listing's reply went away while it was read";
        _reported = true;
        deleteLater();
        return;
    }
    // Comes before any reading: once the reply has failed, what is left of the listing is not
    // parsed, and a finished reply without a parser was no listing.
    if (reply->isFinished() && (reply->error() != QNetworkReply::NoError || !_parser)) {
        reportError(reply);
        return;
    }
    // No parser here means a reply still running, for example when a request sent again dropped
    // the parser after this slice had been queued.
    if (!_parser || !withinCap(reply)) {
        return;
    }
    // Tells the parser that nothing more will come, so that running out of data now means the end
    // and not a wait.
    if (reply->isFinished()) {
        _parser->dataComplete();
    }

    // Entries are emitted inside parseSome(), so receivers run while this is set; finished() and
    // nested slices look at it.
    _inSlice = true;
    const auto progress = _parser->parseSome(parseSliceBudget);
    _inSlice = false;

    switch (progress) {
    case LsColXMLParser::Progress::Running:
        // The time budget ran out before the data did, so the rest follows after other pending
        // events.
        scheduleSlice();
        return;
    case LsColXMLParser::Progress::NeedData:
        // The receivers may have let the reply finish, end or go meanwhile.
        if (!this->reply() || this->reply()->isFinished() || this->reply()->bytesAvailable() > 0) {
            // Otherwise no slice is queued, and the next readyRead or the end of the reply brings
            // one.
            scheduleSlice();
        }
        return;
    case LsColXMLParser::Progress::Failed:
        // Stored before reporting, because a receiver of finishedWithError may ask for
        // errorString().
        _parseError = _parser->errorString();
        reportError(this->reply());
        return;
    case LsColXMLParser::Progress::Finished:
        // Nothing is emitted here: success reaches receivers through the parser's signal connected
        // in startParsing.
        _reported = true;
        deleteLater();
        return;
    }
}

void LsColJob::reportError(QNetworkReply *reply)
{
    if (_reported) {
        return;
    }
    // Set before the signal goes out, so that whatever a receiver sets off cannot report a second
    // time.
    _reported = true;
    if (!reply) {
        qCWarning(lcLsColJob) << "The listing's reply went away while it was read";
        deleteLater();
        return;
    }
    emit finishedWithError(reply);
    if (reply->isRunning()) {
        // The rest of the listing is not needed.
        reply->disconnect(this);
        // abort() emits finished() at once, which would come back into this job; hence the
        // disconnect before it.
        reply->abort();
    }
    deleteLater();
}

QString LsColJob::errorString() const
{
    // A parse error goes first, since the network reply itself may have ended without any error.
    return _parseError.isEmpty() ? AbstractNetworkJob::errorString() : _parseError;
}

// Keys are local names without a namespace. Absent properties leave their fields in `result`
// untouched, and flags such as isEncrypted and isShared are only ever set to true here, so a fresh
// RemoteInfo should be passed for each entry.
void LsColJob::propertyMapToRemoteInfo(const QMap<QString, QString> &map,
    RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const auto &property = it.key();
        const auto &value = it.value();
        if (property == QLatin1String("resourcetype")) {
            result.isDirectory = value.contains(QLatin1String("collection"));
        } else if (property == QLatin1String("getlastmodified")) {
            auto text = value;
            // Qt's RFC 2822 parser expects a numeric offset and not a zone name, so GMT is
            // rewritten to its equivalent.
            text.replace(QLatin1String("GMT"), QLatin1String("+0000"));
            const auto date = QDateTime::fromString(text, Qt::RFC2822Date);
            const auto seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            // Unreadable dates and times at or before the epoch both end as 0.
            result.modtime = seconds > 0 ? seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const auto size = value.toLongLong(&ok);
            // A negative or unreadable length counts as 0.
            result.size = ok && size >= 0 ? size : 0;
        } else if (property == QLatin1String("getetag")) {
            result.etag = Utility::normalizeEtag(value.toUtf8());
        } else if (property == QLatin1String("id")) {
            result.fileId = value.toUtf8();
        } else if (property == QLatin1String("downloadURL")) {
            result.directDownloadUrl = value;
        } else if (property == QLatin1String("dDC")) {
            result.directDownloadCookies = value;
        } else if (property == QLatin1String("permissions")) {
            // Gets the whole map as well as the value, so the result may depend on other
            // properties of the entry.
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == QLatin1String("checksums")) {
            result.checksumHeader = findBestChecksum(value.toUtf8());
        } else if (property == QLatin1String("share-types") && !value.isEmpty()) {
            // Since QMap is sorted, "permissions" is always before "share-types".
            if (result.remotePerm.isNull()) {
                qWarning() << "Server returned a share type, but no permissions?";
            } else {
                result.remotePerm.setPermission(RemotePermissions::SharedItem);
                result.isShared = true;
            }
        } else if (property == QLatin1String("is-encrypted") && value == QLatin1String("1")) {
            result.isEncrypted = true;
        } else if (property == QLatin1String("lock")) {
            result.lockState = value == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                            : SyncFileItemEnums::LockStatus::UnlockedItem;
        } else if (property == QLatin1String("lock-owner-displayname")) {
            result.lockOwnerDisplayName = value;
        } else if (property == QLatin1String("lock-owner")) {
            result.lockOwner = value;
        } else if (property == QLatin1String("lock-owner-type")) {
            result.lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(unsignedNumberOrZero(value));
        } else if (property == QLatin1String("lock-owner-editor")) {
            result.lockOwnerEditor = value;
        } else if (property == QLatin1String("lock-time")) {
            result.lockTime = unsignedNumberOrZero(value);
        } else if (property == QLatin1String("lock-timeout")) {
            result.lockTimeout = unsignedNumberOrZero(value);
        } else if (property == QLatin1String("lock-token")) {
            result.lockToken = value;
        } else if (property == QLatin1String("metadata-files-live-photo")) {
            result.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    // Folder size and quota wait until the loop is done: in the sorted map the quota keys come
    // before "resourcetype", so during the loop it is not yet known whether the entry is a folder.
    if (!result.isDirectory) {
        return;
    }
    if (const auto size = map.constFind(QStringLiteral("size")); size != map.constEnd()) {
        bool ok = false;
        const auto folderSize = size->toLongLong(&ok);
        result.folderSize = ok ? folderSize : 0;
    }
    const auto used = map.constFind(QStringLiteral("quota-used-bytes"));
    const auto available = map.constFind(QStringLiteral("quota-available-bytes"));
    // The quota is set only when both values are there, so used and available bytes come from the
    // same answer.
    if (used != map.constEnd() && available != map.constEnd()) {
        const auto toBytes = [](const QString &text) -> qint64 {
            bool ok = false;
            // Parsed as a double, which also accepts exponent notation such as 1.5e10; text that
            // is no number gives -1.
            const auto number = text.toDouble(&ok);
            return ok ? Utility::clampedInt64(number, -1) : -1;
        };
        result.folderQuota.bytesUsed = toBytes(*used);
        result.folderQuota.bytesAvailable = toBytes(*available);
    }
}

}
