// AES-128-GCM throughput of file encryption, file decryption and the
// streaming decryptor, beside "openssl speed -evp aes-128-gcm" in the same
// run, and beside a plain copy of the same file as the bound that the file
// system sets.
//
//   bench_aesgcm [--size MiB] [--repeat N] [--chunk KiB] [--seconds N]
//
// The files live in a temporary folder and are read from the page cache.
// Each measurement is the best of N runs. The reference is openssl's 16 KiB
// column: openssl speed sets the cipher up and takes the tag for every
// block, which dominates its smaller columns.

#include "bestof.h"
#include "encryptionhelper.h"
#include "streamingdecryptor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

using VRN::Bench::bestOf;

// The defaults apply to each option that the command line leaves out.
struct Options
{
    qint64 sizeMiB = 256;
    int repeat = 3;
    qint64 chunkKiB = 16;
    int seconds = 3;
};

Options parseOptions(const QStringList &arguments)
{
    Options options;
    // Arguments are taken in pairs of name and value. A name at the very end without a value is
    // ignored, and an unknown name is skipped together with its value.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--size")) {
            // Text that isn't a number converts to 0, so the lower bound of 1 catches it along
            // with zero and negative values. The other options follow the same rule.
            options.sizeMiB = qMax(1LL, arguments[i + 1].toLongLong());
        } else if (arguments[i] == QLatin1String("--repeat")) {
            options.repeat = qMax(1, arguments[i + 1].toInt());
        } else if (arguments[i] == QLatin1String("--chunk")) {
            options.chunkKiB = qMax(1LL, arguments[i + 1].toLongLong());
        } else if (arguments[i] == QLatin1String("--seconds")) {
            options.seconds = qMax(1, arguments[i + 1].toInt());
        }
    }
    return options;
}

