#pragma once

#include <QObject>
#include <QUrl>

namespace VRN {

// The back end of the QML account wizard. The wizard's steps come with the
// login flows; this is the part its launcher talks to.
class AccountWizardController : public QObject
{
    Q_OBJECT
public:
    explicit AccountWizardController(QObject *parent = nullptr);

    // False when override servers are configured and none matches.
    bool setServerUrl(const QUrl &url);
    QUrl serverUrl() const { return _serverUrl; }
    Q_INVOKABLE void submitServerUrl();

signals:
    // 1 when the wizard added an account, 0 when it was cancelled.
    void finished(int result);

private:
    QUrl _serverUrl;
};

}
