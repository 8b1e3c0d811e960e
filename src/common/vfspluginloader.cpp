/*
 * Finds, checks and loads the plug-in library behind each virtual-file mode and makes Vfs objects
 * from it. A mode is turned into a plug-in name, then a library file name, which is looked up in a
 * fixed list of folders. The library's embedded metadata must match before the library is loaded,
 * and only then is its factory asked for an object. Off bypasses all of this and is also what
 * remains when no plug-in can be used.
 */
#include "vfspluginloader.h"

#include "platform/filefront.h"

#include "pluginfactory.h"
#include "quillmoorversion.h"
#include "vfsoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace VRN {

Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

namespace {

    // An empty name means that no plug-in exists for the mode; both callers stop on it.
    QString modeToPluginName(Vfs::Mode mode)
    {
        switch (mode) {
        case Vfs::Off:
            return {};
        case Vfs::WithSuffix:
            return QStringLiteral("suffix");
        case Vfs::WindowsCfApi:
            return QStringLiteral("cfapi");
        case Vfs::XAttr:
            return QStringLiteral("xattr");
        }
        // Reached only by a value outside the enumeration, for instance one cast from a stored
        // number.
        return {};
    }

    // Type "vfs" and name "suffix" give "quillmoorsync_vfs_suffix"; libraryFileName() makes
    // "libquillmoorsync_vfs_suffix.so" of it, or the same base name with ".dll" on Windows.
    QString makePluginFileName(const QString &type, const QString &name)
    {
        return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("quillmoor"), type, name);
    }

    QString libraryFileName(const QString &baseName)
    {
#ifdef Q_OS_WIN
        return baseName + QStringLiteral(".dll");
#else
        return QStringLiteral("lib") + baseName + QStringLiteral(".so");
#endif
    }

    // Plug-ins come only from the program's own folders, never from the
    // system's library search path or the working directory. The build
    // tree's plug-in folder counts only for programs that run from that tree.
    QStringList pluginFolders()
    {
        QStringList folders;
        const QString appDir = QCoreApplication::applicationDirPath();
        // An empty directory would turn the entries below into the working directory and
        // "/quillmoor_plugins" at the file system's root.
        if (appDir.isEmpty()) {
            return folders;
        }
        folders << appDir << appDir + QStringLiteral("/quillmoor_plugins");
#ifdef QUILLMOOR_PLUGIN_DIR
        const QString buildPluginDir = QDir::cleanPath(QStringLiteral(QUILLMOOR_PLUGIN_DIR));
        // <build>/bin/quillmoor_plugins
        const QString buildRoot = QDir::cleanPath(buildPluginDir + QStringLiteral("/../.."));
        // The added slashes make the prefix end at a whole folder name: "/w/build" must not match
        // a program in "/w/build2/bin".
        if ((appDir + QLatin1Char('/')).startsWith(buildRoot + QLatin1Char('/'))) {
            folders << buildPluginDir;
        }
#endif
        return folders;
    }

    // Absolute path of the plug-in's library, or the bare base name when no
    // folder holds it (a loader for that finds nothing).
    QString locatePlugin(const QString &baseName)
    {
        const QString file = libraryFileName(baseName);
        // The first folder that holds the file wins, so the program's own directory goes before
        // its plug-in folder.
        for (const auto &folder : pluginFolders()) {
            const QFileInfo candidate(QDir(folder).filePath(file));
            if (candidate.isFile()) {
                return candidate.absoluteFilePath();
            }
        }
        // The empty string tells isVfsPluginAvailable() that no folder holds the library.
        return {};
    }

}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    // Off is always available
    if (mode == Vfs::Off) {
        return true;
    }

    const auto name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return false;
    }

    const QString baseName = makePluginFileName(QStringLiteral("vfs"), name);
    const QString path = locatePlugin(baseName);
    if (path.isEmpty()) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << baseName;
        return false;
    }

    QPluginLoader loader(path);

    // The metadata is read from the file without running the library's code, so a library that
    // fails the checks below is not loaded here.
    const auto baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QStringLiteral("IID"))) {
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    if (baseMeta[QStringLiteral("IID")].toString() != QLatin1String("org.harrowfield.PluginFactory")) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << baseMeta[QStringLiteral("IID")];
        return false;
    }

    const auto metadata = baseMeta[QStringLiteral("MetaData")].toObject();
    if (metadata[QStringLiteral("type")].toString() != QLatin1String("vfs")) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << metadata[QStringLiteral("type")];
        return false;
    }
    // The text must be equal, not just compatible: program and plug-in share C++ classes such as
    // Vfs, whose layout may differ between versions.
    if (metadata[QStringLiteral("version")].toString() != QLatin1String(QUILLMOOR_VERSION_STRING)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << metadata[QStringLiteral("version")];
        return false;
    }

    // A library whose dependencies are missing fails here rather than later.
    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }

    // The loader's destructor does not unload the library, so it stays in memory for
    // createVfsFromPlugin().
    return true;
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the preference: XAttr is reached only when neither of the other two can be
    // used.
    for (const auto mode : { Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr }) {
        // Without the file front other programs would read online-only files
        // as zeros: cloud-files mode is not offered then.
        if (mode == Vfs::WindowsCfApi && Platform::FileFront::isEnabled() && !Platform::FileFront::isAvailable()) {
            qCInfo(lcPlugin) << "Cloud-files mode is not offered: no FUSE on this machine";
            continue;
        }
        if (isVfsPluginAvailable(mode)) {
            return mode;
        }
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    // Off is a special case: it needs no plug-in.
    if (mode == Vfs::Off) {
        return std::unique_ptr<Vfs>(new VfsOff);
    }

    const auto name = modeToPluginName(mode);
    if (name.isEmpty()) {
        return nullptr;
    }

    const auto pluginPath = makePluginFileName(QStringLiteral("vfs"), name);

    // Runs the metadata checks on every creation, also when the caller has asked before.
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << pluginPath;
        return nullptr;
    }

    QPluginLoader loader(locatePlugin(pluginPath));
    // The root object belongs to the plug-in library and must not be deleted here.
    auto plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << pluginPath << loader.errorString();
        return nullptr;
    }

    auto factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // Created without a parent, because the returned unique_ptr is the sole owner. The raw pointer
    // is kept so that an object of another class, for which the cast gives null, can still be
    // deleted.
    QObject *created = factory->create(nullptr);
    auto vfs = std::unique_ptr<Vfs>(qobject_cast<Vfs *>(created));
    if (!vfs) {
        delete created;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << pluginPath;
    // The object is not started yet; the caller has to call start() with the folder's set-up
    // record. Its code lives in the library, which stays loaded after the local loader is gone.
    return vfs;
}

}
