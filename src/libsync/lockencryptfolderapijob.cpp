/*
 * Requests the lock of an encrypted folder and hands the granted token to the caller through
 * success(), after clearing away a lock that the journal still remembers for the same folder.
 * start() decides from the journal: with no stored token it posts the lock request at once,
 * otherwise it normally runs an unlock job first and is entered again when that job is done.
 * finished() reads the reply and stores the token encrypted, so that a later start() for the
 * folder can find it. The counter has to be set before start(), because the request header is
 * built from it.
 */
#include "lockencryptfolderapijob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "e2eeapirequest.h"
#include "e2eebaseurl.h"
#include "encryptionhelper.h"
#include "syncjournaldb.h"
#include "unlockencryptfolderapijob.h"
#include "utility.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcLockEncryptFolderApiJob, "brightmere.sync.networkjob.clientsideencrypt", QtInfoMsg)

namespace {
    // A leftover lock whose unlock got no reply is not lifted again and again.
    constexpr int maxLiftAttempts = 1;
}

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateFingerprint, SyncJournalDb *journal, const QSslKey &publicKey, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _journal(journal)
{
    Q_UNUSED(certificateFingerprint)
    Q_UNUSED(publicKey)
}

void LockEncryptFolderApiJob::setCounter(quint64 counter)
{
    _counter = counter;
}

void LockEncryptFolderApiJob::start()
{
    // Without a journal the token is empty, so the job goes straight to the lock request.
    const auto leftoverToken = _journal ? _journal->e2EeLockedFolder(_fileId) : QByteArray();
    if (leftoverToken.isEmpty()) {
        qCDebug(lcLockEncryptFolderApiJob) << "lock folder started for:" << path() << _fileId;
        sendLockRequest();
        return;
    }

    // With the limit of 1, the first pass finds a token and raises the count from 0 to 1; if the
    // unlock leaves the token in the journal, the second pass finds 1 >= 1 and ends here with
    // error code 0.
    if (_liftAttempts >= maxLiftAttempts) {
        // The earlier unlock got no reply; report instead of trying forever.
        qCWarning(lcLockEncryptFolderApiJob) << "could not lift the previous lock of" << _fileId;
        // The error is delivered from the event loop, after start() has returned. No lock request
        // was sent, so finished() will not run and the job schedules its own deletion.
        QTimer::singleShot(0, this, [this] {
            emit error(_fileId, 0, tr("The previous lock of the folder could not be lifted."));
            deleteLater();
        });
        return;
    }

    qCDebug(lcLockEncryptFolderApiJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                                       << " but we need to first lift the previous lock";
    const auto e2e = account()->e2e();
    const auto token = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(),
        *e2e, leftoverToken);
    if (!token) {
        // Nobody can ever use this entry again; the server decides about its lock.
        qCWarning(lcLockEncryptFolderApiJob) << "the previous lock of" << _fileId << "cannot be decrypted; dropping it";
        _journal->deleteE2EeLockedFolder(_fileId);
        sendLockRequest();
        return;
    }
    // Counted before the unlock job starts, so that the start() call made on its done signal
    // already sees the raised count.
    ++_liftAttempts;
    const auto unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, QByteArray::fromBase64(*token), _journal, this);
    unlockJob->setShouldRollbackMetadataChanges(true);
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] { start(); });
    unlockJob->start();
}

void LockEncryptFolderApiJob::sendLockRequest()
{
    auto request = E2eeApiRequest::makeRequest();
    // A counter of 0 counts as not set, and the header goes out only with version 2 of the API.
    if (E2eeApiRequest::isApiV2(account()) && _counter > 0) {
        request.setRawHeader(QByteArrayLiteral("X-BM-E2EE-COUNTER"), QByteArray::number(_counter));
    }
    const auto url = E2eeApiRequest::jsonUrl(account(), path());
    sendRequest(QByteArrayLiteral("POST"), url, request);
    // The call is qualified because a plain start() would run this class's override and go through
    // the journal lookup again.
    AbstractNetworkJob::start();
}

bool LockEncryptFolderApiJob::finished()
{
    const auto status = E2eeApiRequest::httpStatus(reply());
    if (status != 200) {
        qCWarning(lcLockEncryptFolderApiJob) << "lock folder finished with code" << status << errorString() << path() << _fileId;
        emit error(_fileId, status, errorString());
        return true;
    }

    const auto json = QJsonDocument::fromJson(reply()->readAll());
    const auto token = json.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("e2e-token"))
                           .toString()
                           .toUtf8();

    const auto e2e = account()->e2e();
    // Without a public key the token cannot be encrypted, so it goes to the caller and nothing is
    // written to the journal.
    if (e2e->getPublicKey().isNull()) {
        emit success(_fileId, token);
        return true;
    }
    const auto encryptedToken = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(),
        e2e->paddingMode(), *e2e, token);
    if (encryptedToken && _journal) {
        _journal->setE2EeLockedFolder(_fileId, *encryptedToken);
        // A restart after a kill needs the token to lift the lock.
        _journal->commitIfInTransaction(QStringLiteral("e2ee folder locked"));
    } else {
        // The caller still needs the token to unlock the folder.
        qCWarning(lcLockEncryptFolderApiJob) << "the lock of" << _fileId << "cannot be recorded in the journal";
    }
    emit success(_fileId, token);
    return true;
}

}
