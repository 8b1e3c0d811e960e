// The user-status selector model: loading, local edits, what is sent and
// when the window is told to finish, errors and the clear-at texts; once
// against a scripted connector, once through the account's connector on the
// test server.

#include "../search/searchfixture.h"
#include "datetimeprovider.h"
#include "jsonapijob.h"
#include "scriptedconnector.h"
#include "testutils.h"
#include "tray/usermodel.h"
#include "tray/userstatusselectormodel.h"

#include <QJsonDocument>
#include <QtTest>

// Lets a ClearAt travel as a column of test data, see testClearAtTexts_data. The macro specialises
// a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(VRN::ClearAt)

using namespace VRN;
using Model = UserStatusSelectorModel;
using Status = UserStatus::OnlineStatus;

namespace {

// Time stands still here, so a text that depends on the distance from now comes out the same
// however slowly the test runs. Date and time are both taken from the one stored value and cannot
// disagree.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(QDateTime now)
        : _now(std::move(now))
    {
    }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

const QDateTime fixedNow = QDateTime::fromSecsSinceEpoch(1800000000);

// The type tells which of the other fields counts; the helpers here fill just that one and leave
// the rest as constructed.
ClearAt period(qint32 seconds)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Period;
    clearAt._period = seconds;
    return clearAt;
}

// The field is unsigned, so a negative argument would turn into a time far ahead. The rows stay
// near fixedNow and never come close to that.
ClearAt pointInTime(qint64 secondsSinceEpoch)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Timestamp;
    clearAt._timestamp = quint64(secondsSinceEpoch);
    return clearAt;
}

ClearAt endOf(const QString &word)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::EndOf;
    clearAt._endof = word;
    return clearAt;
}

// The values the tests compare against: the state is Away, the message is not marked as
// predefined, and 1800 seconds read as 30 minutes.
UserStatus serverStatus()
{
    return { QStringLiteral("custom"), QStringLiteral("Lunch"), QStringLiteral("\U0001F35D"), Status::Away, false, period(1800) };
}

// A model on a scripted connector whose status has arrived.
struct LoadedModel
{
    // The connector is declared before the model because members are initialised in that order and
    // the model is built from it. The status is sent from the body, when the model exists to
    // receive it; each test then starts out loaded, with both fetches already counted.
    LoadedModel()
        : connector(std::make_shared<Test::ScriptedConnector>())
        , model(connector, std::make_unique<FixedClock>(fixedNow))
    {
        emit connector->userStatusFetched(serverStatus());
    }
    std::shared_ptr<Test::ScriptedConnector> connector;
    Model model;
};

// The wording as it stands in the source, plural mark included: minutes(1) gives "1 minute(s)".
QString minutes(int n)
{
    return QStringLiteral("%1 minute(s)").arg(n);
}

}

// Tests of edits, finishing and errors start from a LoadedModel and play the server through its
// connector. The clear-at texts need no connector and build the model from a status, and the last
// test goes through a real account.
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

