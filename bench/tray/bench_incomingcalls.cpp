// Many incoming calls in one notifications answer (distinct ids, dated now),
// fetched from the test server by an account's tray user as its poll does:
// the longest stall of the GUI thread (the largest gap between ticks of a
// 1 ms timer) from the refresh until the windows have run their first
// call-state check, the resident memory grown by then and what is left
// after the call windows are closed, the call windows open, the ring tones
// playing at once and the call-state requests sent; beside the same for a
// single call. Prints both sides and the ratios. Run with
// QT_QPA_PLATFORM=offscreen (and QT_QUICK_BACKEND=software) when there is
// no display.
//
//   tray_bench_incomingcalls [--calls N] [--settle MS]

#include "activity/activitylistmodel.h"
#include "benchprocess.h"
#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "stallwatch.h"
#include "testutils.h"
#include "tray/notificationsoundplayer.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

using namespace VRN;

namespace {

// Ring tones at once, without a sound device.
struct Ringing
{
    // One Ringing is shared by the bench and the sound backends it hands out: `now` follows tones
    // starting and stopping, `most` keeps the highest value `now` reached since measure() last
    // reset it.
    int now = 0;
    int most = 0;
};

// Plays nothing and only keeps the shared count. Each backend adds at most one to `now` however
// often it is played, and takes it back when stopped or destroyed.
class CountingSoundBackend : public NotificationSoundPlayer::Backend
{
public:
    explicit CountingSoundBackend(std::shared_ptr<Ringing> ringing)
        : _ringing(std::move(ringing))
    {
    }
    // A backend destroyed while playing still gives its tone back. The call is qualified because
    // virtual dispatch no longer reaches a derived class from a destructor.
    ~CountingSoundBackend() override { CountingSoundBackend::stop(); }
    void setSource(const QString &) override { }
    // The argument is ignored: a tone counts as ringing until stop() or destruction, not for a
    // length of time.
    void play(int) override
    {
        // Playing again without a stop must not count twice. The increment comes before the
        // comparison, so the first tone already gives a `most` of 1.
        if (!_playing) {
            _playing = true;
            _ringing->most = std::max(_ringing->most, ++_ringing->now);
        }
    }
    void stop() override
    {
        // The destructor calls stop() again after an explicit one; without this check `now` would
        // drop twice for one tone.
        if (_playing) {
            _playing = false;
            --_ringing->now;
        }
    }
    bool handlesLoops() const override { return true; }
    bool needsFilesystemPath() const override { return false; }

private:
    std::shared_ptr<Ringing> _ringing;
    bool _playing = false;
};

// Only visible windows count, so a closed window leaves the list even while its object still waits
// to be deleted.
QList<QQuickWindow *> callWindows()
{
    QList<QQuickWindow *> windows;
    for (auto window : QGuiApplication::topLevelWindows()) {
        auto quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible() && quick->objectName() == QStringLiteral("callNotificationDialog")) {
            windows.append(quick);
        }
    }
    return windows;
}

// The token is both the object id and the end of the links, and must be the one measure()
// registered as a call on the server.
QJsonObject callNotification(qint64 id, const QString &token)
{
    return QJsonObject {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("app"), QStringLiteral("spreed") },
        { QStringLiteral("user"), QStringLiteral("alice") },
        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
        { QStringLiteral("object_type"), QStringLiteral("call") },
        { QStringLiteral("object_id"), token },
        { QStringLiteral("subject"), QStringLiteral("Caller %1 would like to talk with you").arg(id) },
        { QStringLiteral("message"), QString() },
        { QStringLiteral("link"), QStringLiteral("/index.php/call/") + token },
        { QStringLiteral("icon"), QStringLiteral("/apps/spreed/img/app-dark.svg") },
        { QStringLiteral("subjectRichParameters"),
            QJsonObject { { QStringLiteral("user"),
                QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("bob") },
                    { QStringLiteral("name"), QStringLiteral("Bob") } } } } },
        { QStringLiteral("actions"),
            QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Join") },
                { QStringLiteral("link"), QStringLiteral("/index.php/call/") + token }, { QStringLiteral("type"), QStringLiteral("WEB") },
                { QStringLiteral("primary"), true } } } },
    };
}

