#include "lscoljob.h"
#include "account.h"
#include "checksums.h"
#include "davpropertyname.h"
#include "lscolxmlparser.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLsColJob, "brightmere.sync.networkjob.lscol", QtInfoMsg)

namespace {

    bool isAcceptedContentType(const QByteArray &contentType)
    {
        return contentType.contains("application/xml; charset=utf-8")
            || contentType.contains("application/xml; charset=\"utf-8\"")
            || contentType.contains("text/xml; charset=utf-8") || contentType.contains("text/xml; charset=\"utf-8\"");
    }

    quint64 unsignedNumberOrZero(const QString &value)
    {
        bool ok = false;
        const auto number = value.toULongLong(&ok);
        return ok ? number : 0;
    }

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
    if (account->capabilities().filesLockAvailable()) {
        props << bm("lock") << bm("lock-owner-displayname") << bm("lock-owner") << bm("lock-owner-type")
              << bm("lock-owner-editor") << bm("lock-time") << bm("lock-timeout") << bm("lock-token");
    }
    props << bm("is-mount-root");
    return props;
}

void LsColJob::start()
{
    if (_properties.isEmpty()) {
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    }

    QByteArray propStr;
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

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const auto contentType = reply()->rawHeader("Content-Type");
    const auto httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode == 207 && isAcceptedContentType(contentType)) {
        _parser = new LsColXMLParser;
        _parser->setParent(this);
        connect(_parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(_parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(_parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(_parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

        const auto expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
        _parser->begin(reply(), &_folderInfos, expectedPath);
        parseSlice();
        return false;
    }

    emit finishedWithError(reply());
    deleteLater();
    return false;
}

void LsColJob::parseSlice()
{
    if (!reply()) {
        // Deleted with its network access manager: nothing left to read.
        qCWarning(lcLsColJob) << "The listing's reply went away while it was read";
        deleteLater();
        return;
    }
    switch (_parser->parseSome(parseSliceBudget)) {
    case LsColXMLParser::Progress::Running:
        QMetaObject::invokeMethod(this, &LsColJob::parseSlice, Qt::QueuedConnection);
        return;
    case LsColXMLParser::Progress::Failed:
        _parseError = _parser->errorString();
        emit finishedWithError(reply());
        break;
    case LsColXMLParser::Progress::Finished:
        break;
    }
    deleteLater();
}

QString LsColJob::errorString() const
{
    return _parseError.isEmpty() ? AbstractNetworkJob::errorString() : _parseError;
}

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
            text.replace(QLatin1String("GMT"), QLatin1String("+0000"));
            const auto date = QDateTime::fromString(text, Qt::RFC2822Date);
            const auto seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
            result.modtime = seconds > 0 ? seconds : 0;
        } else if (property == QLatin1String("getcontentlength")) {
            bool ok = false;
            const auto size = value.toLongLong(&ok);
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
    if (used != map.constEnd() && available != map.constEnd()) {
        const auto toBytes = [](const QString &text) -> qint64 {
            bool ok = false;
            const auto number = text.toDouble(&ok);
            return ok ? Utility::clampedInt64(number, -1) : -1;
        };
        result.folderQuota.bytesUsed = toBytes(*used);
        result.folderQuota.bytesAvailable = toBytes(*available);
    }
}

}
