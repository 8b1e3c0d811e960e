#pragma once

#include <QMetaType>
#include <QString>

namespace VRN {

// One entry of an account's folder list in the tray: its own sync folder or
// a team folder of the server.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)

public:
    enum FolderType { OwnSyncFolder = 0, GroupFolder = 1 };

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType kind)
        : name(name)
        , parentPath(parentPath)
        , fullPath(fullPath)
        , folderType(kind)
    {
    }

    bool isGroupFolder() const { return folderType == GroupFolder; }

    QString name;
    QString parentPath;
    QString fullPath;
    int folderType = OwnSyncFolder;
};

}

Q_DECLARE_METATYPE(VRN::TrayFolderInfo)
