// Polling of the browser login flow against the test server while the user
// has not logged in: polls per minute beside the nominal rate (one poll
// every 3 s), with a quick server and with one that takes 2 s per answer,
// and the most polls that were out at the same time (never more than one).
// The countdown step is shortened from 1 s to --tick ms; the rates are
// given in the flow's own seconds.
//
//   creds_bench_loginpolling [--tick MS] [--polls N]

#include "account.h"
#include "app/accountmanager.h"
#include "creds/flow2auth.h"
#include "dummycredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>

using namespace VRN;

namespace {

// Takes the login page instead of a browser, and does not log in.
class NoBrowser : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &) { }
};

struct Rate
{
    double pollsPerMinute = 0;
    int maxConcurrent = 0;
    int polls = 0;
};

Rate measure(VRN::Test::TestServer &server, int tickMs, int pollDelayMs, int wanted)
{
    server.reset();
    server.control("POST", QStringLiteral("login-flow"), { { "poll_delay_ms", pollDelayMs } });
    auto account = AccountManager::createAccount();
    account->setCredentials(new DummyCredentials);
    account->setUrl(server.url());
    Flow2Auth flow(account.data());
    flow.setTickInterval(tickMs);
    QSignalSpy status(&flow, &Flow2Auth::statusChanged);
    flow.start();
    QElapsedTimer clock;
    clock.start();
    int polls = 0;
    while (polls < wanted && clock.elapsed() < 600000) {
        status.wait(1000);
        polls = int(std::count_if(status.cbegin(), status.cend(),
            [](const QList<QVariant> &arguments) { return arguments.at(0).toInt() == Flow2Auth::Polling; }));
    }
    // The last poll's answer.
    status.wait(pollDelayMs + 5000);
    const auto elapsedMs = clock.elapsed();
    const auto times = server.control("GET", QStringLiteral("login-flow")).value(QStringLiteral("polls")).toArray();
    Rate rate;
    rate.polls = int(times.size());
    // Flow seconds: one countdown step stands for one second.
    const double flowMinutes = double(elapsedMs) / tickMs / 60.0;
    rate.pollsPerMinute = rate.polls / flowMinutes;
    for (const auto &a : times) {
        int concurrent = 0;
        const auto start = a.toObject().value(QStringLiteral("start")).toDouble();
        for (const auto &b : times) {
            const auto object = b.toObject();
            if (object.value(QStringLiteral("start")).toDouble() <= start && start < object.value(QStringLiteral("end")).toDouble()) {
                ++concurrent;
            }
        }
        rate.maxConcurrent = std::max(rate.maxConcurrent, concurrent);
    }
    return rate;
}

}

int main(int argc, char *argv[])
{
    VRN::Test::isolateUserFolders();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("tick"), QStringLiteral("Countdown step in ms (the flow's 1 s)."), QStringLiteral("MS"), QStringLiteral("100") });
    parser.addOption({ QStringLiteral("polls"), QStringLiteral("Polls to wait for per run."), QStringLiteral("N"), QStringLiteral("20") });
    parser.process(app);
    const int tick = std::max(10, parser.value(QStringLiteral("tick")).toInt());
    const int polls = std::max(2, parser.value(QStringLiteral("polls")).toInt());

    NoBrowser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    VRN::Test::TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const double nominal = 60.0 / 3.0;
    std::printf("login-flow polling while the user has not logged in (countdown step %d ms = 1 s)\n", tick);
    const struct
    {
        const char *name;
        int delayFlowSeconds;
    } runs[] = { { "quick server", 0 }, { "server answering in 2 s", 2 } };
    for (const auto &run : runs) {
        const auto rate = measure(server, tick, run.delayFlowSeconds * tick, polls);
        // While a poll is out the countdown stands still: a slow server is
        // polled less often, never twice at once.
        const double expected = 60.0 / (3.0 + run.delayFlowSeconds);
        std::printf("  %-24s %5.1f polls/min, nominal %4.1f (expected %4.1f), ratio %.2f; %d polls, at most %d at once\n", run.name,
            rate.pollsPerMinute, nominal, expected, rate.pollsPerMinute / nominal, rate.polls, rate.maxConcurrent);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    return 0;
}

#include "bench_loginpolling.moc"
