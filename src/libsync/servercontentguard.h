#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>

namespace VRN {

// Holds back, before propagation, the server removals and replacements of
// a run that would take content the run still needs there: the old places
// of moves the server refused, entries being restored, files whose content
// lives on here only in a placeholder under another name, and the sources
// of moves that wait for the next run. A held removal waits for a later run,
// or restores its folder when something below it is being restored.
// Used on the engine's thread, once per run.
class QUILLMOORSYNC_EXPORT ServerContentGuard
{
public:
    // The server path's content must stay on the server in this run.
    void keep(const QString &serverPath);
    // The folder's change waits for the next run, and everything below it.
    void holdFolder(const QString &path);
    // Whether a local folder exists, relative to the sync root.
    void setLocalFolderCheck(std::function<bool(const QString &)> exists) { _localFolderExists = std::move(exists); }
    // The server path whose content the local file of an upload or of a
    // removal here holds, by its inode, where that is another path; empty
    // where there is none.
    void setContentOrigin(std::function<QString(const SyncFileItem &)> origin) { _contentOrigin = std::move(origin); }

    // Adjusts the run's items; true when something was held back.
    bool apply(SyncFileItemVector &items);

    // A change held back, and the kept path or waiting folder it waits for.
    struct Hold
    {
        SyncFileItemPtr item;
        QString waitsFor;
        // Of a server move held here: where the server has the entry now.
        QString serverPlace;
    };
    const QList<Hold> &holds() const { return _holds; }

private:
    QString waitingFolderAbove(const QString &path) const;
    // The skipped folder a move up goes into from outside it, if any.
    QString skippedFolderAbove(const SyncFileItem &item) const;
    // The kept path that `path` is or holds, if any.
    static QString touched(const QMap<QString, bool> &paths, const QString &path);
    QString keptContentDestroyedBy(const SyncFileItem &item) const;
    void hold(const SyncFileItemPtr &item, const QString &waitsFor);
    // Where the server has the entries of held server moves: their targets
    // here may be below folder moves that wait as well.
    void findServerPlacesOfHeldMoves();
    // A held upload's content stays at the server path it came from.
    void keepOriginOf(const SyncFileItem &item);
    // Where `path` was before the folder moves of the run.
    QString pathBeforeFolderMoves(const QString &path) const;

    QMap<QString, bool> _kept;
    QMap<QString, bool> _restored;
    QSet<QString> _waitingFolders;
    QSet<QString> _skippedFolders;
    // Server paths that a move of the run takes away.
    QSet<QString> _renameSources;
    // Folders the run moves: new path to old path.
    QHash<QString, QString> _movedFolders;
    std::function<bool(const QString &)> _localFolderExists;
    std::function<QString(const SyncFileItem &)> _contentOrigin;
    QList<Hold> _holds;
};

}
