#pragma once

#include <QDialog>

namespace VRN {

// Tells the user that an on-demand download of a virtual file failed.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(VfsDownloadErrorDialog)
};

}
