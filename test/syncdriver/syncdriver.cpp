// quillmoor-syncdriver: syncs one local folder against a server, without
// any user interface: one run, and the runs it asks for. Test tooling only.

#include "driverruns.h"

#include "account.h"
#include "capabilities.h"
#include "checkserverjob.h"
#include "configfile.h"
#include "creds/httpcredentials.h"
#include "excludedfiles.h"
#include "jsonapijob.h"
#include "platform/filefront.h"
#include "progressinfo.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "vfs.h"
#include "vfspluginloader.h"
#include "vfssetupparams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace VRN;

namespace {

// One stream for the driver and DriverRuns, so their lines stay in order in one buffer. Text may
// stay in that buffer until it is flushed.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

template <typename E>
QString enumName(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    // A value without a name in the enum is printed as its number, so the output line keeps its
    // fields.
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

// Tallies of the items of a run.
struct Summary
{
    int up = 0;
    int down = 0;
    int removed = 0;
    int conflicts = 0;
    int errors = 0;
    // Contents whose places the content plan ends elsewhere than the runs'
    // items.
    int planDifferences = 0;

    // Puts an item into at most one tally. The order of the tests decides: errors come first, then
    // conflicts, then removals, then the direction. A download that ends in NormalError therefore
    // raises errors and leaves down alone.
    void add(const SyncFileItem &item)
    {
        // The error instruction is enough by itself, whatever the status says; otherwise one of
        // the listed statuses is needed.
        const bool isError = item._instruction == DorvEnums::DORV_INSTRUCTION_ERROR || item._status == SyncFileItem::FatalError
            || item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
            || item._status == SyncFileItem::DetailError || item._status == SyncFileItem::BlacklistedError
            || item._status == SyncFileItem::FileNameInvalid || item._status == SyncFileItem::FileNameInvalidOnServer
            || item._status == SyncFileItem::FileNameClash || item._status == SyncFileItem::FileLocked;
        if (isError) {
            ++errors;
            return;
        }
        // A conflict is counted here whatever its direction, so it does not show up as a transfer
        // as well.
        if (item._status == SyncFileItem::Conflict || item._instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT) {
            ++conflicts;
            return;
        }
        // What is left with another status, such as NoStatus, was neither carried out nor failed
        // and is not counted.
        if (item._status != SyncFileItem::Success && item._status != SyncFileItem::Restoration) {
            return;
        }
        // Tested before the direction, since a removal has one too: a deletion passed on to the
        // server counts as removed, not as up.
        if (item._instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
            ++removed;
        } else if (item._direction == SyncFileItem::Up) {
            ++up;
        } else if (item._direction == SyncFileItem::Down) {
            ++down;
        }
    }
};

// Password credentials that never ask anybody.
class DriverCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Reports the question as answered at once, with the password unchanged, so that a refused
    // password does not leave the driver waiting for input.
    void askFromUser() override { emit asked(); }
};

// Asks the server for its version and capabilities, as the connection check
// of the application does.
bool connectAccount(const AccountPtr &account, int timeoutMs, QString *error)
{
    // Both requests run one after the other in this local loop, and a single timer covers the two:
    // with 600 seconds, a first answer after 590 leaves 10 for the second. The loop is also the
    // context of the timer and of the connections, so once the function has returned, nothing can
    // call a lambda whose captured locals are gone.
    QEventLoop loop;
    bool ok = false;
    QTimer::singleShot(timeoutMs, &loop, [&] {
        *error = QStringLiteral("timed out talking to the server");
        loop.quit();
    });

    auto *check = new CheckServerJob(account);
    QObject::connect(check, &CheckServerJob::instanceFound, &loop, [&](const QUrl &, const QJsonObject &info) {
        account->setServerVersion(CheckServerJob::version(info));
        ok = true;
        loop.quit();
    });
    // The address is printed without its user part, so a password given inside the URL does not
    // reach the output.
    QObject::connect(check, &CheckServerJob::instanceNotFound, &loop, [&](QNetworkReply *) {
        *error = QStringLiteral("no server found at %1").arg(account->url().toString(QUrl::RemoveUserInfo));
        loop.quit();
    });
    check->start();
    loop.exec();
    // Reached after a timeout or a missing server; in both cases the lambda that ended the loop
    // has set the error text.
    if (!ok) {
        return false;
    }

    // Lowered again because the first request raised it; otherwise a timeout of the second would
    // pass as success.
    ok = false;
    auto *caps = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(caps, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int statusCode) {
        // A missing key or a value of another type gives an empty object at each step, so a reply
        // of any other shape ends up at the isObject() test instead of needing a check per level.
        const auto capabilities = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(
            QStringLiteral("capabilities"));
        if (!capabilities.isObject()) {
            *error = QStringLiteral("the server sent no capabilities (status %1)").arg(statusCode);
        } else {
            account->setCapabilities(capabilities.toObject().toVariantMap());
            ok = true;
        }
        loop.quit();
    });
    caps->start();
    loop.exec();
    return ok;
}

