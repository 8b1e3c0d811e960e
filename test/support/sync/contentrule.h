#pragma once

#include "localtools.h"

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace VRN::Test {

// One way the runs broke the rule: its class ("lost", "came back",
// "unreadable", "endless runs", "sides differ") and what was found.
struct RuleFailure
{
    QString kind;
    QString text;
};

// What every sync must keep, whatever it decides in between: nothing lost
// (each content that existed and no side removed is on the server, here or
// in the trash, and can be read), nothing removed comes back, both sides
// agree apart from the items with rows, and the runs settle.
//
// Told what existed before and what the sides removed, then what the runs
// left (both trees, the trash, the last run's rows), check() says what is
// wrong. Contents are told by their bytes, wherever they are.
class ContentRule
{
public:
    // Places of a content as "local:path" or "server:path".
    using Excuse = std::function<bool(const QStringList &places)>;

    // Before the runs: content no side removed, which must survive;
    // `what` names it in a failure.
    void existed(const QByteArray &bytes, const QString &what);
    // Content a side removed, which the other left alone or removed too:
    // it must not come back. `excuse`, when given, may accept the places
    // it was found at for a reason the caller knows.
    void removed(const QByteArray &bytes, const QString &what, const Excuse &excuse = {});

    // After the runs. Files and folders below the sync folder, as a
    // program reads them (here) and as the server stores them; the files
    // in the trash.
    void setTrees(const TreeListing &local, const TreeListing &server, const TreeListing &trash);
    // The paths the last run's rows name (for a refused move its old and
    // new place), and the folders a refused move left where the user put
    // them: each is one item with everything in it.
    void setRows(const QSet<QString> &rowPaths, const QSet<QString> &refusedFolderMoves = {});
    // Paths that never sync (excluded names): they count on neither side.
    void setExcluded(const std::function<bool(const QString &path)> &excluded);
    // Whether the runs settled; `lastRun` says what the last one still did.
    void setSettled(bool settled, const QString &lastRun = QString());

    // Where a content is now, here and on the server; whether it is in
    // the trash.
    QStringList placesOf(const QByteArray &bytes) const;
    bool inTrash(const QByteArray &bytes) const;
    // Whether `path` is an item with a row, or inside a folder that is one.
    bool hasRow(const QString &path) const;

    QList<RuleFailure> check() const;
    // The failures, one "class: text" line each.
    static QString describe(const QList<RuleFailure> &failures);

private:
    struct Tracked
    {
        QByteArray sum;
        QString what;
        Excuse excuse;
    };
    QStringList differences() const;

    QList<Tracked> _existed;
    QList<Tracked> _removed;
    TreeListing _local;
    TreeListing _server;
    QSet<QByteArray> _trashed;
    QMultiHash<QByteArray, QString> _found;
    QSet<QString> _rowPaths;
    QSet<QString> _refusedFolders;
    std::function<bool(const QString &)> _excluded;
    bool _settled = true;
    QString _lastRun;
};

}
