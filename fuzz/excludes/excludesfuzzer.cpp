// An exclude list file, as a sync folder may bring it from the server
// (".sync-exclude.lst"): read, compiled and matched against a few paths.

#include "fuzzsupport.h"

#include "excludedfiles.h"

#include <QFile>
#include <QTemporaryDir>

using namespace VRN;

namespace {
// A pointer, so that the folder is created only after Fuzz::initialize has made the application
// object, from whose name Qt derives the folder's name.
QTemporaryDir *root = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    Fuzz::initialize(argc, argv);
    root = new QTemporaryDir;
    return root->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString rootPath = root->path() + QLatin1Char('/');
    const QString listPath = rootPath + QStringLiteral(".sync-exclude.lst");
    {
        // The inner scope closes the file, which flushes it, before reloadExcludeFiles() reads it.
        // Truncating matters because all inputs share this one path: a short list must not keep
        // the tail of a longer one.
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        list.write(Fuzz::bytes(data, size));
    }

    ExcludedFiles excludes(rootPath);
    excludes.setClientVersion({ 3, 1, 0 });
    excludes.addExcludeFilePath(listPath);
    excludes.reloadExcludeFiles();
    excludes.activeExcludePatterns();

    // Includes a trailing slash, a leading dot, the wildcard characters * ? [ as literal name
    // parts, and non-ASCII letters.
    static const QStringList paths = { QStringLiteral("a"), QStringLiteral("a/b.txt"), QStringLiteral("dir/sub/"),
        QStringLiteral("~$report.docx"), QStringLiteral(".hidden"), QStringLiteral("x y/z*?[.tmp"),
        QString::fromUtf8("\xc3\xbc" "n\xc3\xaf/\xc3\xa7\xc3\xb8" "d\xc3\xa9"), QStringLiteral("Desktop.ini") };
    for (const auto &path : paths) {
        excludes.traversalPatternMatch(path, DorvEnums::ItemTypeFile);
        excludes.traversalPatternMatch(path, DorvEnums::ItemTypeDirectory);
        // Takes the absolute path and its base, where the calls above take the path relative to
        // the folder.
        excludes.isExcluded(rootPath + path, rootPath, false);
    }
    return 0;
}
