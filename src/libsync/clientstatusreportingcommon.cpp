/*
 * Maps each kind of client problem to the fixed text under which it is counted.
 */
#include "clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "brightmere.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    // There is no default label, so the compiler can warn when a new kind has no name. StatusCount
    // and numbers outside the enum reach the warning below.
    switch (status) {
    case ClientStatusReportingStatus::DownloadConflictCaseClash:
        // Changing any of these texts alters the hash that the database keeps of the names, which
        // drops the stored counts the next time it is opened.
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case ClientStatusReportingStatus::DownloadConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case ClientStatusReportingStatus::DownloadServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case ClientStatusReportingStatus::DownloadVirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case ClientStatusReportingStatus::E2eeGeneralError:
        return QByteArrayLiteral("E2EeError.General");
    case ClientStatusReportingStatus::UploadServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case ClientStatusReportingStatus::UploadVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case ClientStatusReportingStatus::StatusCount:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

}
