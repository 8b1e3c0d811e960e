#pragma once

namespace VRN {

// The kinds of client-side problem that are counted and reported to the
// server. The values are stored and sent; keep them.
enum class ClientStatusReportingStatus {
    DownloadConflictCaseClash = 0,
    DownloadConflictInvalidCharacters = 1,
    DownloadServerError = 2,
    DownloadVirtualFileHydrationFailure = 3,
    E2eeGeneralError = 4,
    UploadServerError = 5,
    UploadVirusDetected = 6,
    StatusCount = 7,
};

}
