/*
 * Defines the logging category for network jobs, with info as its default threshold.
 */
#include "networkjoblog.h"

namespace VRN {

Q_LOGGING_CATEGORY(lcNetworkJob, "brightmere.sync.networkjob", QtInfoMsg)

}
