#pragma once

#include "quillmoorsynclib.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace VRN {

class SyncJournalDb;

// Puts back, before a run looks at the local tree, the local entries that an
// earlier run moved to a temporary name beside them and did not rename from
// there (it was cut off): each goes to its own name where nothing is there,
// with the records that went along. One whose name another entry took
// stays; with records of its own it syncs under the temporary name by them,
// else it waits, still noted, and discovery keeps it from going up as new.
// A temporary name the journal does not note is an ordinary name.
class QUILLMOORSYNC_EXPORT RecoverLocalMovedAside
{
    Q_DECLARE_TR_FUNCTIONS(VRN::RecoverLocalMovedAside)

public:
    RecoverLocalMovedAside(SyncJournalDb *journal, const QString &localPath);

    // False when the journal could not be read or written, with the reason
    // in errorString(): the run must not start, as what went aside would
    // look new.
    bool run();
    QString errorString() const { return _errorString; }
    // Both places of each entry it put back, for the folder's watcher to
    // pass over.
    const QStringList &touchedFiles() const { return _touchedFiles; }

    // The name an entry moved aside to `aside` had, or empty when `aside`
    // is not such a name.
    static QString ownName(const QString &aside);

private:
    // Whether the entry at `aside` (on disk now) went back; false where it
    // stays, or on a journal failure (errorString() set).
    bool putBack(const QString &aside, const QString &own);
    // Whether `path` holds an entry, a dangling link too.
    bool isTaken(const QString &path) const;

    SyncJournalDb *_journal;
    QString _localPath;
    QString _errorString;
    QStringList _touchedFiles;
};

}
