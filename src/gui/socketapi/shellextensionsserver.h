#pragma once

#include <QObject>

namespace VRN {

// The server for the file manager's shell extensions (thumbnails, custom
// states). The extensions exist on Windows only; on this platform the
// server has no client and stays idle.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT
public:
    explicit ShellExtensionsServer(QObject *parent = nullptr);
};

}
