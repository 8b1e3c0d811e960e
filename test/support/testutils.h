#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

class QNetworkAccessManager;

namespace VRN::Test {

// Points HOME and the XDG folders (the runtime folder too) at a fresh
// temporary folder and leaves the desktop's session bus, so that a test never
// reads or writes the user's own settings, autostart entries, bookmarks,
// keyrings or caches. Programs the test starts inherit them.
void isolateUserFolders();

// Puts this process in a zone of a fixed offset where it is about noon now,
// so that no midnight falls within hours of the present: texts that count
// days by midnights passed read the same at any hour of the machine's clock.
void useZoneWhereItIsNoon();

// The temporary folder isolateUserFolders() made.
QString isolatedHome();

bool writeFile(const QString &path, const QByteArray &contents);
QByteArray readFile(const QString &path);

// Folder of the source tree's test data, from the environment CTest sets,
// or the tree this build was made from.
QString sourceDir();

// The most memory a process (this one when 0) has held, in bytes; 0 when
// unknown.
qint64 peakMemory(qint64 pid = 0);
// Lets this process's peak memory start again from what it holds now, so
// that a test measures its own peak, whatever ran before it.
void resetPeakMemory();

// Waits, within `timeoutMs`, until no request sent through `manager` is
// still running, then delivers the events already posted. Afterwards no
// reply of the test can make a signal arrive any more, so a count of
// signals is final. False when requests were still running at the end.
bool settle(QNetworkAccessManager *manager, int timeoutMs = 20000);

}

// main() of a test without a GUI, with isolated user folders.
#define QUILLMOOR_TEST_MAIN(TestObject)          \
    int main(int argc, char *argv[])             \
    {                                            \
        VRN::Test::isolateUserFolders();         \
        QCoreApplication app(argc, argv);        \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc;                           \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&tc, argc, argv);    \
    }
