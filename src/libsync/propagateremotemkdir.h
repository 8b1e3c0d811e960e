#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace VRN {

class AbstractNetworkJob;
class PropagateUploadEncrypted;
class SaveServerVersionJob;

// Creates a folder on the server for a new local folder, reads its
// permissions and share state, and records it.
class QUILLMOORSYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return true; }

    // What stands at the folder's path on the server is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

public slots:
    void start() override;
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, VRN::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    // Brings the changed server file at the folder's path here as a
    // conflict copy, then moves it to that name on the server; the folder
    // is made once it is out of the way.
    void moveServerFileAside();
    // The server's version at `etag` is here at `copyPath` (empty: it
    // needed no copy, its content is the synced one).
    void moveSavedVersionAside(const QString &copyPath, const QByteArray &etag);
    void finalizeMkColJob(QNetworkReply::NetworkError error, const QString &errorString, const QString &reasonPhrase,
        const QString &jobPath);
    void propfindResult(const QVariantMap &properties);
    void propfindError(QNetworkReply *reply);

    QPointer<AbstractNetworkJob> _job;
    QPointer<SaveServerVersionJob> _saveJob;
    bool _deleteExisting = false;
    // Only for a folder inside an encrypted folder.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    QString _jobPath;
    // Why the server did not remove what stood at the folder's path.
    QString _deleteError;
    // Where the server's file went aside, here and there, for the item's row.
    QString _asideName;
};

}
