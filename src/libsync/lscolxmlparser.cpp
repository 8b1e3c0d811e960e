#include "lscolxmlparser.h"

#include "serverxml.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcLsColXmlParser, "brightmere.sync.networkjob.lscol", QtInfoMsg)

namespace {

    const QString davNamespace = QStringLiteral("DAV:");

    // How much of a broken reply goes into the log.
    constexpr qsizetype maxLoggedReplyBytes = 64 * 1024;

    // The start of a reply of which `size` bytes were read, from the pieces
    // that hold it.
    QByteArray replyExcerpt(const QList<QByteArray> &headPieces, qint64 size)
    {
        QByteArray head;
        for (const auto &piece : headPieces) {
            head += piece;
        }
        head.truncate(maxLoggedReplyBytes);
        if (size <= maxLoggedReplyBytes) {
            return head;
        }
        return head + "...(" + QByteArray::number(size - maxLoggedReplyBytes) + " more bytes read)";
    }

    // How much of the reply the reader is given at a time: it decodes all
    // of a piece at once. Kept well below the size at which the C library
    // maps a block of its own and unmaps it on release: a listing read in
    // larger pieces paid for fresh pages with every piece.
    constexpr qint64 pieceSize = 16 * 1024;

    bool isXmlWhitespace(const QByteArray &bytes)
    {
        return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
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

    // Property names repeat in every entry, in the same order: share one
    // string per name, and look first where the last name was followed.
    const QString &internName(QList<QString> &names, qsizetype &next, QStringView name)
    {
        const auto count = names.size();
        for (qsizetype i = 0; i < count; ++i) {
            const auto at = (next + i) % count;
            if (names.at(at) == name) {
                next = at + 1;
                return names.at(at);
            }
        }
        names.append(name.toString());
        next = names.size();
        return names.last();
    }

    // An href names a path of at most a few ten thousand characters, each
    // percent-encoded UTF-8 at worst.
    constexpr qsizetype maxHrefLength = 256 * 1024;

}

// The state of one pass, kept between slices.
struct LsColXMLParser::Pass
{
    // What the text being collected belongs to.
    enum class Capture {
        None,
        Href,
        Status,
        Property,
    };

    // Gone once the document is read: the last signals' receivers may work
    // on a large listing for long.
    std::unique_ptr<ServerXmlReader> reader;
    QPointer<QIODevice> device;
    bool complete = true;
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    // The pieces that hold the reply's start, for the log of a broken
    // reply: shared with the reader, not copied for the many good ones.
    QList<QByteArray> replyHead;
    qint64 replyHeadBytes = 0;
    // Given to the reader since it last handed on an item.
    qint64 bytesSinceItem = 0;
    // The document ended; what follows may only be blank.
    bool documentEnded = false;

    QStringList folders;
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    // Property names seen, shared by all entries, and where the search
    // for the next one starts.
    QList<QString> names;
    qsizetype nextName = 0;

