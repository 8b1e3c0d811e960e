#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QQuickWindow;
class QWidget;

namespace VRN {

class AccountWizardController;

// Opens the QML account wizard, keeps at most one alive, pauses syncing
// while it is open and reports its outcome through harrowfieldWizardDone():
// 1 for a new account, 0 otherwise (also when it could not start).
class HarrowfieldSetupWizard : public QObject
{
    Q_OBJECT
public:
    static void runWizard(QObject *receiver, const char *member, QWidget *parent = nullptr, bool restart = false);
    static void runWizardForLoginFlow(QObject *receiver, const char *member, const QUrl &serverUrl, QWidget *parent = nullptr);
    static bool bringWizardToFrontIfVisible();

signals:
    void harrowfieldWizardDone(int);

private:
    explicit HarrowfieldSetupWizard(QObject *parent = nullptr);
    ~HarrowfieldSetupWizard() override;

    static void run(QObject *receiver, const char *member, QWidget *parent, const QUrl &loginServerUrl);
    bool startQmlWizard(const QUrl &loginServerUrl);
    void finishWizard(int result);

    AccountWizardController *_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _finished = false;
};

}