// Journal key under which the driver keeps the folder's virtual-file mode,
// so that a run in another mode switches the folder as the program does.
const QString vfsModeKey = QStringLiteral("syncdriver_vfs_mode");

// The names are compared exactly, with case: "Suffix" gives an empty result, which main() turns
// into a usage error.
Optional<Vfs::Mode> vfsModeFromName(const QString &name)
{
    if (name == QLatin1String("off")) {
        return Vfs::Off;
    }
    if (name == QLatin1String("suffix")) {
        return Vfs::WithSuffix;
    }
    if (name == QLatin1String("cfapi")) {
        return Vfs::WindowsCfApi;
    }
    return {};
}

// An empty result stands for an unknown name, which keeps it apart from the valid state
// Unspecified.
Optional<PinState> pinStateFromName(const QString &name)
{
    if (name == QLatin1String("alwayslocal")) {
        return PinState::AlwaysLocal;
    }
    if (name == QLatin1String("onlineonly")) {
        return PinState::OnlineOnly;
    }
    if (name == QLatin1String("unspecified")) {
        return PinState::Unspecified;
    }
    if (name == QLatin1String("inherited")) {
        return PinState::Inherited;
    }
    return {};
}

// The folder's virtual-file object for `mode`, started; a folder that was
// in another mode before is switched the way the program switches it: the
// placeholders of the old mode go (their files are downloaded again), or
// the files become placeholders of the new mode and keep their content.
QSharedPointer<Vfs> startVfs(Vfs::Mode mode, const VfsSetupParams &params, SyncJournalDb &journal, QString *error)
{
    // A journal without the key reads as Off. A first run with suffix therefore counts as a switch
    // from Off and skips the first block; going from suffix to off runs only that block, and from
    // suffix to cfapi both parts.
    const auto previous = Vfs::Mode(journal.keyValueStoreGetInt(vfsModeKey, Vfs::Off));
    if (previous != mode && previous != Vfs::Off) {
        auto old = createVfsFromPlugin(previous);
        if (!old) {
            *error = QStringLiteral("Could not load plugin for mode %1").arg(Vfs::modeToString(previous));
            return {};
        }
        // The old mode is started once more because its own object has to undo it, and it is
        // stopped before the new one starts, so the two do not work on the folder at the same
        // time.
        old->start(params);
        old->unregisterFolder();
        SyncEngine::wipeVirtualFiles(params.localPath, journal, *old);
        old->stop();
    }

    // Ownership moves to a shared pointer, since the sync options hold the object as well as
    // main().
    QSharedPointer<Vfs> vfs(createVfsFromPlugin(mode).release());
    if (!vfs) {
        *error = QStringLiteral("Could not load plugin for mode %1").arg(Vfs::modeToString(mode));
        return {};
    }
    vfs->start(params);
    // Runs after start(), as the files are converted through the new mode's object. The empty path
    // stands for the folder itself.
    if (previous != mode && mode != Vfs::Off) {
        SyncEngine::switchToVirtualFiles(params.localPath, journal, *vfs);
        vfs->setPinState(QString(), PinState::Unspecified);
    }
    // Stored last, after the switch. When a plugin fails to load or the process dies before this
    // line, the journal still names the earlier mode and the next call goes through the switch
    // again.
    journal.keyValueStoreSet(vfsModeKey, int(mode));
    return vfs;
}

}

