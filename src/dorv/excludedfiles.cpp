/*
 * Decides which paths below a sync folder's root stay out of the sync. Patterns come from list
 * files and manual calls, are grouped by the directory they apply below, and are compiled for each
 * such directory into six expressions. A change to the patterns or the wildcard mode takes effect
 * through prepare(), because matching runs on the expressions. Matching asks the built-in rules
 * first, then goes from the nearest base directory up to the root. A directory walk uses
 * traversalPatternMatch, which can also register list files it meets; isExcluded judges a single
 * path through fullPatternMatch.
 */
#include "excludedfiles.h"

#include "asserts.h"
#include "excludebuiltins.h"
#include "filesystembase.h"
#include "quillmoorversion.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcExclude, "brightmere.dorv.exclude", QtInfoMsg)

namespace {

// Text up to and including the last '/' that is not the final character;
// empty when there is none.
QStringView parentDirectoryPrefix(QStringView path)
{
    // For one character the start index below would be -1, which lastIndexOf takes as the last
    // character. Starting at size - 2 skips a trailing slash: "/s/a/" and "/s/a" both give "/s/".
    if (path.size() < 2)
        return {};
    const qsizetype slash = path.lastIndexOf(u'/', path.size() - 2);
    return slash < 0 ? QStringView() : path.left(slash + 1);
}

void appendAlternative(QString &alternation, const QString &expression)
{
    // A separator at the front would add an empty alternative, which matches the empty string.
    if (!alternation.isEmpty())
        alternation.append(u'|');
    alternation.append(expression);
}

// A pattern's expression must stand on its own: a broken one would take the
// other patterns of its alternation down with it.
bool isUsableExpression(const QString &expression)
{
    // Bracket expressions are copied as written, so "[z-a]" gives an invalid expression. A capture
    // group inside a pattern would shift the group numbers that the matching methods read.
    const QRegularExpression re(QStringLiteral("(?:%1)").arg(expression));
    return re.isValid() && re.captureCount() == 0;
}

// Capture groups of every expression, by number.
constexpr int ExcludeGroup = 1;
constexpr int ExcludeRemoveGroup = 2;

}

// Works in place: each escape writes at most the two bytes it read, so the write position never
// passes the read position. "\#a" becomes "#a".
void dorv_exclude_expand_escapes(QByteArray &input)
{
    char *data = input.data();
    const qsizetype size = input.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\\' || i + 1 == size) {
            data[out++] = c;
            continue;
        }
        const char next = data[++i];
        switch (next) {
        case '"':
        case '#':
        case '\'':
        case '?':
            data[out++] = next;
            break;
        case 'a':
            data[out++] = '\a';
            break;
        case 'b':
            data[out++] = '\b';
            break;
        case 'f':
            data[out++] = '\f';
            break;
        case 'n':
            data[out++] = '\n';
            break;
        case 'r':
            data[out++] = '\r';
            break;
        case 't':
            data[out++] = '\t';
            break;
        case 'v':
            data[out++] = '\v';
            break;
        default:
            // Unknown escapes keep their backslash. This includes "\*", "\[" and "\\", which
            // convertToRegexpSyntax resolves later.
            data[out++] = '\\';
            data[out++] = next;
            break;
        }
    }
    input.truncate(out);
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _rootPath(localPath)
    , _clientVersion(QUILLMOOR_VERSION_MAJOR, QUILLMOOR_VERSION_MINOR, QUILLMOOR_VERSION_PATCH)
{
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QString fileName = path.mid(path.lastIndexOf(u'/') + 1);
    // A list named "sync-exclude.lst" applies to the whole sync folder wherever it is stored. Any
    // other name, also ".sync-exclude.lst" with its dot, applies below the directory that holds
    // it.
    BasePathString basePath = fileName.compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0
        ? BasePathString(_rootPath)
        : BasePathString(parentDirectoryPrefix(path).toString());

    // The same path comes in again each time a walk passes its directory; without the check its
    // patterns would be loaded repeatedly.
    QStringList &files = _listFilesByBase[basePath];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool excludeConflictFiles)
{
    _excludeConflictFiles = excludeConflictFiles;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _rootPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    // Matching looks bases up by prefixes that end in a slash, so a key without one would not be
    // found.
    ASSERT(basePath.endsWith(u'/'));
    // A lone "*" would exclude everything and is ignored, here as in list files.
    if (expr.trimmed() == QLatin1String("*"))
        return;

    const BasePathString key(basePath);
    // Kept twice: the manual copy survives reloadExcludeFiles(), the other is what prepare()
    // compiles.
    _manualPatternsByBase[key].append(expr);
    _patternsByBase[key].append(expr);
    prepare(key);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualPatternsByBase.clear();
    // The active patterns mix manual ones with those from lists, so they are rebuilt from the
    // files.
    reloadExcludeFiles();
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const QStringList &list : _patternsByBase) {
        for (const QString &pattern : list)
            patterns.insert(pattern);
    }
    return patterns.values();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    // The wildcard mode is built into the compiled expressions, which therefore have to be made
    // anew.
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    // Version directives are judged while a list is read, so lists already loaded change only at
    // the next reloadExcludeFiles().
    _clientVersion = version;
}

