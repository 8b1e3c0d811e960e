#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QObject>

namespace VRN {

// Finds out whether a server wants basic authentication or the browser
// login flow, from two unauthenticated probes and the server version.
// Deletes itself after reporting.
class QUILLMOORSYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType,
        Basic,
        LoginFlowV2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(const AccountPtr &account, QObject *parent = nullptr);

    void start();

    static constexpr int probeTimeoutMsec = 30 * 1000;

signals:
    void authType(VRN::DetermineAuthTypeJob::AuthType authType);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
};

}
