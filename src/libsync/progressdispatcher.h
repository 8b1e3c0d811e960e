/*
 * Decouples the code that reports sync events from the code that displays them: receivers connect
 * to the signals of the shared instance, and senders need not know who listens.
 */
#pragma once

#include "quillmoorsynclib.h"

#include "errorcategory.h"
#include "progressinfo.h"
#include "syncfileitem.h"

#include <QObject>
#include <QStringList>

namespace VRN {

class Folder;

// Broadcasts the progress, completed items, errors and conflicts of every
// sync folder to the windows that show them. One per process.
class QUILLMOORSYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();

signals:
    // Parameter types carry their namespace because string-based Qt connections compare signatures
    // as text.
    void progressInfo(const QString &folder, const VRN::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const VRN::SyncFileItemPtr &item, VRN::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, VRN::ErrorCategory category);
    void addErrorToGui(const QString &folder, VRN::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        VRN::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

protected:
    // Protected, so outside callers need the friend declarations below.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);

    // Null until the first instance() call; the object gets no parent, so no QObject parent
    // deletes it.
    static ProgressDispatcher *_instance;

    friend class Folder;
    friend class ProgressDispatcherTestAccess;
};

}