// Rebuilds patterns and expressions from the registered lists and the manual patterns. Returns
// false when an existing list could not be opened; the remaining lists are still loaded.
bool ExcludedFiles::reloadExcludeFiles()
{
    _patternsByBase.clear();
    _expressionsByBase.clear();

    bool success = true;
    for (auto it = _listFilesByBase.begin(); it != _listFilesByBase.end(); ++it) {
        QStringList &files = it.value();
        for (qsizetype i = 0; i < files.size();) {
            const QString path = files.at(i);
            QFile file(path);
            if (!file.exists()) {
                qWarning() << "Exclude list file does not exist, skipping:" << path;
                // A vanished list is forgotten and does not count as a failure. The index stays,
                // because the next entry has moved into its place.
                files.removeAt(i);
                continue;
            }
            if (file.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(it.key(), file);
            } else {
                success = false;
                qWarning() << "System exclude list file could not be opened:" << path;
            }
            ++i;
        }
    }

    for (auto it = _manualPatternsByBase.cbegin(); it != _manualPatternsByBase.cend(); ++it) {
        _patternsByBase[it.key()].append(it.value());
        // Compiles the base again, now with the manual patterns behind those from its lists.
        prepare(it.key());
    }
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcExclude).nospace().noquote()
                << "failed to load exclude patterns from file, assume empty ignore list"
                << " fileName=" << file.fileName() << " error=" << int(file.error())
                << " errorString=" << file.errorString();
            break;
        }
        // When the directive does not hold, the line after it is read and dropped. The directive
        // itself then falls to the '#' check below.
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line))
            file.readLine();
        // Tested before escapes are expanded, so a pattern that begins with '#' can be written as
        // "\#".
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*"))
            continue;
        dorv_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }

    const BasePathString key(basePath);
    // Several lists can share one base path, so the expressions are compiled from all patterns
    // gathered so far. The entry is created even when the list held no pattern.
    QStringList &all = _patternsByBase[key];
    all.append(patterns);
    if (!all.isEmpty())
        prepare(key);
}

// Whether the line after the directive applies to this client. "#!version < 3.1.0" keeps it for
// client 3.0.2 and drops it for 3.1.0. A directive that cannot be understood, such as one with two
// spaces in a row or a two-part version, keeps the line.
bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;

    const QList<QByteArray> args = directive.split(' ');
    if (args.size() != 3)
        return true;
    const QList<QByteArray> parts = args.at(2).split('.');
    if (parts.size() != 3)
        return true;
    const Version version(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt());

    const QByteArray &op = args.at(1);
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

void ExcludedFiles::prepare()
{
    _expressionsByBase.clear();
    for (auto it = _patternsByBase.cbegin(); it != _patternsByBase.cend(); ++it) {
        // A base path whose lists held no pattern keeps having no expressions.
        if (!it.value().isEmpty())
            prepare(it.key());
    }
}

