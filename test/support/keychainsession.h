#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace VRN::Test {

// A private secret store for tests that use the system keychain.
//
// start() launches a D-Bus session bus of its own (dbus-daemon --session)
// and points DBUS_SESSION_BUS_ADDRESS of this process at it, then starts
// gnome-keyring-daemon with only its secrets component on that bus and
// unlocks its login keyring with a fixed test password, so that QtKeychain's
// Secret Service backend can read and write entries without any prompt.
// Both daemons run in the test's own home and XDG folders
// (isolateUserFolders()), so the keyring files never land in the user's.
// stop(), or the destructor, ends both daemons.
//
// Typical use in a test class:
//     VRN::Test::KeychainSession _keychain;
//     void initTestCase() { QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString())); }
//
// Needs the Debian packages dbus-daemon and gnome-keyring (scripts/install-deps).
class KeychainSession
{
public:
    KeychainSession();
    ~KeychainSession();
    KeychainSession(const KeychainSession &) = delete;
    KeychainSession &operator=(const KeychainSession &) = delete;

    bool start();
    void stop();
    bool isRunning() const;
    QString busAddress() const { return _busAddress; }
    QString errorString() const { return _error; }

private:
    bool waitForSecretService();

    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _keyring;
    QString _busAddress;
    QByteArray _previousBusAddress;
    bool _hadPreviousBusAddress = false;
    QString _error;
};

}
