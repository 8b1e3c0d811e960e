#pragma once

#include "quillmoorsynclib.h"

#include "syncjournalfilerecord.h"

#include <QFile>
#include <QObject>
#include <QPointer>

namespace VRN {

class GETFileJob;
class HarrowfieldPropagator;

// Keeps the server's version of a file that a local change is about to
// replace there, when another client changed it since the last sync: the
// version goes into a conflict copy beside the file's local path, and only
// then may it be replaced, by its new ETag.
// Used on the engine's thread.
class QUILLMOORSYNC_EXPORT SaveServerVersionJob : public QObject
{
    Q_OBJECT
public:
    // `path` is the file's path in the sync folder, `base` its record.
    SaveServerVersionJob(HarrowfieldPropagator *propagator, const QString &path, const SyncJournalFileRecord &base, QObject *parent);
    ~SaveServerVersionJob() override;

    void start();
    void abort();

    // Once finished well: the ETag of the version saved, and where it is.
    const QByteArray &etag() const { return _etag; }
    const QString &copyPath() const { return _copyPath; }
    const QString &errorString() const { return _errorString; }

signals:
    void finished(bool ok);

private:
    void slotGetFinished();
    void fail(const QString &error);

    HarrowfieldPropagator *_propagator;
    QString _path;
    SyncJournalFileRecord _base;
    QFile _file;
    QPointer<GETFileJob> _job;
    QByteArray _etag;
    QString _copyPath;
    QString _errorString;
};

}
