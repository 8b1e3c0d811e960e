#pragma once

#include "extrafolderinfo.h"
#include "quillmoorsynclib.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

class QIODevice;
class QNetworkReply;

namespace VRN {

// Reads a WebDAV multistatus reply in one forward pass and reports every
// entry with the properties of its successful propstats. The reply is taken
// in small pieces, so that neither the reply nor its decoded text is held
// whole, and it may still be arriving: the pass is cut into slices (begin(),
// then parseSome() until it returns Finished or Failed), which also keeps a
// large listing from holding its thread's event loop for long.
class QUILLMOORSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    enum class Progress {
        // More can be read now: call parseSome() again.
        Running,
        // All that has arrived is read: call parseSome() again once more
        // has arrived or dataComplete() was called.
        NeedData,
        Finished,
        Failed,
    };

    LsColXMLParser();
    ~LsColXMLParser() override;

    // True when the reply was a complete multistatus document whose entries
    // all lie below expectedPath. folderInfos may be null.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // The same, read from `device`, which holds the whole reply.
    bool parse(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // Starts a pass over `device`, which holds the whole reply when
    // `complete` is true, else the part that has arrived so far (then call
    // dataComplete() once the rest is there). `folderInfos` (may be null)
    // must stay until the pass ends; the pass stops reading if the device
    // goes away.
    void begin(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath, bool complete = true);
    // Nothing more will arrive than what the device holds now.
    void dataComplete();
    // Reads on for about `budget` (the signals' receivers included) and
    // reports the entries read; Finished and Failed end the pass. At least
    // one entry is read in each slice that has the data for it.
    Progress parseSome(std::chrono::nanoseconds budget);

    // Bytes of the reply read from the device so far in this pass.
    qint64 bytesRead() const;

    // Why the last pass failed, for the user.
    QString errorString() const { return _errorString; }

    // A single item (a text, a tag, a comment) of a listing larger than
    // about this is refused: a legitimate one is far smaller, and the XML
    // reader would hold all of it (twice, decoded) before handing it on.
    static constexpr qint64 maxItemBytes = 4 * 1024 * 1024;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    struct Pass;

    Progress fail(const QString &errorString);

    QString _errorString;
    std::unique_ptr<Pass> _pass;
    qint64 _bytesRead = 0;
};

}