struct Round
{
    int calls = 0;
    // Size of the notifications array alone as compact JSON, without whatever the server wraps
    // around it.
    qint64 answerBytes = 0;
    double longestStallMs = 0;
    double totalMs = 0;
    // This and keptKiB are differences from the same reading taken before the refresh, so keptKiB
    // is what remains, not what was freed. Either can be negative.
    qint64 grownKiB = 0;
    qint64 keptKiB = 0;
    int windows = 0;
    int mostRinging = 0;
    int callStateRequests = 0;
    int rows = 0;
};

class IncomingCallsBench
{
public:
    bool start()
    {
        if (!_fixture.start()) {
            std::fprintf(stderr, "test server: %s\n", qPrintable(_fixture.errorString()));
            return false;
        }
        AccountState::setAutomaticChecksEnabled(false);
        _gui = std::make_unique<harrowfieldGui>();
        emit AccountManager::instance()->accountListInitialized();
        _state = _fixture.connectedAccount(0);
        if (!_state || !Test::settle(_state->account()->networkAccessManager())) {
            std::fprintf(stderr, "no connected account\n");
            return false;
        }
        _user = UserModel::instance()->findUserForAccount(_state);
        // The factory holds its own reference to the counter, so backends can still update it
        // whatever the bench's lifetime.
        NotificationSoundPlayer::setBackendFactoryForTest([ringing = _ringing] { return std::make_unique<CountingSoundBackend>(ringing); });
        return _user;
    }

    // `calls` new calls in one answer, from the refresh until `settleMs`
    // after it was handled.
    Round measure(int calls, int settleMs)
    {
        // Needs a successful start(), as the account and user pointers are used unchecked.
        Round round;
        round.calls = calls;
        QJsonArray notifications;
        // Ids run on from round to round, so no call repeats an earlier one: with the defaults the
        // warm-up takes 1001, the single call 1002 and the 300 calls 1003 to 1302.
        for (int i = 0; i < calls; ++i) {
            const auto token = QStringLiteral("call%1").arg(++_nextId);
            _fixture.server().control("POST", QStringLiteral("calls"),
                { { QStringLiteral("token"), token }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob") } } });
            notifications.append(callNotification(_nextId, token));
        }
        round.answerBytes = QJsonDocument(notifications).toJson(QJsonDocument::Compact).size();
        _fixture.server().control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), _fixture.server().user(0).name }, { QStringLiteral("notifications"), notifications } });
        // The server's counts run on over the rounds, so the round's share is the difference from
        // this reading.
        const auto askedBefore = callStateRequests();
        // Starts from the tones still ringing, not from zero: with one left over, two new ones
        // give a most of 3.
        _ringing->most = _ringing->now;

        // Read after the JSON was built and posted, so the bench's own array belongs to the
        // baseline.
        const auto before = Bench::residentKiB();
        auto manager = _state->account()->networkAccessManager();
        Bench::StallWatch watch;
        watch.start();
        _user->slotRefreshNotifications();
        // The answer is handled once its reply is over.
        const auto handled = QTest::qWaitFor([manager] {
            // A finished reply can remain a child of the manager for a while, so being over is
            // judged by isRunning(), not by the reply being gone.
            const auto replies = manager->findChildren<QNetworkReply *>();
            return std::none_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
                return reply->isRunning() && reply->url().path().contains(QStringLiteral("apps/notifications"));
            });
        }, 600000);
        // A timeout is only reported; the round goes on and its figures are still printed.
        if (!handled) {
            std::fprintf(stderr, "the notifications answer was not handled\n");
        }
        // Keeps the event loop turning, so the timer ticks on and stalls in this period count too.
        // The total time therefore includes settleMs.
        QTest::qWait(settleMs);
        // Stopped before the counting and the server request below, which would otherwise show up
        // as stalls; stopping also freezes elapsedMs().
        round.longestStallMs = watch.stop();
        round.totalMs = watch.elapsedMs();
        round.grownKiB = Bench::residentKiB() - before;
        const auto windows = callWindows();
        round.windows = int(windows.size());
        round.mostRinging = _ringing->most;
        round.callStateRequests = callStateRequests() - askedBefore;
        round.rows = _user->getActivityModel()->rowCount();

        for (auto window : windows) {
            window->close();
        }
        if (!QTest::qWaitFor([] { return callWindows().isEmpty(); }, 60000)) {
            std::fprintf(stderr, "call windows stayed open\n");
        }
        // processEvents() alone does not carry out deferred deletions here, so they are sent
        // explicitly. Several passes are made because deleting one object can queue the deletion
        // of others.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        round.keptKiB = Bench::residentKiB() - before;
        return round;
    }

    void finish()
    {
        // Drops the factory, and with it its reference to the counter, before the accounts are
        // shut down.
        NotificationSoundPlayer::setBackendFactoryForTest({});
        AccountManager::instance()->shutdown();
    }

