// An account's end-to-end keys against the test server and gnome-keyring:
// first set-up, restart, recovery with the mnemonic, forgetting, and how
// the set-up reacts to what the server answers.

#include "certificatefactory.h"
#include "e2etestsupport.h"
#include "encryptionhelper.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test;

namespace {
// These suffixes name the keychain entries of one device; e2eKeychainKey joins them with the
// account. Several tests check that an entry is absent, which a misspelt suffix would also
// satisfy. The check in testFirstDeviceMadeAndStoredItsKeys, that all four entries exist, guards
// against that.
const QString certificateEntry = QStringLiteral("_e2e-certificate");
const QString publicKeyEntry = QStringLiteral("_e2e-public");
const QString privateKeyEntry = QStringLiteral("_e2e-private");
const QString mnemonicEntry = QStringLiteral("_e2e-mnemonic");
}

// Plays several devices of the same users against one test server and one keychain session, both
// started in initTestCase. Each device is an Account object: a new id stands for a new device, a
// repeated id for a restart that finds the earlier keychain entries. Tests look at the result from
// three sides: the client's getters and signals, the server's control interface and request log,
// and the keychain itself. The server's state carries over from test to test and Qt Test runs the
// slots in the order of declaration, so a test that changes a user's keys must put them back.
class TestE2eAccountKeys : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    // Declared before _first, as is _keychain, so both outlive that account when the members are
    // destroyed in reverse order.
    TestServer _server;
    // _first takes "1" in initTestCase; each later account() call without an id takes the next
    // number.
    int _nextId = 1;
    // The keys of the first device of alice, made once.
    AccountPtr _first;
    // Read from _first in initTestCase; the tests type it into the prompts when a further device
    // of alice restores the keys.
    QString _mnemonic;

    // Without an id the account is a fresh device with nothing in the keychain. With the id of an
    // earlier account it reads that one's entries, which is how the tests play a restart.
    AccountPtr account(const QString &user = QStringLiteral("alice"), const QString &id = QString())
    {
        // The password follows the pattern of the users given to the server in initTestCase:
        // "alice" logs in with "alice-password". The counter moves on only when no id was passed.
        return makeE2eAccount(_server.url(), user, user + QStringLiteral("-password"),
            id.isEmpty() ? QString::number(_nextId++) : id);
    }

    // A user the server doesn't list gives an empty object, because toObject() turns a missing
    // value into one. Tests use that to tell that no keys exist.
    QJsonObject serverKeys(const QString &user)
    {
        return _server.control("GET", QStringLiteral("e2ee")).value(QStringLiteral("users")).toObject().value(user).toObject();
    }

    // Changes one field of the user's keys behind the client's back; a JSON null takes the key
    // away. cleanup() doesn't undo this, so the caller has to.
    void setServerKey(const QString &user, const QString &field, const QJsonValue &value)
    {
        _server.control("POST", QStringLiteral("e2ee"), QJsonObject{{QStringLiteral("user"), user}, {field, value}});
    }

    // The slash in front makes the last path segment match as a whole: "public-key" counts
    // ".../public-key" but not ".../other-public-key". Take since from lastRequest() before the
    // step under test, so that earlier devices' requests don't count.
    int requestsTo(const QString &endpoint, int since)
    {
        int count = 0;
        const auto log = _server.requestLog(since);
        for (const auto &entry : log) {
            if (entry.toObject().value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/") + endpoint)) {
                ++count;
            }
        }
        return count;
    }

    // The sequence number serves as a mark for requestsTo() and requestLog(). An empty log gives
    // 0, the value that also asks for the whole log.
    int lastRequest()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // A device restored from the server with the mnemonic; its keys are
    // then in the keychain.
    AccountPtr restoredDevice()
    {
        // A new id, so the keys have to come from the server. Tests that delete keychain entries
        // work on such a device and leave those of _first alone.
        auto device = account();
        device->setAskUserForMnemonic(true);
        ScriptedPrompts prompts;
        prompts.answers = {_mnemonic};
        device->e2e()->setPrompts(prompts.prompts());
        const auto result = runSetup(device->e2e());
        // Three ways to fail: no result means the run didn't finish, true means it made new keys
        // instead of restoring the old ones, and an uninitialized state means the mnemonic didn't
        // unlock the key. Callers check for the null pointer.
        if (!result || *result || !device->e2e()->isInitialized()) {
            return {};
        }
        // The keychain is written asynchronously, so the entry can appear after the run has
        // reported. qWait() keeps the event loop going meanwhile, for at most 100 times 100 ms, or
        // 10 s. The QTRY macros don't fit here because they return without a value.
        for (int i = 0; i < 100 && !keychainEntryExists(e2eKeychainKey(device, mnemonicEntry)); ++i) {
            QTest::qWait(100);
        }
        return device;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Quillmoor"));
        // The keychain has to run before the first set-up, which stores its keys there.
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        TestServer::Options options;
        options.extraArguments = {QStringLiteral("--e2ee")};
        // alice gets her keys below and bob in a later test. carol has to stay without keys until
        // testConnectionCheckRunNeitherCreatesNorRestores has run.
        options.users = {QStringLiteral("alice:alice-password"), QStringLiteral("bob:bob-password"),
            QStringLiteral("carol:carol-password")};
        QVERIFY2(_server.start(options), qPrintable(_server.errorString()));

        // First device: no keys anywhere, the user allows creating them.
        _first = account();
        // This permission is what separates a first set-up from the other runs: without it a user
        // who has no keys on the server stays without them.
        _first->setE2eEncryptionKeysGenerationAllowed(true);
        _first->setAskUserForMnemonic(true);
        ScriptedPrompts prompts;
        _first->e2e()->setPrompts(prompts.prompts());
        // True means that the run made new keys; a restart or a restore reports false. An empty
        // optional would mean no report at all, so comparing with a full optional covers both.
        QCOMPARE(runSetup(_first->e2e()), std::optional<bool>(true));
        QVERIFY(prompts.shownTexts.isEmpty());
        _mnemonic = _first->e2e()->getMnemonic();
        // Later tests look up these entries without waiting, so the asynchronous write has to be
        // through before the first of them starts.
        QTRY_VERIFY_WITH_TIMEOUT(keychainEntryExists(e2eKeychainKey(_first, certificateEntry)), 10000);
    }

    // Runs after each test, failed ones included, so a fault that is still active can't disturb
    // the next test.
    void cleanup()
    {
        _server.clearFaults();
    }

    void testServerWithoutEncryption()
    {
        auto device = account();
        // Empty capabilities mean that the server doesn't offer end-to-end encryption. The spy has
        // to be connected before initialize(), since the signal comes during that call and would
        // otherwise be missed.
        device->setCapabilities({});
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);
        device->e2e()->initialize(nullptr);
        // Reported before initialize() returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!device->e2e()->isInitialized());
    }

    void testFirstDeviceMadeAndStoredItsKeys()
    {
        const auto e2e = _first->e2e();
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->canEncrypt());
        QCOMPARE(e2e->paddingMode(), 4);
        // Splitting at single spaces also checks the separators: "a  b" would give "a", "" and
        // "b", and the empty word would fail the check below.
        const auto words = _mnemonic.split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        QVERIFY(!words.contains(QString()));

        // The server signed a certificate for the user and keeps the
        // protected private key.
        const auto keys = serverKeys(QStringLiteral("alice"));
        const auto certificatePem = keys.value(QStringLiteral("public_key")).toString().toLatin1();
        // Comparing parsed certificates leaves differences in the PEM text, such as line ends, out
        // of account.
        QCOMPARE(QSslCertificate(certificatePem, QSsl::Pem), e2e->getCertificate());
        QCOMPARE(splitCipherParts(keys.value(QStringLiteral("private_key")).toString().toLatin1()).size(), 3);

        // The openssl tool reads its input from files; the directory goes away with this object,
        // also when a check fails.
        QTemporaryDir dir;
        const auto caFile = dir.filePath(QStringLiteral("ca.pem"));
        const auto certificateFile = dir.filePath(QStringLiteral("alice.pem"));
        QVERIFY(writeFile(caFile,
            _server.control("GET", QStringLiteral("e2ee")).value(QStringLiteral("ca_certificate")).toString().toLatin1()));
        QVERIFY(writeFile(certificateFile, certificatePem));
        // An independent check of the chain: the tool, not the client's own code, confirms that
        // the server's CA signed the certificate.
        QVERIFY(openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"), caFile, certificateFile}));
        const auto subject = openssl({QStringLiteral("x509"), QStringLiteral("-in"), certificateFile, QStringLiteral("-noout"),
            QStringLiteral("-subject"), QStringLiteral("-nameopt"), QStringLiteral("RFC2253")});
        QVERIFY(subject);
        // RFC 2253 output starts with the last name component, so CN comes first. Only the
        // beginning is compared, which leaves the remaining components open.
        QVERIFY2(subject->trimmed().startsWith("subject=CN=alice,O=Brightmere,"), subject->constData());

        for (const auto &entry : {certificateEntry, publicKeyEntry, privateKeyEntry, mnemonicEntry}) {
            QVERIFY2(keychainEntryExists(e2eKeychainKey(_first, entry)), qPrintable(entry));
        }
    }

    void testRestartReadsTheKeychain()
    {
        // The same id with a new Account object: nothing is left in memory, so whatever the checks
        // below find was read from the keychain. Neither creating keys nor asking for the mnemonic
        // is allowed here.
        auto restarted = account(QStringLiteral("alice"), _first->id());
        ScriptedPrompts prompts;
        restarted->e2e()->setPrompts(prompts.prompts());
        const auto since = lastRequest();

        QCOMPARE(runSetup(restarted->e2e()), std::optional<bool>(false));
        const auto e2e = restarted->e2e();
        QVERIFY(e2e->isInitialized());
        QCOMPARE(e2e->getMnemonic(), _mnemonic);
        QCOMPARE(e2e->getCertificate(), _first->e2e()->getCertificate());
        QCOMPARE(e2e->getPrivateKey(), _first->e2e()->getPrivateKey());
        QVERIFY(prompts.shownTexts.isEmpty());
        // Only the check that the server still holds both keys.
        QCOMPARE(requestsTo(QStringLiteral("public-key"), since), 1);
        QCOMPARE(requestsTo(QStringLiteral("private-key"), since), 1);
        // No request for the server's key shows that the stored certificate was taken over without
        // going through the restore again.
        QCOMPARE(requestsTo(QStringLiteral("server-key"), since), 0);
    }

    void testSecondDeviceRecoversWithTheMnemonic()
    {
        auto device = account();
        device->setAskUserForMnemonic(true);
        ScriptedPrompts prompts;
        // Capitals and doubled spaces still give the same passphrase.
        const auto typed = _mnemonic.toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
        // The answers are used up in this order, so the run has to survive two wrong ones. For two
        // words the typed form would be "FIRST  SECOND" for "first second".
        prompts.answers = {QStringLiteral("wrong words"), QStringLiteral("abandon\tability"), typed};
        // A typed mnemonic counts only once it unlocked the key.
        QList<bool> initializedWhenAsked;
        prompts.onPrompt = [&] { initializedWhenAsked.append(device->e2e()->isInitialized()); };
        device->e2e()->setPrompts(prompts.prompts());

        QCOMPARE(runSetup(device->e2e()), std::optional<bool>(false));
        const auto e2e = device->e2e();
        QVERIFY(e2e->isInitialized());
        // The mnemonic is kept exactly as typed, capitals and doubled spaces included; the
        // clean-up applies only to deriving the passphrase.
        QCOMPARE(e2e->getMnemonic(), typed);
        // Each prompt is prefilled with the answer that just failed, so the user can correct it;
        // the first one starts empty.
        QCOMPARE(prompts.shownTexts, QStringList({QString(), QStringLiteral("wrong words"), QStringLiteral("abandon\tability")}));
        QVERIFY(prompts.labels.first().contains(QStringLiteral("Username: alice")));
        QCOMPARE(initializedWhenAsked, QList<bool>({false, false, false}));

        // What the first device encrypts, the second decrypts.
        const QByteArray secret = "folder key";
        // Encrypting with one device and decrypting with the other proves that both hold the same
        // key pair, which equal certificates alone would not.
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(_first->e2e()->getCertificateInformation(),
            _first->e2e()->paddingMode(), *_first->e2e(), secret);
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(),
            e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(decrypted);
        // The decrypted value comes back as Base64, although the plain bytes went in, so it has to
        // be decoded before comparing.
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);

        // After the restore a restart needs no prompt.
        QTRY_VERIFY_WITH_TIMEOUT(keychainEntryExists(e2eKeychainKey(device, mnemonicEntry)), 10000);
        // The restored device's id, not that of _first, so this shows that the restore filled the
        // keychain itself.
        auto restarted = account(QStringLiteral("alice"), device->id());
        ScriptedPrompts none;
        restarted->e2e()->setPrompts(none.prompts());
        QCOMPARE(runSetup(restarted->e2e()), std::optional<bool>(false));
        QVERIFY(restarted->e2e()->isInitialized());
        QVERIFY(none.shownTexts.isEmpty());
    }

    void testForgettingDeletesTheKeysOfThisDevice()
    {
        auto device = restoredDevice();
        QVERIFY(device);
        const auto e2e = device->e2e();
        // Connected before the call, so that the signal is counted however early it comes.
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->forgetSensitiveData();
        // Key and certificate go at once, the mnemonic with its entry.
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        QVERIFY(waitForSignals(forgotten));
        QVERIFY(!e2e->isInitialized());
        // The public key's entry is missing from this list on purpose:
        // testPublicKeyEntryOutlivesForgetting covers it.
        for (const auto &entry : {certificateEntry, privateKeyEntry, mnemonicEntry}) {
            QVERIFY2(!keychainEntryExists(e2eKeychainKey(device, entry)), qPrintable(entry));
        }
        // The server's copies stay.
        QVERIFY(!serverKeys(QStringLiteral("alice")).value(QStringLiteral("private_key")).toString().isEmpty());
    }

    void testPublicKeyEntryOutlivesForgetting()
    {
        // Keys for bob, who has none yet.
        auto bob = account(QStringLiteral("bob"));
        bob->setE2eEncryptionKeysGenerationAllowed(true);
        // True is expected only while bob has no keys on the server, so no earlier test may create
        // them.
        QCOMPARE(runSetup(bob->e2e()), std::optional<bool>(true));
        QSignalSpy forgotten(bob->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        bob->e2e()->forgetSensitiveData();
        QVERIFY(waitForSignals(forgotten));
        // Forgetting removes the secret half and leaves the public one, so finding this entry
        // doesn't mean that the device can still decrypt.
        QVERIFY(keychainEntryExists(e2eKeychainKey(bob, publicKeyEntry)));
        QVERIFY(!keychainEntryExists(e2eKeychainKey(bob, privateKeyEntry)));
    }

    void testCancelledPromptEndsTheRun()
    {
        auto device = account();
        device->setAskUserForMnemonic(true);
        ScriptedPrompts prompts; // cancels at once
        device->e2e()->setPrompts(prompts.prompts());
        QSignalSpy forgotten(device->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QCOMPARE(runSetup(device->e2e()), std::optional<bool>(false));
        // One prompt and no more: cancelling ends the run, whereas a wrong mnemonic makes it ask
        // again.
        QCOMPARE(prompts.shownTexts.size(), 1);
        QVERIFY(!device->e2e()->isInitialized());
        // Cancelling also goes through forgetting, so no half-restored keys stay behind on the
        // device.
        QVERIFY(waitForSignals(forgotten));
        QVERIFY(!keychainEntryExists(e2eKeychainKey(device, mnemonicEntry)));
    }

    // The two rows cover both temptations: for alice there is a key to restore, for carol there is
    // room to create one.
    void testConnectionCheckRunNeitherCreatesNorRestores_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("server holds keys") << QStringLiteral("alice");
        QTest::newRow("server holds none") << QStringLiteral("carol");
    }

    void testConnectionCheckRunNeitherCreatesNorRestores()
    {
        QFETCH(QString, user);
        // Neither permission is set on this account, neither for creating keys nor for asking for
        // the mnemonic. That makes it a mere connection check.
        auto device = account(user);
        ScriptedPrompts prompts;
        device->e2e()->setPrompts(prompts.prompts());
        QCOMPARE(runSetup(device->e2e()), std::optional<bool>(false));
        QVERIFY(!device->e2e()->isInitialized());
        QVERIFY(prompts.shownTexts.isEmpty());
        QCOMPARE(serverKeys(QStringLiteral("carol")), QJsonObject());
    }

    // The rows separate a server that can't answer from one that answers without the key. An error
    // status or a dropped connection proves nothing about the keys, so the device keeps its own;
    // only the missing private key makes it forget them.
    void testServerAnswersAtRestart_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("serverLostPrivateKey");
        QTest::addColumn<bool>("keysKept");
        QTest::newRow("server error")
            << QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("private-key$")},
                   {QStringLiteral("status"), 503}, {QStringLiteral("times"), 0}}
            << false << true;
        QTest::newRow("no reply")
            << QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("public-key$")},
                   {QStringLiteral("drop"), QStringLiteral("before")}, {QStringLiteral("times"), 0}}
            << false << true;
        // The empty object means that no fault is added; the change is made to the stored keys
        // instead.
        QTest::newRow("private key gone") << QJsonObject() << true << false;
    }

    void testServerAnswersAtRestart()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, serverLostPrivateKey);
        QFETCH(bool, keysKept);

        // Restored before any fault is added, since restoring needs the same GET requests that the
        // faults break.
        auto device = restoredDevice();
        QVERIFY(device);
        const auto savedPrivateKey = serverKeys(QStringLiteral("alice")).value(QStringLiteral("private_key"));
        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        if (serverLostPrivateKey) {
            setServerKey(QStringLiteral("alice"), QStringLiteral("private_key"), QJsonValue::Null);
        }
        // Runs on every way out, including the early return of a failed check. Without it the
        // later tests would find alice without a private key. In the fault rows it writes back the
        // value that is already there.
        const auto restoreServer = qScopeGuard([&] {
            setServerKey(QStringLiteral("alice"), QStringLiteral("private_key"), savedPrivateKey);
        });

        auto restarted = account(QStringLiteral("alice"), device->id());
        QSignalSpy forgotten(restarted->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QCOMPARE(runSetup(restarted->e2e()), std::optional<bool>(false));
        if (keysKept) {
            QVERIFY(restarted->e2e()->isInitialized());
            QCOMPARE(restarted->e2e()->getMnemonic(), _mnemonic);
            QVERIFY(!restarted->e2e()->getPrivateKey().isEmpty());
            QCOMPARE(forgotten.count(), 0);
            QVERIFY(keychainEntryExists(e2eKeychainKey(device, privateKeyEntry)));
            QVERIFY(keychainEntryExists(e2eKeychainKey(device, mnemonicEntry)));
        } else {
            // The run can report before the keychain entries are deleted, so the checks below wait
            // for the signal.
            QVERIFY(waitForSignals(forgotten));
            QVERIFY(!restarted->e2e()->isInitialized());
            QVERIFY(!keychainEntryExists(e2eKeychainKey(device, privateKeyEntry)));
            QVERIFY(!keychainEntryExists(e2eKeychainKey(device, mnemonicEntry)));
        }
    }

    void testCertificateNotFromTheServerIsFetchedOnceMore()
    {
        const auto saved = serverKeys(QStringLiteral("alice")).value(QStringLiteral("public_key"));
        // A valid certificate, but not one issued by the test server, so checking it against the
        // server's key must fail.
        const auto forged = makeCertificate({});
        setServerKey(QStringLiteral("alice"), QStringLiteral("public_key"), QString::fromLatin1(forged.certificatePem));
        const auto restoreServer = qScopeGuard([&] { setServerKey(QStringLiteral("alice"), QStringLiteral("public_key"), saved); });

        auto device = account();
        device->setAskUserForMnemonic(true);
        ScriptedPrompts prompts;
        prompts.answers = {_mnemonic};
        device->e2e()->setPrompts(prompts.prompts());
        const auto since = lastRequest();
        // A spy in place of runSetup(), because the number of reports matters here: two attempts
        // must still end in a single report.
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);
        device->e2e()->initialize(nullptr);
        QVERIFY(waitForSignals(finished));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!device->e2e()->isInitialized());
        // The certificate is checked before the mnemonic is asked for, so the user doesn't type it
        // for keys that will be refused.
        QVERIFY(prompts.shownTexts.isEmpty());
        // One request for the first attempt and one for the repeat; a third would mean that the
        // run keeps trying.
        QCOMPARE(requestsTo(QStringLiteral("server-key"), since), 2);
        QCOMPARE(finished.count(), 1);
    }

    void testUsersCertificatesMustComeFromTheServer()
    {
        auto bob = account(QStringLiteral("bob"));
        // bob has keys already if testPublicKeyEntryOutlivesForgetting ran before; this branch
        // lets the test also run by itself.
        if (serverKeys(QStringLiteral("bob")).isEmpty()) {
            bob->setE2eEncryptionKeysGenerationAllowed(true);
            QCOMPARE(runSetup(bob->e2e()), std::optional<bool>(true));
        }
        const auto bobCertificate = serverKeys(QStringLiteral("bob")).value(QStringLiteral("public_key")).toString();
        const auto e2e = _first->e2e();

        // Gives the sorted names of the users whose certificates were accepted. The QVERIFY macros
        // can't be used in a lambda that returns a value, so failures come back as lists such as
        // "<no answer>", which match no expected result and show up in the QCOMPARE message.
        const auto fetch = [&](const QStringList &ids) {
            QSignalSpy fetched(e2e, &ClientSideEncryption::certificatesFetchedFromServer);
            e2e->getUsersPublicKeyFromServer(ids);
            if (!waitForSignals(fetched)) {
                return QStringList({QStringLiteral("<no answer>")});
            }
            // Waits for the remaining requests, so that a second, late answer would be counted
            // below.
            if (!Test::settle(_first->networkAccessManager())) {
                return QStringList({QStringLiteral("<requests still running>")});
            }
            if (fetched.count() != 1) {
                return QStringList({QStringLiteral("<answered %1 times>").arg(fetched.count())});
            }
            auto keys = fetched.first().first().value<QHash<QString, BrightmereSslCertificate>>().keys();
            // A QHash has no fixed order, so the names are sorted before comparing.
            keys.sort();
            return keys;
        };

        const auto since = lastRequest();
        QCOMPARE(fetch({QStringLiteral("bob"), QStringLiteral("alice")}), QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));
        const auto log = _server.requestLog(since);
        // Percent-encoded, this is the JSON list ["bob","alice"], in the order asked for and not
        // sorted.
        QVERIFY(log.first().toObject().value(QStringLiteral("target")).toString().contains(
            QStringLiteral("users=%5B%22bob%22%2C%22alice%22%5D")));
        // User names are matched with their case: "Bob" doesn't get the certificate of "bob".
        QCOMPARE(fetch({QStringLiteral("Bob")}), QStringList());

        // Signed by the server but for another user.
        setServerKey(QStringLiteral("carol"), QStringLiteral("public_key"), bobCertificate);
        // One refused certificate drops just its own user; bob's still arrives in the same answer.
        QCOMPARE(fetch({QStringLiteral("carol"), QStringLiteral("bob")}), QStringList({QStringLiteral("bob")}));
        // Made out to the user but not signed by the server.
        CertificateOptions options;
        options.commonName = QStringLiteral("carol");
        setServerKey(QStringLiteral("carol"), QStringLiteral("public_key"), QString::fromLatin1(makeCertificate(options).certificatePem));
        QCOMPARE(fetch({QStringLiteral("carol")}), QStringList());
        setServerKey(QStringLiteral("carol"), QStringLiteral("public_key"), QJsonValue::Null);

        // A failed request is also answered, with an empty result, so a caller waiting for the
        // signal isn't left hanging. cleanup() removes the fault.
        QVERIFY(_server.addFault({{QStringLiteral("path"), QStringLiteral("public-key$")}, {QStringLiteral("status"), 500}}) >= 0);
        QCOMPARE(fetch({QStringLiteral("bob")}), QStringList());
    }

    void testShareeCertificateInTheKeychain()
    {
        const auto e2e = _first->e2e();
        // Not signed by the test server, and still stored and read back: the keychain calls don't
        // check where a certificate comes from.
        const auto certificate = makeCertificate({}).certificate();

        QSignalSpy written(e2e, &ClientSideEncryption::certificateWriteComplete);
        e2e->writeCertificate(QStringLiteral("bob"), certificate);
        QVERIFY(waitForSignals(written));
        QCOMPARE(written.first().first().value<QSslCertificate>(), certificate);
        // Here the last part of the key is the other user's name, where the account's own entries
        // depend on the account.
        QVERIFY(keychainEntryExists(AbstractCredentials::keychainKey(_first->url().toString(),
            QStringLiteral("bob_e2e-certificate_sharing"), QStringLiteral("bob"))));

        QSignalSpy fetched(e2e, &ClientSideEncryption::certificateFetchedFromKeychain);
        e2e->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(waitForSignals(fetched));
        QCOMPARE(fetched.first().first().value<QSslCertificate>(), certificate);
        e2e->fetchCertificateFromKeyChain(QStringLiteral("nobody"));
        // The spy already holds the first answer, so this waits for a total of two. A missing
        // entry is reported as a null certificate, not by silence.
        QVERIFY(waitForSignals(fetched, 2));
        QVERIFY(fetched.at(1).first().value<QSslCertificate>().isNull());
    }

};

// The moc output has to be included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QUILLMOOR_TEST_MAIN(TestE2eAccountKeys)
#include "tst_e2eaccountkeys.moc"