// Goes from options to settings, server connection, journal, virtual files, pin states and engine,
// then lets DriverRuns work inside an event loop until it is done or the time is up. Later steps
// rely on earlier ones: the settings folder must be chosen before settings are read or written,
// and the server's capabilities are known before the engine is made. The journal is declared
// before the engine that holds a pointer to it, so it is destroyed after it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmoor-syncdriver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Syncs a local folder with a server folder, without a user interface: one run, and the runs it asks for, as the "
        "program makes them.\n"
        "Prints every completed item, the runs' errors, the result of the last run and a summary of all runs:\n"
        "  Follow-up run: now|later   (before a run the last one asked for)\n"
        "  Delayed run: success|failed   (a run the engine started by itself)\n"
        "  Result: success|failed   (failed when any run failed)\n"
        "  Summary: up=N down=N removed=N conflicts=N errors=N\n"
        "  Plan differences: N   (contents the content plan ends elsewhere than the runs' items)\n"
        "  Journal commits: N\n"
        "Exit status: 0 when every run succeeded, 1 when one failed, 2 for bad options or no server.\n"
        "Exclude lists: the user's sync-exclude.lst in the settings folder (at first a copy of the program's list), "
        "and the folder's .sync-exclude.lst."));
    parser.addHelpOption();
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("Server URL, e.g. http://127.0.0.1:8080."),
        QStringLiteral("url"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("name"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password."), QStringLiteral("password"));
    const QCommandLineOption appPasswordOption(QStringLiteral("app-password"), QStringLiteral("App password (instead of --password)."),
        QStringLiteral("password"));
    const QCommandLineOption remoteOption(QStringLiteral("remote-folder"),
        QStringLiteral("Folder on the server, relative to the user's files (default \"/\")."), QStringLiteral("path"),
        QStringLiteral("/"));
    const QCommandLineOption localOption(QStringLiteral("local-folder"), QStringLiteral("Local folder to sync; must exist."),
        QStringLiteral("path"));
    const QCommandLineOption confdirOption(QStringLiteral("confdir"),
        QStringLiteral("Settings folder (default: the user's settings folder)."), QStringLiteral("path"));
    const QCommandLineOption thresholdOption(QStringLiteral("delete-threshold"),
        QStringLiteral("Ask before deleting more than N files (sets the settings \"promptDeleteAllFiles\" and "
                       "\"deleteFilesThreshold\"); 0 or less switches the question off."),
        QStringLiteral("N"));
    const QCommandLineOption answerOption(QStringLiteral("mass-delete-answer"),
        QStringLiteral("Answer to the mass-deletion question: cancel (default) or continue."), QStringLiteral("answer"),
        QStringLiteral("cancel"));
    const QCommandLineOption waitDelayedOption(QStringLiteral("wait-delayed"),
        QStringLiteral("After the runs, wait up to this many seconds for a delayed run that the engine starts by itself, "
                       "and report its result as the result."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption singleRunOption(QStringLiteral("single-run"),
        QStringLiteral("Run once, even when the run asks for another (by default the driver runs again on the same engine, "
                       "as the program does: at once, at most 3 times in a row, or after the retry delay, at most 3 times)."));
    const QCommandLineOption retryDelayOption(QStringLiteral("retry-delay"),
        QStringLiteral("Seconds before a run that the last run asked for later (default 10, as the program)."), QStringLiteral("seconds"),
        QStringLiteral("10"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds (default 600)."),
        QStringLiteral("seconds"), QStringLiteral("600"));
    const QCommandLineOption vfsOption(QStringLiteral("vfs"),
        QStringLiteral("Virtual-file mode of the folder: off (default), suffix or cfapi. A folder synced in another mode "
                       "before is switched first."),
        QStringLiteral("mode"), QStringLiteral("off"));
    const QCommandLineOption pinOption(QStringLiteral("pin"),
        QStringLiteral("Before the run, set the pin state of a path relative to the folder (\"\" for the folder); STATE is "
                       "alwayslocal, onlineonly, unspecified or inherited. May be given more than once."),
        QStringLiteral("path=STATE"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Log the sync's info messages to stderr."));
    parser.addOptions({serverOption, userOption, passwordOption, appPasswordOption, remoteOption, localOption, confdirOption,
        thresholdOption, answerOption, waitDelayedOption, singleRunOption, retryDelayOption, timeoutOption, vfsOption, pinOption,
        verboseOption});
    // Handles --help and unknown options by itself, ending the process, so the checks below see
    // known options only.
    parser.process(app);

    const auto usageError = [&](const QString &message) {
        err() << "quillmoor-syncdriver: " << message << "\n" << parser.helpText();
        err().flush();
        return 2;
    };
    if (!parser.isSet(serverOption) || !parser.isSet(userOption) || !parser.isSet(localOption)) {
        return usageError(QStringLiteral("--server, --user and --local-folder are required"));
    }
    // Equal means both or neither were given; either way it would be unclear which password to
    // use.
    if (parser.isSet(passwordOption) == parser.isSet(appPasswordOption)) {
        return usageError(QStringLiteral("give exactly one of --password and --app-password"));
    }
    const QString answer = parser.value(answerOption);
    if (answer != QLatin1String("cancel") && answer != QLatin1String("continue")) {
        return usageError(QStringLiteral("--mass-delete-answer must be cancel or continue"));
    }
    const auto vfsMode = vfsModeFromName(parser.value(vfsOption));
    if (!vfsMode) {
        return usageError(QStringLiteral("--vfs must be off, suffix or cfapi"));
    }
    // Collected and checked before anything is touched, so a mistyped state stops the call while
    // the folder is still unchanged.
    QList<QPair<QString, PinState>> pins;
    for (const auto &pin : parser.values(pinOption)) {
        // Split at the last equals sign, since a path may contain one: "a=b=onlineonly" gives the
        // path "a=b". "=alwayslocal" gives an empty path, the folder itself, and a text without
        // the sign gives no state and is refused.
        const auto separator = pin.lastIndexOf(QLatin1Char('='));
        const auto state = separator >= 0 ? pinStateFromName(pin.mid(separator + 1)) : Optional<PinState>();
        if (!state) {
            return usageError(QStringLiteral("--pin needs PATH=STATE with a known state: %1").arg(pin));
        }
        pins.append({ pin.left(separator), *state });
    }
    // Turns off info and debug messages; warnings still reach stderr.
    if (!parser.isSet(verboseOption)) {
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.info=false\nbrightmere.*.debug=false"));
    }

    // Has to come before the first ConfigFile below, or the registry path and the deletion
    // settings would go to the user's own folder.
    if (parser.isSet(confdirOption) && !ConfigFile::setConfDir(parser.value(confdirOption))) {
        return usageError(QStringLiteral("cannot use the settings folder %1").arg(parser.value(confdirOption)));
    }
    // A value already in the environment wins, such as the one isolateUserFolders() sets and a
    // driver started by a test inherits.
    if (qEnvironmentVariableIsEmpty("QUILLMOOR_MACHINE_REGISTRY_DIR")) {
        // Sync roots are registered in the machine hive: keep the driver's
        // beside its settings, never in the system's.
        qputenv("QUILLMOOR_MACHINE_REGISTRY_DIR", QFile::encodeName(ConfigFile().configPath() + QStringLiteral("registry")));
    }
    if (parser.isSet(thresholdOption)) {
        // With 5 the question is on and the limit is 5; with -1 it is off and the limit 0. Text
        // that is not a number reads as 0 and so switches it off too. The values go into the
        // settings, so they also hold for later calls that use the same folder without this
        // option.
        const int threshold = parser.value(thresholdOption).toInt();
        ConfigFile config;
        config.setPromptDeleteFiles(threshold > 0);
        config.setDeleteFilesThreshold(std::max(threshold, 0));
    }

    const QString user = parser.value(userOption);
    // The check above left exactly one of the two set, and from here on both kinds are used alike.
    const QString password = parser.isSet(passwordOption) ? parser.value(passwordOption) : parser.value(appPasswordOption);
    // In milliseconds: "30" becomes 30000. Zero, a negative number or text that is not a number
    // falls back to 600000 where the value is used, the same as the default of 600 seconds.
    const int timeoutMs = parser.value(timeoutOption).toInt() * 1000;

    auto account = Account::create();
    account->setUrl(QUrl(parser.value(serverOption)));
    account->setDavUser(user);
    account->setCredentials(new DriverCredentials(user, password));

    QString error;
    // This time limit is for the connection alone; the runs get a new one of the same length
    // further down.
    if (!connectAccount(account, timeoutMs > 0 ? timeoutMs : 600000, &error)) {
        err() << "quillmoor-syncdriver: " << error << "\n";
        return 2;
    }

    // Made absolute and free of dots, then given a trailing slash: "../data/" called from /tmp/x
    // becomes "/tmp/data/". The slash lets names be appended directly, as the journal's path does
    // on a line below.
    const QString localPath = QDir(QDir::cleanPath(QFileInfo(parser.value(localOption)).absoluteFilePath())).path() + QLatin1Char('/');
    QString remotePath = parser.value(remoteOption);
    // "Photos" and "/Photos" thus mean the same folder and lead to the same journal name.
    if (!remotePath.startsWith(QLatin1Char('/'))) {
        remotePath.prepend(QLatin1Char('/'));
    }

    // As the program's folder does: the front of a killed run leaves the
    // folder unreachable until it is taken away.
    if (*vfsMode == Vfs::WindowsCfApi) {
        Platform::FileFront::removeStaleMount(QDir::cleanPath(localPath));
    }
    // The journal lies inside the synced folder, which is why a stale front has to be gone first.
    // Its name is made from the folder, the server address, the remote folder and the user, so
    // calls meant to share a journal must agree in these.
    SyncJournalDb journal(localPath + SyncJournalDb::makeDbName(localPath, account->url(), remotePath, user));
    VfsSetupParams vfsParams;
    vfsParams.localPath = localPath;
    vfsParams.displayName = QStringLiteral("Quillmoor - %1").arg(account->displayName());
    vfsParams.alias = QStringLiteral("syncdriver");
    vfsParams.navigationPaneClsid = QUuid::createUuid().toString();
    // "/Photos" becomes "/Photos/", while "/" stays as it is; the engine below gets the path
    // without the added slash.
    vfsParams.targetPath = remotePath.endsWith(QLatin1Char('/')) ? remotePath : remotePath + QLatin1Char('/');
    vfsParams.account = account;
    vfsParams.journal = &journal;
    vfsParams.providerName = QStringLiteral("Quillmoor");
    vfsParams.providerVersion = QCoreApplication::applicationVersion();
    // Comes before the engine is made, so a change of mode has already reshaped the folder and the
    // journal when the first run looks at them.
    const auto vfs = startVfs(*vfsMode, vfsParams, journal, &error);
    if (!vfs) {
        err() << "quillmoor-syncdriver: " << error << "\n";
        return 2;
    }
    // Set after startVfs(), because a change of mode gives the folder itself the state
    // Unspecified; a pin for the empty path would be overwritten if it came earlier.
    for (const auto &[path, state] : std::as_const(pins)) {
        if (!vfs->setPinState(path, state)) {
            err() << "quillmoor-syncdriver: cannot set the pin state of " << path << "\n";
            return 2;
        }
    }

    SyncOptions options;
    options._vfs = vfs;
    // The environment is read before the chunk sizes are checked, so the check sees the final
    // values.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();

    SyncEngine engine(account, localPath, options, remotePath, &journal);
    // The exclude lists a folder of the program reads: the user's in the
    // settings folder, which starts as a copy of the program's own list;
    // the engine adds the folder's .sync-exclude.lst.
    ConfigFile::setupDefaultExcludeFilePaths(engine.excludedFiles(), QStringLiteral(QUILLMOOR_DRIVER_SYSTEM_EXCLUDE_LIST));
    // Not fatal: the message goes to stderr, and the runs go on with the lists that could be read.
    if (!engine.excludedFiles().reloadExcludeFiles()) {
        err() << "quillmoor-syncdriver: an exclude list could not be read\n";
    }

    Summary summary;
    QEventLoop loop;
    // Both options are in seconds and the timers count milliseconds: the default retry delay "10"
    // becomes 10000. The default wait of 0 means no wait for a delayed run, and DriverRuns raises
    // negative values to 0.
    DriverRuns runs(engine, out(), parser.isSet(singleRunOption), parser.value(retryDelayOption).toInt() * 1000,
        parser.value(waitDelayedOption).toInt() * 1000);
    QObject::connect(&runs, &DriverRuns::done, &loop, &QEventLoop::quit);

    QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&](const SyncFileItemPtr &item, ErrorCategory) {
        // Both conditions are needed: an item without a status but with another instruction is
        // still printed, even though the summary may leave it out.
        if (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE || item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA)) {
            // Metadata written during discovery.
            return;
        }
        summary.add(*item);
        out() << "Item: " << enumName(item->_status) << " " << enumName(item->_direction) << " " << enumName(item->_instruction) << " "
              << item->_file;
        // A move is printed as "old -> new". A target equal to the path says nothing new and is
        // left out.
        if (!item->_renameTarget.isEmpty() && item->_renameTarget != item->_file) {
            out() << " -> " << item->_renameTarget;
        }
        if (!item->_errorString.isEmpty()) {
            out() << ": " << item->_errorString;
        }
        out() << "\n";
    });
    // Added up over the runs, since the engine is asked once at each end. DriverRuns reacts to the
    // same signal through the queue, so the next run has not begun when the number is read.
    QObject::connect(&engine, &SyncEngine::finished, &engine, [&] { summary.planDifferences += engine.planDifferences(); });
    // Errors of a run as a whole are printed but not tallied; the summary's errors count items.
    QObject::connect(&engine, &SyncEngine::syncError, &engine, [&](const QString &message, ErrorCategory) {
        out() << "Error: " << message << "\n";
    });
    QObject::connect(&engine, &SyncEngine::addErrorToGui, &engine,
        [&](SyncFileItem::Status status, const QString &message, const QString &subject, ErrorCategory) {
            out() << "Error: " << enumName(status) << " " << subject << ": " << message << "\n";
        });
    QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
        [&](SyncFileItem::Direction direction, std::function<void(bool)> callback) {
            out() << "Mass deletion question: " << (direction == SyncFileItem::Down ? "down" : "up") << ", answered " << answer << "\n";
            // The argument true means cancel. The answer comes from the event loop, after the
            // engine's signal has returned, so the lambda holds copies of the callback and the
            // answer instead of references to parameters that are gone by then.
            QTimer::singleShot(0, &engine, [callback, cancel = answer == QLatin1String("cancel")] { callback(cancel); });
        });

    // One limit for the runs together, with their retry delays and the wait for a delayed run, not
    // a fresh one for each.
    QTimer::singleShot(timeoutMs > 0 ? timeoutMs : 600000, &loop, [&] {
        out() << "Error: timed out\n";
        engine.abort();
        loop.quit();
    });
    // Started once the connections are in place, so no item, error or question of the first run is
    // missed.
    runs.start();
    loop.exec();

    const bool succeeded = runs.succeeded();
    out() << "Result: " << (succeeded ? "success" : "failed") << "\n";
    out() << "Summary: up=" << summary.up << " down=" << summary.down << " removed=" << summary.removed
          << " conflicts=" << summary.conflicts << " errors=" << summary.errors << "\n";
    out() << "Plan differences: " << summary.planDifferences << "\n";
    // Flushed before the teardown, so the result is out even if stopping the virtual files takes
    // long.
    out().flush();
    // Stopped while the journal is still open, because the object was given a pointer to it.
    vfs->stop();
    journal.close();
    // Read after closing, so that a commit made by the closing itself is in the number too.
    out() << "Journal commits: " << journal.commitCount() << "\n";
    out().flush();
    return succeeded ? 0 : 1;
}
