/*
 * Writes and removes the current user's registry entries for two COM handlers, one for thumbnails
 * and one for custom states, both served by one library beside the program. Registration and
 * removal share the same key constants, and each value is written at or below one of these keys,
 * so removing the three trees takes back all that was written.
 */
#include "cfapishellextension.h"

#include "filesystembase.h"
#include "registryutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

namespace VRN::cfapi {

Q_LOGGING_CATEGORY(lcCfApiShellExtension, "brightmere.sync.vfs.cfapi.shellext", QtInfoMsg)

namespace {
    // Ends in the same id as appId below, which the handlers store as their AppID; the two have to
    // change together.
    const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\{E314A650-DCA4-416E-974E-18EA37C213EA}");
    const QString appId = QStringLiteral("{E314A650-DCA4-416E-974E-18EA37C213EA}");
    const QString thumbnailHandlerKey = QStringLiteral("Software\\Classes\\CLSID\\{6FF9B5B6-389F-444A-9FDD-A286C36EA079}");
    const QString customStateHandlerKey = QStringLiteral("Software\\Classes\\CLSID\\{1E62D59A-6EA4-476C-B707-4A32E88ED822}");

    QString libraryFileName()
    {
#ifdef Q_OS_WIN
        return QStringLiteral("Lanternshell.dll");
#else
        return QStringLiteral("libLanternshell.so");
#endif
    }
}

bool registerShellExtension()
{
    const QString directory = QCoreApplication::applicationDirPath();
    const QString library = QDir::toNativeSeparators(directory + QLatin1Char('/') + libraryFileName());
    // Checked before the first write, so a missing library leaves the registry as it was.
    if (!FileSystem::fileExists(library)) {
        qCWarning(lcCfApiShellExtension) << "Register CfAPI shell extensions failed. Dll does not exist in " << directory;
        return false;
    }

    struct Entry
    {
        QString key;
        QString name;
        QString value;
    };
    const QString server = QStringLiteral("\\InprocServer32");
    // An entry without a name sets the key's default value, such as the library path under
    // InprocServer32.
    const QList<Entry> entries = {
        { appIdKey, {}, QStringLiteral("Quillmoor CfApi Shell Extensions") },
        { appIdKey, QStringLiteral("DllSurrogate"), QString(QLatin1String("")) },
        { thumbnailHandlerKey, QStringLiteral("AppID"), appId },
        { thumbnailHandlerKey, {}, QStringLiteral("Quillmoor Thumbnail Handler") },
        { thumbnailHandlerKey + server, {}, library },
        { thumbnailHandlerKey + server, QStringLiteral("ThreadingModel"), QStringLiteral("Apartment") },
        { customStateHandlerKey, QStringLiteral("AppID"), appId },
        { customStateHandlerKey, {}, QStringLiteral("Quillmoor Custom State Handler") },
        { customStateHandlerKey + server, {}, library },
        { customStateHandlerKey + server, QStringLiteral("ThreadingModel"), QStringLiteral("Apartment") },
    };
    for (const auto &entry : entries) {
        // Stops at the first failure; values written before it stay until they are overwritten or
        // unregistered.
        if (!Utility::registrySetKeyValue(Utility::HKEY_CURRENT_USER, entry.key, entry.name, Utility::REG_SZ, entry.value)) {
            return false;
        }
    }
    return true;
}

void unregisterShellExtension()
{
    // Deleting the whole tree takes the InprocServer32 subkeys along. Absent keys are skipped, so
    // this also works after a partial registration.
    for (const auto &key : { appIdKey, customStateHandlerKey, thumbnailHandlerKey }) {
        if (Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, key)) {
            Utility::registryDeleteKeyTree(Utility::HKEY_CURRENT_USER, key);
        }
    }
}

}
