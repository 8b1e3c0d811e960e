#pragma once

#include <QObject>
#include <QPointer>

class QQuickWindow;

namespace VRN {

class Account;
class BrowserReAuthController;

// The window in which an existing account logs in again through the
// browser. Deletes itself after credentialsReady() or cancelled(), once the
// owner's slots have seen the signal. GUI thread only.
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    BrowserReAuthWindow(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    void setInfoText(const QString &text);
    void show();

    BrowserReAuthController *controller() const { return _controller; }
    QQuickWindow *window() const;

public slots:
    void slotShowSettingsDialog();

signals:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    void closeAndDelete();

    BrowserReAuthController *_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _loadFailed = false;
};

}
