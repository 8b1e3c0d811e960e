#pragma once

#include "quillmoorsynclib.h"

#include <QObject>

namespace VRN {
namespace LocalDiscoveryEnums {
    Q_NAMESPACE_EXPORT(QUILLMOORSYNC_EXPORT)

    // How much of the local tree a sync run lists.
    enum LocalDiscoveryStyle {
        // The whole local tree.
        FilesystemOnly = 0,
        // The journal stands in for the local tree except for some paths.
        DatabaseAndFilesystem = 1,
    };
    Q_ENUM_NS(LocalDiscoveryStyle)
}
}
