// Persisting web-flow credentials into a real keychain (gnome-keyring on a
// private D-Bus session): the app password alone beside the password with a
// client certificate, its key and 12 CA certificates (10 are stored, each
// in its chunked entry), and reading the latter back. Prints the times and
// the ratio.
//
//   creds_bench_persistcredentials [--repeat N]

#include "account.h"
#include "app/accountmanager.h"
#include "certificates.h"
#include "creds/webflowcredentials.h"
#include "keychainsession.h"
#include "testutils.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace VRN;

namespace {

// Times two ways of saving credentials and one way of loading them, all through one keychain that
// main starts for the run. Each round persists a password alone, persists the full set, then reads
// the full set back through a new account with the same user and id, so the read depends on the
// persist just before it. The helpers run from the call to the finishing signal and return
// milliseconds, or -1 on failure. Only the best figure of each kind is printed.
const QUrl benchUrl(QStringLiteral("http://127.0.0.1:9/"));

// The callers keep the returned pointer in a local, so the account stays around while the signal
// is awaited.
AccountPtr makeAccount(AbstractCredentials *credentials, const QString &id)
{
    auto account = AccountManager::createAccount();
    account->setProperty("id", id);
    account->setUrl(benchUrl);
    account->setCredentials(credentials);
    return account;
}

// Milliseconds of one persist(); -1 when it did not finish.
double persistMs(WebFlowCredentials *credentials)
{
    // wait() answers only to signals that arrive while it runs, so this relies on
    // credentialsPersisted coming from the event loop after persist() has returned.
    QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
    QElapsedTimer clock;
    clock.start();
    credentials->persist();
    if (!persisted.wait(60000) || !credentials->persistError().isEmpty()) {
        return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

// Starts from an empty credentials object, so what it ends up with comes from the keychain and not
// from memory. *caCount is written only on success.
double fetchMs(const QString &user, const QString &id, int *caCount)
{
    auto credentials = new WebFlowCredentials;
    auto account = makeAccount(credentials, id);
    // The new object was given no user name, so the account's settings must hold it before the
    // fetch starts.
    account->setCredentialSetting(QStringLiteral("user"), user);
    QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
    QElapsedTimer clock;
    clock.start();
    credentials->fetchFromKeychain();
    if (!fetched.wait(60000) || !credentials->ready()) {
        return -1;
    }
    *caCount = int(credentials->clientCaCertificates().size());
    return clock.nsecsElapsed() / 1e6;
}

// A failed run counts as -1 and wins the minimum: 12.5, -1 and 11.9 give -1, so one failure shows
// in the printed figure.
double best(std::vector<double> values)
{
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

}

int main(int argc, char *argv[])
{
    VRN::Test::isolateUserFolders();
    // Must be set before QApplication is constructed, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("repeat"), QStringLiteral("Runs of each; the best counts."), QStringLiteral("N"), QStringLiteral("5") });
    parser.process(app);
    // Text that is no number parses as 0 and is raised to one run.
    const int repeat = std::max(1, parser.value(QStringLiteral("repeat")).toInt());

    VRN::Test::KeychainSession keychain;
    if (!keychain.start()) {
        std::fprintf(stderr, "cannot start a keychain: %s\n", qPrintable(keychain.errorString()));
        return 1;
    }
    QTemporaryDir folder;
    const auto client = VRN::Test::makeCertificate(folder.path(), QStringLiteral("client"), QStringLiteral("/CN=bench"));
    QList<QSslCertificate> cas;
    // Made once, ahead of the rounds, so that generating keys stays out of the timings.
    for (int i = 0; i < 12; ++i) {
        cas << VRN::Test::makeCertificate(folder.path(), QStringLiteral("ca%1").arg(i), QStringLiteral("/CN=Bench CA %1").arg(i)).certificate();
    }

    std::vector<double> plain;
    std::vector<double> chunked;
    std::vector<double> readBack;
    int caCount = 0;
    for (int i = 0; i < repeat; ++i) {
        auto password = new WebFlowCredentials(QStringLiteral("plain"), QStringLiteral("app-password"));
        auto plainAccount = makeAccount(password, QStringLiteral("p%1").arg(i));
        plain.push_back(persistMs(password));
        auto full = new WebFlowCredentials(QStringLiteral("full"), QStringLiteral("app-password"), client.certificate(), client.key(), cas);
        auto fullAccount = makeAccount(full, QStringLiteral("f%1").arg(i));
        chunked.push_back(persistMs(full));
        // Has to follow the persist of "full" under the same id.
        readBack.push_back(fetchMs(QStringLiteral("full"), QStringLiteral("f%1").arg(i), &caCount));
    }
    const auto plainMs = best(plain);
    const auto chunkedMs = best(chunked);
    std::printf("persisting web-flow credentials (best of %d)\n", repeat);
    std::printf("  password only:                               %7.1f ms\n", plainMs);
    std::printf("  with certificate, key and 12 CA certificates: %7.1f ms (ratio %.1f)\n", chunkedMs, chunkedMs / plainMs);
    std::printf("  reading the latter back:                     %7.1f ms, %d CA certificates\n", best(readBack), caCount);
    return 0;
}
