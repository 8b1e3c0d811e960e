#pragma once

#include "placeholdercreateinfo.h"
#include "platform/cloudfiles.h"

#include <QList>
#include <QString>

// The callbacks that a connected sync root registers with the cloud-files
// service. The service calls them on threads of its own; each call runs to
// completion, waiting in a local event loop where it has to, and reaches the
// folder's VRN::VfsCfApi only through queued calls and its signals.

using CfCallbackInfo = VRN::Platform::CloudFiles::CallbackInfo;
using CfCallbackParameters = VRN::Platform::CloudFiles::CallbackParameters;

extern const VRN::Platform::CloudFiles::CallbackRegistration cfApiCallbackTable[];

void cfApiFetchDataCallback(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiCancelFetchData(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiNotifyFileOpenCompletion(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiNotifyFileCloseCompletion(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiValidateData(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiFetchPlaceHolders(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);
void cfApiCancelFetchPlaceHolders(const CfCallbackInfo *callbackInfo, const CfCallbackParameters *callbackParameters);

// One data transfer, with a progress report unless it ends the file.
void cfApiSendTransferInfo(const VRN::Platform::CloudFiles::ConnectionKey &connectionKey,
    const VRN::Platform::CloudFiles::TransferKey &transferKey, VRN::Platform::CloudFiles::NtStatus status, const void *buffer,
    qint64 offset, qint64 currentBlockLength, qint64 totalLength);
// One placeholder transfer; writes each entry's creation result. Unless
// `listed` is false, the folder counts as filled in and is not asked again.
void cfApiSendPlaceholdersTransferInfo(const VRN::Platform::CloudFiles::ConnectionKey &connectionKey,
    const VRN::Platform::CloudFiles::TransferKey &transferKey, VRN::Platform::CloudFiles::NtStatus status,
    QList<VRN::PlaceholderCreateInfo> &newEntries, qint64 placeholderCount, qint64 placeholderTotalCount, bool listed = true);

// The request id of a transfer key: signed, base 16, lower-case, no prefix.
QString cfApiRequestId(VRN::Platform::CloudFiles::TransferKey transferKey);
