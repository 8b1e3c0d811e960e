/*
 * Asks the desktop's file manager over D-Bus to show a path, and falls back to opening the folder
 * with xdg-open. The fallback runs at once without a session bus, or later from the reply handler
 * when the call fails. The call is asynchronous, so the caller never waits for the file manager.
 */
#include "showinfilemanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace VRN {

Q_LOGGING_CATEGORY(lcShowInFileManager, "brightmere.gui.showinfilemanager", QtInfoMsg)

namespace {
    // Started detached: the file manager outlives the reveal and is never
    // ended by it. The path is one argument, never part of a command line.
    void openWithXdgOpen(const QString &folder)
    {
        const auto program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (program.isEmpty() || !QProcess::startDetached(program, { folder })) {
            qCWarning(lcShowInFileManager) << "Could not open the file manager for" << folder;
        }
    }
}

void showInFileManager(const QString &localPath)
{
    const QFileInfo info(localPath);
    const auto canonical = info.canonicalFilePath();
    // The canonical path is empty when the path does not exist or is a broken link, and then there
    // is nothing to reveal.
    if (canonical.isEmpty()) {
        return;
    }
    const bool isDir = QFileInfo(canonical).isDir();
    // The fallback can only open a folder: for "/home/u/Sync/a.txt" that is "/home/u/Sync",
    // without selecting the file.
    const auto folder = isDir ? canonical : QFileInfo(canonical).path();

    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithXdgOpen(folder);
        return;
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), isDir ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    message << QStringList { QUrl::fromLocalFile(canonical).toString() } << QString();
    // No answer within 5000 ms counts as an error and leads to the fallback.
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) {
            qCInfo(lcShowInFileManager) << "No file manager service:" << watcher->error().message();
            openWithXdgOpen(folder);
        }
        // The watcher has no parent and has to free itself. It is still emitting its signal here,
        // so the deletion waits for the event loop.
        watcher->deleteLater();
    });
}

}