private slots:
    void testLoading()
    {
        auto connector = std::make_shared<Test::ScriptedConnector>();
        Model model(connector, std::make_unique<FixedClock>(fixedNow));
        // Constructing the model is enough to ask for both; there is no separate call to start
        // loading.
        QCOMPARE(connector->fetches, 1);
        QCOMPARE(connector->predefinedFetches, 1);
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(model.busyStatusSupported());

        // Nothing is edited or sent before the status has arrived.
        QSignalSpy changed(&model, &Model::userStatusChanged);
        // The clear-at text has a signal of its own, so watching userStatusChanged alone would
        // miss an edit made by setClearAt.
        QSignalSpy clearAtChanged(&model, &Model::clearAtDisplayStringChanged);
        model.setUserStatusMessage(QStringLiteral("x"));
        model.setUserStatusEmoji(QStringLiteral("y"));
        model.setOnlineStatus(Status::Busy);
        model.setPredefinedStatus(serverStatus());
        model.setClearAt(Model::ClearStageType::Week);
        model.setUserStatus();
        model.clearUserStatus();
        // Counts are never negative, so a zero sum means that neither signal was sent.
        QCOMPARE(changed.count() + clearAtChanged.count(), 0);
        QVERIFY(connector->sent.isEmpty());
        QCOMPARE(connector->clears, 0);

        // The predefined list may come first.
        emit connector->predefinedStatusesFetched({ serverStatus(), serverStatus() });
        // The list is stored without waiting for the status, and the model still becomes loaded
        // when the status follows.
        QCOMPARE(model.predefinedStatuses().size(), 2);
        emit connector->userStatusFetched(serverStatus());
        QVERIFY(model.userStatusLoaded());
        QCOMPARE(model.userStatusMessage(), QStringLiteral("Lunch"));
        QCOMPARE(model.userStatusEmoji(), QStringLiteral("\U0001F35D"));
        QCOMPARE(model.onlineStatus(), Status::Away);
        QCOMPARE(model.clearAtDisplayString(), minutes(30));

        // An empty icon from the server empties the emoji.
        auto noIcon = serverStatus();
        // The same status apart from its icon, sent to a model that already shows an emoji: a
        // later answer must replace the old value even with nothing.
        noIcon.setIcon(QString());
        emit connector->userStatusFetched(noIcon);
        QVERIFY(model.userStatusEmoji().isEmpty());
    }

    void testLocalEdits()
    {
        LoadedModel loaded;
        auto &model = loaded.model;
        const UserStatus predefined(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("\U0001F4C5"),
            Status::Online, true, period(3600));
        // Takes over message, icon, clear-at and the predefined mark, but not the Online state
        // that this status carries.
        model.setPredefinedStatus(predefined);
        QCOMPARE(model.onlineStatus(), Status::Away); // the state stays
        QCOMPARE(model.userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("1 hour(s)"));
        model.setUserStatus();
        // The mark and the id travel with the status as sent, so both are checked on the
        // connector's side.
        QVERIFY(loaded.connector->sent.last().messagePredefined());
        QCOMPARE(loaded.connector->sent.last().id(), QStringLiteral("meeting"));

        // Typing a message or picking an emoji removes the mark.
        model.setUserStatusMessage(QStringLiteral("Still in it"));
        model.setUserStatus();
        QVERIFY(!loaded.connector->sent.last().messagePredefined());
        // Chosen again to put the mark back. Without this the next check would pass because of the
        // typed message and prove nothing about the emoji.
        model.setPredefinedStatus(predefined);
        model.setUserStatusEmoji(QStringLiteral("\U0001F600"));
        model.setUserStatus();
        QVERIFY(!loaded.connector->sent.last().messagePredefined());
        QCOMPARE(loaded.connector->sent.last().icon(), QStringLiteral("\U0001F600"));

        // Each stage gives its clear-at.
        const QList<QPair<Model::ClearStageType, QString>> stages = {
            { Model::ClearStageType::HalfHour, minutes(30) },
            { Model::ClearStageType::OneHour, QStringLiteral("1 hour(s)") },
            { Model::ClearStageType::FourHour, QStringLiteral("4 hour(s)") },
            { Model::ClearStageType::Today, QStringLiteral("Today") },
            { Model::ClearStageType::Week, QStringLiteral("This week") },
            { Model::ClearStageType::DontClear, QStringLiteral("Don't clear") },
        };
        // Each text is read right after its stage is set, so a stage that changed nothing would
        // still show the text of the one before and fail.
        for (const auto &[stage, text] : stages) {
            model.setClearAt(stage);
            QCOMPARE(model.clearAtDisplayString(), text);
        }
        const auto offered = model.clearStageTypes();
        QCOMPARE(offered.size(), stages.size());
        // The offered list has its own order, with DontClear first, whereas it comes last in the
        // table above. Each entry is a map holding the stage and its display text.
        QCOMPARE(offered.first().toMap().value(QStringLiteral("clearStageType")).value<Model::ClearStageType>(),
            Model::ClearStageType::DontClear);
        QCOMPARE(offered.last().toMap().value(QStringLiteral("display")).toString(), QStringLiteral("This week"));
    }

    // Which confirmed request ends the window.
    void testFinishing()
    {
        // For each request sent the model keeps an entry saying whether its confirmation ends the
        // window. Answers carry no id, so they are matched to the entries in the order of sending,
        // and the steps below depend on what earlier ones left waiting.
        LoadedModel loaded;
        auto &model = loaded.model;
        auto connector = loaded.connector;
        // Set before any request, so that a change of the online state alone leaves the window
        // open.
        model.setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(&model, &Model::finished);

        // The same state sends nothing; another is sent, and its
        // confirmation does not end the window.
        model.setOnlineStatus(Status::Away);
        // Away is what the loaded status already holds.
        QVERIFY(connector->sent.isEmpty());
        model.setOnlineStatus(Status::DoNotDisturb);
        QCOMPARE(connector->sent.size(), 1);
        QCOMPARE(connector->sent.last().state(), Status::DoNotDisturb);
        // Uses up the entry of the DoNotDisturb request, so the next step starts with none
        // waiting.
        emit connector->userStatusSet();
        QCOMPARE(finished.count(), 0);

        // A message set ends it once, also when the connector confirms twice.
        model.setUserStatus();
        emit connector->userStatusSet();
        // No entry is waiting any more, so this second confirmation must not count.
        emit connector->userStatusSet();
        QCOMPARE(finished.count(), 1);

        // A failed request takes the oldest entry: the next confirmation
        // is judged by its own.
        model.setOnlineStatus(Status::Online); // entry: do not finish
        model.setUserStatus(); // entry: finish
        // Two entries wait: do not finish, then finish. The error removes the first, so the
        // confirmation below meets the second and the count goes from 1 to 2. Had the error
        // removed none or the newest, it would stay at 1.
        emit connector->error(UserStatusConnector::Error::CouldNotSetUserStatus);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.errorMessage(), QStringLiteral("Could not set status. Make sure you are connected to the server."));
        emit connector->userStatusSet();
        QCOMPARE(finished.count(), 2);

        // A refused request leaves no entry behind.
        connector->acceptSet = false;
        // The connector answers false, so no confirmation will ever come for this one. An entry
        // kept for it would be taken by the confirmation of the Away request below and raise the
        // count to 3.
        model.setUserStatus();
        connector->acceptSet = true;
        model.setOnlineStatus(Status::Away);
        emit connector->userStatusSet();
        QCOMPARE(finished.count(), 2);

        // With finishing on online states, any confirmation ends it.
        model.setFinishOnOnlineStatusSet(true);
        model.setOnlineStatus(Status::Invisible);
        emit connector->userStatusSet();
        QCOMPARE(finished.count(), 3);

        model.clearUserStatus();
        QCOMPARE(connector->clears, 1);
        // Clearing is confirmed by a signal of its own, and that ends the window as well.
        emit connector->messageCleared();
        QCOMPARE(finished.count(), 4);
    }

    // An error about the user's own status drops what was loaded; the others only set the text.
    // The error for a failed set is covered by testFinishing, where its effect on the waiting
    // requests matters.
    void testErrors_data()
    {
        QTest::addColumn<UserStatusConnector::Error>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("staysLoaded");

        QTest::newRow("fetch") << UserStatusConnector::Error::CouldNotFetchUserStatus
                               << "Could not fetch status. Make sure you are connected to the server." << false;
        QTest::newRow("predefined") << UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses
                                    << "Could not fetch predefined statuses. Make sure you are connected to the server." << true;
        QTest::newRow("not supported") << UserStatusConnector::Error::UserStatusNotSupported
                                       << "Status feature is not supported. You will not be able to set your status." << false;
        QTest::newRow("emojis") << UserStatusConnector::Error::EmojisNotSupported
                                << "Emojis are not supported. Some status functionality may not work." << true;
        QTest::newRow("clear") << UserStatusConnector::Error::CouldNotClearMessage
                               << "Could not clear status message. Make sure you are connected to the server." << true;
    }

    void testErrors()
    {
        QFETCH(UserStatusConnector::Error, error);
        QFETCH(QString, text);
        QFETCH(bool, staysLoaded);
        LoadedModel loaded;
        emit loaded.connector->error(error);
        QCOMPARE(loaded.model.errorMessage(), text);
        QCOMPARE(loaded.model.userStatusLoaded(), staysLoaded);
        // The loaded message is "Lunch", so it is empty exactly when the error has dropped the
        // status.
        QCOMPARE(loaded.model.userStatusMessage().isEmpty(), !staysLoaded);
        // The next send clears the text; a later fetch loads again.
        emit loaded.connector->userStatusFetched(serverStatus());
        // The fetch has to come first: a model that is not loaded ignores setUserStatus, and in
        // the rows that lose the status the old text would remain.
        loaded.model.setUserStatus();
        QVERIFY(loaded.model.errorMessage().isEmpty());
    }

    // Amounts are rounded up to the next whole unit: 61 seconds read as 2 minutes, 3601 as 2
    // hours, and 90000, a little over one day, as 2 days. Below 60 seconds there is no number. A
    // distance of 2^33 seconds is held at 2147483647, which is 24855.1 days and reads as 24856;
    // cut to its low 32 bits it would be 0.
    void testClearAtTexts_data()
    {
        QTest::addColumn<bool>("hasClearAt");
        QTest::addColumn<ClearAt>("clearAt");
        QTest::addColumn<QString>("text");

        const qint64 now = fixedNow.toSecsSinceEpoch();
        QTest::newRow("none") << false << ClearAt() << "Don't clear";
        QTest::newRow("period below a minute") << true << period(59) << "Less than a minute";
        QTest::newRow("period 60 s") << true << period(60) << minutes(1);
        QTest::newRow("period 61 s") << true << period(61) << minutes(2);
        QTest::newRow("period 3601 s") << true << period(3601) << "2 hour(s)";
        QTest::newRow("period 90000 s") << true << period(90000) << "2 day(s)";
        QTest::newRow("end of day") << true << endOf(QStringLiteral("day")) << "Today";
        QTest::newRow("end of week") << true << endOf(QStringLiteral("week")) << "This week";
        // A negative distance reads like a very short one, not as a negative number.
        QTest::newRow("point in the past") << true << pointInTime(now - 3600) << "Less than a minute";
        QTest::newRow("point 30 s ahead") << true << pointInTime(now + 30) << "Less than a minute";
        QTest::newRow("point 4 h ahead") << true << pointInTime(now + 14400) << "4 hour(s)";
        // Far ahead it saturates instead of wrapping into the past.
        QTest::newRow("point beyond 32 bits") << true << pointInTime(now + (qint64(1) << 33)) << "24856 day(s)";
    }

    void testClearAtTexts()
    {
        QFETCH(bool, hasClearAt);
        QFETCH(ClearAt, clearAt);
        QFETCH(QString, text);
        // The row without a clear-at passes an empty Optional, which differs from one holding a
        // default ClearAt.
        const UserStatus status(QString(), QString(), QString(), Status::Online, false,
            hasClearAt ? Optional<ClearAt>(clearAt) : Optional<ClearAt>());
        Model model(status, std::make_unique<FixedClock>(fixedNow));
        QCOMPARE(model.clearAtDisplayString(), text);
        // The readable text of a status handed in must agree with the text of the same status held
        // by the model.
        QCOMPARE(model.clearAtReadable(status), text);
    }

    // Built from a status alone the model still has a clock.
    void testPointInTimeWithTheDefaultClock()
    {
        // Ten minutes short of two days is 172200 seconds, which rounds up to 2 days. The seconds
        // that pass until the model reads its own clock cannot change that.
        const auto inTwoDays = QDateTime::currentSecsSinceEpoch() + 2 * 86400 - 600;
        const UserStatus status(QString(), QString(), QString(), Status::Online, false, pointInTime(inTwoDays));
        Model model(status);
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("2 day(s)"));
        // This model holds no status at all; the text comes from the argument and the clock.
        Model fromQml;
        QCOMPARE(fromQml.clearAtReadable(status), QStringLiteral("2 day(s)"));
    }

    void testUserIndex()
    {
        Model model;
        QSignalSpy index(&model, &Model::userIndexChanged);
        QSignalSpy reset(&model, &Model::predefinedStatusesChanged);
        // The index starts at -1, so setting it again changes nothing and sends neither signal.
        model.setUserIndex(-1);
        QCOMPARE(index.count() + reset.count(), 0);
        QCOMPARE(model.userIndex(), -1);

        // A row beyond the user list: reset, but nothing to load.
        model.setUserIndex(UserModel::instance()->rowCount() + 3);
        QCOMPARE(index.count(), 1);
        QCOMPARE(reset.count(), 1);
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(!model.busyStatusSupported());
        QVERIFY(model.errorMessage().isEmpty());
    }

    // Through the account's own connector on the test server.
    void testAgainstTheServer()
    {
        // Declared first and therefore destroyed last, so the server outlives the model and the
        // account state used below.
        Test::SearchServerFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.server().errorString()));
        // Set before the account first asks: an answer to an earlier question
        // would otherwise reach the model after its own.
        const auto inFiftyMinutes = QDateTime::currentSecsSinceEpoch() + 3000;
        const auto user = fixture.server().user().name;
        int posted = 0;
        fixture.server().control("POST", QStringLiteral("user-status"),
            { { QStringLiteral("user"), user }, { QStringLiteral("status"), QStringLiteral("dnd") },
                { QStringLiteral("message"), QStringLiteral("Focus time") }, { QStringLiteral("icon"), QStringLiteral("\U0001F3A7") },
                { QStringLiteral("clearAt"), inFiftyMinutes } }, &posted);
        QCOMPARE(posted, 200);
        auto state = fixture.addAccount();
        auto capabilities = new JsonApiJob(state->account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
        // The spy is in place before the job starts, so the answer cannot be missed.
        QSignalSpy received(capabilities, &JsonApiJob::jsonReceived);
        capabilities->start();
        QVERIFY(received.wait(10000));
        // The capabilities lie under ocs, data and capabilities in the answer. They are stored
        // before the model gets its user, so that they are known when it looks for the account's
        // status support.
        state->account()->setCapabilities(received.at(0).at(0).value<QJsonDocument>()
                                              .object()
                                              .value(QStringLiteral("ocs")).toObject()
                                              .value(QStringLiteral("data")).toObject()
                                              .value(QStringLiteral("capabilities")).toObject()
                                              .toVariantMap());

        Model model;
        const auto row = int(AccountManager::instance()->accounts().indexOf(AccountStatePtr(state)));
        // indexOf gives -1 for an account that is not in the list, and setting that index would
        // leave the model as it is and end in a timeout instead of a clear failure.
        QVERIFY(row >= 0);
        model.setUserIndex(row);
        // Status and predefined list come in separate answers and in no fixed order, so both are
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(model.userStatusLoaded() && model.predefinedStatuses().size() == 5, 10000);
        QCOMPARE(model.onlineStatus(), Status::DoNotDisturb);
        QCOMPARE(model.userStatusMessage(), QStringLiteral("Focus time"));
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("50 minute(s)"));

        QSignalSpy finished(&model, &Model::finished);
        model.setUserStatusMessage(QStringLiteral("Back soon"));
        model.setClearAt(Model::ClearStageType::HalfHour);
        model.setUserStatus();
        QVERIFY(finished.wait(10000));
        // Read back from the server, since the model would show its local edit even if nothing had
        // arrived there.
        auto stored = fixture.server().control("GET", QStringLiteral("user-status"))
                          .value(QStringLiteral("statuses")).toObject().value(user).toObject();
        QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("Back soon"));
        const auto clearAt = stored.value(QStringLiteral("clearAt")).toInteger();
        // The stage was half an hour from the moment of sending, so the stored time is compared
        // with now plus 1800 seconds, give or take two minutes for the time the requests took.
        QVERIFY2(qAbs(clearAt - (QDateTime::currentSecsSinceEpoch() + 1800)) < 120, qPrintable(QString::number(clearAt)));

        model.clearUserStatus();
        // The spy still holds the signal of the message set above, so clearing has to bring the
        // count to 2.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        stored = fixture.server().control("GET", QStringLiteral("user-status"))
                     .value(QStringLiteral("statuses")).toObject().value(user).toObject();
        // A JSON null is required: a missing key would give an undefined value, for which isNull
        // is false.
        QVERIFY(stored.value(QStringLiteral("message")).isNull());
        // The account manager is shared by the whole process, so it is shut down while the
        // fixture's server still exists.
        AccountManager::instance()->shutdown();
    }
};

QUILLMOOR_TEST_MAIN(TestUserStatusSelectorModel)
#include "tst_userstatusselectormodel.moc"
