/*
 * Undoes local moves to temporary names that an earlier run left noted in the journal. run() takes
 * the notes from the shallowest path down and lets putBack() rename each entry and bring its
 * records along; the outcome decides whether the note is deleted, kept or rewritten. Both share
 * _errorString, which separates a journal failure from an entry that merely stays. The journal is
 * committed after the last note.
 */
#include "recoverlocalmovedaside.h"

#include "discoveryphase.h"
#include "platform/filemove.h"
#include "platform/systemerror.h"
#include "propagatelocalmoveaside.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcRecoverLocalMovedAside, "brightmere.sync.recoverlocalmovedaside", QtInfoMsg)

RecoverLocalMovedAside::RecoverLocalMovedAside(SyncJournalDb *journal, const QString &localPath)
    : _journal(journal)
    , _localPath(Utility::trailingSlashPath(localPath))
{
}

QString RecoverLocalMovedAside::ownName(const QString &aside)
{
    // "docs/a.txt.moving-0012abcd" gives "docs/a.txt". "docs/.moving-0012abcd" gives an empty
    // string, as no name would be left before the suffix.
    static const QRegularExpression suffix(QStringLiteral("\\.moving-[0-9a-f]{8}$"));
    const auto match = suffix.match(aside);
    if (!match.hasMatch() || match.capturedStart() == 0 || aside.at(match.capturedStart() - 1) == QLatin1Char('/')) {
        return {};
    }
    return aside.left(match.capturedStart());
}

bool RecoverLocalMovedAside::run()
{
    bool ok = false;
    auto notes = _journal->localMovedAsidePaths(&ok);
    if (!ok) {
        _errorString = tr("Unable to read the local moves of an earlier run from the local database");
        return false;
    }
    if (notes.isEmpty()) {
        return true;
    }
    // A folder before what went aside inside it, which went along with it.
    std::stable_sort(notes.begin(), notes.end(),
        [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/')); });
    // Temporary path to own path of each entry put back. Files are entered too, but only a folder
    // can have notes below it.
    QMap<QString, QString> putBackFolders;
    for (const auto &note : std::as_const(notes)) {
        // With "a.moving-00000001" back at "a", the note "a.moving-00000001/b.moving-00000002" has
        // to be looked up as "a/b.moving-00000002".
        const QString aside = adjustRenamedPath(putBackFolders, note);
        const QString own = ownName(aside);
        bool forget = true;
        if (own.isEmpty() || !isTaken(_localPath + aside)) {
            // Renamed on before the run ended, or never moved.
            qCInfo(lcRecoverLocalMovedAside) << "Nothing to put back at" << aside;
        } else if (putBack(aside, own)) {
            putBackFolders.insert(aside, own);
        } else if (!_errorString.isEmpty()) {
            // The note of this entry has not been deleted at this point.
            return false;
        } else {
            SyncJournalFileRecord record;
            if (!_journal->getFileRecord(aside, &record)) {
                _errorString = tr("Unable to read from the local database");
                return false;
            }
            // Its records came along: it is known under this name.
            forget = record.isValid();
            qCWarning(lcRecoverLocalMovedAside) << aside << "stays: another entry holds" << own
                                                << (forget ? "- it syncs by its records there" : "- it waits for that name");
            // A kept note must name the path the entry has now: a folder above it went back, so
            // the noted path is gone.
            if (!forget && aside != note && !(_journal->deleteLocalMovedAside(note) && _journal->setLocalMovedAside(aside))) {
                _errorString = tr("Error writing metadata to the database");
                return false;
            }
        }
        // The journal knows the entry by the path it was noted under, hence the note and not the
        // adjusted path.
        if (forget && !_journal->deleteLocalMovedAside(note)) {
            _errorString = tr("Error writing metadata to the database");
            return false;
        }
    }
    _journal->commit(QStringLiteral("Moved back here"));
    return true;
}

bool RecoverLocalMovedAside::putBack(const QString &aside, const QString &own)
{
    SyncJournalFileRecord asideRecord;
    SyncJournalFileRecord ownRecord;
    if (!_journal->getFileRecord(aside, &asideRecord) || !_journal->getFileRecord(own, &ownRecord)) {
        _errorString = tr("Unable to read from the local database");
        return false;
    }
    // Its records at its name are its own unless it took them along.
    if (isTaken(_localPath + own) || (asideRecord.isValid() && ownRecord.isValid())) {
        // No error text is set, so run() treats the entry as one that stays. Records at both names
        // mean that those at its own name belong to a different entry, even if nothing is on disk
        // there.
        return false;
    }
    // Listed before the rename, so a failed one leaves both paths in the list as well.
    _touchedFiles << _localPath + aside << _localPath + own;
    if (!Platform::FileMove::moveNoReplace(_localPath + aside, _localPath + own)) {
        qCWarning(lcRecoverLocalMovedAside) << "Could not move" << aside << "back to" << own << Platform::SystemError::lastError();
        return false;
    }
    qCInfo(lcRecoverLocalMovedAside) << "Moved" << aside << "back to" << own;
    // The entry is already renamed on disk. Without records at the temporary name there is nothing
    // to relocate: they never left its own name, or it had none.
    if (asideRecord.isValid() && !PropagateLocalMoveAside::moveRecords(_journal, aside, own)) {
        _errorString = tr("Error writing metadata to the database");
        return false;
    }
    return true;
}

bool RecoverLocalMovedAside::isTaken(const QString &path) const
{
    // exists() follows a link and is false when the target is gone, so the link itself is asked
    // for too.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}
