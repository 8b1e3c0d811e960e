#pragma once

#include "filedetails/filetagmodel.h"
#include "syncjournalfilelockinfo.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace VRN {

class Folder;

// The header of the file-details window for one local file or folder: its
// name, size, age, icon, lock text and tags, following changes on disk.
// GUI thread.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY lastChangedStringChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(VRN::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    QString localPath() const { return _localPath; }
    QString name() const;
    QString sizeString() const;
    QString lastChangedString() const;
    QString iconUrl() const;
    QString lockExpireString() const { return _lockExpireString; }
    bool isFolder() const;
    FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    bool sharingAvailable() const { return _sharingAvailable; }

    // "%1 second(s) ago" … "%1 year(s) ago" for an age in seconds (months
    // of 30 days, years of 360).
    static QString ageText(qint64 seconds);
    // How long the age text of an age in milliseconds stays as it is.
    static int msecsUntilAgeTextChanges(qint64 ageMsecs);
    // "Locked by %1 - Expires in %2 minute(s)" for whole minutes left.
    static QString lockText(const QString &owner, qint64 secondsLeft);

signals:
    void localPathChanged();
    void fileChanged();
    // With every change of the file, and as time makes the file older.
    void lastChangedStringChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

public slots:
    void setLocalPath(const QString &localPath);

private slots:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();
    void scheduleAgeUpdate();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    QPointer<Folder> _folder;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    QTimer _filelockStateUpdateTimer;
    // Fires when the age text turns to the next second, minute, hour, ….
    QTimer _ageUpdateTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
};

}
