#pragma once

#include <QObject>

namespace VRN {

class FolderStatusModel;
class FolderStatusView;

// Shows the pointing hand over the parts of a folder row that react to a
// click (its message boxes and its more-options button), the arrow elsewhere.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    MouseCursorChanger(FolderStatusView *folderList, FolderStatusModel *model, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FolderStatusView *_folderList;
    FolderStatusModel *_model;
};

}
