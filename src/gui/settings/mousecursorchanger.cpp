/*
 * Filters events and, on each hover move, picks the cursor for the folder list from the row under
 * the pointer. Only root folder rows have areas that give the hand.
 */
#include "mousecursorchanger.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"

#include <QCursor>
#include <QEvent>

namespace VRN {

MouseCursorChanger::MouseCursorChanger(FolderStatusView *folderList, FolderStatusModel *model, QObject *parent)
    : QObject(parent)
    , _folderList(folderList)
    , _model(model)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        // Taken from the global cursor and mapped to the list, so the result does not depend on
        // which object is watched.
        const auto pos = _folderList->mapFromGlobal(QCursor::pos());
        const auto index = _folderList->indexAt(pos);
        if (_model->classify(index) == FolderStatusModel::RootFolder) {
            const auto rect = _folderList->visualRect(index);
            if (FolderStatusDelegate::issuesAreaRect(rect).contains(pos)
                || FolderStatusDelegate::moreOptionsButtonRect(rect, _folderList->layoutDirection()).contains(pos)) {
                shape = Qt::PointingHandCursor;
            }
        }
        // Set on every move, so the arrow returns once the pointer leaves an area.
        _folderList->setCursor(shape);
    }
    return QObject::eventFilter(watched, event);
}

}
