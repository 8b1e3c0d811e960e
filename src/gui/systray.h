#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QQmlEngine;

namespace VRN {

// The tray singleton. What start-up and the account connection need of it:
// messages to the user and the QML engine that windows are created in.
class Systray : public QObject
{
    Q_OBJECT
public:
    static Systray *instance();

    QQmlEngine *trayEngine() const { return _trayEngine; }
    void setTrayEngine(QQmlEngine *engine) { _trayEngine = engine; }
    bool isOpen() const { return _isOpen; }

public slots:
    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void showTrayPopup();
    void setIsOpen(bool isOpen);
    void create();
    void hideAndShow();

signals:
    void showErrorMessageDialog(const QString &error);
    // Each message shown, for the log and for tests.
    void messageShown(const QString &title, const QString &message);
    void isOpenChanged();

private:
    Systray() = default;

    QQmlEngine *_trayEngine = nullptr;
    QSystemTrayIcon *_trayIcon = nullptr;
    bool _isOpen = false;
};

}
