#pragma once

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "keychainsession.h"
#include "syncengine.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace VRN::Test {

// An account of the manager that never reaches a server; `connected`
// only sets its state.
inline AccountState *offlineAccount(const QString &user = QStringLiteral("alice"), bool connected = true)
{
    auto account = AccountManager::createAccount();
    account->setCredentials(new WebFlowCredentials(user, QStringLiteral("secret")));
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
    account->setDavUser(user);
    account->setCredentialSetting(QStringLiteral("user"), user);
    auto state = AccountManager::instance()->addAccount(account);
    state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
    return state;
}

// A folder of the manager on an existing local directory.
inline Folder *addFolder(AccountState *state, const QString &localPath, const QString &remotePath = QStringLiteral("/"),
    const QString &alias = QString())
{
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FolderDefinition::prepareLocalPath(localPath);
    definition.targetPath = FolderDefinition::prepareTargetPath(remotePath);
    return FolderMan::instance()->addFolder(state, definition);
}

// Ends a run of the folder as its engine and the folder would end one that
// left a single file behind with the given status: as a problem.
inline void finishRunLeavingFile(Folder *folder, SyncFileItem::Status itemStatus,
    DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_IGNORE)
{
    folder->resetSyncResult();
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("report.pdf");
    item->_type = DorvEnums::ItemTypeFile;
    item->_direction = SyncFileItem::Up;
    item->_instruction = instruction;
    item->_status = itemStatus;
    emit folder->syncEngine().itemCompleted(item, ErrorCategory::None);
    folder->setSyncResultStatus(SyncResult::Problem);
}

// Accounts on the test server and sync folders of the real folder manager,
// with the manager's and the folders' waits cut to test length.
class FolderFixture
{
public:
    bool start(const TestServer::Options &options = {})
    {
        if (!_keychain.start() || !_server.start(options)) {
            return false;
        }
        ConfigFile::setConfDir(_config.path());
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(200);
        FolderWatcher::setTimingsForTest(1000, 50, 2000, 50);
        FolderMan::instance();
        FolderMan::setSchedulingTimingsForTest(20, 100);
        return true;
    }

    QString errorString() const { return _keychain.errorString() + _server.errorString(); }
    TestServer &server() { return _server; }
    QString configFile() const { return ConfigFile().configFile(); }

    // Forgets every folder, account and setting between cases.
    void clear()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        QFile::remove(configFile());
        FolderMan::instance()->setSyncEnabled(true);
    }

    // An account of the manager, connected to the test server.
    AccountState *connectedAccount(int userIndex = 0, TestServer *server = nullptr)
    {
        server = server ? server : &_server;
        const auto user = server->user(userIndex);
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(user.name, user.appPassword));
        account->setUrl(server->url());
        account->setDavUser(user.name);
        account->setCredentialSetting(QStringLiteral("user"), user.name);
        auto state = AccountManager::instance()->addAccount(account);
        state->checkConnectivity();
        if (!QTest::qWaitFor([state] { return state->isConnected(); }, 30000)) {
            return nullptr;
        }
        AccountManager::instance()->save(false);
        return state;
    }

    // A new local directory for a folder.
    QString newLocalDir(const QString &name)
    {
        const auto path = _local.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

    Folder *addFolder(AccountState *state, const QString &localPath, const QString &remotePath = QStringLiteral("/"))
    {
        return Test::addFolder(state, localPath, remotePath);
    }

    // Waits for the next finished run of the folder; its result.
    static SyncResult::Status waitForRun(Folder *folder, int timeoutMs = 60000)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        if (!finished.wait(timeoutMs)) {
            return SyncResult::Undefined;
        }
        return finished.first().first().value<SyncResult>().status();
    }

    static bool writeLocal(const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
    }

    static QByteArray readLocal(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool mkdirRemote(const QString &user, const QString &path)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user }, { QStringLiteral("path"), path } }, &status);
        return status == 200;
    }

    // Every level of each path that does not exist yet.
    bool mkdirsRemote(const QString &user, const QStringList &paths)
    {
        for (const auto &path : paths) {
            QString done;
            for (const auto &part : path.split(QLatin1Char('/'))) {
                done += (done.isEmpty() ? QString() : QStringLiteral("/")) + part;
                if (!QFileInfo(_server.filesPath(user, done)).isDir() && !mkdirRemote(user, done)) {
                    return false;
                }
            }
        }
        return true;
    }

    QByteArray readRemote(const QString &user, const QString &path)
    {
        return readLocal(_server.filesPath(user, path));
    }

private:
    KeychainSession _keychain;
    TestServer _server;
    QTemporaryDir _config;
    QTemporaryDir _local;
};

}
