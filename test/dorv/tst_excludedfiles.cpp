/*
 * Tests how paths are judged for exclusion, first by the built-in rules and then by patterns from
 * list files or added by hand. Most pattern tests write lists into a temporary Folder, register
 * them, call reloadExcludeFiles() and then ask for a decision, since registering alone reads
 * nothing. traversalPatternMatch() judges one item and relies on its parents having been visited
 * from the top, which walk() imitates. fullPatternMatch() takes the parents into account by
 * itself, so the two can differ for the same path. The _data slots supply the rows for the slot of
 * the same name.
 */
#include "excludebuiltins.h"
#include "excludedfiles.h"
#include "testutils.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace DorvEnums;

// Needed so that the type can be a column of a test table and be read back with QFETCH.
Q_DECLARE_METATYPE(DORV_EXCLUDE_TYPE)
Q_DECLARE_METATYPE(DorvEnums::ItemType)

class TestExcludedFiles : public QObject
{
    Q_OBJECT

    // A sync folder in a temporary directory; `root()` ends with '/'.
    struct Folder
    {
        // Deletes the directory when the Folder goes out of scope, so the Folder has to outlive
        // the reads and matches made against it.
        QTemporaryDir dir;
        QString root() const { return dir.path() + QLatin1Char('/'); }
        // An empty relativeDir means the root. Tests pass folders such as "sub" that do not exist
        // yet and count on writeFile() to create them.
        bool writeList(const QString &relativeDir, const QByteArray &contents) const
        {
            const QString d = relativeDir.isEmpty() ? dir.path() : dir.path() + QLatin1Char('/') + relativeDir;
            return VRN::Test::writeFile(d + QStringLiteral("/.sync-exclude.lst"), contents);
        }
    };

    static DORV_EXCLUDE_TYPE full(const ExcludedFiles &excludes, const QString &path, ItemType type)
    {
        return excludes.fullPatternMatch(path, type);
    }

    // Walks like discovery: every ancestor directory of `path` first.
    static DORV_EXCLUDE_TYPE walk(ExcludedFiles &excludes, const QString &path, ItemType type)
    {
        // For "a/b/c.tmp" this asks about "a", then "a/b", then the file. The order matters:
        // nested lists are picked up as their folder is passed, before anything below it is
        // judged.
        const QStringList parts = path.split(QLatin1Char('/'));
        for (qsizetype i = 1; i < parts.size(); ++i)
            excludes.traversalPatternMatch(parts.mid(0, i).join(QLatin1Char('/')), ItemTypeDirectory);
        // Answers for the ancestors were dropped above, so an excluded parent does not show in
        // this result; real traversal would not have gone below it.
        return excludes.traversalPatternMatch(path, type);
    }

    // The converted pattern is anchored, so it has to cover the whole subject and not just a part.
    // An expression that does not compile counts as no match.
    static bool wildcardMatches(const QString &pattern, bool wildcardsMatchSlash, const QString &subject)
    {
        const QRegularExpression re(QRegularExpression::anchoredPattern(
            ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash)));
        return re.isValid() && re.match(subject).hasMatch();
    }

