// Checksum throughput of the calculator, beside the system's own tools on the
// same file in the same run.
//
//   bench_checksums [--size MiB] [--repeat N] [--file PATH]
//
// Without --file a file of pseudo-random bytes is written to a temporary
// folder and removed afterwards. Each measurement is the best of N runs on
// a file that is already in the page cache.

#include "bestof.h"
#include "checksums.h"
#include "computechecksum.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

using VRN::Bench::bestOf;

struct Options
{
    qint64 sizeMiB = 1024;
    int repeat = 3;
    QString file;
};

// Reads the arguments strictly in pairs of name and value. An unknown name is skipped with its
// value, and a last name without a value is ignored.
Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--size")) {
            options.sizeMiB = arguments[i + 1].toLongLong();
        } else if (arguments[i] == QLatin1String("--repeat")) {
            options.repeat = qMax(1, arguments[i + 1].toInt());
        } else if (arguments[i] == QLatin1String("--file")) {
            options.file = arguments[i + 1];
        }
    }
    return options;
}

// Writes in blocks of 4 MiB and shortens the last one: 10 MiB goes out as 4, 4 and 2. Returns
// false when opening, writing or flushing fails.
bool writeTestFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    // The shifts below would turn a zero state into zeros for ever, so the start value must not be
    // 0. It is fixed, so the same size gives the same bytes in each run, and the state carries on
    // from block to block.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 written = 0; written < bytes;) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        const qint64 n = qMin<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        written += n;
    }
    // Hands Qt's buffered bytes to the system, so that a late write error shows in the result.
    return file.flush();
}

// Gives no value when the program is not installed. The time includes starting the process, which
// our own side does not pay. The output is that of the last successful run.
std::optional<double> timeTool(const QString &program, const QStringList &arguments, int repeat, QByteArray *output)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        return std::nullopt;
    }
    return bestOf(repeat, [&] {
        QProcess process;
        process.start(program, arguments);
        // No time limit, since a large file can take longer than the default 30 seconds.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            return false;
        }
        *output = process.readAllStandardOutput();
        return true;
    });
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    QTemporaryDir dir;
    QString path = options.file;
    // The generated file lives in the temporary folder and goes with it at the end of main; a file
    // named by --file lies outside and is kept.
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("bench.bin"));
        std::printf("Writing %lld MiB to %s\n", options.sizeMiB, qPrintable(path));
        if (!writeTestFile(path, options.sizeMiB * 1024 * 1024)) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Taken from the file itself, so the rates also hold for --file, where the size option plays
    // no part.
    const double mib = double(QFile(path).size()) / (1024.0 * 1024.0);

    // An empty tool name means that there is nothing to compare with.
    struct Row
    {
        QByteArray type;
        QString tool;
        QStringList toolArguments;
    };
    const QList<Row> rows {
        { "MD5", QStringLiteral("md5sum"), { path } },
        { "SHA1", QStringLiteral("sha1sum"), { path } },
        { "SHA256", QStringLiteral("sha256sum"), { path } },
        { "SHA3-256", QStringLiteral("openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha3-256"), path } },
        { "Adler32", QString(), {} },
    };

    // Warm the page cache.
    VRN::ComputeChecksum::computeNow(path, "Adler32");

    std::printf("\n%-9s %12s %14s %12s %8s  %s\n", "type", "ours MiB/s", "tool", "tool MiB/s", "ratio", "digests agree");
    int failures = 0;
    for (const Row &row : rows) {
        QByteArray ours;
        const auto ourTime = bestOf(options.repeat, [&] {
            ours = VRN::ComputeChecksum::computeNow(path, row.type);
            return !ours.isNull();
        });
        if (!ourTime) {
            std::printf("%-9s computation failed\n", row.type.constData());
            ++failures;
            continue;
        }
        // The rate follows from the best time: 1024 MiB in 2 seconds is 512 MiB/s.
        const double ourRate = mib / *ourTime;

        QByteArray toolOutput;
        const auto toolTime = row.tool.isEmpty() ? std::nullopt : timeTool(row.tool, row.toolArguments, options.repeat, &toolOutput);
        // A missing tool only leaves dashes in the row; it does not count as a failure.
        if (!toolTime) {
            std::printf("%-9s %12.0f %14s %12s %8s\n", row.type.constData(), ourRate, "-", "-", "-");
            continue;
        }
        const double toolRate = mib / *toolTime;
        // The tools print the digest together with other text such as the file name, so it is
        // searched for within the output. The match is case-sensitive.
        const bool agree = toolOutput.contains(ours);
        std::printf("%-9s %12.0f %14s %12.0f %7.2fx  %s\n", row.type.constData(), ourRate, qPrintable(row.tool), toolRate,
            ourRate / toolRate, agree ? "yes" : "NO");
        if (!agree) {
            ++failures;
        }
    }
    // Nonzero when a checksum could not be computed or a tool's digest differs.
    return failures == 0 ? 0 : 1;
}
