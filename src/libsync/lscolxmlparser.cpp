#include "lscolxmlparser.h"

#include <QBuffer>
#include <QElapsedTimer>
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
    const QString &internName(QList<QString> &names, QStringView name)
    {
        for (const auto &known : names) {
            if (known == name) {
                return known;
            }
        }
        names.append(name.toString());
        return names.last();
    }

    // An href names a path of at most a few ten thousand characters, each
    // percent-encoded UTF-8 at worst.
    constexpr qsizetype maxHrefLength = 256 * 1024;

}

// The state of one pass, kept between slices.
struct LsColXMLParser::Pass
{
    // Gone once the document is read: the last signals' receivers may work
    // on a large listing for long.
    std::unique_ptr<ServerXmlReader> reader;
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    qint64 replySize = 0;
    QByteArray replyHead;

    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    // Property names seen, shared by all entries.
    QList<QString> names;
};

LsColXMLParser::LsColXMLParser() = default;

LsColXMLParser::~LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    return parse(&device, folderInfos, expectedPath);
}

bool LsColXMLParser::parse(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    begin(device, folderInfos, expectedPath);
    auto progress = Progress::Running;
    while (progress == Progress::Running) {
        progress = parseSome(std::chrono::nanoseconds::max());
    }
    return progress == Progress::Finished;
}

void LsColXMLParser::begin(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _errorString.clear();
    _pass = std::make_unique<Pass>();
    _pass->folderInfos = folderInfos;
    _pass->expectedPath = expectedPath;
    _pass->replySize = device->bytesAvailable();
    _pass->replyHead = device->peek(maxLoggedReplyBytes);
    _pass->reader = std::make_unique<ServerXmlReader>(device);
    _pass->reader->addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
}

LsColXMLParser::Progress LsColXMLParser::fail(const QString &errorString)
{
    _errorString = errorString;
    _pass.reset();
    return Progress::Failed;
}

LsColXMLParser::Progress LsColXMLParser::parseSome(std::chrono::nanoseconds budget)
{
    if (!_pass) {
        return Progress::Failed;
    }
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return clock.nsecsElapsed() >= budget.count(); };
    // Tokens between two looks at the clock where no entry ends.
    constexpr int tokensPerLook = 1024;

    auto &pass = *_pass;
    if (pass.reader) {
        auto &reader = *pass.reader;
        int tokens = 0;
        while (!reader.atEnd()) {
            if (++tokens % tokensPerLook == 0 && spent()) {
                return Progress::Running;
            }
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                const auto name = reader.name();
                if (reader.namespaceUri() == davNamespace) {
                    if (name == QLatin1String("href")) {
                        const auto path = hrefToPath(reader.readElementText(maxHrefLength));
                        if (reader.hasError()) {
                            break;
                        }
                        if (!path.startsWith(pass.expectedPath)) {
                            qCWarning(lcLsColXmlParser) << "Invalid href" << path << "expected starting with" << pass.expectedPath;
                            return fail(tr("The server listed an item outside the folder."));
                        }
                        pass.currentHref = path;
                        continue;
                    } else if (name == QLatin1String("propstat")) {
                        pass.insidePropstat = true;
                        continue;
                    } else if (name == QLatin1String("status") && pass.insidePropstat) {
                        pass.currentPropsHaveHttp200 = reader.readElementText(ServerXmlReader::shortTextLength).startsWith(QLatin1String("HTTP/1.1 200"));
                        continue;
                    } else if (name == QLatin1String("prop")) {
                        pass.insideProp = true;
                        continue;
                    } else if (name == QLatin1String("multistatus")) {
                        pass.insideMultiStatus = true;
                        continue;
                    }
                }

                if (pass.insidePropstat && pass.insideProp) {
                    const auto &propertyName = internName(pass.names, name);
                    const auto content = reader.readElementContent(ServerXmlReader::maxPropertyLength(propertyName));
                    if (reader.hasError()) {
                        break;
                    }
                    if (propertyName == QLatin1String("resourcetype") && content.contains(QLatin1String("collection"))) {
                        pass.folders.append(pass.currentHref);
                    } else if (propertyName == QLatin1String("size")) {
                        bool ok = false;
                        const auto size = content.toLongLong(&ok);
                        if (ok && pass.folderInfos) {
                            (*pass.folderInfos)[pass.currentHref].size = size;
                        }
                    } else if (propertyName == QLatin1String("fileid")) {
                        if (pass.folderInfos) {
                            (*pass.folderInfos)[pass.currentHref].fileId = content.toUtf8();
                        }
                    }
                    pass.currentTmpProperties.insert(propertyName, content);
                }
            } else if (type == QXmlStreamReader::EndElement) {
                if (reader.namespaceUri() != davNamespace) {
                    continue;
                }
                const auto name = reader.name();
                if (name == QLatin1String("response")) {
                    if (pass.currentHref.endsWith(QLatin1Char('/'))) {
                        pass.currentHref.chop(1);
                    }
                    emit directoryListingIterated(pass.currentHref, pass.currentHttp200Properties);
                    pass.currentHref.clear();
                    pass.currentHttp200Properties.clear();
                    if (spent()) {
                        return Progress::Running;
                    }
                } else if (name == QLatin1String("propstat")) {
                    pass.insidePropstat = false;
                    if (pass.currentPropsHaveHttp200) {
                        pass.currentHttp200Properties = std::move(pass.currentTmpProperties);
                    }
                    pass.currentTmpProperties.clear();
                    pass.currentPropsHaveHttp200 = false;
                } else if (name == QLatin1String("prop")) {
                    pass.insideProp = false;
                }
            }
        }

        if (reader.hasError()) {
            qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << replyExcerpt(pass.replyHead, pass.replySize);
            return fail(tr("The server's folder listing could not be read: %1").arg(reader.errorString()));
        }
        if (!pass.insideMultiStatus) {
            qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?" << replyExcerpt(pass.replyHead, pass.replySize);
            return fail(tr("The server's folder listing is not a WebDAV reply."));
        }
        pass.reader.reset();
        // The receivers of the last signals get a slice of their own.
        if (spent()) {
            return Progress::Running;
        }
    }

    const auto folders = std::move(pass.folders);
    _pass.reset();
    emit directoryListingSubfolders(folders);
    emit finishedWithoutError();
    return Progress::Finished;
}

}
