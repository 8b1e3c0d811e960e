/*
 * Remembers for a short time which paths the engine changed itself, and decides which paths
 * discovery has to read from disk. The propagator's touchedFile signal fills the first list. For
 * the second, setLocalDiscoveryOptions() prunes the listed paths, and shouldDiscoverLocally()
 * depends on that pruning and on the sort order of the set.
 */
#include "syncengine.h"

#include "syncenginelogging.h"

#include <QDir>

namespace VRN {

namespace {
    // How long the engine's own change of a path is remembered.
    constexpr qint64 touchedFileMemoryMs = 3000;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    QElapsedTimer now;
    now.start();
    const qint64 nowMs = now.msecsSinceReference();
    // Entries are appended in order of time, so the expired ones are at the front.
    while (!_touchedFiles.empty() && nowMs - _touchedFiles.front().atMs > touchedFileMemoryMs) {
        _touchedFiles.pop_front();
    }
    _touchedFiles.push_back({nowMs, qHash(QDir::cleanPath(fn))});
}

// Expects fn in the form QDir::cleanPath() gives, since only hashes of such paths are stored. The
// newest match decides; an age of exactly 3000 ms still counts.
bool SyncEngine::wasFileTouched(const QString &fn) const
{
    const size_t hash = qHash(fn);
    for (auto it = _touchedFiles.crbegin(); it != _touchedFiles.crend(); ++it) {
        if (it->pathHash == hash) {
            QElapsedTimer now;
            now.start();
            return now.msecsSinceReference() - it->atMs <= touchedFileMemoryMs;
        }
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        QStringList pathList;
        for (const auto &path : _localDiscoveryPaths) {
            pathList.append(path);
        }
        qCDebug(lcEngine) << "paths to discover locally" << pathList;
    }

    // Drop paths inside other listed paths: shouldDiscoverLocally relies on
    // no element being covered by another.
    const QString *prev = nullptr;
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        const QString &path = *it;
        // Names that go on with a character sorting before the slash are dropped too: "a" covers
        // "a-b". Left in, "a-b" would sort between "a" and "a/c" and hide "a" from the lookup of
        // "a/c". shouldDiscoverLocally() makes the same comparison and must stay in line with this
        // one.
        if (prev && path.startsWith(*prev)
            && (prev->endsWith(QLatin1Char('/')) || path.size() == prev->size() || path.at(prev->size()) <= QLatin1Char('/'))) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            prev = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::FilesystemOnly) {
        return true;
    }

    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        // A listed path at or below `path`: its ancestors are listed too.
        if (it->size() == path.size() || path.isEmpty()) {
            return true;
        }
        // "a-b" sorts before "a/b", so for "a" the first match may be a mere sibling and the
        // search goes on.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/')) {
                return true;
            }
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        return false;
    }

    // Below a listed path?
    if (it != _localDiscoveryPaths.begin()) {
        // After the pruning, only the nearest listed path before this one can cover it.
        --it;
        const QString &listed = *it;
        if (path.startsWith(listed)) {
            if (listed.endsWith(QLatin1Char('/'))) {
                return true;
            }
            if (listed.size() < path.size() && path.at(listed.size()) <= QLatin1Char('/')) {
                return true;
            }
        }
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

}