// Fills the buffer with an xorshift sequence from a fixed seed, so each run of the program works
// on the same content. `bytes` has to be a multiple of 8, because only whole 64-bit words are
// written; main() passes whole MiB.
QByteArray pseudoRandom(qint64 bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // The state must not start at zero: shifts and XORs would keep it zero forever.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    auto *words = reinterpret_cast<quint64 *>(data.data());
    for (qint64 i = 0; i < bytes / 8; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
    return data;
}

// Bytes per second of "openssl speed" for the block sizes it reports.
QMap<int, double> opensslSpeed(const QString &cipher, int seconds)
{
    QMap<int, double> rates;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // An empty map stands for "no reference". main() then prints a dash in that column instead of
    // a ratio.
    if (openssl.isEmpty()) {
        return rates;
    }
    QProcess process;
    process.start(openssl, {QStringLiteral("speed"), QStringLiteral("-mr"), QStringLiteral("-evp"), cipher,
                               QStringLiteral("-seconds"), QString::number(seconds)});
    // There is no time limit, as the run takes `seconds` for each block size. A process that
    // couldn't be started also ends up here.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        return rates;
    }
    // "+H:16:64:..." names the block sizes, "+F:n:NAME:rate:rate:..." gives
    // the bytes per second for each.
    QList<QByteArray> sizes;
    // Sizes and rates come on separate lines and are matched by position. "+H:16:64" gives 16 and
    // 64; "+F:22:NAME:1000:2000" loses its first three fields and gives 1000 and 2000, so the map
    // holds 16 to 1000 and 64 to 2000.
    QList<QByteArray> values;
    const auto lines = process.readAllStandardOutput().split('\n');
    for (const auto &line : lines) {
        if (line.startsWith("+H:")) {
            sizes = line.mid(3).split(':');
        } else if (line.startsWith("+F:")) {
            values = line.split(':').mid(3);
        }
    }
    // The shorter list sets the end, so a missing or cut line yields fewer entries rather than an
    // index out of range.
    for (qsizetype i = 0; i < qMin(sizes.size(), values.size()); ++i) {
        rates.insert(sizes[i].toInt(), values[i].toDouble());
    }
    return rates;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());
    const qint64 size = options.sizeMiB * 1024 * 1024;
    const double mib = double(size) / (1024.0 * 1024.0);

    const QByteArray key = VRN::EncryptionHelper::generateRandom(16);
    const QByteArray iv = VRN::EncryptionHelper::generateRandom(16);
    const QByteArray plain = pseudoRandom(size);
    // Kept to check the decrypted file against, after the timed runs.
    const QByteArray plainDigest = QCryptographicHash::hash(plain, QCryptographicHash::Sha256);

    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("plain.bin"));
    const QString encryptedPath = dir.filePath(QStringLiteral("encrypted.bin"));
    const QString decryptedPath = dir.filePath(QStringLiteral("decrypted.bin"));
    {
        // The inner scope closes the file before the measurements open it for reading.
        QFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(plain) != size || !file.flush()) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(plainPath));
            return 1;
        }
    }
    std::printf("AES-128-GCM, %lld MiB, best of %d, streaming chunks of %lld KiB\n", options.sizeMiB, options.repeat,
        options.chunkKiB);

    // One measured operation. `run` returns false on failure, which ends the program. The start of
    // `name` also decides in the report whether the row is compared with the file copy.
    struct Row
    {
        const char *name;
        std::function<bool()> run;
    };
    QByteArray encrypted;
    QByteArray tag;
    // Encrypted once in memory, outside the timing. The result is both the input of the streaming
    // row and the yardstick for the encrypted file.
    if (!VRN::EncryptionHelper::dataEncryption(key, iv, plain, encrypted, tag)) {
        std::fprintf(stderr, "Cannot encrypt the data\n");
        return 1;
    }
    const QString copyPath = dir.filePath(QStringLiteral("copy.bin"));
    // The order matters: the copy rate is later read from the first result, and file decryption
    // reads the file that file encryption has written.
    const QList<Row> rows{
        {"file copy, no cipher",
            [&] {
                // The same 1 KiB pieces through the same kind of files.
                QFile input(plainPath);
                QFile output(copyPath);
                if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)) {
                    return false;
                }
                QByteArray piece(1024, '\0');
                while (!input.atEnd()) {
                    const qint64 read = input.read(piece.data(), piece.size());
                    // The last piece may be shorter than 1 KiB, so the number of bytes read is
                    // what gets written. A short write counts as failure.
                    if (read <= 0 || output.write(piece.constData(), read) != read) {
                        return false;
                    }
                }
                // Hands QFile's buffered bytes to the system within the timed run, and lets a late
                // write error fail the row.
                return output.flush();
            }},
        {"file encryption",
            [&] {
                QFile input(plainPath);
                QFile output(encryptedPath);
                return VRN::EncryptionHelper::fileEncryption(key, iv, &input, &output, tag);
            }},
        {"file decryption",
            [&] {
                QFile input(encryptedPath);
                QFile output(decryptedPath);
                return VRN::EncryptionHelper::fileDecryption(key, iv, &input, &output);
            }},
        {"streaming decryption",
            [&] {
                // A new decryptor for each run, since it carries its state from chunk to chunk.
                // Its total size is that of the encrypted buffer, tag included.
                VRN::EncryptionHelper::StreamingDecryptor decryptor(key, iv, static_cast<quint64>(encrypted.size()));
                const qint64 chunk = options.chunkKiB * 1024;
                qint64 produced = 0;
                qint64 position = 0;
                while (position < encrypted.size()) {
                    // A piece that would end inside the tag takes the rest.
                    const qint64 rest = encrypted.size() - position;
                    // With 16 KiB chunks and 16,390 bytes left, the difference is 6 and all 16,390
                    // go in one call. With 16,400 left it is 16, so 16,384 go now and the whole
                    // tag follows in the last call. A rest shorter than a chunk gives a negative
                    // difference and is taken whole.
                    const qint64 length = rest - chunk < 16 ? rest : chunk;
                    produced += decryptor.chunkDecryption(encrypted.constData() + position,
                        static_cast<quint64>(length)).size();
                    position += length;
                }
                // Both must hold: the decryptor has reached its end, and the plaintext has the
                // full length.
                return decryptor.isFinished() && produced == size;
            }},
    };

    QList<std::pair<const char *, double>> results;
    for (const Row &row : rows) {
        // An empty result means that a run failed. The program stops there, because later rows and
        // the report build on earlier ones.
        const auto seconds = bestOf(options.repeat, row.run);
        if (!seconds) {
            std::printf("%-22s failed\n", row.name);
            return 1;
        }
        // Size over the best time: 256 MiB in 0.5 seconds gives 512 MiB/s.
        results.append({row.name, mib / *seconds});
    }

    // The outputs must be right, or the numbers mean nothing.
    QFile decryptedFile(decryptedPath);
    const bool fileRoundTrip = decryptedFile.open(QIODevice::ReadOnly)
        && QCryptographicHash::hash(decryptedFile.readAll(), QCryptographicHash::Sha256) == plainDigest;
    QFile encryptedFile(encryptedPath);
    // Key, IV and plaintext are the same in both cases, and AES-GCM is deterministic, so the file
    // must match the buffer byte for byte.
    const bool sameCiphertext = encryptedFile.open(QIODevice::ReadOnly) && encryptedFile.readAll() == encrypted;

    // Run after the rows have been measured, so that the two don't compete for the processor.
    const auto reference = opensslSpeed(QStringLiteral("aes-128-gcm"), options.seconds);
    const double at1k = reference.value(1024) / (1024.0 * 1024.0);
    const double at16k = reference.value(16384) / (1024.0 * 1024.0);
    const double copyRate = results.first().second;

    std::printf("\n%-22s %10s %18s %14s\n", "operation", "MiB/s", "vs openssl 16 KiB", "vs file copy");
    for (const auto &[name, rate] : results) {
        // The streaming row works from memory to memory, so the file copy is no bound for it and
        // its last column stays a dash.
        const bool usesFiles = QByteArray(name).startsWith("file");
        std::printf("%-22s %10.0f", name, rate);
        if (reference.isEmpty()) {
            std::printf(" %18s", "-");
        } else {
            std::printf(" %17.2fx", rate / at16k);
        }
        if (usesFiles) {
            std::printf(" %13.2fx\n", rate / copyRate);
        } else {
            std::printf(" %14s\n", "-");
        }
    }
    if (reference.isEmpty()) {
        std::printf("\nopenssl speed: not available\n");
    } else {
        std::printf("\nopenssl speed -evp aes-128-gcm: %.0f MiB/s at 16 KiB blocks (%.0f MiB/s at 1 KiB)\n", at16k,
            at1k);
    }
    std::printf("file round trip: %s, file and buffer ciphertext agree: %s\n", fileRoundTrip ? "ok" : "WRONG",
        sameCiphertext ? "yes" : "NO");
    // The exit code reflects the correctness checks alone. Slow rates or a missing openssl don't
    // make the run fail.
    return fileRoundTrip && sameCiphertext ? 0 : 1;
}
