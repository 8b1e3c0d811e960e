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
// entry with the properties of its successful propstats. The pass can be cut
// into slices (begin(), then parseSome() until it is no longer Running), so
// that a large listing does not hold its thread's event loop for long.
class QUILLMOORSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    enum class Progress {
        Running,
        Finished,
        Failed,
    };

    LsColXMLParser();
    ~LsColXMLParser() override;

    // True when the reply was a complete multistatus document whose entries
    // all lie below expectedPath. folderInfos may be null.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // The same, read from `device` as it goes: a large reply is never copied
    // whole, nor decoded whole (into two buffers larger than the reply).
    bool parse(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // Starts a pass over `device`, which must hold the whole reply and stay
    // until the pass ends, as must `folderInfos` (may be null).
    void begin(QIODevice *device, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    // Reads on for about `budget` (the signals' receivers included) and
    // reports the entries read; Finished and Failed end the pass. At least
    // one entry is read in each slice.
    Progress parseSome(std::chrono::nanoseconds budget);

    // Why the last parse() failed, for the user.
    QString errorString() const { return _errorString; }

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
};

}
