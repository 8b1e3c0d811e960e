#pragma once

#include <QObject>
#include <QStringList>

namespace VRN::Test {

// The desktop's file manager service (org.freedesktop.FileManager1) as a
// test stand-in: records what it is asked to show instead of showing it.
class RecordingFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList calls;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId);
    void ShowFolders(const QStringList &uris, const QString &startupId);
};

}
