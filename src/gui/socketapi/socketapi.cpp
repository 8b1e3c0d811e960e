#include "socketapi.h"

#include "folderman.h"

namespace VRN {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
}

// No file-manager client connects yet: registrations are only remembered,
// so that each alias is announced once when clients come.
void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias) || !FolderMan::instance()->folder(alias)) {
        return;
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    _registeredAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    Q_UNUSED(folder)
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    Q_UNUSED(systemPath)
    Q_UNUSED(fileStatus)
}

}
