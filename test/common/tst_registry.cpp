#include "platform/registry.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN::Platform;

class TestRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void init()
    {
        Registry::setHiveFile(Registry::CurrentUser, _dir.filePath(QStringLiteral("user.ini")));
        Registry::setHiveFile(Registry::LocalMachine, _dir.filePath(QStringLiteral("machine.ini")));
        QFile::remove(_dir.filePath(QStringLiteral("user.ini")));
        QFile::remove(_dir.filePath(QStringLiteral("machine.ini")));
    }

    void testTypedValuesRoundTrip()
    {
        const QString key = QStringLiteral("Software\\Quillmoor\\Test");
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Text"),
                     Registry::stringValue(QStringLiteral("h\u00e9llo = [x]"))),
            Registry::Success);
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Path"),
                     Registry::stringValue(QStringLiteral("%HOME%\\x"), Registry::ExpandString)),
            Registry::Success);
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Number"), Registry::dwordValue(0xdeadbeef)),
            Registry::Success);
        Registry::Value binary;
        binary.type = Registry::Binary;
        binary.data = QByteArray("\x00\x01\xff\n=", 5);
        QCOMPARE(Registry::writeValue(Registry::CurrentUser, key, QStringLiteral("Blob"), binary), Registry::Success);

        // A fresh read goes through the file; names and keys ignore letter case.
        Registry::Value value;
        QCOMPARE(Registry::readValue(Registry::CurrentUser, key.toUpper(), QStringLiteral("text"), &value), Registry::Success);
        QCOMPARE(value.type, Registry::String);
        QCOMPARE(value.data, Registry::stringValue(QStringLiteral("h\u00e9llo = [x]")).data);
        QCOMPARE(Registry::readValue(Registry::CurrentUser, key, QStringLiteral("Path"), &value), Registry::Success);
        QCOMPARE(value.type, Registry::ExpandString);
        QCOMPARE(Registry::readValue(Registry::CurrentUser, key, QStringLiteral("Number"), &value), Registry::Success);
        QCOMPARE(value.type, Registry::DWord);
        QCOMPARE(value.data, QByteArray("\xef\xbe\xad\xde", 4));
        QCOMPARE(Registry::readValue(Registry::CurrentUser, key, QStringLiteral("Blob"), &value), Registry::Success);
        QCOMPARE(value.type, Registry::Binary);
        QCOMPARE(value.data, binary.data);

        QStringList names;
        QCOMPARE(Registry::valueNames(Registry::CurrentUser, key, &names), Registry::Success);
        QCOMPARE(names.size(), 4);
        QVERIFY(names.contains(QStringLiteral("Text")));

        // The machine hive is a separate store.
        QCOMPARE(Registry::readValue(Registry::LocalMachine, key, QStringLiteral("Text"), &value), Registry::FileNotFound);
    }

    void testKeysAndDeletion()
    {
        QCOMPARE(Registry::keyExists(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::FileNotFound);
        QCOMPARE(Registry::createKey(Registry::CurrentUser, QStringLiteral("Software\\A\\B\\C")), Registry::Success);
        QCOMPARE(Registry::keyExists(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::Success);
        QCOMPARE(Registry::keyExists(Registry::CurrentUser, QStringLiteral("software\\a\\b\\c")), Registry::Success);
        Registry::writeValue(Registry::CurrentUser, QStringLiteral("Software\\A\\D"), QStringLiteral("v"), Registry::dwordValue(1));

        QStringList names;
        QCOMPARE(Registry::subKeyNames(Registry::CurrentUser, QStringLiteral("Software\\A"), &names), Registry::Success);
        names.sort();
        QCOMPARE(names, (QStringList { QStringLiteral("B"), QStringLiteral("D") }));

        // A key with subkeys cannot be deleted on its own; its tree can.
        QCOMPARE(Registry::deleteKey(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::AccessDenied);
        QCOMPARE(Registry::deleteValue(Registry::CurrentUser, QStringLiteral("Software\\A\\D"), QStringLiteral("missing")),
            Registry::FileNotFound);
        QCOMPARE(Registry::deleteTree(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::Success);
        QCOMPARE(Registry::keyExists(Registry::CurrentUser, QStringLiteral("Software\\A\\B")), Registry::FileNotFound);
        QCOMPARE(Registry::deleteKey(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::Success);
        QCOMPARE(Registry::keyExists(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::FileNotFound);
        QCOMPARE(Registry::deleteTree(Registry::CurrentUser, QStringLiteral("Software\\A")), Registry::FileNotFound);
    }

    void testMalformedFileLosesOnlyBadLines()
    {
        const QString path = _dir.filePath(QStringLiteral("user.ini"));
        QVERIFY(VRN::Test::writeFile(path, "garbage before any key\n[Software\\K]\nok=4,01000000\nbroken line\nbad=x,zz\n"));
        Registry::Value value;
        QCOMPARE(Registry::readValue(Registry::CurrentUser, QStringLiteral("Software\\K"), QStringLiteral("ok"), &value),
            Registry::Success);
        QCOMPARE(value.data, QByteArray("\x01\x00\x00\x00", 4));
        QCOMPARE(Registry::readValue(Registry::CurrentUser, QStringLiteral("Software\\K"), QStringLiteral("bad"), &value),
            Registry::FileNotFound);
    }
};

QUILLMOOR_TEST_MAIN(TestRegistry)
#include "tst_registry.moc"