// Sorts the patterns of one base into alternations by three questions: for directories only
// (trailing '/'), removable (leading ']'), and path or plain name (a '/' inside). "]build/" ends
// up as "build" in nameDirRemove. The alternations are then combined into the expressions for
// files and for directories.
void ExcludedFiles::prepare(const BasePathString &basePath)
{
    QString pathAnyExclude, pathAnyRemove, pathDirExclude, pathDirRemove;
    QString nameAnyExclude, nameAnyRemove, nameDirExclude, nameDirRemove;
    QString triggerAny, triggerDir;

    const QString relativeBase = basePath.mid(_rootPath.size());

    for (QString pattern : _patternsByBase.value(basePath)) {
        // An escape at the start of a list line has become a real line break by now.
        if (pattern.startsWith(u'\n') || pattern.startsWith(u'\r'))
            continue;

        // The trailing slash has to go before the search for '/', or each directory-only pattern
        // would count as a path pattern.
        const bool dirOnly = pattern.endsWith(u'/');
        if (dirOnly)
            pattern.chop(1);
        const bool removable = pattern.startsWith(u']');
        if (removable)
            pattern.remove(0, 1);
        const bool isPathPattern = pattern.contains(u'/');
        if (isPathPattern)
            pattern.prepend(relativeBase);

        const QString expression = convertToRegexpSyntax(pattern, _wildcardsMatchSlash);
        QString trigger;
        // The walk tests the base name first, so a path pattern also supplies an expression for
        // its last part that lets the name step pass the entry on to the path step.
        if (isPathPattern)
            trigger = convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true);

        if (!isUsableExpression(expression) || (isPathPattern && !isUsableExpression(trigger))) {
            qCWarning(lcExclude) << "Ignoring exclude pattern that cannot be used:" << pattern
                                 << "for" << basePath;
            continue;
        }

        if (isPathPattern) {
            if (dirOnly)
                appendAlternative(removable ? pathDirRemove : pathDirExclude, expression);
            else
                appendAlternative(removable ? pathAnyRemove : pathAnyExclude, expression);
            appendAlternative(dirOnly ? triggerDir : triggerAny, trigger);
        } else {
            if (dirOnly)
                appendAlternative(removable ? nameDirRemove : nameDirExclude, expression);
            else
                appendAlternative(removable ? nameAnyRemove : nameAnyExclude, expression);
        }
    }

    for (QString *alternation : { &pathAnyExclude, &pathAnyRemove, &pathDirExclude, &pathDirRemove,
             &nameAnyExclude, &nameAnyRemove, &nameDirExclude, &nameDirRemove, &triggerAny, &triggerDir }) {
        // An empty alternation would match the empty string instead of nothing.
        if (alternation->isEmpty())
            *alternation = QStringLiteral("a^"); // never matches
    }

    // Where the file system does not tell case apart, the patterns must not either.
    const QRegularExpression::PatternOptions options = VRN::Utility::fsCasePreserving()
        ? QRegularExpression::CaseInsensitiveOption
        : QRegularExpression::NoPatternOption;
    auto compile = [options](QRegularExpression &re, const QString &pattern) {
        re.setPattern(pattern);
        re.setPatternOptions(options);
        re.optimize();
    };

    Expressions expressions;
    // The groups keep this order in all expressions: exclude, excluderemove, then the trigger. The
    // arg() call with several values fills the markers in one pass, so a "%2" inside a pattern is
    // not replaced.
    compile(expressions.nameTraversalFile,
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
            .arg(nameAnyExclude, nameAnyRemove, triggerAny));
    compile(expressions.nameTraversalDir,
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(nameAnyExclude, nameDirExclude, nameAnyRemove, nameDirRemove, triggerAny, triggerDir));
    // "(?:$|/)" ends the match at a component boundary: "a/b" fits "a/b" and "a/b/c" but not
    // "a/bc".
    compile(expressions.pathTraversalFile,
        QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)")
            .arg(pathAnyExclude, pathAnyRemove));
    compile(expressions.pathTraversalDir,
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(pathAnyExclude, pathDirExclude, pathAnyRemove, pathDirRemove));
    // A directory-only name must be followed by '/' here, so "build/" excludes the file
    // "build/x.o" but not a file named "build".
    compile(expressions.pathMatchFile,
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                       "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
            .arg(pathAnyExclude, nameAnyExclude, nameDirExclude, pathAnyRemove, nameAnyRemove, nameDirRemove));
    compile(expressions.pathMatchDir,
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(pathAnyExclude, pathDirExclude, nameAnyExclude, nameDirExclude, pathAnyRemove,
                pathDirRemove, nameAnyRemove, nameDirRemove));

    // Replaces what an earlier call compiled for the same base.
    _expressionsByBase.insert_or_assign(basePath, std::move(expressions));
}

