#include "contentrule.h"

#include <QCryptographicHash>

#include <algorithm>

namespace VRN::Test {

namespace {

    QByteArray md5(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); }

    bool isBelowAny(const QString &path, const QSet<QString> &folders)
    {
        for (QString p = path; !p.isEmpty(); p = p.left(std::max<qsizetype>(p.lastIndexOf(QLatin1Char('/')), 0))) {
            if (folders.contains(p))
                return true;
        }
        return false;
    }

}

void ContentRule::existed(const QByteArray &bytes, const QString &what)
{
    _existed.append({ md5(bytes), what, {} });
}

void ContentRule::removed(const QByteArray &bytes, const QString &what, const Excuse &excuse)
{
    _removed.append({ md5(bytes), what, excuse });
}

void ContentRule::setTrees(const TreeListing &local, const TreeListing &server, const TreeListing &trash)
{
    _local = local;
    _server = server;
    _found.clear();
    for (auto it = local.files.cbegin(); it != local.files.cend(); ++it)
        _found.insert(it.value(), QStringLiteral("local:") + it.key());
    for (auto it = server.files.cbegin(); it != server.files.cend(); ++it)
        _found.insert(it.value(), QStringLiteral("server:") + it.key());
    _trashed = QSet<QByteArray>(trash.files.cbegin(), trash.files.cend());
}

void ContentRule::setRows(const QSet<QString> &rowPaths, const QSet<QString> &refusedFolderMoves)
{
    _rowPaths = rowPaths;
    _refusedFolders = refusedFolderMoves;
}

void ContentRule::setExcluded(const std::function<bool(const QString &path)> &excluded)
{
    _excluded = excluded;
}

void ContentRule::setSettled(bool settled, const QString &lastRun)
{
    _settled = settled;
    _lastRun = lastRun;
}

QStringList ContentRule::placesOf(const QByteArray &bytes) const
{
    return _found.values(md5(bytes));
}

bool ContentRule::inTrash(const QByteArray &bytes) const
{
    return _trashed.contains(md5(bytes));
}

bool ContentRule::hasRow(const QString &path) const
{
    if (_rowPaths.contains(path) || isBelowAny(path, _refusedFolders))
        return true;
    // A folder with a row that stands on one side only (a new folder or a
    // type change the server refused, a refused move left in place) is one
    // item with everything in it.
    for (QString p = path; !p.isEmpty(); p = p.left(std::max<qsizetype>(p.lastIndexOf(QLatin1Char('/')), 0))) {
        if (_rowPaths.contains(p) && _local.folders.contains(p) != _server.folders.contains(p))
            return true;
    }
    return false;
}

QList<RuleFailure> ContentRule::check() const
{
    QList<RuleFailure> failures;
    for (const auto &content : _existed) {
        if (!_found.contains(content.sum) && !_trashed.contains(content.sum))
            failures.append({ QStringLiteral("lost"), content.what });
    }
    for (const auto &content : _removed) {
        const auto places = _found.values(content.sum);
        // Only on the server, inside an item with a row: held there, as
        // the row says (a removal waiting for a move to go ahead).
        const bool heldWithRow = std::all_of(places.cbegin(), places.cend(),
            [this](const QString &place) { return place.startsWith(QLatin1String("server:")) && hasRow(place.mid(7)); });
        if (!places.isEmpty() && !heldWithRow && !(content.excuse && content.excuse(places)))
            failures.append({ QStringLiteral("came back"), content.what + QStringLiteral(" is at ") + places.join(QLatin1String(", ")) });
    }
    for (const auto &path : _local.unreadable) {
        if (!hasRow(path))
            failures.append({ QStringLiteral("unreadable"), QStringLiteral("local %1 cannot be read, and has no row").arg(path) });
    }
    if (!_settled)
        failures.append({ QStringLiteral("endless runs"), _lastRun });
    const auto differ = differences();
    if (!differ.isEmpty())
        failures.append({ QStringLiteral("sides differ"), differ.join(QLatin1String("; ")) });
    return failures;
}

QStringList ContentRule::differences() const
{
    // Both sides alike, apart from excluded names and the items with
    // rows: not what is below a folder with a row, unless a refused move
    // left that folder where the user put it (the move is one item with
    // everything in it).
    const auto exempt = [this](const QString &path) { return (_excluded && _excluded(path)) || hasRow(path); };
    QStringList differences;
    for (auto it = _local.files.cbegin(); it != _local.files.cend(); ++it) {
        if (exempt(it.key()))
            continue;
        if (!_server.files.contains(it.key()))
            differences.append(QStringLiteral("file %1 only local").arg(it.key()));
        else if (_server.files.value(it.key()) != it.value())
            differences.append(QStringLiteral("file %1 differs").arg(it.key()));
    }
    // A refused move's row names where the user put it; its old place on
    // the server goes with that row.
    QSet<QByteArray> keptWithRow;
    for (auto it = _local.files.cbegin(); it != _local.files.cend(); ++it) {
        if (hasRow(it.key()))
            keptWithRow.insert(it.value());
    }
    // The old place of a refused move of a folder: a folder with a row on
    // the server whose entry is here below another folder with a row,
    // where the user moved it.
    const auto movedWithRow = [this](const QString &path, bool isFolder) {
        for (const auto &from : _rowPaths) {
            if (!path.startsWith(from + QLatin1Char('/')))
                continue;
            const QString rest = path.mid(from.size());
            for (const auto &to : _rowPaths) {
                if (to != from && (isFolder ? _local.folders.contains(to + rest) : _local.files.contains(to + rest)))
                    return true;
            }
        }
        return false;
    };
    for (auto it = _server.files.cbegin(); it != _server.files.cend(); ++it) {
        if (!exempt(it.key()) && !_local.files.contains(it.key()) && !_local.unreadable.contains(it.key()) && !keptWithRow.contains(it.value())
            && !movedWithRow(it.key(), false))
            differences.append(QStringLiteral("file %1 only on the server").arg(it.key()));
    }
    // A folder here that holds only what is exempt (an excluded name, an
    // item with a row) stays for that.
    const auto holdsOnlyExempt = [&](const QString &folder) {
        bool any = false;
        for (auto it = _local.files.cbegin(); it != _local.files.cend(); ++it) {
            if (!it.key().startsWith(folder + QLatin1Char('/')))
                continue;
            if (!exempt(it.key()))
                return false;
            any = true;
        }
        return any;
    };
    for (const auto &folder : _local.folders) {
        if (!exempt(folder) && !_server.folders.contains(folder) && !holdsOnlyExempt(folder))
            differences.append(QStringLiteral("folder %1 only local").arg(folder));
    }
    const auto holdsOnlyRowContent = [this, &keptWithRow](const QString &folder) {
        for (auto it = _server.files.cbegin(); it != _server.files.cend(); ++it) {
            if (it.key().startsWith(folder + QLatin1Char('/')) && !keptWithRow.contains(it.value()))
                return false;
        }
        return !keptWithRow.isEmpty();
    };
    for (const auto &folder : _server.folders) {
        if (!exempt(folder) && !_local.folders.contains(folder) && !holdsOnlyRowContent(folder) && !movedWithRow(folder, true))
            differences.append(QStringLiteral("folder %1 only on the server").arg(folder));
    }
    return differences;
}

QString ContentRule::describe(const QList<RuleFailure> &failures)
{
    QStringList lines;
    for (const auto &failure : failures)
        lines.append(failure.kind + QStringLiteral(": ") + failure.text);
    return lines.join(QLatin1Char('\n'));
}

}