private:
    int callStateRequests()
    {
        // Adds up the counts of all entries under "asked"; an answer without that object gives 0.
        int asked = 0;
        const auto calls = _fixture.server().control("GET", QStringLiteral("calls")).value(QStringLiteral("asked")).toObject();
        for (auto it = calls.constBegin(); it != calls.constEnd(); ++it) {
            asked += it.value().toInt();
        }
        return asked;
    }

    // Declared first and so destroyed last: the test server outlives the GUI that talks to it.
    Test::FolderFixture _fixture;
    std::unique_ptr<harrowfieldGui> _gui;
    AccountState *_state = nullptr;
    User *_user = nullptr;
    std::shared_ptr<Ringing> _ringing = std::make_shared<Ringing>();
    qint64 _nextId = 1000;
};

void print(const char *label, const Round &round)
{
    std::printf("  %-10s answer %lld bytes: longest stall %.1f ms (of %.0f ms), memory %+.1f MB, %+.1f MB after the windows closed; "
                "%d call windows, %d ring tones at once, %d call-state requests, %d rows\n",
        label, static_cast<long long>(round.answerBytes), round.longestStallMs, round.totalMs, double(round.grownKiB) / 1024.0,
        double(round.keptKiB) / 1024.0, round.windows, round.mostRinging, round.callStateRequests, round.rows);
}

}

int main(int argc, char *argv[])
{
    // The platform is chosen when QApplication is constructed, so this has to come first; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int calls = Bench::intArgument(app.arguments(), QStringLiteral("--calls"), 300);
    // The windows check their call's state first after 5 s.
    const int settleMs = Bench::intArgument(app.arguments(), QStringLiteral("--settle"), 6000);

    // Declared after `app`, so its GUI objects are destroyed while the application still exists.
    IncomingCallsBench bench;
    if (!bench.start()) {
        return 1;
    }
    // The call window's document loads once, outside the figures.
    bench.measure(1, 500);
    // The single call goes first: after the large round it could reuse memory that round left
    // behind, and its growth would look too small.
    const auto one = bench.measure(1, settleMs);
    const auto many = bench.measure(calls, settleMs);

    std::printf("incoming calls in one notifications answer, %d ms after it was handled\n", settleMs);
    print("1 call:", one);
    print(qPrintable(QStringLiteral("%1 calls:").arg(calls)), many);
    // A single-call stall of 12 ms against 180 ms prints 15.0x; a zero stall prints 0.0x instead
    // of dividing by it.
    std::printf("  ratio %d calls / 1 call: longest stall %.1fx", calls, one.longestStallMs > 0 ? many.longestStallMs / one.longestStallMs : 0.0);
    // A single window may fit in memory the process had already.
    if (one.grownKiB >= 1024) {
        std::printf(", memory grown %.1fx", double(many.grownKiB) / double(one.grownKiB));
    }
    std::printf("\n");
    bench.finish();
    return 0;
}
