#pragma once

#include "quillmoorsynclib.h"

#include "errorcategory.h"
#include "syncfwd.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

class QNetworkReply;

namespace VRN {

class MoveJob;
class PropfindJob;

// Puts back, one after another, the server entries that an earlier run moved
// to a temporary name and did not rename from there (it was cut off, or the
// rename failed): to where each was, or, where something took that place
// meanwhile, to where it was going. A file's record goes with it. Deletes
// itself when done.
class QUILLMOORSYNC_EXPORT RecoverMovedAsideJob : public QObject
{
    Q_OBJECT
public:
    // `remotePath`: the sync folder on the server.
    RecoverMovedAsideJob(AccountPtr account, SyncJournalDb *journal, const QString &remotePath, QObject *parent = nullptr);
    ~RecoverMovedAsideJob() override;

    void start();

signals:
    void finished();
    // The server could not be asked: the entries wait for another run.
    void aborted(const QString &error, VRN::ErrorCategory errorCategory);

private slots:
    void slotMoveFinished();
    void slotOriginChecked(const QVariantMap &values);
    void slotOriginCheckFailed(QNetworkReply *reply);

private:
    void moveNext();
    void moveTo(const QString &destination);
    // The temporary name is gone: asks whether the entry is still, or again,
    // at its old place, as where the server refused to move it aside.
    void checkOrigin();
    void place(const QString &placedAt);
    // The entry handled already, deepest first, whose old place holds `path`.
    const QPair<SyncJournalDb::MovedAsideInfo, QString> *placedFolderAbove(const QString &path) const;
    // Where `path` is on the server now: below the place of a folder above
    // that was moved aside after the entry; `origin`, the entry's old
    // place, finds that folder when `path` is its temporary name.
    QString placeNow(const QString &path, const QString &origin = QString()) const;
    // Moves the records of the entries to where they are on the server now,
    // all at once: entries that swapped names take each other's places.
    bool relocateRecords();
    bool dropPlacedInfos();
    void done();

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _remotePath;
    QList<SyncJournalDb::MovedAsideInfo> _infos;
    QString _destination;
    QPointer<MoveJob> _job;
    QPointer<PropfindJob> _check;
    // Each entry handled and where it is on the server now.
    QList<QPair<SyncJournalDb::MovedAsideInfo, QString>> _placed;
};

}
