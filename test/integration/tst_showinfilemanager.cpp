// Revealing paths: the file manager service on a private session bus gets
// the item or folder; without the service, xdg-open opens the folder.

#include "guitestmain.h"
#include "recordingfilemanager.h"
#include "keychainsession.h"
#include "integration/showinfilemanager.h"
#include "testutils.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace VRN;

class TestShowInFileManager : public QObject
{
    Q_OBJECT

    Test::KeychainSession _bus;
    QTemporaryDir _dir;
    QString _xdgOpenLog;

private slots:
    void initTestCase()
    {
        QVERIFY2(_bus.start(), qPrintable(_bus.errorString()));
        // A stand-in xdg-open first on the search path writes its arguments.
        const auto bin = _dir.path() + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        _xdgOpenLog = _dir.path() + QStringLiteral("/xdg-open.log");
        QVERIFY(Test::writeFile(bin + QStringLiteral("/xdg-open"),
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(_xdgOpenLog).toUtf8()));
        QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
        QVERIFY(Test::writeFile(_dir.path() + QStringLiteral("/with space/file one.txt"), "x"));
    }

    void testFileManagerService()
    {
        auto connection = QDBusConnection::connectToBus(_bus.busAddress(), QStringLiteral("recorder"));
        QVERIFY(connection.isConnected());
        Test::RecordingFileManager recorder;
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &recorder, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        const auto folder = _dir.path() + QStringLiteral("/with space");
        const auto file = folder + QStringLiteral("/file one.txt");
        // A path that does not exist goes first: a call for it would come
        // before the others, which arrive in order.
        showInFileManager(_dir.path() + QStringLiteral("/missing.txt"));
        showInFileManager(folder + QStringLiteral("/../with space/./file one.txt"));
        showInFileManager(folder + QLatin1Char('/'));
        QTRY_COMPARE(recorder.calls.size(), 2);
        QCOMPARE(recorder.calls.at(0), QStringLiteral("items ") + QUrl::fromLocalFile(file).toString());
        QCOMPARE(recorder.calls.at(1), QStringLiteral("folders ") + QUrl::fromLocalFile(folder).toString());

        connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("recorder"));
    }

    // Without the service, the folder of a file is opened, as one argument.
    void testXdgOpenFallback()
    {
        const auto folder = _dir.path() + QStringLiteral("/with space");
        showInFileManager(folder + QStringLiteral("/file one.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Test::readFile(_xdgOpenLog)), folder + QLatin1Char('\n'), 10000);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestShowInFileManager)
#include "tst_showinfilemanager.moc"
