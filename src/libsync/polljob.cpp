/*
 * Repeats a GET on a status URL until the server gives a final answer, and copies that answer into
 * the shared item. start() sends one request; finished() reads its reply and either schedules
 * start() again and returns false, or fills the item, emits finishedSignal and returns true. The
 * journal's poll record is dropped through removePollInfo() for settled outcomes and left in place
 * for those a later sync has to ask about again.
 */
#include "polljob.h"

#include "account.h"
#include "classifyerror.h"
#include "putfilejob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcPollJob, "brightmere.sync.networkjob.poll", QtInfoMsg)

PollJob::PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
    const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

void PollJob::start()
{
    setTimeout(120 * 1000);
    // The server's path is resolved against the host, not the account's path.
    const QUrl accountUrl = account()->url();
    // The account's own path is left out and a missing slash is added: for an account under
    // /cloud, both "poll/7" and "/poll/7" become /poll/7 on the host, and authority() keeps a port
    // if there is one.
    const QString finalUrl = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority()
        + (path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + path();
    auto *reply = sendRequest("GET", QUrl::fromUserInput(finalUrl), QNetworkRequest());
    // Any progress restarts the two minutes, so a slow reply that still moves is not cut off.
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    // An empty URL deletes the record.
    _journal->setPollInfo(info);
    // Both uses in finished() emit finishedSignal after this, so the removal is committed before
    // the outcome is told.
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    auto *r = reply();
    const auto err = r->error();
    if (err != QNetworkReply::NoError) {
        _item->_httpErrorCode = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = requestId();
        _item->_status = classifyError(err, _item->_httpErrorCode);
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(r);
        _item->_serverExceptionName = QString::fromUtf8(exception.first);
        _item->_serverExceptionMessage = QString::fromUtf8(exception.second);

        if (_item->_status != SyncFileItem::FatalError) {
            // A reply without an HTTP status reads as 0, so a lost connection that is not fatal
            // lands here too and is asked again after 8 seconds.
            if (_item->_httpErrorCode < 400) {
                // Not final: ask again.
                QTimer::singleShot(8 * 1000, this, &PollJob::start);
                return false;
            }
            if (_item->_httpErrorCode != 503) {
                removePollInfo();
            }
        }
        // A fatal error and a 503 keep the record: the next sync polls again.
        emit finishedSignal();
        return true;
    }

    const QByteArray jsonData = r->readAll().trimmed();
    QJsonParseError jsonParseError;
    const QJsonObject json = QJsonDocument::fromJson(jsonData, &jsonParseError).object();
    qCInfo(lcPollJob) << ">" << jsonData << "<" << r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << json
                      << jsonParseError.errorString();
    if (jsonParseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const auto status = json.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("init") || status == QLatin1String("started")) {
        QTimer::singleShot(5 * 1000, this, &PollJob::start);
        return false;
    }

    _item->_responseTimestamp = responseTimestamp();
    _item->_httpErrorCode = json.value(QStringLiteral("errorCode")).toInt();

    if (status == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = json.value(QStringLiteral("fileId")).toString().toUtf8();
        SyncJournalFileRecord record;
        // Compares the etags before the item's own is overwritten below; in the other order the
        // new etag would decide whether the record's lock state is taken over.
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(json.value(QStringLiteral("ETag")).toString().toUtf8().constData());
    } else {
        // The request itself succeeded, so there is no network error to classify: a generic one is
        // given, with the errorCode from the JSON. A reply without a "status" ends here as well.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = json.value(QStringLiteral("errorMessage")).toString();
    }

    removePollInfo();
    emit finishedSignal();
    return true;
}

}