// Turns a glob into an unanchored regular expression. Plain text is collected from chunkStart and
// escaped in one piece when a special character or the end is reached. Without slash matching,
// "a*.t?t" becomes "a[^/]*\.t[^/]t".
QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    QString regex;
    regex.reserve(exclude.size() * 2);
    const qsizetype len = exclude.size();
    qsizetype chunkStart = 0;
    auto flushLiteral = [&](qsizetype end) {
        if (end > chunkStart)
            regex.append(QRegularExpression::escape(QStringView(exclude).mid(chunkStart, end - chunkStart)));
    };

    qsizetype i = 0;
    while (i < len) {
        switch (exclude.at(i).unicode()) {
        case u'*':
            flushLiteral(i);
            regex.append(wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*"));
            chunkStart = ++i;
            break;
        case u'?':
            flushLiteral(i);
            regex.append(wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]"));
            chunkStart = ++i;
            break;
        case u'[': {
            flushLiteral(i);
            qsizetype close = i + 1;
            // An escaped "]" does not close the bracket, so "[a\]b]" is one expression. When no
            // end is found, the "[" is taken literally.
            while (close < len && !(exclude.at(close) == u']' && exclude.at(close - 1) != u'\\'))
                ++close;
            if (close == len) {
                regex.append(QLatin1String("\\["));
                chunkStart = ++i;
                break;
            }
            const QStringView bracket = QStringView(exclude).mid(i, close - i + 1);
            // Globs negate with "!", regular expressions with "^": "[!ab]" becomes "[^ab]".
            if (bracket.startsWith(u"[!")) {
                regex.append(QLatin1String("[^"));
                regex.append(bracket.mid(2));
            } else {
                regex.append(bracket);
            }
            chunkStart = i = close + 1;
            break;
        }
        case u'\\': {
            flushLiteral(i);
            if (i + 1 == len) {
                regex.append(QLatin1String("\\\\"));
                chunkStart = ++i;
                break;
            }
            const QChar next = exclude.at(i + 1);
            // Before a special character the backslash only takes away its meaning: "\*" matches a
            // star. Before other characters it is literal text, so "\x" matches a backslash and an
            // x.
            if (next != u'*' && next != u'?' && next != u'[' && next != u'\\')
                regex.append(QLatin1String("\\\\"));
            regex.append(QRegularExpression::escape(QStringView(&next, 1)));
            chunkStart = i = i + 2;
            break;
        }
        default:
            ++i;
            break;
        }
    }
    flushLiteral(len);
    return regex;
}

// The part of a path pattern that the base name of a match must fit. If wildcards can span
// slashes, the text before the last inner wildcard may belong to a parent folder: "a/b*c" also
// matches "a/bx/yc", so its trigger is "*c". Wildcards at the very end are passed over first,
// which turns "b*c*" into "*c*".
QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString pattern = exclude.mid(exclude.lastIndexOf(u'/') + 1);
    if (!wildcardsMatchSlash)
        return pattern;

    auto isWildcard = [](QChar c) { return c == u'*' || c == u'?'; };
    qsizetype i = pattern.size() - 1;
    while (i >= 0 && isWildcard(pattern.at(i)))
        --i;
    while (i >= 0 && !isWildcard(pattern.at(i)))
        --i;
    if (i < 0)
        return pattern;
    return QLatin1Char('*') + pattern.mid(i + 1);
}

// Base directories that may hold patterns for the path, nearest first. With root "/s/",
// "/s/a/b.txt" gives "/s/a/" and "/s/". The views point into the argument, which must outlive
// them.
QVarLengthArray<QStringView, 16> ExcludedFiles::basePathChain(const QString &rootAndPath) const
{
    QVarLengthArray<QStringView, 16> chain;
    QStringView b(rootAndPath);
    while (b.size() > _rootPath.size()) {
        b = parentDirectoryPrefix(b);
        chain.append(b);
    }
    return chain;
}

