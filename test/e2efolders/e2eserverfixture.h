#pragma once

// A test server with encrypted folders, a sync journal and alice's account
// with working keys: folders on the server, their first documents, journal
// records and a view of the server's stored state.

#include "e2efoldertestsupport.h"

#include "encryptedfoldermetadatahandler.h"
#include "jobtestutils.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace VRN::Test {

class E2eServerFixture
{
public:
    using Handler = EncryptedFolderMetadataHandler;

    bool start(QString *error)
    {
        TestServer::Options options;
        options.extraArguments = {QStringLiteral("--e2ee")};
        if (!_server.start(options)) {
            *error = _server.errorString();
            return false;
        }
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_test.db")));
        _alice = e2eAccount(_server.url(), QStringLiteral("alice"));
        return true;
    }

    TestServer &server() { return _server; }
    SyncJournalDb *journal() const { return _journal.get(); }
    AccountPtr alice() const { return _alice; }
    QString localPath() const { return _dir.path() + QLatin1Char('/'); }

    // A new empty folder of alice's on the server (its parent must exist); its file id.
    QByteArray makeFolder(const QString &path)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            {{QStringLiteral("op"), QStringLiteral("mkdir")}, {QStringLiteral("user"), QStringLiteral("alice")},
                {QStringLiteral("path"), path}},
            &status);
        return fileId(path);
    }

    QByteArray fileId(const QString &path)
    {
        const auto node = _server.tree(QStringLiteral("alice")).value(path).toObject();
        return node.isEmpty() ? QByteArray() : QByteArray::number(node.value(QStringLiteral("fileid")).toInteger());
    }

    // What the server keeps of an encrypted folder: metadata, signature, counter, locked.
    QJsonObject serverFolder(const QByteArray &fileId)
    {
        return _server.control("GET", QStringLiteral("e2ee"))
            .value(QStringLiteral("folders"))
            .toObject()
            .value(QString::fromLatin1(fileId))
            .toObject();
    }

    QJsonObject storedDocument(const QByteArray &fileId)
    {
        return QJsonDocument::fromJson(serverFolder(fileId).value(QStringLiteral("metadata")).toString().toUtf8()).object();
    }

    void replaceDocument(const QByteArray &fileId, const QJsonObject &document)
    {
        _server.control("POST", QStringLiteral("e2ee"),
            {{QStringLiteral("folder"), QString::fromLatin1(fileId)},
                {QStringLiteral("metadata"), QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}});
    }

    bool anyFolderLocked()
    {
        const auto folders = _server.control("GET", QStringLiteral("e2ee")).value(QStringLiteral("folders")).toObject();
        for (const auto &folder : folders) {
            if (folder.toObject().value(QStringLiteral("locked")).toBool()) {
                return true;
            }
        }
        return false;
    }

    // Records an encrypted folder in the journal; `mangled` is its path on
    // the server when its name is encrypted.
    bool recordFolder(const QString &path, const QByteArray &fileId, const QString &mangled = QString(),
        EncryptionStatusEnums::JournalDbEncryptionStatus status = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0,
        DorvEnums::ItemType type = DorvEnums::ItemTypeDirectory)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._fileId = fileId;
        record._etag = "etag";
        record._inode = ++_inode;
        record._e2eMangledName = mangled.toUtf8();
        record._e2eEncryptionStatus = status;
        return bool(_journal->setFileRecord(record));
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord result;
        [[maybe_unused]] const auto found = _journal->getFileRecord(path, &result);
        return result;
    }

    // Stores the first document of an existing folder; `serverPath` is the
    // folder's path on the server, `rootPath` that of its top-level
    // encrypted folder.
    bool storeFirstDocument(const AccountPtr &account, const QString &serverPath, const QString &rootPath)
    {
        Handler handler(account, serverPath, QStringLiteral("/"), _journal.get(), rootPath);
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
        if (!waitFor(fetched) || fetched.first().at(0).toInt() != 200) {
            return false;
        }
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        return waitFor(uploaded) && uploaded.first().at(0).toInt() == 200;
    }

    // Fetches a folder's metadata as `account` sees it; null when refused.
    QSharedPointer<FolderMetadata> fetch(const AccountPtr &account, const QString &serverPath, const QString &rootPath)
    {
        Handler handler(account, serverPath, QStringLiteral("/"), _journal.get(), rootPath);
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::NonEmptyMetadata);
        if (!waitFor(fetched) || fetched.first().at(0).toInt() != 200) {
            return {};
        }
        return handler.folderMetadata();
    }

    // "METHOD api-path" of the end-to-end-encryption requests since `since`.
    QStringList e2eRequests(int since)
    {
        QStringList result;
        for (const auto &entry : loggedRequests(_server, QStringLiteral("end_to_end_encryption"), since)) {
            const auto object = entry.toObject();
            result.append(object.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                + object.value(QStringLiteral("target")).toString().section(QStringLiteral("/api/"), 1).section(QLatin1Char('?'), 0, 0));
        }
        return result;
    }

    int lastSeq() { return lastLogSeq(_server); }

private:
    TestServer _server;
    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _alice;
    quint64 _inode = 5000;
};

}
