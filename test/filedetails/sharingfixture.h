/*
 * Brings up a test server, an account and one folder that has completed a sync, then gives tests
 * access to both sides: the client's account, folder and journal, and the server's shares and
 * request log. start() has to succeed first, since account() and fileId() dereference pointers
 * that it sets. Shares and requests are fetched from the server on every call, so a test can poll
 * them until a change arrives.
 */
#pragma once

// A connected account on an own test server with one synced folder holding
// a file and a folder, and helpers to read the server's shares back.

#include "../folders/folderfixture.h"
#include "jsonapijob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace VRN::Test {

class SharingFixture
{
public:
    // The order matters: the account needs the server, and the local files and the remote folder
    // exist before the sync folder joins them.
    bool start()
    {
        if (!_fixture.start()) {
            return false;
        }
        _account = _fixture.connectedAccount();
        if (!_account) {
            return false;
        }
        _local = _fixture.newLocalDir(QStringLiteral("Shared"));
        _file = _local + QStringLiteral("/report.txt");
        FolderFixture::writeLocal(_file, "quarterly report\n");
        QDir().mkpath(_local + QStringLiteral("/Project"));
        FolderFixture::writeLocal(_local + QStringLiteral("/Project/plan.txt"), "plan\n");
        // Moves both modification times one hour back, so the files do not look freshly written
        // when the sync runs. setFileTime() needs an open file, and ReadWrite opens it without
        // truncating the content.
        for (const auto &path : { _file, _local + QStringLiteral("/Project/plan.txt") }) {
            QFile written(path);
            written.open(QIODevice::ReadWrite);
            written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
        }
        _fixture.mkdirRemote(QStringLiteral("alice"), QStringLiteral("Shared"));
        _folder = _fixture.addFolder(_account, _local, QStringLiteral("/Shared"));
        if (!_folder) {
            return false;
        }
        FolderMan::instance()->scheduleFolder(_folder);
        // Waiting for a successful run means that the files have their journal records, and so
        // their ids, when the tests begin.
        return FolderFixture::waitForRun(_folder) == SyncResult::Success;
    }

    void clear() { _fixture.clear(); }
    QString errorString() const { return _fixture.errorString(); }

    TestServer &server() { return _fixture.server(); }
    FolderFixture &folders() { return _fixture; }
    AccountState *accountState() const { return _account; }
    AccountPtr account() const { return _account->account(); }
    Folder *folder() const { return _folder; }
    QString localDir() const { return _local; }
    QString file() const { return _file; }
    QString folderPath() const { return _local + QStringLiteral("/Project"); }

    // The path is relative to the sync folder: "report.txt", not "Shared/report.txt".
    QByteArray fileId(const QString &relativePath)
    {
        SyncJournalFileRecord record;
        _folder->journalDb()->getFileRecord(relativePath, &record);
        return record._fileId;
    }

    // The server's shares as its control interface lists them.
    QJsonArray shares() { return server().control("GET", QStringLiteral("sharing")).value(QStringLiteral("shares")).toArray(); }
    // Compares ids as decimal text, so a JSON id of 7 matches "7". Without a match the result is
    // an empty object.
    QJsonObject share(const QString &id)
    {
        for (const auto &value : shares()) {
            if (QString::number(value.toObject().value(QStringLiteral("id")).toInt()) == id) {
                return value.toObject();
            }
        }
        return {};
    }
    // Reads the server's capabilities into the account, as a connection
    // check does, after the test changed them.
    bool refreshCapabilities()
    {
        auto job = new JsonApiJob(account(), QStringLiteral("ocs/v1.php/cloud/capabilities"));
        bool done = false;
        QObject::connect(job, &JsonApiJob::jsonReceived, [this, &done](const QJsonDocument &json) {
            account()->setCapabilities(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                           .value(QStringLiteral("capabilities")).toObject().toVariantMap());
            // Says only that an answer came. If a key is missing on the way down, toObject()
            // yields an empty object and the account receives an empty map.
            done = true;
        });
        job->start();
        return QTest::qWaitFor([&done] { return done; }, 20000);
    }

    // Asks for entries after the largest 32-bit integer, since only the "last" number is of
    // interest. Take the mark before the action under test and pass it to requests().
    int logMark() { return server().control("GET", QStringLiteral("log?since=2147483647")).value(QStringLiteral("last")).toInt(); }

    // The requests to `path` (without query) since `mark`.
    QList<QJsonObject> requests(int mark, const QString &pathPart)
    {
        QList<QJsonObject> result;
        for (const auto &value : server().requestLog(mark)) {
            const auto entry = value.toObject();
            // A substring match on the path alone. To check query parameters, read "target" from
            // the returned entries.
            if (entry.value(QStringLiteral("path")).toString().contains(pathPart)) {
                result.append(entry);
            }
        }
        return result;
    }

private:
    FolderFixture _fixture;
    // Null until start() has set them; this class does not delete either of these two.
    AccountState *_account = nullptr;
    Folder *_folder = nullptr;
    QString _local;
    QString _file;
};

}
