/*
 * Pins the text form of keychain keys and the behaviour of the dummy credentials. The key test is
 * driven by a table, with warnings for empty input announced before the call. The dummy test walks
 * through one object in order: state before fetching, the fetch, asking the user, and the network
 * access manager it creates.
 */
#include "dummycredentials.h"
#include "accessmanager.h"

#include "testutils.h"

#include <QSignalSpy>

using namespace VRN;

class TestCredentials : public QObject
{
    Q_OBJECT

private slots:
    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("key");
        // A key is the app name, an underscore, the user, a colon, the URL ending in one slash
        // and, if there is an id, a colon and that id.
        QTest::newRow("slash added") << "https://h/x" << "u" << "0" << "App" << "App_u:https://h/x/:0";
        QTest::newRow("no double slash") << "https://h/x/" << "u" << "0" << "App" << "App_u:https://h/x/:0";
        QTest::newRow("no id") << "https://h" << "u" << "" << "App" << "App_u:https://h/";
        // With an empty app argument the name set on QCoreApplication is used, which the test sets
        // to "tst_credentials".
        QTest::newRow("qt app name") << "https://h" << "u" << "7" << "" << "tst_credentials_u:https://h/:7";
        QTest::newRow("empty url") << "" << "u" << "7" << "App" << "";
        QTest::newRow("empty user") << "https://h" << "" << "7" << "App" << "";
    }
    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, id);
        QFETCH(QString, app);
        QFETCH(QString, key);
        // An empty URL or user gives an empty key and a warning. Rows leave at most one of the two
        // empty, so one expected message is enough.
        if (url.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, "Empty url in keyChain, error!");
        } else if (user.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        }
        QCoreApplication::setApplicationName(QStringLiteral("tst_credentials"));
        QCOMPARE(AbstractCredentials::keychainKey(url, user, id, app), key);
    }

    void dummy()
    {
        DummyCredentials creds;
        QCOMPARE(creds.authType(), QStringLiteral("dummy"));
        QVERIFY(creds.user().isEmpty());
        QVERIFY(creds.password().isEmpty());
        QVERIFY(creds.ready());
        QVERIFY(!creds.wasFetched());
        QVERIFY(!creds.retryIfNeeded(nullptr));

        // The flag is read straight after the call with no event loop in between, so fetched() has
        // to be emitted before fetchFromKeychain() returns.
        bool fetchedDuringCall = false;
        connect(&creds, &AbstractCredentials::fetched, this, [&] { fetchedDuringCall = true; });
        creds.fetchFromKeychain();
        QVERIFY(fetchedDuringCall);
        QVERIFY(creds.wasFetched());

        QSignalSpy asked(&creds, &AbstractCredentials::asked);
        creds.askFromUser();
        QCOMPARE(asked.count(), 1);

        QVERIFY(creds.stillValid(nullptr));
        // The unique_ptr takes over the new manager, so it is deleted when the test ends.
        std::unique_ptr<QNetworkAccessManager> qnam(creds.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(qnam.get()));
        QCOMPARE(int(AbstractCredentials::DontAddCredentialsAttribute), 1000);
    }
};

QUILLMOOR_TEST_MAIN(TestCredentials)
#include "tst_credentials.moc"
