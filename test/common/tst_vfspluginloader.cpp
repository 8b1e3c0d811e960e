/*
 * Checks how plug-in files for virtual file modes are found, vetted and loaded. Tests copy a built
 * variant of the xattr plug-in into a folder the loader searches, then call isVfsPluginAvailable
 * and createVfsFromPlugin and read the log for the reason of a refusal. The installed copies lie
 * in the application's own folders, so they are removed before the first test and after each one.
 */
#include "platform/filefront.h"
#include "logcapture.h"
#include "testutils.h"
#include "vfsoff.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QtTest>

using namespace VRN;
using VRN::Test::LogCapture;

namespace {
const QString pluginFile = QStringLiteral("libquillmoorsync_vfs_xattr.so");

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString pluginFolder()
{
    return appDir() + QStringLiteral("/quillmoor_plugins");
}

// Copies one variant over any installed one. QFile::copy refuses to overwrite, so the old target
// has to go first; a missing target only makes remove return false, which does not matter here.
bool installVariant(const QString &variant, const QString &folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + pluginFile;
    QFile::remove(target);
    return QFile::copy(QStringLiteral(QUILLMOOR_TEST_PLUGINS_DIR) + QLatin1Char('/') + variant + QLatin1Char('/') + pluginFile, target);
}

void removeInstalled()
{
    QFile::remove(appDir() + QLatin1Char('/') + pluginFile);
    QFile::remove(pluginFolder() + QLatin1Char('/') + pluginFile);
}
}

class TestVfsPluginLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Missing plug-ins are reported at debug level, so the log checks need this category
        // switched on.
        QLoggingCategory::setFilterRules(QStringLiteral("plugins.debug=true"));
        removeInstalled();
    }
    void cleanupTestCase() { removeInstalled(); }
    void cleanup() { removeInstalled(); }

    void testOffNeedsNoPlugin()
    {
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::Off);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        // The returned pointer owns the object, so a parent must not own it too.
        QVERIFY(!vfs->parent());
    }

    void testMissingPlugin()
    {
        LogCapture log;
        QVERIFY(!isVfsPluginAvailable(Vfs::XAttr));
        QVERIFY(log.contains(QtDebugMsg, QStringList { "Plugin doesn't exist", "quillmoorsync_vfs_xattr" }));
        // One lookup gives one line; createVfsFromPlugin below adds its own at critical level.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(!createVfsFromPlugin(Vfs::XAttr));
        QVERIFY(log.contains(QtCriticalMsg, QStringList { "Could not load plugin: not existent or bad metadata", "quillmoorsync_vfs_xattr" }));
    }

    void testOnlyProgramFoldersAreSearched()
    {
        // A plug-in in the working directory or on Qt's library path is not
        // the program's own and is never loaded.
        QTemporaryDir elsewhere;
        QVERIFY(installVariant(QStringLiteral("good"), elsewhere.path()));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QCoreApplication::addLibraryPath(elsewhere.path());
        // Both results are kept and checked after the clean-up, since a failing QVERIFY returns at
        // once and would leave the working directory and library path changed for later tests.
        const bool available = isVfsPluginAvailable(Vfs::XAttr);
        auto vfs = createVfsFromPlugin(Vfs::XAttr);
        QCoreApplication::removeLibraryPath(elsewhere.path());
        QDir::setCurrent(previous);
        QVERIFY(!available);
        QVERIFY(!vfs);
    }

    void testRefusedPlugins_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("wrong IID") << "wrongiid" << QtWarningMsg << QStringList { "Plugin has wrong IID", "org.example.OtherFactory" };
        QTest::newRow("wrong type") << "wrongtype" << QtWarningMsg << QStringList { "Plugin has wrong type", "sync" };
        QTest::newRow("wrong version") << "wrongversion" << QtWarningMsg << QStringList { "Plugin has wrong version", "1.0.0 (build 1)" };
        // A library without plug-in metadata is treated like a missing file, hence debug level;
        // the other rows find metadata that does not match and warn.
        QTest::newRow("no metadata") << "plain" << QtDebugMsg << QStringList { "Plugin doesn't exist", pluginFile };
    }
    void testRefusedPlugins()
    {
        QFETCH(QString, variant);
        QFETCH(QtMsgType, type);
        QFETCH(QStringList, expected);

        QVERIFY(installVariant(variant, pluginFolder()));
        LogCapture log;
        QVERIFY(!isVfsPluginAvailable(Vfs::XAttr));
        QVERIFY(log.contains(type, expected));
        QVERIFY(!createVfsFromPlugin(Vfs::XAttr));
        QVERIFY(log.contains(QtCriticalMsg, "Could not load plugin: not existent or bad metadata"));
    }

    void testDeliveredPlugins()
    {
        // Both delivered plug-ins pass the checks, load and make their objects.
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(isVfsPluginAvailable(Vfs::WindowsCfApi));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);

        // Where the file front cannot mount, cloud-files mode is not offered.
        qputenv("HARROWFIELD_FILE_FRONT", "on");
        qputenv("HARROWFIELD_FUSE_DEVICE", "/nonexistent/fuse");
        // Runs on any way out, also when a check below fails, so the environment does not carry
        // over to later tests.
        const auto restore = qScopeGuard([] {
            qunsetenv("HARROWFIELD_FUSE_DEVICE");
            qputenv("HARROWFIELD_FILE_FRONT", "off");
        });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        QString reason;
        QVERIFY(!Platform::FileFront::isAvailable(&reason));
        QVERIFY2(reason.contains(QLatin1String("/nonexistent/fuse")), qPrintable(reason));

        // The mount is still blocked here, yet the WindowsCfApi object is created: the file front
        // affects which mode is offered as best, not loading.
        for (const auto mode : { Vfs::WithSuffix, Vfs::WindowsCfApi }) {
            const auto vfs = createVfsFromPlugin(mode);
            QVERIFY(vfs);
            QCOMPARE(vfs->mode(), mode);
            QVERIFY(!vfs->parent());
        }
    }

    void testWorkingPlugin_data()
    {
        QTest::addColumn<bool>("besideExecutable");
        // The clean-up between the rows removes the first copy, so the second row cannot pass with
        // a plug-in left in the other folder.
        QTest::newRow("plug-in folder") << false;
        QTest::newRow("beside the executable") << true;
    }
    void testWorkingPlugin()
    {
        QFETCH(bool, besideExecutable);
        QVERIFY(installVariant(QStringLiteral("good"), besideExecutable ? appDir() : pluginFolder()));
        QVERIFY(isVfsPluginAvailable(Vfs::XAttr));

        LogCapture log;
        auto first = createVfsFromPlugin(Vfs::XAttr);
        auto second = createVfsFromPlugin(Vfs::XAttr);
        QVERIFY(first);
        QVERIFY(second);
        // Each call makes its own object, though both come from the same plug-in file.
        QVERIFY(first.get() != second.get());
        QCOMPARE(first->mode(), Vfs::XAttr);
        QVERIFY(!first->parent());
        QVERIFY(log.contains(QtInfoMsg, QStringList { "Created VFS instance from plugin", "quillmoorsync_vfs_xattr" }));
    }
};

QUILLMOOR_TEST_MAIN(TestVfsPluginLoader)
#include "tst_vfspluginloader.moc"
