#include "lscolxmlparser.h"

#include <QBuffer>
#include <QLoggingCategory>
#include "serverxml.h"

#include <memory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLsColXmlParser, "brightmere.sync.networkjob.lscol", QtInfoMsg)

namespace {

    const QString davNamespace = QStringLiteral("DAV:");

    // How much of a broken reply goes into the log.
    constexpr qsizetype maxLoggedReplyBytes = 64 * 1024;

    // The start of a reply of `size` bytes.
    QByteArray replyExcerpt(const QByteArray &head, qint64 size)
    {
        if (size <= maxLoggedReplyBytes) {
            return head;
        }
        return head.left(maxLoggedReplyBytes) + "...(" + QByteArray::number(size - maxLoggedReplyBytes) + " bytes elided)";
    }

    bool needsNormalization(const QString &path)
    {
        return path.contains(QLatin1String("//")) || path.contains(QLatin1String("/./"))
            || path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/."))
            || path.endsWith(QLatin1String("/..")) || path.startsWith(QLatin1String("./"))
            || path.startsWith(QLatin1String("../")) || path == QLatin1String(".") || path == QLatin1String("..");
    }

    // Drops empty and "." segments and resolves ".."; keeps a leading and a
    // trailing "/".
    QString normalizedPath(const QString &path)
    {
        if (!needsNormalization(path)) {
            return path;
        }
        const bool absolute = path.startsWith(QLatin1Char('/'));
        const bool trailing = path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1String("/."))
            || path.endsWith(QLatin1String("/..")) || path == QLatin1String(".") || path == QLatin1String("..");
        QStringList segments;
        for (const auto &segment : path.split(QLatin1Char('/'))) {
            if (segment.isEmpty() || segment == QLatin1String(".")) {
                continue;
            }
            if (segment == QLatin1String("..")) {
                if (!segments.isEmpty()) {
                    segments.removeLast();
                }
                continue;
            }
            segments.append(segment);
        }
        QString result = segments.join(QLatin1Char('/'));
        if (absolute) {
            result.prepend(QLatin1Char('/'));
        }
        if (trailing && !result.endsWith(QLatin1Char('/'))) {
            result.append(QLatin1Char('/'));
        }
        return result;
    }

    // The decoded entry path of an href text.
    QString hrefToPath(const QString &href)
    {
        return normalizedPath(QString::fromUtf8(QByteArray::fromPercentEncoding(href.toUtf8())));
    }

    // Property names repeat in every entry: share one string per name.
    class NameCache
    {
    public:
        const QString &intern(QStringView name)
        {
            for (const auto &known : _names) {
                if (known == name) {
                    return known;
                }
            }
            _names.append(name.toString());
            return _names.last();
        }

    private:
        QList<QString> _names;
    };

    // An href names a path of at most a few ten thousand characters, each
    // percent-encoded UTF-8 at worst.
    constexpr qsizetype maxHrefLength = 256 * 1024;

}

LsColXMLParser::LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    return parse(&device, folderInfos, expectedPath);
}

bool LsColXMLParser::parse(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _errorString.clear();
    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    NameCache names;

    const qint64 replySize = device->bytesAvailable();
    const QByteArray replyHead = device->peek(maxLoggedReplyBytes);
    // The reader is gone before the last signals, whose receivers may work
    // on a large listing for long.
    auto readerHolder = std::make_unique<ServerXmlReader>(device);
    ServerXmlReader &reader = *readerHolder;
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));

    while (!reader.atEnd()) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (reader.namespaceUri() == davNamespace) {
                if (name == QLatin1String("href")) {
                    const auto path = hrefToPath(reader.readElementText(maxHrefLength));
                    if (reader.hasError()) {
                        break;
                    }
                    if (!path.startsWith(expectedPath)) {
                        qCWarning(lcLsColXmlParser) << "Invalid href" << path << "expected starting with" << expectedPath;
                        _errorString = tr("The server listed an item outside the folder.");
                        return false;
                    }
                    currentHref = path;
                    continue;
                } else if (name == QLatin1String("propstat")) {
                    insidePropstat = true;
                    continue;
                } else if (name == QLatin1String("status") && insidePropstat) {
                    currentPropsHaveHttp200 = reader.readElementText(ServerXmlReader::shortTextLength).startsWith(QLatin1String("HTTP/1.1 200"));
                    continue;
                } else if (name == QLatin1String("prop")) {
                    insideProp = true;
                    continue;
                } else if (name == QLatin1String("multistatus")) {
                    insideMultiStatus = true;
                    continue;
                }
            }

            if (insidePropstat && insideProp) {
                const auto &propertyName = names.intern(name);
                const auto content = reader.readElementContent(ServerXmlReader::maxPropertyLength(propertyName));
                if (reader.hasError()) {
                    break;
                }
                if (propertyName == QLatin1String("resourcetype") && content.contains(QLatin1String("collection"))) {
                    folders.append(currentHref);
                } else if (propertyName == QLatin1String("size")) {
                    bool ok = false;
                    const auto size = content.toLongLong(&ok);
                    if (ok && folderInfos) {
                        (*folderInfos)[currentHref].size = size;
                    }
                } else if (propertyName == QLatin1String("fileid")) {
                    if (folderInfos) {
                        (*folderInfos)[currentHref].fileId = content.toUtf8();
                    }
                }
                currentTmpProperties.insert(propertyName, content);
            }
        } else if (type == QXmlStreamReader::EndElement) {
            if (reader.namespaceUri() != davNamespace) {
                continue;
            }
            const auto name = reader.name();
            if (name == QLatin1String("response")) {
                if (currentHref.endsWith(QLatin1Char('/'))) {
                    currentHref.chop(1);
                }
                emit directoryListingIterated(currentHref, currentHttp200Properties);
                currentHref.clear();
                currentHttp200Properties.clear();
            } else if (name == QLatin1String("propstat")) {
                insidePropstat = false;
                if (currentPropsHaveHttp200) {
                    currentHttp200Properties = std::move(currentTmpProperties);
                }
                currentTmpProperties.clear();
                currentPropsHaveHttp200 = false;
            } else if (name == QLatin1String("prop")) {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << replyExcerpt(replyHead, replySize);
        _errorString = tr("The server's folder listing could not be read: %1").arg(reader.errorString());
        return false;
    }
    if (!insideMultiStatus) {
        qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?" << replyExcerpt(replyHead, replySize);
        _errorString = tr("The server's folder listing is not a WebDAV reply.");
        return false;
    }
    readerHolder.reset();

    emit directoryListingSubfolders(folders);
    emit finishedWithoutError();
    return true;
}

}
