#pragma once

#include "httpcredentials.h"

namespace VRN {

// Basic credentials (user name and password). Asking for a new password
// needs the password dialog of the login flows; until it exists the
// credentials answer at once, unchanged.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override;
};

}
