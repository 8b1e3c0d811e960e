#pragma once

#include "dorvenums.h"
#include "dorvlib.h"
#include "excludetype.h"

#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <map>
#include <tuple>

class QFile;

// Expands the backslash escapes of one exclude-list line in place: \" \# \'
// \? become the character alone, \a \b \f \n \r \t \v the control character;
// any other backslash pair, and a backslash at the end, stay as they are.
DORV_EXPORT void dorv_exclude_expand_escapes(QByteArray &input);

// The exclude rules of one sync folder: the exclude list files that apply to
// it, patterns added by code, and the expressions compiled from them per
// base path (the directory a list applies to, ending in '/').
//
// Not thread-safe: calls must not overlap, since traversalPatternMatch()
// may pick up and load nested list files during a walk.
class DORV_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    using Version = std::tuple<int, int, int>;

    // Absolute path of a directory ending in '/'; the key of every table.
    class BasePathString : public QString
    {
    public:
        BasePathString(QString &&other)
            : QString(std::move(other))
        {
        }
        BasePathString(const QString &other)
            : QString(other)
        {
        }
    };

    // `localPath` is the folder's root, with a trailing '/'.
    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));
    ~ExcludedFiles() override;

    // Registers a list file; nothing is read until the next reload. A file
    // named "sync-exclude.lst" applies to the whole folder, any other to the
    // entries below its own directory.
    void addExcludeFilePath(const QString &path);

    // Whether conflict and case-clash copies are excluded (default true).
    void setExcludeConflictFiles(bool excludeConflictFiles);

    // Adds a pattern for the folder root, or for `basePath`, and compiles it.
    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Every distinct active pattern, in no particular order.
    QStringList activeExcludePatterns() const;

    // Whether '*' and '?' also match '/' (default true).
    void setWildcardsMatchSlash(bool onoff);

    // The version "#!version" lines are compared with; applies from the next
    // reading of a list file.
    void setClientVersion(Version version);

    // The decision for one entry met while walking the tree; `path` is
    // folder-relative. Registers and loads the ".sync-exclude.lst" of a
    // directory it is asked about, unless `mayHoldListFile` says the
    // directory has no local content to look in.
    DORV_EXCLUDE_TYPE traversalPatternMatch(const QString &path, DorvEnums::ItemType filetype, bool mayHoldListFile = true);

    // Whether the absolute `filePath` is excluded, relative to `basePath`
    // (ending in '/'). Paths outside `basePath` count as excluded.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

public slots:
    // Reads every registered list file again and recompiles. False when a
    // registered file exists but cannot be opened.
    bool reloadExcludeFiles();

    // Reads one open list file and adds its patterns to `basePath`.
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    friend class TestExcludedFiles;

    // The six expressions of one base path, always set together.
    struct Expressions
    {
        QRegularExpression nameTraversalFile;
        QRegularExpression nameTraversalDir;
        QRegularExpression pathTraversalFile;
        QRegularExpression pathTraversalDir;
        QRegularExpression pathMatchFile;
        QRegularExpression pathMatchDir;
    };

    // Lets the expression table be searched with parts of a path.
    struct ViewLess
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const { return a.compare(b) < 0; }
    };

    DORV_EXCLUDE_TYPE fullPatternMatch(const QString &path, DorvEnums::ItemType filetype) const;

    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    void prepare();
    void prepare(const BasePathString &basePath);

    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

    // The base paths that apply to a folder-relative path, nearest first:
    // parts of `rootAndPath` (the root followed by the path).
    QVarLengthArray<QStringView, 16> basePathChain(const QString &rootAndPath) const;

    QString _rootPath;
    QMap<BasePathString, QStringList> _listFilesByBase;
    QMap<BasePathString, QStringList> _manualPatternsByBase;
    QMap<BasePathString, QStringList> _patternsByBase;
    std::map<QString, Expressions, ViewLess> _expressionsByBase;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = true;
    Version _clientVersion;
};