private Q_SLOTS:
    void testBuiltinRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeConflicts");
        QTest::addColumn<DORV_EXCLUDE_TYPE>("expected");

        // Conflict copies are excluded unless a row says otherwise.
        auto row = [](const char *name, const QString &path, DORV_EXCLUDE_TYPE expected, bool excludeConflicts = true) {
            QTest::newRow(name) << path << excludeConflicts << expected;
        };

        // journal and log files
        row("journal wal", ".sync_0123456789ab.db-wal", DORV_EXCLUDE_SILENT);
        row("old journal", "._sync_x.db", DORV_EXCLUDE_SILENT);
        row("dorv journal", ".dorv_journal.db-shm", DORV_EXCLUDE_SILENT);
        // Nothing is needed between ".sync_" and ".db".
        row("shortest journal", ".sync_.db", DORV_EXCLUDE_SILENT);
        row("journal case", "sub/.SYNC_abc.DB", DORV_EXCLUDE_NONE); // ".db" is case-sensitive
        row("no db", ".sync_xyz.txt", DORV_EXCLUDE_NONE);
        row("sync log anywhere", "a/.brightmeresync.log.1", DORV_EXCLUDE_SILENT);
        row("older sync log", ".HarrowfieldSync.log", DORV_EXCLUDE_SILENT);
        row("permission log", ".brightmerepermissions.log", DORV_EXCLUDE_SILENT);
        // The prefix alone is not enough; without ".db" this is an ordinary hidden file.
        row("short hidden", ".sync_a", DORV_EXCLUDE_NONE);

        // partial downloads of the client
        row("partial download", ".report.pdf.~1a2b3c4d", DORV_EXCLUDE_SILENT);
        // The ending is ".~" and one to eight lower-case hex digits, after a hidden name that is
        // not empty. The rows below break one of these conditions each: no leading dot, upper-case
        // digits, nine digits, none, no name.
        row("partial download below", "dir/.a.~0", DORV_EXCLUDE_SILENT);
        row("partial decrypted download", ".secret.txt_dec.~ff", DORV_EXCLUDE_SILENT);
        row("not hidden", "report.pdf.~1a2b", DORV_EXCLUDE_NONE);
        row("upper-case digits", ".report.pdf.~1A2B", DORV_EXCLUDE_NONE);
        row("nine digits", ".report.pdf.~123456789", DORV_EXCLUDE_NONE);
        row("no digits", ".report.pdf.~", DORV_EXCLUDE_NONE);
        row("no name", "..~12", DORV_EXCLUDE_NONE);
        // Here ".~" stands at the very front with no name before it, so lock files of office
        // programs are not taken for partial downloads.
        row("office lock file", ".~lock.report.odt#", DORV_EXCLUDE_NONE);

        // name length
        row("254 units", QString(254, QLatin1Char('a')), DORV_EXCLUDE_NONE);
        // The limit is on the last path component: 254 units pass, 255 do not.
        row("255 units", QString(255, QLatin1Char('a')), DORV_EXCLUDE_NAME_TOO_LONG);
        // 250 + 5 = 255 units. The name also holds refused characters, so the result shows that
        // length is tested before characters.
        row("too long before invalid char", QString(250, QLatin1Char('a')) + "?:<>|", DORV_EXCLUDE_NAME_TOO_LONG);
        // A parent of 300 units does not count when the item below it is judged.
        row("long parent is fine", QString(300, QLatin1Char('d')) + "/f", DORV_EXCLUDE_NONE);
        // Length is counted in UTF-16 units, as QString stores them: 128 characters at two units
        // each make 256, and the 127 of the next row make 254.
        row("surrogate pairs count twice", QString::fromUcs4(std::u32string(128, U'\U0001F600').c_str()),
            DORV_EXCLUDE_NAME_TOO_LONG);
        row("127 surrogate pairs", QString::fromUcs4(std::u32string(127, U'\U0001F600').c_str()), DORV_EXCLUDE_NONE);

        // trailing dots and blanks
        row("trailing dot", "file.", DORV_EXCLUDE_INVALID_NAME);
        row("trailing dot below", "dir/file..", DORV_EXCLUDE_INVALID_NAME);
        // A name that is nothing but a dot is exempt from the trailing-dot rule.
        row("lone dot", ".", DORV_EXCLUDE_NONE);
        // The rule looks at the last component; the folder "dir." is judged when its own turn
        // comes.
        row("dot in parent", "dir./x", DORV_EXCLUDE_NONE);
        row("trailing blank is for discovery", "name ", DORV_EXCLUDE_NONE);
        row("leading blank is for discovery", " name", DORV_EXCLUDE_NONE);

        // characters Windows refuses, anywhere in the path
        row("colon", "a:b", DORV_EXCLUDE_INVALID_NAME);
        row("question mark in base", "x/b?c", DORV_EXCLUDE_INVALID_NAME);
        // Unlike length and trailing dots, characters are tested over the whole path, so a bad
        // parent is enough.
        row("star in parent", "a*/b", DORV_EXCLUDE_INVALID_NAME);
        row("tab", "tab\there", DORV_EXCLUDE_INVALID_NAME);
        row("backslash", "a\\b", DORV_EXCLUDE_INVALID_NAME);
        row("pipe", "pipe|", DORV_EXCLUDE_INVALID_NAME);
        row("quote", "say\"hi\"", DORV_EXCLUDE_INVALID_NAME);
        row("angle", "a<b>", DORV_EXCLUDE_INVALID_NAME);
        row("slash allowed", "ok/name", DORV_EXCLUDE_NONE);
        row("unicode allowed", QString::fromUtf8("caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt"), DORV_EXCLUDE_NONE);

        // Windows reserved names
        row("CON", "CON", DORV_EXCLUDE_SILENT);
        row("con.txt", "con.txt", DORV_EXCLUDE_SILENT);
        // The part before the first dot decides, in any letter case, so "Aux.tar.gz" counts as
        // "Aux".
        row("Aux.tar.gz", "Aux.tar.gz", DORV_EXCLUDE_SILENT);
        row("nul below", "dir/nul", DORV_EXCLUDE_SILENT);
        row("COM1", "COM1", DORV_EXCLUDE_SILENT);
        row("lpt9.log", "lpt9.log", DORV_EXCLUDE_SILENT);
        // A colon alone would make the name invalid; the silent result shows that reserved names
        // are tested before characters.
        row("drive", "x:", DORV_EXCLUDE_SILENT);
        row("recycle bin", "$RECYCLE.BIN", DORV_EXCLUDE_SILENT);
        row("clock", "clock$", DORV_EXCLUDE_SILENT);
        row("CONSOLE", "CONSOLE", DORV_EXCLUDE_NONE);
        // Of the device names with a number, only those with a single digit from 1 to 9 are meant:
        // no digit, 0 and 10 all pass.
        row("COM10", "COM10", DORV_EXCLUDE_NONE);
        row("COM0", "COM0", DORV_EXCLUDE_NONE);
        row("LPT", "LPT", DORV_EXCLUDE_NONE);
        // As a parent the reserved name does not count against the item below it.
        row("CON as parent", "CON/x", DORV_EXCLUDE_NONE);
        // A drive is a letter and a colon, so a digit falls through to the character test and
        // fails on the colon.
        row("digit drive", "1:", DORV_EXCLUDE_INVALID_NAME);

        row("desktop.ini", "sub/Desktop.INI", DORV_EXCLUDE_SILENT);

        // conflict copies
        row("conflicted copy", "a (conflicted copy 2024-01-01 101010).txt", DORV_EXCLUDE_CONFLICT_COPY);
        row("conflict marker", "dir/b_conflict-20240101-101010.txt", DORV_EXCLUDE_CONFLICT_COPY);
        row("case clash", "x (case clash from y).txt", DORV_EXCLUDE_CASE_CLASH_COPY);
        // With excludeConflicts off, both the conflict and the case clash form pass as ordinary
        // names.
        row("conflicted copy kept", "a (conflicted copy 2024-01-01 101010).txt", DORV_EXCLUDE_NONE, false);
        row("case clash kept", "x (case clash from y).txt", DORV_EXCLUDE_NONE, false);
        // The marker must be in the last component; a file inside such a folder is not a conflict
        // copy itself.
        row("conflict in parent only", "a_conflict-1/b.txt", DORV_EXCLUDE_NONE);
    }

    void testBuiltinRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeConflicts);
        QFETCH(DORV_EXCLUDE_TYPE, expected);

        QCOMPARE(dorv_builtin_exclude_type(path, excludeConflicts), expected);

        // The built-in rules hold in every entry point, patterns or not.
        ExcludedFiles excludes(QStringLiteral("/nonexistent-root/"));
        // The root does not exist on disk, which shows that the built-in rules look at the path
        // text alone.
        excludes.setExcludeConflictFiles(excludeConflicts);
        QCOMPARE(excludes.traversalPatternMatch(path, ItemTypeFile), expected);
        // From here on there is a pattern to test. It matches none of the rows, so any change in
        // the result would mean that having patterns alters the built-in rules.
        excludes.addManualExclude(QStringLiteral("unrelated"));
        QCOMPARE(excludes.traversalPatternMatch(path, ItemTypeFile), expected);
        QCOMPARE(full(excludes, path, ItemTypeFile), expected);
    }

    void testExpandEscapes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // The C++ literal doubles each backslash: the input is the three bytes \#x and the result
        // the two bytes #x.
        QTest::newRow("hash") << QByteArray("\\#x") << QByteArray("#x");
        QTest::newRow("question") << QByteArray("a\\?b") << QByteArray("a?b");
        QTest::newRow("quotes") << QByteArray("\\\"\\'") << QByteArray("\"'");
        QTest::newRow("controls") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        // The input is x\\n. The two backslashes are passed over as a pair, so the second one
        // cannot join the n and become a line break.
        QTest::newRow("two backslashes stay") << QByteArray("x\\\\n") << QByteArray("x\\\\n");
        // These escapes still mean something to the wildcard conversion, so they are left for it
        // to handle.
        QTest::newRow("star stays") << QByteArray("\\*\\[") << QByteArray("\\*\\[");
        QTest::newRow("other pair stays") << QByteArray("\\x") << QByteArray("\\x");
        // A backslash with nothing after it has no pair to form and is kept.
        QTest::newRow("trailing backslash") << QByteArray("abc\\") << QByteArray("abc\\");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void testExpandEscapes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Works in place, so input holds the result afterwards.
        dorv_exclude_expand_escapes(input);
        QCOMPARE(input, expected);
    }

    void testWildcards_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("matches");

        QTest::newRow("star") << "*.tmp" << true << "a.tmp" << true;
        // With wildcardsMatchSlash set, "*" and "?" take a slash like any other character; the
        // rows with false hold them to one path component.
        QTest::newRow("star crosses slash") << "*.tmp" << true << "x/a.tmp" << true;
        QTest::newRow("star stops at slash") << "*.tmp" << false << "x/a.tmp" << false;
        QTest::newRow("question") << "a?c" << true << "abc" << true;
        QTest::newRow("question crosses slash") << "a?c" << true << "a/c" << true;
        QTest::newRow("question stops at slash") << "a?c" << false << "a/c" << false;
        QTest::newRow("bracket") << "[ab]x" << true << "bx" << true;
        QTest::newRow("bracket miss") << "[ab]x" << true << "cx" << false;
        // "!" right after the bracket negates the set, as in a shell, and has to be turned into
        // the regular expression's own sign.
        QTest::newRow("negated bracket") << "[!ab]x" << true << "cx" << true;
        QTest::newRow("negated bracket miss") << "[!ab]x" << true << "ax" << false;
        QTest::newRow("range") << "f[0-9]" << true << "f7" << true;
        // Without a closing bracket the opening one is an ordinary character, not the start of a
        // broken expression.
        QTest::newRow("unclosed bracket") << "[abc" << true << "[abc" << true;
        QTest::newRow("escaped star") << "a\\*b" << true << "a*b" << true;
        // The pattern is a\*b; the escaped star stands for itself and so does not match the x.
        QTest::newRow("escaped star literal") << "a\\*b" << true << "axb" << false;
        QTest::newRow("escaped question") << "a\\?b" << true << "axb" << false;
        QTest::newRow("escaped bracket") << "a\\[b]" << true << "a[b]" << true;
        QTest::newRow("escaped backslash") << "a\\\\b" << true << "a\\b" << true;
        // Before a character with no special meaning the backslash is itself part of the name.
        QTest::newRow("other escape") << "a\\x" << true << "a\\x" << true;
        QTest::newRow("trailing backslash") << "a\\" << true << "a\\" << true;
        // Characters that mean something to a regular expression but not to a wildcard must be
        // escaped in the conversion, or they would match something else or fail to compile.
        QTest::newRow("regex characters literal") << "a.b(c)+{2}$^|" << true << "a.b(c)+{2}$^|" << true;
        QTest::newRow("dot is literal") << "a.b" << true << "axb" << false;
    }

    void testWildcards()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, subject);
        QFETCH(bool, matches);
        QCOMPARE(wildcardMatches(pattern, wildcardsMatchSlash, subject), matches);
    }

    // The trigger is the part of a path pattern that can be tested on an item's name alone.
    void testTriggers_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("suffix") << "doc/*.tmp" << true << "*.tmp";
        // Since wildcards may swallow a slash, the name can begin anywhere inside the last run
        // before the final literal text. In "b*c?d*" that is the "?", so only "d*" is certain and
        // a star is put before it.
        QTest::newRow("last wildcard run") << "a/b*c?d*" << true << "*d*";
        QTest::newRow("plain") << "x/y" << true << "y";
        QTest::newRow("only star") << "x/*" << true << "*";
        // The star may cover a slash, so "a" need not be in the item's name and drops out: "*b" is
        // left.
        QTest::newRow("inner star") << "x/a*b" << true << "*b";
        // A star at the very end does not cut the text before it, otherwise nothing would be left
        // to test.
        QTest::newRow("trailing star kept") << "x/ab*" << true << "ab*";
        // Wildcards that stop at slashes cannot move the start of the name, so the whole last
        // component is used.
        QTest::newRow("no slash matching") << "a/b*c" << false << "b*c";
    }

    void testTriggers()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    void testVersionDirectives_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("active");
        QTest::newRow("greater") << QByteArray("#!version > 1.0.0\n*.tmp\n") << true;
        // A directive whose condition is false removes the line after it. The default client
        // version is 34.0.5, as the "equal self" row shows, and that is not lower than 1.0.0, so
        // *.tmp is gone.
        QTest::newRow("lower") << QByteArray("#!version < 1.0.0\n*.tmp\n") << false;
        QTest::newRow("greater or equal") << QByteArray("#!version >= 34.0.5\n*.tmp\n") << true;
        QTest::newRow("lower or equal") << QByteArray("#!version <= 34.0.4\n*.tmp\n") << false;
        QTest::newRow("equal") << QByteArray("#!version == 34.0.4\n*.tmp\n") << false;
        QTest::newRow("equal self") << QByteArray("#!version == 34.0.5\n*.tmp\n") << true;
        // A directive that cannot be understood sets no condition, so the next line stays. The
        // three rows after this one fail on form in the same way: no spaces, two numbers instead
        // of three, a double space.
        QTest::newRow("unknown operator") << QByteArray("#!version ~ 1.0.0\n*.tmp\n") << true;
        QTest::newRow("no spaces") << QByteArray("#!version<1.0.0\n*.tmp\n") << true;
        QTest::newRow("two part version") << QByteArray("#!version < 1.0\n*.tmp\n") << true;
        QTest::newRow("double space") << QByteArray("#!version  < 1.0.0\n*.tmp\n") << true;
        // Read as 0.0.0. This directive is well formed, its condition is false for 34.0.5, and the
        // line is dropped.
        QTest::newRow("non-numbers count as 0") << QByteArray("#!version < x.y.z\n*.tmp\n") << false;
        // 34.0.5 is lower than 34.1.0: the minor numbers 0 and 1 decide before the 5 is looked at.
        QTest::newRow("minor decides") << QByteArray("#!version < 34.1.0\n*.tmp\n") << true;
        // "foo" is dropped and *.tmp, two lines down, stays.
        QTest::newRow("drops only one line") << QByteArray("#!version < 1.0.0\nfoo\n*.tmp\n") << true;
        // The second directive is dropped unread; had it been read, it would drop *.tmp.
        QTest::newRow("directive drops directive")
            << QByteArray("#!version < 1.0.0\n#!version < 1.0.0\n*.tmp\n") << true;
        // A false directive on the last line, here without a line break, finds nothing to drop and
        // must not reach back to the line above.
        QTest::newRow("directive last") << QByteArray("*.tmp\n#!version < 1.0.0") << true;
    }

    void testVersionDirectives()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, active);

        Folder folder;
        QVERIFY(folder.writeList({}, list));
        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.activeExcludePatterns().contains("*.tmp"), active);
        // Checked by an actual match too, so a pattern has to be in effect and not just be listed.
        QCOMPARE(excludes.traversalPatternMatch("a.tmp", ItemTypeFile), active ? DORV_EXCLUDE_BY_PATTERN : DORV_EXCLUDE_NONE);
    }

    void testClientVersionAppliesAtNextRead()
    {
        Folder folder;
        QVERIFY(folder.writeList({}, "#!version >= 40.0.0\n*.tmp\n"));
        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        excludes.reloadExcludeFiles();
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        // Setting the version does not filter the patterns already held; directives are evaluated
        // while a file is read, so a reload has to follow.
        excludes.setClientVersion(ExcludedFiles::Version(40, 0, 0));
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        excludes.reloadExcludeFiles();
        QCOMPARE(excludes.activeExcludePatterns(), QStringList { "*.tmp" });
    }

    void testListFileLines()
    {
        Folder folder;
        // Twelve lines give seven patterns. Lines are trimmed, including the carriage return;
        // comments, blank lines and a lone "*" are dropped, while "*.*" is kept. "\#" is the way
        // to start a pattern with a hash.
        QVERIFY(folder.writeList({},
            "# a comment\r\n"
            "\n"
            "   \t\n"
            "  *  \n"
            "*.*\n"
            "  spaced.txt \r\n"
            "\\#hash\n"
            "#comment\n"
            "a\\?b\n"
            "tail\\\n"
            "caf\xc3\xa9\n"
            "last-without-newline"));
        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        QVERIFY(excludes.reloadExcludeFiles());

        QStringList patterns = excludes.activeExcludePatterns();
        // Sorted on both sides, so the test does not depend on the order in which patterns are
        // returned.
        patterns.sort();
        QStringList expected { "*.*", "spaced.txt", "#hash", "a?b", "tail\\", QString::fromUtf8("caf\xc3\xa9"), "last-without-newline" };
        expected.sort();
        QCOMPARE(patterns, expected);

        // A '?' escaped in a list file is a wildcard again.
        QCOMPARE(excludes.traversalPatternMatch("axb", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        // None of these probe names has a dot, so "*.*" cannot answer for them and each result
        // belongs to its own line.
        QCOMPARE(excludes.traversalPatternMatch("#hash", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch("#comment", ItemTypeFile), DORV_EXCLUDE_NONE);
    }

    void testDecisions_data()
    {
        QTest::addColumn<QByteArray>("rootList");
        QTest::addColumn<QString>("subDir");
        QTest::addColumn<QByteArray>("subList");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ItemType>("type");
        // What a visit of the item itself gives, after its parents were passed.
        QTest::addColumn<DORV_EXCLUDE_TYPE>("traversal");
        // What the check of the complete path gives, parents included.
        QTest::addColumn<DORV_EXCLUDE_TYPE>("fullMatch");

        const QString none;
        const QByteArray noList;
        const auto BY = DORV_EXCLUDE_BY_PATTERN;
        const auto RM = DORV_EXCLUDE_SILENT_REMOVABLE;
        const auto NO = DORV_EXCLUDE_NONE;

        // A pattern without a slash is compared with the item's name at any depth.
        QTest::newRow("name at depth") << QByteArray("*.tmp") << none << noList << "a/b/c.tmp" << ItemTypeFile << BY << BY;
        QTest::newRow("name no match") << QByteArray("*.tmp") << none << noList << "a/b/c.txt" << ItemTypeFile << NO << NO;
        QTest::newRow("case-preserving") << QByteArray("*.TMP") << none << noList << "c.tmp" << ItemTypeFile << BY << BY;
        // A leading "]" is not part of the pattern; it marks matches as removable.
        QTest::newRow("removable") << QByteArray("]*.tmp") << none << noList << "a/b/c.tmp" << ItemTypeFile << RM << RM;
        QTest::newRow("dir-only dir") << QByteArray("build/") << none << noList << "x/build" << ItemTypeDirectory << BY << BY;
        QTest::newRow("dir-only file") << QByteArray("build/") << none << noList << "x/build" << ItemTypeFile << NO << NO;
        // A trailing slash limits the pattern to directories. The visit sees just the file out.o
        // and finds nothing, while the full check finds the excluded parent x/build.
        QTest::newRow("dir-only parent") << QByteArray("build/") << none << noList << "x/build/out.o" << ItemTypeFile << NO << BY;
        QTest::newRow("dir-only removable") << QByteArray("]build/") << none << noList << "build" << ItemTypeDirectory << RM << RM;
        // A slash inside the pattern ties it to the folder of the list, which is why
        // "other/docs/build" below does not match.
        QTest::newRow("path file") << QByteArray("docs/build") << none << noList << "docs/build" << ItemTypeFile << BY << BY;
        QTest::newRow("path dir") << QByteArray("docs/build") << none << noList << "docs/build" << ItemTypeDirectory << BY << BY;
        QTest::newRow("path below") << QByteArray("docs/build") << none << noList << "docs/build/x" << ItemTypeFile << NO << BY;
        QTest::newRow("path elsewhere") << QByteArray("docs/build") << none << noList << "other/docs/build" << ItemTypeFile << NO << NO;
        QTest::newRow("path dir-only on file") << QByteArray("docs/build/") << none << noList << "docs/build" << ItemTypeFile << NO << NO;
        QTest::newRow("path removable") << QByteArray("]docs/build") << none << noList << "docs/build" << ItemTypeFile << RM << RM;
        // A leading slash is not a way to name the root: "/build" misses even "build" directly in
        // it.
        QTest::newRow("leading slash") << QByteArray("/build") << none << noList << "build" << ItemTypeFile << NO << NO;
        QTest::newRow("path star crosses") << QByteArray("docs/*.pdf") << none << noList << "docs/a/b.pdf" << ItemTypeFile << BY << BY;
        QTest::newRow("path star other dir") << QByteArray("docs/*.pdf") << none << noList << "misc/b.pdf" << ItemTypeFile << NO << NO;
        // The visit judges "b" itself and finds the plain pattern. The full check starts from the
        // left, where "a" already matches as removable.
        QTest::newRow("leftmost component decides") << QByteArray("]a\nb") << none << noList << "a/b" << ItemTypeFile << BY << RM;
        // Patterns apply to files and directories; a link with a matching name is left alone.
        QTest::newRow("other item type") << QByteArray("*.tmp") << none << noList << "a.tmp" << ItemTypeSoftLink << NO << NO;
        QTest::newRow("bad pattern dropped")
            << QByteArray("[z-a]\n*.tmp\n[]x\nf[[:nope:]]\n") << none << noList << "a.tmp" << ItemTypeFile << BY << BY;

        // nested lists
        QTest::newRow("nested name") << noList << "sub" << QByteArray("y") << "sub/y" << ItemTypeFile << BY << BY;
        // Patterns of a nested list reach its folder and everything below it.
        QTest::newRow("nested name deeper") << noList << "sub" << QByteArray("y") << "sub/deeper/y" << ItemTypeFile << BY << BY;
        // The root list with "other" is there so that patterns exist at all; "y" lies outside
        // "sub" and so outside the nested list.
        QTest::newRow("nested name outside") << QByteArray("other") << "sub" << QByteArray("y") << "y" << ItemTypeFile << NO << NO;
        QTest::newRow("nested path") << noList << "sub" << QByteArray("x/y") << "sub/x/y" << ItemTypeFile << BY << BY;
        QTest::newRow("nested path outside") << QByteArray("other") << "sub" << QByteArray("x/y") << "x/y" << ItemTypeFile << NO << NO;
        // The star takes "a/b", slash included, and the pattern is still tied to "sub".
        QTest::newRow("nested path crossing") << noList << "sub" << QByteArray("*/z") << "sub/a/b/z" << ItemTypeFile << BY << BY;
        // On a visit, the nearest list that has patterns is the last one asked, so "x" in "sub"
        // hides *.tmp from the root. The full check considers both lists.
        QTest::newRow("nearest list ends walk")
            << QByteArray("*.tmp") << "sub" << QByteArray("x") << "sub/y.tmp" << ItemTypeFile << NO << BY;
        QTest::newRow("root list below nested") << QByteArray("*.tmp") << "sub" << QByteArray("x") << "sub/x" << ItemTypeFile << BY << BY;
        QTest::newRow("deep nested") << noList << "a/b" << QByteArray("*.log") << "a/b/c/d.log" << ItemTypeFile << BY << BY;
        // "a/d.log" is next to the folder with the list, not below it.
        QTest::newRow("deep nested sibling") << noList << "a/b" << QByteArray("*.log") << "a/d.log" << ItemTypeFile << NO << NO;
    }

    void testDecisions()
    {
        QFETCH(QByteArray, rootList);
        QFETCH(QString, subDir);
        QFETCH(QByteArray, subList);
        QFETCH(QString, path);
        QFETCH(ItemType, type);
        QFETCH(DORV_EXCLUDE_TYPE, traversal);
        QFETCH(DORV_EXCLUDE_TYPE, fullMatch);

        // The row expects "*.TMP" to match "c.tmp", which holds only where patterns ignore case.
        if (QTest::currentDataTag() == QByteArray("case-preserving") && !VRN::Utility::fsCasePreserving())
            QSKIP("patterns are case-sensitive here");

        Folder folder;
        // The root list exists (maybe empty) so that nested lists are looked for.
        QVERIFY(folder.writeList({}, rootList));
        if (!subDir.isEmpty())
            QVERIFY(folder.writeList(subDir, subList));

        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        // The messages have to be announced before the reload that logs them, one for each of the
        // three broken patterns. The good *.tmp between them must survive.
        if (QTest::currentDataTag() == QByteArray("bad pattern dropped")) {
            for (int i = 0; i < 3; ++i)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring exclude pattern"));
        }
        QVERIFY(excludes.reloadExcludeFiles());

        // a walk picks up nested lists on its way down
        QCOMPARE(walk(excludes, path, type), traversal);
        // Asked after the walk, so nested lists found on the way down are already loaded.
        QCOMPARE(full(excludes, path, type), fullMatch);
    }

    void testNestedListsNeedSomePatterns()
    {
        Folder folder;
        QVERIFY(folder.writeList("sub", "x"));
        ExcludedFiles excludes(folder.root());
        // With no pattern source read at all, nested lists are not even looked for, so the list in
        // "sub" has no effect.
        QCOMPARE(walk(excludes, "sub/x", ItemTypeFile), DORV_EXCLUDE_NONE);
        QVERIFY(excludes.activeExcludePatterns().isEmpty());

        // Any read list, even an empty one, switches the lookup on.
        QVERIFY(folder.writeList({}, ""));
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        // Registering is not enough; the lookup is switched on once the root list has been read.
        excludes.reloadExcludeFiles();
        QCOMPARE(walk(excludes, "sub/x", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.activeExcludePatterns(), QStringList { "x" });
    }

    void testWildcardsMatchSlashRecompiles()
    {
        ExcludedFiles excludes(QStringLiteral("/r/"));
        excludes.addManualExclude(QStringLiteral("docs/*.pdf"));
        QCOMPARE(excludes.traversalPatternMatch("docs/a/b.pdf", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        // Takes effect at once on patterns already added, without a reload, so the expressions
        // have to be built anew here.
        excludes.setWildcardsMatchSlash(false);
        QCOMPARE(excludes.traversalPatternMatch("docs/a/b.pdf", ItemTypeFile), DORV_EXCLUDE_NONE);
        // The pattern still works within one folder; only crossing into "a" has stopped.
        QCOMPARE(excludes.traversalPatternMatch("docs/b.pdf", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        QCOMPARE(full(excludes, "docs/a/b.pdf", ItemTypeFile), DORV_EXCLUDE_NONE);
    }

    void testEmptyNestedListStaysTransparent()
    {
        Folder folder;
        QVERIFY(folder.writeList({}, "*.tmp"));
        QVERIFY(folder.writeList("sub", "# nothing but a comment\n"));
        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        excludes.reloadExcludeFiles();
        // A nested list normally ends the search on its way up. One without patterns must not, or
        // *.tmp from the root would be lost below "sub".
        QCOMPARE(walk(excludes, "sub/y.tmp", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        // recompiling everything gives the empty list no expressions either
        excludes.setWildcardsMatchSlash(true);
        QCOMPARE(excludes.traversalPatternMatch("sub/y.tmp", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
    }

    void testListRegistration()
    {
        Folder folder;
        QVERIFY(folder.writeList({}, "one"));
        QVERIFY(VRN::Test::writeFile(folder.root() + "deep/SYNC-EXCLUDE.LST", "two"));
        QVERIFY(VRN::Test::writeFile(folder.root() + "elsewhere/exclude.lst", "three"));

        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        // Registering the same file twice must not count it twice; see the list size checked
        // below.
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        // This name applies to the whole folder wherever it lies.
        excludes.addExcludeFilePath(folder.root() + "deep/SYNC-EXCLUDE.LST");
        // Any other name applies to the folder the file lies in, here "elsewhere".
        excludes.addExcludeFilePath(folder.root() + "elsewhere/exclude.lst");
        QVERIFY(excludes.activeExcludePatterns().isEmpty()); // nothing read yet
        QVERIFY(excludes.reloadExcludeFiles());

        QStringList patterns = excludes.activeExcludePatterns();
        patterns.sort();
        QCOMPARE(patterns, (QStringList { "one", "three", "two" }));
        // The root list once, in spite of being registered twice, and the one from "deep", which
        // is filed under the root because of its name.
        QCOMPARE(excludes._listFilesByBase.value(folder.root()).size(), 2);
        QCOMPARE(excludes.traversalPatternMatch("x/two", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch("elsewhere/three", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        // "three" belongs to "elsewhere", so the same name directly in the root is not matched.
        QCOMPARE(excludes.traversalPatternMatch("three", ItemTypeFile), DORV_EXCLUDE_NONE);
    }

    void testReloadFailures()
    {
        Folder folder;
        QVERIFY(folder.writeList({}, "one"));
        // exists, but cannot be opened for reading
        QVERIFY(QDir(folder.dir.path()).mkdir("dir.lst"));

        ExcludedFiles excludes(folder.root());
        excludes.addExcludeFilePath(folder.root() + ".sync-exclude.lst");
        excludes.addExcludeFilePath(folder.root() + "dir.lst");
        excludes.addExcludeFilePath(folder.root() + "missing.lst");
        excludes.addManualExclude("manual");

        // Both warnings are expected in a single reload: an unreadable file does not keep the next
        // ones from being tried.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("System exclude list file could not be opened:.*dir.lst"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Exclude list file does not exist, skipping:.*missing.lst"));
        // False reports the failure, but what could be read is in use all the same, together with
        // the manual pattern.
        QVERIFY(!excludes.reloadExcludeFiles());
        QStringList patterns = excludes.activeExcludePatterns();
        patterns.sort();
        QCOMPARE(patterns, (QStringList { "manual", "one" }));

        // A missing file is forgotten until registered again; the unreadable one is retried.
        QVERIFY(VRN::Test::writeFile(folder.root() + "missing.lst", "late"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("System exclude list file could not be opened:.*dir.lst"));
        // Only the unreadable file warns this time. The missing one was taken off the list, so it
        // is not read although it exists by now.
        QVERIFY(!excludes.reloadExcludeFiles());
        QVERIFY(!excludes.activeExcludePatterns().contains("late"));
        // Registering it again puts it back for the next reload.
        excludes.addExcludeFilePath(folder.root() + "missing.lst");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("System exclude list file could not be opened:.*dir.lst"));
        excludes.reloadExcludeFiles();
        QVERIFY(excludes.activeExcludePatterns().contains("late"));
    }

    void testManualExcludes()
    {
        ExcludedFiles excludes(QStringLiteral("/r/"));
        // A lone star, also after blanks, would exclude everything and is therefore ignored, as in
        // a list file.
        excludes.addManualExclude(QStringLiteral("  *"));
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.traversalPatternMatch("x.bak", ItemTypeFile), DORV_EXCLUDE_NONE);

        // Takes effect straight away; manual patterns need no reload.
        excludes.addManualExclude(QStringLiteral("*.bak"));
        QCOMPARE(excludes.traversalPatternMatch("x.bak", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        // A reload rebuilds the patterns from the files but has to keep those added by hand.
        excludes.reloadExcludeFiles();
        QCOMPARE(excludes.traversalPatternMatch("x.bak", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);

        // A manual '\?' keeps the question mark literal.
        excludes.addManualExclude(QStringLiteral("a\\?b"));
        // In a list file the escape is expanded first and the "?" becomes a wildcard; a manual
        // pattern skips that step, so "x" does not match.
        QCOMPARE(excludes.traversalPatternMatch("axb", ItemTypeFile), DORV_EXCLUDE_NONE);

        excludes.clearManualExcludes();
        QVERIFY(excludes.activeExcludePatterns().isEmpty());
        QCOMPARE(excludes.traversalPatternMatch("x.bak", ItemTypeFile), DORV_EXCLUDE_NONE);

        // A path pattern for a subfolder's base path is prefixed with that folder.
        excludes.addManualExclude(QStringLiteral("x/y"), QStringLiteral("/r/sub/"));
        // "x/y" with base "/r/sub/" is compared with "sub/x/y" relative to the root "/r/".
        QCOMPARE(excludes.traversalPatternMatch("sub/x/y", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
        QCOMPARE(excludes.traversalPatternMatch("x/y", ItemTypeFile), DORV_EXCLUDE_NONE);
        QCOMPARE(full(excludes, "sub/x/y", ItemTypeFile), DORV_EXCLUDE_BY_PATTERN);
    }

    void testIsExcluded()
    {
        Folder folder;
        const QString root = folder.root();
        QVERIFY(folder.writeList({}, "build/\n*.tmp\n"));
        // "build" is a directory under "x" and a file under "y", so the answers for "build/"
        // depend on what is on disk.
        QVERIFY(QDir().mkpath(root + "x/build"));
        QVERIFY(VRN::Test::writeFile(root + "y/build", "file"));
        QVERIFY(VRN::Test::writeFile(root + ".git/config", ""));
        QVERIFY(VRN::Test::writeFile(root + "sub/.sync-exclude.lst", ""));

        ExcludedFiles excludes(root);
        excludes.addExcludeFilePath(root + ".sync-exclude.lst");
        excludes.reloadExcludeFiles();

        // A path outside the base path counts as excluded, whatever its name.
        QVERIFY(excludes.isExcluded("/somewhere/else/a.txt", root, false));
        QVERIFY(excludes.isExcluded(root + "x/build", root, false));
        // A trailing slash on the path makes no difference.
        QVERIFY(excludes.isExcluded(root + "x/build/", root, false));
        QVERIFY(!excludes.isExcluded(root + "y/build", root, false));
        // The file does not exist, and "y/build" is a file on disk. As a parent in the path it is
        // still treated as a directory, so "build/" applies.
        QVERIFY(excludes.isExcluded(root + "y/build/out.o", root, false));
        QVERIFY(excludes.isExcluded(root + "a.tmp", root, false));
        // The built-in rules are part of this check too; no pattern in the list names "CON".
        QVERIFY(excludes.isExcluded(root + "CON", root, false));
        QVERIFY(!excludes.isExcluded(root + "a.txt", root, false));

        QVERIFY(!excludes.isExcluded(root + ".git/config", root, false));
        // With the last argument true, a hidden folder anywhere between the base and the item is
        // enough, even though "config" is not hidden.
        QVERIFY(excludes.isExcluded(root + ".git/config", root, true));
        // Exclude lists start with a dot but are exempt from the hidden rule, so they can be
        // synchronised.
        QVERIFY(!excludes.isExcluded(root + "sub/.sync-exclude.lst", root, true));

        // A hidden folder root may itself be synchronised.
        const QString hiddenRoot = root + ".git/";
        // Only the part below the base path is tested for hidden names, so ".git" in the base
        // itself does not count.
        QVERIFY(!excludes.isExcluded(hiddenRoot + "config", hiddenRoot, true));
        // Outside the folder's own root, the base path's relative path is checked.
        QVERIFY(excludes.isExcluded("/remote/a.tmp", "/remote/", false));
        // With an empty base path the whole path is taken as relative, and nothing in it is hidden
        // or matched.
        QVERIFY(!excludes.isExcluded("relative/a.txt", "", true));
    }
};

QUILLMOOR_TEST_MAIN(TestExcludedFiles)
#include "tst_excludedfiles.moc"
