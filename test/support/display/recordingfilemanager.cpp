#include "recordingfilemanager.h"

namespace VRN::Test {

void RecordingFileManager::ShowItems(const QStringList &uris, const QString &)
{
    calls.append(QStringLiteral("items ") + uris.join(QLatin1Char(' ')));
}

void RecordingFileManager::ShowFolders(const QStringList &uris, const QString &)
{
    calls.append(QStringLiteral("folders ") + uris.join(QLatin1Char(' ')));
}

}
