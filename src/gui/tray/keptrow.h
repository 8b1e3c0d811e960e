#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

namespace VRN {

// A row of a list model followed by identity, for a view that must keep
// something on the same item while rows come, go and are sorted above it:
// its current row, or the row at its top. The number follows the item and
// becomes -1 when the item goes. GUI thread only.
class KeptRow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    Q_PROPERTY(bool settling READ settling NOTIFY settlingChanged)

public:
    explicit KeptRow(QObject *parent = nullptr);

    QAbstractItemModel *model() const { return _model; }
    void setModel(QAbstractItemModel *model);

    int row() const;
    // The view's choice; ignored while settling, when the view only follows
    // the change of the model by itself (a removed current row would hand
    // the view's current place to the row after it).
    void setRow(int row);

    // From a change of the model until settled() told it.
    bool settling() const { return _settling; }

signals:
    void modelChanged();
    void rowChanged();
    void settlingChanged();
    // The rows changed: emitted once the views of the model have taken the
    // change in (on the next turn of the event loop), one for a burst of
    // changes, after rowChanged() when the row moved or went. The view puts
    // itself back on row() here.
    void settled();

private:
    void slotModelChanged();
    void settle();

    QPointer<QAbstractItemModel> _model;
    QPersistentModelIndex _index;
    int _reported = -1;
    bool _settling = false;
};

}