    // The element whose text is being collected: its text (a property's
    // nested tags as "<name>" and "</name>"), its cap, and how deep the
    // reader is inside it.
    Capture capture = Capture::None;
    QString captured;
    QString captureElement;
    qsizetype captureLimit = 0;
    int captureDepth = 0;
    const QString *captureProperty = nullptr;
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

void LsColXMLParser::begin(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath, bool complete)
{
    _errorString.clear();
    _bytesRead = 0;
    _pass = std::make_unique<Pass>();
    _pass->device = device;
    _pass->complete = complete;
    _pass->folderInfos = folderInfos;
    _pass->expectedPath = expectedPath;
    _pass->reader = std::make_unique<ServerXmlReader>();
    _pass->reader->addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
}

void LsColXMLParser::dataComplete()
{
    if (_pass) {
        _pass->complete = true;
    }
}

qint64 LsColXMLParser::bytesRead() const
{
    return _bytesRead;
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

    // The next piece of the reply: read, none there yet, or none to come.
    enum class Piece { Read, Awaited, None };
    const auto nextPiece = [&](QByteArray *piece) {
        if (!pass.device) {
            // The device went away: its owner ends the pass.
            return Piece::Awaited;
        }
        const auto available = pass.device->bytesAvailable();
        if (available <= 0) {
            return pass.complete ? Piece::None : Piece::Awaited;
        }
        *piece = pass.device->read(qMin(available, pieceSize));
        _bytesRead += piece->size();
        if (pass.replyHeadBytes < maxLoggedReplyBytes) {
            pass.replyHead.append(*piece);
            pass.replyHeadBytes += piece->size();
        }
        return Piece::Read;
    };

    if (pass.reader) {
        auto &reader = *pass.reader;
        int tokens = 0;
        while (true) {
            // Not inside an element whose text is collected: that text is short.
            if (pass.capture == Pass::Capture::None && ++tokens % tokensPerLook == 0 && spent()) {
                return Progress::Running;
            }
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::Invalid) {
                if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
                    break;
                }
                QByteArray piece;
                const auto got = nextPiece(&piece);
                if (got == Piece::Awaited) {
                    return Progress::NeedData;
                }
                if (got == Piece::None) {
                    break; // the reply ends inside the document
                }
                pass.bytesSinceItem += piece.size();
                if (pass.bytesSinceItem > maxItemBytes) {
                    qCWarning(lcLsColXmlParser) << "ERROR an item of more than" << maxItemBytes << "bytes"
                                                << replyExcerpt(pass.replyHead, _bytesRead);
                    return fail(tr("The server's folder listing holds an item larger than %1 bytes.").arg(maxItemBytes));
                }
                reader.addData(piece);
                continue;
            }
            pass.bytesSinceItem = 0;
            if (type == QXmlStreamReader::EndDocument) {
                pass.documentEnded = true;
                break;
            }

            if (pass.capture != Pass::Capture::None) {
                // Inside an element whose text is collected.
                const auto fits = [&](qsizetype more) {
                    if (pass.captured.size() + more <= pass.captureLimit) {
                        return true;
                    }
                    reader.raiseTooLong(pass.captureElement, pass.captureLimit);
                    return false;
                };
                if (type == QXmlStreamReader::StartElement) {
                    if (pass.capture != Pass::Capture::Property) {
                        reader.raiseError(QStringLiteral("Expected character data."));
                        break;
                    }
                    ++pass.captureDepth;
                    if (!fits(reader.name().size() + 2)) {
                        break;
                    }
                    pass.captured.append(QLatin1Char('<')).append(reader.name()).append(QLatin1Char('>'));
                    continue;
                }
                if (type == QXmlStreamReader::Characters || type == QXmlStreamReader::EntityReference) {
                    if (!fits(reader.text().size())) {
                        break;
                    }
                    pass.captured.append(reader.text());
                    continue;
                }
                if (type != QXmlStreamReader::EndElement) {
                    continue;
                }
                if (--pass.captureDepth > 0) {
                    if (!fits(reader.name().size() + 3)) {
                        break;
                    }
                    pass.captured.append(QLatin1String("</")).append(reader.name()).append(QLatin1Char('>'));
                    continue;
                }

                // The element ends: its text is whole.
                const auto capture = std::exchange(pass.capture, Pass::Capture::None);
                const auto content = std::exchange(pass.captured, QString());
                if (capture == Pass::Capture::Href) {
                    const auto path = hrefToPath(content);
                    if (!path.startsWith(pass.expectedPath)) {
                        qCWarning(lcLsColXmlParser) << "Invalid href" << path << "expected starting with" << pass.expectedPath;
                        return fail(tr("The server listed an item outside the folder."));
                    }
                    pass.currentHref = path;
                } else if (capture == Pass::Capture::Status) {
                    pass.currentPropsHaveHttp200 = content.startsWith(QLatin1String("HTTP/1.1 200"));
                } else {
                    const auto &propertyName = *pass.captureProperty;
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
                continue;
            }

            const auto startCapture = [&](Pass::Capture capture, qsizetype limit, const QString *property = nullptr) {
                pass.capture = capture;
                pass.captureLimit = limit;
                pass.captureDepth = 1;
                pass.captureElement = reader.name().toString();
                pass.captureProperty = property;
            };
            if (type == QXmlStreamReader::StartElement) {
                const auto name = reader.name();
                if (reader.namespaceUri() == davNamespace) {
                    if (name == QLatin1String("href")) {
                        startCapture(Pass::Capture::Href, maxHrefLength);
                        continue;
                    } else if (name == QLatin1String("propstat")) {
                        pass.insidePropstat = true;
                        continue;
                    } else if (name == QLatin1String("status") && pass.insidePropstat) {
                        startCapture(Pass::Capture::Status, ServerXmlReader::shortTextLength);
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
                    const auto &propertyName = internName(pass.names, pass.nextName, name);
                    startCapture(Pass::Capture::Property, ServerXmlReader::maxPropertyLength(propertyName), &propertyName);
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

        if (!pass.documentEnded) {
            qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << replyExcerpt(pass.replyHead, _bytesRead);
            return fail(tr("The server's folder listing could not be read: %1").arg(reader.errorString()));
        }
        if (!pass.insideMultiStatus) {
            qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?" << replyExcerpt(pass.replyHead, _bytesRead);
            return fail(tr("The server's folder listing is not a WebDAV reply."));
        }
        pass.reader.reset();
        // The receivers of the last signals get a slice of their own.
        if (spent()) {
            return Progress::Running;
        }
    }

    // What follows the document may only be blank, however it arrives.
    while (true) {
        QByteArray piece;
        const auto got = nextPiece(&piece);
        if (got == Piece::Awaited) {
            return Progress::NeedData;
        }
        if (got == Piece::None) {
            break;
        }
        if (!isXmlWhitespace(piece)) {
            qCWarning(lcLsColXmlParser) << "ERROR content after the document" << replyExcerpt(pass.replyHead, _bytesRead);
            return fail(tr("The server's folder listing could not be read: %1").arg(QStringLiteral("Extra content at end of document.")));
        }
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
