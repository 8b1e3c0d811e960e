#include "keptrow.h"

namespace VRN {

KeptRow::KeptRow(QObject *parent)
    : QObject(parent)
{
}

void KeptRow::setModel(QAbstractItemModel *model)
{
    if (_model == model) {
        return;
    }
    if (_model) {
        disconnect(_model, nullptr, this, nullptr);
    }
    _model = model;
    _index = QPersistentModelIndex();
    if (_model) {
        connect(_model, &QAbstractItemModel::rowsInserted, this, &KeptRow::slotModelChanged);
        connect(_model, &QAbstractItemModel::rowsRemoved, this, &KeptRow::slotModelChanged);
        connect(_model, &QAbstractItemModel::rowsMoved, this, &KeptRow::slotModelChanged);
        connect(_model, &QAbstractItemModel::layoutChanged, this, &KeptRow::slotModelChanged);
        connect(_model, &QAbstractItemModel::modelReset, this, &KeptRow::slotModelChanged);
    }
    emit modelChanged();
    if (_reported != -1) {
        _reported = -1;
        emit rowChanged();
    }
}

int KeptRow::row() const
{
    return _index.isValid() ? _index.row() : -1;
}

void KeptRow::setRow(int row)
{
    if (_settling || !_model || row == this->row()) {
        return;
    }
    // A view may name a row that its model does not have yet (while it
    // fills): that keeps nothing, and is not echoed back to the view.
    const bool known = row >= 0 && row < _model->rowCount();
    _index = known ? QPersistentModelIndex(_model->index(row, 0)) : QPersistentModelIndex();
    const bool changed = _reported != this->row();
    _reported = this->row();
    if (changed && (known || row < 0)) {
        emit rowChanged();
    }
}

void KeptRow::slotModelChanged()
{
    if (_settling) {
        return;
    }
    _settling = true;
    emit settlingChanged();
    // Queued: a view connected after this object hears of the change later.
    QMetaObject::invokeMethod(this, &KeptRow::settle, Qt::QueuedConnection);
}

void KeptRow::settle()
{
    // Still settling while the view follows the row: what the view does to
    // itself meanwhile is no choice of the user's.
    const int now = row();
    if (now != _reported) {
        _reported = now;
        emit rowChanged();
    }
    _settling = false;
    emit settlingChanged();
    emit settled();
}

}
