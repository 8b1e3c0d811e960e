#pragma once

#include "activity/activitylistmodel.h"

namespace VRN {

// The activity list of the file-details window: the account's activity
// list narrowed to one file, asked for in one request, oldest first. GUI
// thread.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    QString localPath() const { return _localPath; }
    qint64 fileId() const { return _fileId; }

signals:
    void localPathChanged();

public slots:
    void setLocalPath(const QString &localPath);
    void load();

protected slots:
    void startFetchJob() override;

private:
    // The server's numeric file id; -1 while no journal record named one.
    qint64 _fileId = -1;
    QString _localPath;
};

}
