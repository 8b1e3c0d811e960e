/*
 * Wraps platform queries about errors, the current user, open files and folder access in Qt types.
 * The Platform classes do the lookups, and formatWinError() turns an error code into one line of
 * text, as getCurrentUserName() needs for its warning. The only shared state is an atomic counter
 * that NtfsPermissionLookupRAII objects raise and lower, so they may live in several threads.
 */
#include "utilitywin.h"

#include "platform/openfiles.h"
#include "platform/systemerror.h"
#include "platform/useraccount.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <atomic>

Q_LOGGING_CATEGORY(lcUtilityWin, "brightmere.sync.utility", QtInfoMsg)

namespace VRN::Utility {

namespace {
    std::atomic<int> ntfsPermissionLookup { 0 };
}

QString formatWinError(long errorCode)
{
    QString message = Platform::SystemError::message(errorCode);
    if (message.isEmpty()) {
        // A `long` can have 64 bits, where a negative code is sign-extended; the cast brings back
        // the 32 bits the range test needs. 0x80040205 gives "IDispatch error #5".
        const auto code32 = static_cast<quint32>(errorCode);
        if (code32 >= 0x80040201u && code32 <= 0x8004FFFFu) {
            message = QString::asprintf("IDispatch error #%d", int(code32 - 0x80040200u));
        } else {
            message = QString::asprintf("Unknown error 0x%0lX", static_cast<unsigned long>(code32));
        }
    }
    // Removes one final "\n" or "\r\n", so that the text stays on one line in a log.
    if (message.endsWith(QLatin1Char('\n'))) {
        message.chop(1);
        if (message.endsWith(QLatin1Char('\r'))) {
            message.chop(1);
        }
    }
    return QStringLiteral("WindowsError: %1: %2").arg(QString::number(static_cast<qlonglong>(errorCode), 16), message);
}

QString getCurrentUserName()
{
    const QString name = Platform::UserAccount::currentUserName();
    if (name.isEmpty()) {
        qCWarning(lcUtilityWin) << "Could not retrieve Windows user name. errorMessage=" << formatWinError(Platform::SystemError::lastError());
    }
    return name;
}

QRect getTaskbarDimensions()
{
    // No desktop shell here reports an application bar position.
    return {};
}

bool canCreateFileInPath(const QString &path)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    // Really creating a file is the test. The X's are replaced to make a unique name, and
    // QTemporaryFile removes the file when the function returns.
    QTemporaryFile testFile(folder + QStringLiteral("~$write-test-file-XXXXXX"));
    return testFile.open();
}

QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath)
{
    QList<ProcessInfosForOpenFile> result;
    const auto processes = Platform::OpenFiles::processesKeepingFileOpen(filePath);
    for (const auto &process : processes) {
        const QString name = QFileInfo(QDir::fromNativeSeparators(process.executablePath)).fileName();
        // A process whose executable path is empty has no name to show and is left out.
        if (!name.isEmpty()) {
            result.append({ process.processId, name });
        }
    }
    return result;
}

NtfsPermissionLookupRAII::NtfsPermissionLookupRAII()
{
    ++ntfsPermissionLookup;
}

NtfsPermissionLookupRAII::~NtfsPermissionLookupRAII()
{
    --ntfsPermissionLookup;
}

int NtfsPermissionLookupRAII::activeCount()
{
    return ntfsPermissionLookup.load();
}

} // namespace VRN::Utility
