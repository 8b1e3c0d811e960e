// Many ordinary notifications in one answer (20,000, about 7 MB), fetched
// from the test server by an account's tray user as its poll does, into
// its activity list with the tray's sort proxy over it: the longest stall
// of the GUI thread (the largest gap between ticks of a 1 ms timer) until
// the answer was handled, the total time, the resident memory grown and
// the rows listed; beside a plain request for the same answer whose reply
// is only parsed. Prints both sides and the ratios. Run with
// QT_QPA_PLATFORM=offscreen when there is no display.
//
//   tray_bench_notificationflood [--notifications N]

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "benchprocess.h"
#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "jsonapijob.h"
#include "stallwatch.h"
#include "testutils.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>

#include <cstdio>
#include <memory>

using namespace VRN;

namespace {

// A share offered by another user, as the notifications app sends it.
QJsonObject shareNotification(qint64 id, const QDateTime &when)
{
    const auto action = [id](const char *label, const char *verb, bool primary) {
        return QJsonObject { { QStringLiteral("label"), QLatin1String(label) },
            { QStringLiteral("link"), QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/%1").arg(id) },
            { QStringLiteral("type"), QLatin1String(verb) }, { QStringLiteral("primary"), primary } };
    };
    return QJsonObject {
        { QStringLiteral("notification_id"), id },
        { QStringLiteral("app"), QStringLiteral("files_sharing") },
        { QStringLiteral("user"), QStringLiteral("alice") },
        { QStringLiteral("datetime"), when.toString(Qt::ISODate) },
        { QStringLiteral("object_type"), QStringLiteral("remote_share") },
        { QStringLiteral("object_id"), QString::number(id) },
        { QStringLiteral("subject"), QStringLiteral("You received report-%1.odt as a share by bob").arg(id) },
        { QStringLiteral("message"), QString() },
        { QStringLiteral("link"), QString() },
        { QStringLiteral("icon"), QStringLiteral("/apps/files_sharing/img/app-dark.svg") },
        { QStringLiteral("shouldNotify"), true },
        { QStringLiteral("actions"), QJsonArray { action("Accept", "POST", true) } },
    };
}

struct Figures
{
    double longestStallMs = 0;
    double totalMs = 0;
    qint64 grownKiB = 0;
    int rows = 0;
};

class NotificationFloodBench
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
        if (!_user) {
            return false;
        }
        // As the activities window shows the list.
        _sorted.setSourceModel(_user->getActivityModel());
        return true;
    }

    qint64 serve(int count)
    {
        QJsonArray notifications;
        const auto now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < count; ++i) {
            notifications.append(shareNotification(100000 + i, now.addSecs(-i)));
        }
        _fixture.server().control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), _fixture.server().user(0).name }, { QStringLiteral("notifications"), notifications } });
        return QJsonDocument(notifications).toJson(QJsonDocument::Compact).size();
    }

    // The same answer, requested and parsed only.
    Figures plainRequest()
    {
        Figures figures;
        const auto before = Bench::residentKiB();
        bool received = false;
        const auto stall = Bench::measureUntil(
            [&] {
                auto job = new JsonApiJob(_state->account(), QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"));
                QObject::connect(job, &JsonApiJob::jsonReceived, [&received, &figures](const QJsonDocument &json) {
                    figures.rows = int(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size());
                    received = true;
                });
                job->start();
            },
            [&received] { return received; }, 1800000);
        figures.longestStallMs = stall.longestStallMs;
        figures.totalMs = stall.totalMs;
        figures.grownKiB = Bench::residentKiB() - before;
        return figures;
    }

    // The tray user's refresh.
    Figures trayRefresh()
    {
        Figures figures;
        const auto before = Bench::residentKiB();
        auto manager = _state->account()->networkAccessManager();
        // Until the reply is over and its notifications are listed (the
        // answer may be parsed after the reply's end).
        const auto stall = Bench::measureUntil([this] { _user->slotRefreshNotifications(); },
            [this, manager] {
                const auto replies = manager->findChildren<QNetworkReply *>();
                return _user->getActivityModel()->rowCount() > 0 && std::none_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
                    return reply->isRunning() && reply->url().path().contains(QStringLiteral("apps/notifications"));
                });
            },
            1800000);
        // What the reply's delivery queued.
        QCoreApplication::processEvents();
        figures.longestStallMs = stall.longestStallMs;
        figures.totalMs = stall.totalMs;
        figures.grownKiB = Bench::residentKiB() - before;
        figures.rows = _user->getActivityModel()->rowCount();
        return figures;
    }

    void finish() { AccountManager::instance()->shutdown(); }

private:
    Test::FolderFixture _fixture;
    std::unique_ptr<harrowfieldGui> _gui;
    AccountState *_state = nullptr;
    User *_user = nullptr;
    SortedActivityListModel _sorted;
};

}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = Bench::intArgument(app.arguments(), QStringLiteral("--notifications"), 20000);

    NotificationFloodBench bench;
    if (!bench.start()) {
        return 1;
    }
    const auto bytes = bench.serve(count);
    std::printf("%d notifications in one answer of %.1f MB\n", count, double(bytes) / (1024.0 * 1024.0));
    const auto plain = bench.plainRequest();
    std::printf("  plain request:       longest stall %.1f ms, total %.0f ms, memory %+.1f MB, %d notifications parsed\n",
        plain.longestStallMs, plain.totalMs, double(plain.grownKiB) / 1024.0, plain.rows);
    std::fflush(stdout);
    const auto tray = bench.trayRefresh();
    std::printf("  tray user's refresh: longest stall %.1f ms, total %.0f ms, memory %+.1f MB, %d rows\n", tray.longestStallMs,
        tray.totalMs, double(tray.grownKiB) / 1024.0, tray.rows);
    std::printf("  ratio tray / plain: longest stall %.1fx, total %.1fx\n",
        plain.longestStallMs > 0 ? tray.longestStallMs / plain.longestStallMs : 0.0, plain.totalMs > 0 ? tray.totalMs / plain.totalMs : 0.0);
    bench.finish();
    return 0;
}
