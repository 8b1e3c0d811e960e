#include "debugarchive.h"

#include "app/application.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "logger.h"
#include "platform/filereplace.h"
#include "platform/systemerror.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "zipwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>

namespace VRN {

Q_LOGGING_CATEGORY(lcDebugArchive, "brightmere.gui.debugarchive", QtInfoMsg)

namespace {
    QString archiveText(const char *text)
    {
        return QCoreApplication::translate("", text);
    }

    DebugArchiveResult archiveFailure(const char *userText, const QString &logMessage)
    {
        return { false, archiveText(userText), logMessage };
    }

    // A copy of a journal without lock tokens. The folder holds its journal
    // exclusively, so the copy is made from the files (the database and its
    // write-ahead log, as the debug archive always took them), then opened,
    // scrubbed and compacted, so that no freed page keeps an old token.
    bool snapshotJournal(const QString &journal, const QString &copy)
    {
        if (!QFile::copy(journal, copy)) {
            return false;
        }
        const auto wal = journal + QStringLiteral("-wal");
        if (QFileInfo::exists(wal) && !QFile::copy(wal, copy + QStringLiteral("-wal"))) {
            return false;
        }
        SqlDatabase snapshot;
        if (!snapshot.openOrCreateReadWrite(copy)) {
            return false;
        }
        // A table or column that an old journal lacks holds no token either.
        for (const char *scrub :
            { "UPDATE e2EeLockedFolders SET token=NULL;", "UPDATE metadata SET lockToken=NULL WHERE lockToken IS NOT NULL;" }) {
            SqlQuery query(snapshot);
            if (query.prepare(scrub, true) == 0 && !query.exec()) {
                return false;
            }
        }
        // The index on parent_hash() needs the program's own SQL function;
        // the program makes it again whenever it opens a journal.
        for (const char *compact : { "DROP INDEX IF EXISTS metadata_parent;", "PRAGMA journal_mode=DELETE;", "VACUUM;" }) {
            SqlQuery query(snapshot);
            if (query.prepare(compact) != 0 || !query.exec()) {
                qCWarning(lcDebugArchive) << "Could not compact the copy of" << journal << query.error();
                return false;
            }
            // A pragma runs when its row is read.
            if (query.isPragma()) {
                query.next();
            }
        }
        return true;
    }
}

QByteArray redactedSettings(const QByteArray &settings)
{
    // Keys such as "http_certificatePasswd", "...token", "...Key", "...PEM"
    // or the client certificate bundle "http_clientCertPkcs12", also below
    // groups ("0\\http_certificatePasswd").
    static const QRegularExpression secretKey(QStringLiteral("(pass|token|secret|cookie|pkcs12|key$|pem$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The keychain's fallback store keeps each entry as "<entry>/data" and
    // "<entry>/type" in the group named after the application, whatever the
    // entry's name. That group is also the default connection group, whose
    // plain settings stay readable.
    const auto keychainGroup = QStringLiteral("[%1]").arg(Theme::instance()->appName());
    static const QRegularExpression fallbackEntry(QStringLiteral("[\\\\/](data|type)$"));
    bool inKeychainGroup = false;
    QByteArray result;
    result.reserve(settings.size());
    for (const auto &line : settings.split('\n')) {
        const auto trimmed = QString::fromUtf8(line.trimmed());
        if (trimmed.startsWith(QLatin1Char('['))) {
            inKeychainGroup = trimmed.compare(keychainGroup, Qt::CaseInsensitive) == 0;
        }
        const auto equals = line.indexOf('=');
        const auto key = QString::fromUtf8(equals > 0 ? line.left(equals).trimmed() : QByteArray());
        const bool secret = (inKeychainGroup && key.contains(fallbackEntry)) || key.contains(secretKey);
        if (!key.isEmpty() && !key.startsWith(QLatin1Char('[')) && secret) {
            result += line.left(equals) + "=[redacted]\n";
        } else {
            result += line + '\n';
        }
    }
    result.chop(1);
    return result;
}

QList<ZipEntry> createDebugArchiveFileList()
{
    QList<ZipEntry> list;
    const auto settingsFile = ConfigFile().configFile();
    list.append({ settingsFile, QFileInfo(settingsFile).fileName(), ZipEntry::Kind::Settings });

    const auto logger = Logger::instance();
    const auto logDir = logger->logDir();
    if (logDir.isEmpty()) {
        const auto logFile = logger->logFile();
        if (!logFile.isEmpty()) {
            list.append({ logFile, QFileInfo(logFile).fileName() });
        }
    } else {
        const auto files = QDir(logDir).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
        for (const auto &info : files) {
            list.append({ info.absoluteFilePath(), QStringLiteral("logs/") + info.fileName() });
        }
    }

    const auto folders = FolderMan::instance()->map();
    for (const auto folder : folders) {
        const auto journal = folder->journalDb()->databaseFilePath();
        list.append({ journal, QFileInfo(journal).fileName(), ZipEntry::Kind::Journal });
    }
    return list;
}

QByteArray debugArchiveParameters()
{
    return Application::redactedArguments(QCoreApplication::arguments()).join(QLatin1Char(' ')).toUtf8();
}

QByteArray debugArchiveBuildInfo()
{
    const auto theme = Theme::instance();
    return (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8();
}

DebugArchiveResult writeDebugArchive(const QList<ZipEntry> &entries, const QByteArray &parameters, const QByteArray &buildInfo,
    const QString &filename, ZipWriter *writer)
{
    std::unique_ptr<ZipWriter> ownWriter;
    if (!writer) {
        ownWriter = ZipWriter::create();
        writer = ownWriter.get();
    }

    // Beside the destination, so that the final move is a rename on one
    // file system; QTemporaryFile makes it readable by the user only.
    const QFileInfo destination(filename);
    QTemporaryFile temporary(destination.absolutePath() + QStringLiteral("/.") + destination.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open() || !writer->open(&temporary)) {
        const auto error = temporary.isOpen() ? writer->errorString() : temporary.errorString();
        return archiveFailure("Could not create debug archive in selected location!",
            QStringLiteral("Failed to open debug archive for writing: %1 because of error: %2").arg(temporary.fileName(), error));
    }

    QTemporaryDir snapshots;
    // The writer lets go of the temporary file before it is closed or removed.
    bool writerClosed = false;
    const auto closeWriter = qScopeGuard([&writer, &writerClosed] {
        if (!writerClosed) {
            writer->close();
        }
    });
    for (const auto &entry : entries) {
        bool added = false;
        switch (entry.kind) {
        case ZipEntry::Kind::File:
            added = writer->addFile(entry.zipFilename, entry.localFilename);
            break;
        case ZipEntry::Kind::Settings: {
            QFile settings(entry.localFilename);
            added = settings.open(QIODevice::ReadOnly) && writer->addData(entry.zipFilename, redactedSettings(settings.readAll()));
            break;
        }
        case ZipEntry::Kind::Journal: {
            const auto copy = snapshots.filePath(QFileInfo(entry.localFilename).fileName());
            added = snapshots.isValid() && snapshotJournal(entry.localFilename, copy) && writer->addFile(entry.zipFilename, copy);
            for (const auto suffix : { "", "-wal", "-shm", "-journal" }) {
                QFile::remove(copy + QLatin1String(suffix));
            }
            break;
        }
        }
        // A vanished or unreadable file is left out; the rest still helps.
        if (!added) {
            qCInfo(lcDebugArchive) << "Left out of the debug archive:" << entry.localFilename << writer->errorString();
        }
    }
    const bool written = writer->addData(QStringLiteral("_client_parameters.txt"), parameters)
        && writer->addData(QStringLiteral("_client_buildinfo.txt"), buildInfo);
    writerClosed = true;
    if (!writer->close() || !written || !temporary.flush()) {
        return archiveFailure("Could not create debug archive in selected location!",
            QStringLiteral("Failed to write debug archive: %1 because of error: %2").arg(temporary.fileName(), writer->errorString()));
    }
    temporary.close();

    if (!QFileInfo::exists(temporary.fileName())) {
        return archiveFailure("Could not create debug archive in temporary location!",
            QStringLiteral("Temporary debug archive file does not exist: %1").arg(temporary.fileName()));
    }
    if (!Platform::FileReplace::moveReplace(temporary.fileName(), filename)) {
        return archiveFailure("Could not move debug archive to selected location!",
            QStringLiteral("Failed to move debug archive from %1 to %2: %3")
                .arg(temporary.fileName(), filename, Platform::SystemError::message(Platform::SystemError::lastError())));
    }
    temporary.setAutoRemove(false);
    return { true, {}, {} };
}

DebugArchive::DebugArchive(QObject *parent)
    : QObject(parent)
{
}

DebugArchive *DebugArchive::start(const QString &filename, QObject *parent)
{
    auto job = new DebugArchive(parent);
    const auto entries = createDebugArchiveFileList();
    const auto parameters = debugArchiveParameters();
    const auto buildInfo = debugArchiveBuildInfo();
    QPointer<DebugArchive> guard(job);
    QThreadPool::globalInstance()->start([guard, entries, parameters, buildInfo, filename] {
        const auto result = writeDebugArchive(entries, parameters, buildInfo, filename);
        // Back on the GUI thread; a job whose owner went away meanwhile reports nothing.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, result] {
            if (guard) {
                guard->done(result);
            }
        });
    });
    return job;
}

void DebugArchive::done(const DebugArchiveResult &result)
{
    if (!result.success) {
        qCWarning(lcDebugArchive).noquote() << result.logMessage;
        auto box = new QMessageBox(QMessageBox::Critical, archiveText("Failed to create debug archive"), result.userMessage, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    emit finished(result.success);
    deleteLater();
}

}
