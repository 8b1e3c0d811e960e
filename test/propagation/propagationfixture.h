#pragma once

// A sync folder with its journal and a propagator for one run, against the
// test server or without a server at all.

#include "../libsync/testcredentials.h"

#include "account.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "vfsoff.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace VRN::Test {

inline AccountPtr makeAccount(const QUrl &url, const QString &user = QString(), const QString &password = QString())
{
    auto account = Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    account->setCredentials(new TestCredentials(user, password));
    return account;
}

inline SyncFileItemPtr makeItem(const QString &file, DorvEnums::SyncInstructions instruction,
    DorvEnums::ItemType type = DorvEnums::ItemTypeFile, SyncFileItem::Direction direction = SyncFileItem::Down)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_originalFile = file;
    item->_instruction = instruction;
    item->_type = type;
    item->_direction = direction;
    item->_modtime = 1700000000;
    return item;
}

class PropagationFolder
{
public:
    explicit PropagationFolder(AccountPtr account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/"))), const QString &remote = QStringLiteral("/"))
        : _account(std::move(account))
        , _remote(remote)
    {
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_test.db")));
        _options._vfs = QSharedPointer<VfsOff>::create();
        _options._parallelNetworkJobs = 6;
    }

    QString localPath() const { return _dir.path() + QLatin1Char('/'); }
    QString path(const QString &rel) const { return _dir.filePath(rel); }
    SyncJournalDb *journal() const { return _journal.get(); }
    AccountPtr account() const { return _account; }
    SyncOptions &options() { return _options; }

    // A new propagator for the next run (the previous one is dropped).
    HarrowfieldPropagator *newPropagator()
    {
        _propagator = std::make_unique<HarrowfieldPropagator>(_account, localPath(), _remote, _journal.get(), _bulkBlackList);
        _propagator->setSyncOptions(_options);
        _completed.clear();
        QObject::connect(_propagator.get(), &HarrowfieldPropagator::itemCompleted, _propagator.get(),
            [this](const SyncFileItemPtr &item, ErrorCategory) { _completed.append(item); });
        return _propagator.get();
    }

    // Runs the items through a new propagator; the run's final status, or
    // NoStatus when it did not finish in time.
    SyncFileItem::Status run(SyncFileItemVector items, int timeoutMs = 30000)
    {
        auto *p = newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        p->start(std::move(items));
        if (finished.isEmpty() && !finished.wait(timeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        return finished.first().first().value<SyncFileItem::Status>();
    }

    HarrowfieldPropagator *propagator() const { return _propagator.get(); }
    // Items completed in the last run, in order.
    const SyncFileItemVector &completed() const { return _completed; }

private:
    QTemporaryDir _dir;
    AccountPtr _account;
    QString _remote;
    std::unique_ptr<SyncJournalDb> _journal;
    SyncOptions _options;
    QSet<QString> _bulkBlackList;
    std::unique_ptr<HarrowfieldPropagator> _propagator;
    SyncFileItemVector _completed;
};

}
