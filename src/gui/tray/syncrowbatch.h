#pragma once

#include "activity/activity.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

namespace VRN {

class ActivityListModel;

// The rows of sync runs on their way into an account's activity list. A run
// reports its items one by one, thousands in one turn of the event loop when
// it reports what it kept: the items wait here, and once the loop turns
// their rows are made and go into the list a slice at a time, each slice one
// insertion. Items a later run reports done settle the rows that stay of
// their item; the rows a run itself reports are settled only by a later run.
// GUI thread only.
class SyncRowBatch : public QObject
{
    Q_OBJECT
public:
    // Makes the rows of one item, through addRow() and itemDone().
    using RowMaker = std::function<void(const QString &folderAlias, const SyncFileItemPtr &item)>;

    SyncRowBatch(ActivityListModel *model, RowMaker makeRows, QObject *parent);

    // Items whose rows are made in one turn of the event loop, at most.
    static constexpr int itemsPerSlice = 2000;

    // An item a run completed.
    void addItem(const QString &folderAlias, const SyncFileItemPtr &item);
    // A row of an item (an error, a row that stays or a synced file).
    void addRow(Activity &&activity);
    // An item the run reports done, by its paths and file id.
    void itemDone(const QString &folderAlias, const QStringList &paths, const QByteArray &fileId);
    // A new run of the folder: what waits goes into the list first, and the
    // rows that stay from now on are the new run's own.
    void runStarts(const QString &folderAlias);
    // Everything that waits goes into the list now.
    void flushAll();

private:
    struct ItemKeys
    {
        QSet<QString> paths;
        QSet<QByteArray> fileIds;
    };

    void flushSlice();
    // Makes the rows of up to `maximum` waiting items and puts what was
    // collected into the list.
    void flushItems(qsizetype maximum);

    QPointer<ActivityListModel> _model;
    RowMaker _makeRows;
    QList<QPair<QString, SyncFileItemPtr>> _items;
    qsizetype _nextItem = 0;
    ActivityList _rows;
    // By folder: what the runs reported done, and the items of the rows that
    // stay which the folder's current run reported.
    QHash<QString, ItemKeys> _done;
    QHash<QString, ItemKeys> _stayingOfRun;
    // A short timer, neither a posted event nor one of no delay, which Qt
    // runs before anything else: what else waits (a socket, a repaint,
    // another timer) comes before each slice.
    QTimer _sliceTimer;
};

}
