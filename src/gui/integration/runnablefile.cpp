/*
 * Decides whether a local path may be handed to the desktop, and hands it over. openLocal() cleans
 * the path, lets folders through, and sends files to confirmOpen(), which asks the user only when
 * isRunnable() says so. A refusal stops the chain before the desktop is called.
 */
#include "runnablefile.h"

#include "app/userprompt.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QUrl>

namespace VRN::RunnableFile {

Q_LOGGING_CATEGORY(lcRunnableFile, "brightmere.gui.runnablefile", QtInfoMsg)

bool isRunnable(const QString &localPath)
{
    // Kept in lower case because the suffix is lowered before the lookup.
    static const QStringList suffixes { QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"),
        QStringLiteral("msi"), QStringLiteral("ps1"), QStringLiteral("vbs"), QStringLiteral("js"), QStringLiteral("jar"),
        QStringLiteral("sh"), QStringLiteral("desktop"), QStringLiteral("appimage"), QStringLiteral("run"), QStringLiteral("py") };
    // A trailing slash would hide a file's bits and suffix.
    const QFileInfo info(QDir::cleanPath(localPath));
    // Only the part after the last dot counts: "photo.jpg.EXE" gives "exe" and matches,
    // "notes.sh.txt" gives "txt" and does not. The suffix test also works for a file that lacks
    // the executable bit.
    return info.isExecutable() || suffixes.contains(info.suffix().toLower());
}

bool confirmOpen(const QString &localPath)
{
    if (!isRunnable(localPath)) {
        return true;
    }
    const auto name = QFileInfo(localPath).fileName();
    const auto answer = UserPrompt::ask({ .icon = UserPrompt::Warning,
        .title = QCoreApplication::translate("RunnableFile", "Open %1?").arg(name),
        .text = QCoreApplication::translate("RunnableFile", "%1 can run as a program on this computer. Open it only if you trust it.").arg(name),
        .buttons = { QCoreApplication::translate("RunnableFile", "Open"), QCoreApplication::translate("RunnableFile", "Cancel") },
        .roles = { UserPrompt::AcceptRole, UserPrompt::RejectRole },
        // Neither Return nor Escape runs anything.
        .closeAnswer = 1,
        .defaultAnswer = 1,
        .plainText = true });
    // The answer is the position in the button list: 0 is Open, 1 is Cancel or a closed box.
    if (answer != 0) {
        qCInfo(lcRunnableFile) << "Not opening a file that can run as a program:" << localPath;
        return false;
    }
    return true;
}

bool openLocal(const QString &localPath)
{
    // Cleaned once, so that the check, the name in the question and the URL all use the same path.
    const auto path = QDir::cleanPath(localPath);
    // A folder's search bit is no program: it goes to the file manager as it is.
    if (!QFileInfo(path).isDir() && !confirmOpen(path)) {
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}
