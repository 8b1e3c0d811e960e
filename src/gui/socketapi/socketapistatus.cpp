/*
 * Answers a client's requests for a path's sync status, the version and menu texts, each through
 * the listener that asked. A status request also registers the hash of the parent directory with
 * that listener, which is what its sendMessageIfWatched() later tests. Folder requests take the
 * same route as file requests.
 */
#include "socketapi.h"

#include "platform/usersocketdir.h"
#include "socketlistener.h"
#include "theme.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>

namespace VRN {

namespace {
    // Made at first use, in the language active then.
    const QList<QPair<QString, QString>> &menuStrings()
    {
        // A function-local static outlives the call, so the returned reference stays valid.
        static const QList<QPair<QString, QString>> strings {
            { QStringLiteral("SHARE_MENU_TITLE"), SocketApi::tr("Share options") },
            { QStringLiteral("FILE_ACTIONS_MENU_TITLE"), SocketApi::tr("File actions") },
            { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), SocketApi::tr("Activity") },
            { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
            { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), SocketApi::tr("Copy private link to clipboard") },
            { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), SocketApi::tr("Send private link by email …") },
            { QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("quillmoor") },
        };
        return strings;
    }
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    QString statusText;
    const auto fileData = FileData::forPath(Platform::UserSocketDir::fromClientPath(argument));
    // With no folder for the path the client still gets its reply, with NOP as the status, but no
    // directory is watched.
    if (!fileData.folder) {
        statusText = QStringLiteral("NOP");
    } else {
        // Cuts off the last component: for /home/me/Sync/a/b.txt the directory watched is
        // /home/me/Sync/a.
        const auto slash = fileData.localPath.lastIndexOf(QLatin1Char('/'));
        listener->watchDirectory(SocketListener::directoryHash(fileData.localPath.left(slash)));
        statusText = fileData.fileStatus().toSocketAPIString();
    }
    // The path goes back as received, so the client can match the reply.
    listener->sendMessage(QStringLiteral("STATUS:") + statusText + QLatin1Char(':') + Platform::UserSocketDir::toClientPath(argument));
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1"));
}

// The reply carries the application name, unlike the entry of the same key in menuStrings().
void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // BEGIN and END are sent even if no key matches, so an unknown key gives an empty list. An
    // empty argument selects all entries.
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, text] : menuStrings()) {
        if (argument.isEmpty() || argument == key) {
            // The two-argument arg() replaces both markers in one pass, so a percent sign in a
            // text is not taken for a marker.
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
        }
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

}
