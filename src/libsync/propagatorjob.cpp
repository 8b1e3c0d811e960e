/*
 * Gives propagation jobs their link to the propagator that runs them and sorts network errors into
 * coarse categories. The link is the QObject parent set on construction, so ownership and lookup
 * share one pointer.
 */
#include "propagatorjob.h"

#include "harrowfieldpropagator.h"

namespace VRN {

// The propagator becomes the parent and deletes any job still left when it is destroyed.
PropagatorJob::PropagatorJob(HarrowfieldPropagator *propagator)
    : QObject(propagator)
{
}

// Gives null if the parent is not a propagator, so a job must not be moved to another parent.
HarrowfieldPropagator *PropagatorJob::propagator() const
{
    return qobject_cast<HarrowfieldPropagator *>(parent());
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    // A connection closed by the remote host or a temporary network failure counts as Network,
    // while a timeout or a refused connection counts as General.
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::Network;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::General;
    // Reached by NoError and by any code not listed above.
    default:
        return ErrorCategory::None;
    }
}

}