// Judges one entry during a walk from the top down. Name patterns are tried on the last component
// only, so the caller must not descend into an excluded directory; fullPatternMatch looks at the
// parents too.
DORV_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, DorvEnums::ItemType filetype, bool mayHoldListFile)
{
    const DORV_EXCLUDE_TYPE builtin = dorv_builtin_exclude_type(path, _excludeConflictFiles);
    if (builtin != DORV_EXCLUDE_NONE)
        return builtin;

    // A list read without patterns still leaves an entry, so empty means that no list and no
    // manual pattern is loaded.
    if (_patternsByBase.isEmpty())
        return DORV_EXCLUDE_NONE;

    if (filetype == DorvEnums::ItemTypeDirectory && mayHoldListFile) {
        // The directory's own list must be in force before its children are judged. It does not
        // apply to the directory itself, whose base paths start at its parent.
        const QString listFile = _rootPath + path + QLatin1String("/.sync-exclude.lst");
        if (VRN::FileSystem::isReadable(listFile)) {
            addExcludeFilePath(listFile);
            reloadExcludeFiles();
        }
    }

    const bool isDir = filetype == DorvEnums::ItemTypeDirectory;
    // Soft links, virtual files and the other kinds are subject to the built-in rules only.
    if (!isDir && filetype != DorvEnums::ItemTypeFile)
        return DORV_EXCLUDE_NONE;

    // Must stay alive as long as the chain, whose views point into it.
    const QString rootAndPath = _rootPath + path;
    const auto chain = basePathChain(rootAndPath);
    const QStringView bname = QStringView(path).mid(path.lastIndexOf(u'/') + 1);

    // Base names first: one anchored match per base path with expressions.
    for (QStringView basePath : chain) {
        const auto it = _expressionsByBase.find(basePath);
        if (it == _expressionsByBase.end())
            continue;
        const QRegularExpression &re = isDir ? it->second.nameTraversalDir : it->second.nameTraversalFile;
        const QRegularExpressionMatch m = re.match(bname);
        if (!m.hasMatch())
            return DORV_EXCLUDE_NONE;
        if (m.hasCaptured(ExcludeGroup))
            return DORV_EXCLUDE_BY_PATTERN;
        if (m.hasCaptured(ExcludeRemoveGroup))
            return DORV_EXCLUDE_SILENT_REMOVABLE;
        // only a path pattern's trigger matched: the path step decides
    }

    for (QStringView basePath : chain) {
        const auto it = _expressionsByBase.find(basePath);
        if (it == _expressionsByBase.end())
            continue;
        const QRegularExpression &re = isDir ? it->second.pathTraversalDir : it->second.pathTraversalFile;
        // Path patterns carry the prefix of their base, so they are matched against the whole
        // relative path and not the name.
        const QRegularExpressionMatch m = re.match(path);
        if (m.hasCaptured(ExcludeGroup))
            return DORV_EXCLUDE_BY_PATTERN;
        if (m.hasCaptured(ExcludeRemoveGroup))
            return DORV_EXCLUDE_SILENT_REMOVABLE;
    }
    return DORV_EXCLUDE_NONE;
}

// Judges a path without relying on a walk: the expressions also match parent components, so a file
// below an excluded directory is excluded itself. It registers no list files; only those already
// loaded count.
DORV_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, DorvEnums::ItemType filetype) const
{
    const DORV_EXCLUDE_TYPE builtin = dorv_builtin_exclude_type(path, _excludeConflictFiles);
    if (builtin != DORV_EXCLUDE_NONE)
        return builtin;

    if (_patternsByBase.isEmpty())
        return DORV_EXCLUDE_NONE;

    const bool isDir = filetype == DorvEnums::ItemTypeDirectory;
    if (!isDir && filetype != DorvEnums::ItemTypeFile)
        return DORV_EXCLUDE_NONE;

    QString rootAndPath = _rootPath;
    rootAndPath.append(path.startsWith(_rootPath) ? QStringView(path).mid(_rootPath.size()) : QStringView(path));
    for (QStringView basePath : basePathChain(rootAndPath)) {
        const auto it = _expressionsByBase.find(basePath);
        if (it == _expressionsByBase.end())
            continue;
        const QRegularExpression &re = isDir ? it->second.pathMatchDir : it->second.pathMatchFile;
        const QRegularExpressionMatch m = re.match(path);
        if (m.hasCaptured(ExcludeGroup))
            return DORV_EXCLUDE_BY_PATTERN;
        if (m.hasCaptured(ExcludeRemoveGroup))
            return DORV_EXCLUDE_SILENT_REMOVABLE;
    }
    return DORV_EXCLUDE_NONE;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const Qt::CaseSensitivity cs = VRN::Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs)) {
        // Not ours to sync.
        return true;
    }

    if (excludeHidden) {
        QString path = filePath;
        // Every component below the base path; the base path itself may be hidden.
        while (path.size() > basePath.size()) {
            const QStringView fileName = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
            if (fileName != QLatin1String(".sync-exclude.lst")
                && (fileName.startsWith(u'.') || VRN::FileSystem::isFileHidden(path))) {
                return true;
            }
            const qsizetype slash = path.lastIndexOf(u'/');
            // Stops before the path would become empty.
            if (slash <= 0)
                break;
            path.truncate(slash);
        }
    }

    const DorvEnums::ItemType type = VRN::FileSystem::isDir(filePath) ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;

    QString relativePath = filePath.mid(basePath.size());
    // With a trailing slash the base name would be empty, and the built-in name rules would not
    // see the directory's name.
    if (relativePath.endsWith(u'/'))
        relativePath.chop(1);
    // Removable entries count as excluded too; the caller does not learn which rule applied.
    return fullPatternMatch(relativePath, type) != DORV_EXCLUDE_NONE;
}
