#pragma once

#include <QString>

namespace VRN {

class AbstractCredentials;

namespace CredentialsFactory {
    // New, empty credentials of the type; the caller hands them to an account.
    AbstractCredentials *create(const QString &type);
}

}
