/*
 * Encrypts and decrypts buffers, files and short texts with AES-128 in GCM mode, and splits stored
 * cipher texts into their parts. The cipher work itself is done by AesGcm; the code here adds file
 * handling, random values, compression and log texts. Buffers and files share one layout, the
 * cipher text followed by the tag, and decryption relies on finding the tag at the end. Failures
 * are logged and returned as false or an empty array. The file functions stream their data in
 * pieces, so memory use does not grow with file size.
 */
#include "encryptionhelper.h"

#include "aesgcm.h"
#include "cipherctx.h"
#include "gzip.h"

#include <QFile>
#include <QLoggingCategory>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcCse, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN {

namespace {
    constexpr int tagLength = AesGcm::tagLength;
    const QByteArray oldSeparator = QByteArrayLiteral("fA==");

    using Direction = AesGcm::Direction;
    using Step = AesGcm::Step;

    // Log texts of the buffer and file functions.
    const char *failureText(Direction direction, Step step, bool isFile)
    {
        const bool encrypting = direction == Direction::Encrypt;
        // There is no default branch, so compilers that check enum switches can point out a Step
        // without a text.
        switch (step) {
        case Step::Context:
            return "Could not create context";
        case Step::Init:
            return "Could not init cipher";
        case Step::IvLength:
            return "Could not set iv length";
        case Step::KeyAndIv:
            return "Could not set key and iv";
        case Step::Update:
            return encrypting ? "Could not encrypt" : "Could not decrypt";
        case Step::Tag:
            return encrypting ? "Could not get e2EeTag" : "Could not set expected e2EeTag";
        case Step::Final:
            if (encrypting) {
                return "Could finalize encryption";
            }
            return isFile ? "Could finalize decryption" : "Could not finalize decryption";
        }
        return "";
    }

    // Kept apart from failureText() because a failed write is a file error and has no cipher Step.
    const char *writeFailureText(Direction direction)
    {
        return direction == Direction::Encrypt ? "Could not write the encrypted data"
                                               : "Could not write the decrypted data";
    }

    // Opens the two files of a file encryption or decryption; on failure
    // logs it and leaves both closed.
    bool openFiles(QFile *input, QFile *output, Direction direction)
    {
        const bool encrypting = direction == Direction::Encrypt;
        // Both files must be passed in closed, since QFile refuses to open an open file. The input
        // goes first: opening the output for writing truncates it, and an unreadable input should
        // not cost the caller an existing output file.
        if (!input->open(QIODevice::ReadOnly)) {
            if (encrypting) {
                qCInfo(lcCse) << "Could not open input file for reading" << input->errorString();
            } else {
                qCInfo(lcCse) << "Failed to open input file";
            }
            return false;
        }
        if (!output->open(QIODevice::WriteOnly)) {
            if (encrypting) {
                qCInfo(lcCse) << "Could not oppen output file for writing" << output->errorString();
            } else {
                qCInfo(lcCse) << "Failed to open output file";
            }
            input->close();
            return false;
        }
        return true;
    }

    // Closes both files and removes what a failed operation left behind,
    // so that plaintext whose tag did not match never stays on disk.
    bool failFiles(QFile *input, QFile *output, const char *message)
    {
        // The result is always false, so callers can log, clean up and return in one statement.
        qCInfo(lcCse) << message;
        input->close();
        output->close();
        output->remove();
        return false;
    }

    // Runs the input file through the cipher into the output file in
    // pieces, up to the byte end or, when end is negative, to its end. The
    // log text of the failure, or null.
    const char *cipherFile(EVP_CIPHER_CTX *ctx, Direction direction, QFile *input, qint64 end, QFile *output)
    {
        QByteArray in(AesGcm::pieceLength, '\0');
        // The output buffer is larger than a piece because a cipher update may hand back bytes
        // held over from the previous one.
        QByteArray out(AesGcm::pieceLength + AesGcm::outputSlack, '\0');
        // A given end keeps the trailing tag out of the cipher. If the tag is 16 bytes long, a
        // file of 1016 bytes is read up to position 1000, and the last piece is cut short to stop
        // exactly there.
        while (end < 0 ? !input->atEnd() : input->pos() < end) {
            const qint64 toRead = end < 0 ? AesGcm::pieceLength : qMin<qint64>(AesGcm::pieceLength, end - input->pos());
            const qint64 read = input->read(in.data(), toRead);
            // Zero counts as a failure too: the loop runs only while more bytes are expected, so
            // without this check a file that shrank meanwhile could keep it spinning.
            if (read <= 0) {
                return "Could not read data from file";
            }
            const auto progress = AesGcm::update(ctx, in.constData(), read, out.data());
            if (progress.consumed != read) {
                return failureText(direction, Step::Update, true);
            }
            if (output->write(out.constData(), progress.produced) != progress.produced) {
                return writeFailureText(direction);
            }
        }
        return nullptr;
    }

    // Finalises into the output file.
    const char *finaliseFile(EVP_CIPHER_CTX *ctx, Direction direction, QFile *output)
    {
        QByteArray out;
        // When decrypting, this is the step that checks the tag, so wrong keys and altered data
        // show up here and not during the updates.
        if (!AesGcm::finalise(ctx, out)) {
            return failureText(direction, Step::Final, true);
        }
        // The flush brings out write errors such as a full disk while they can still be reported;
        // close() returns nothing.
        if (output->write(out) != out.size() || !output->flush()) {
            return writeFailureText(direction);
        }
        return nullptr;
    }
}

QList<QByteArray> splitCipherParts(const QByteArray &data)
{
    QList<QByteArray> parts;
    bool oldFormat = false;
    // The character '|' is not in the Base64 alphabet, so finding one settles that the data uses
    // the newer separator.
    if (data.contains('|')) {
        parts = data.split('|');
    } else {
        qsizetype start = 0;
        qsizetype found = data.indexOf(oldSeparator, start);
        while (found >= 0) {
            oldFormat = true;
            const qsizetype next = found + oldSeparator.size();
            // A part's own Base64 text may end in "fA==" (its last byte is '|'); no part is empty,
            // so a separator that would leave an empty part after it is the end of the part before.
            const bool endsPart = found > start
                && (next == data.size() || QByteArrayView(data).sliced(next).startsWith(oldSeparator));
            if (!endsPart) {
                parts.append(data.mid(start, found - start));
                start = next;
            }
            // Continues behind the match even when it was no separator, so that the search always
            // advances.
            found = data.indexOf(oldSeparator, next);
        }
        // The rest is always added, so data without a separator comes back as a single part.
        parts.append(data.mid(start));
    }
    qCInfo(lcCse) << "found parts:" << parts << "old format?" << oldFormat;
    return parts;
}

namespace EncryptionHelper {

QByteArray generateRandom(int length)
{
    if (length <= 0) {
        return {};
    }
    QByteArray result(length, '\0');
    // RAND_bytes reports success only with 1. An empty array tells the caller that no random bytes
    // are available, and it must be checked before use as a key or iv.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(result.data()), length) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        return {};
    }
    return result;
}

QByteArray generateRandomFilename()
{
    // The 16 bytes of the UUID become 32 hex digits, without the braces and dashes of its usual
    // text form.
    return QUuid::createUuid().toRfc4122().toHex();
}

// On success output holds the cipher text with the tag at its end, and tag a copy of it. On
// failure output is empty and tag keeps its old value.
bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &tag)
{
    output.clear();
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }

    qCDebug(lcCse) << "Starting to encrypt a buffer";
    auto encrypted = AesGcm::aes128().encrypt(key, iv, input);
    if (!encrypted) {
        qCInfo(lcCse) << failureText(Direction::Encrypt, encrypted.error(), false);
        return false;
    }
    output = *std::move(encrypted);
    tag = output.right(tagLength);
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

// Takes no separate tag: input has to be in the form dataEncryption() produces, with the tag at
// the end. On failure output stays empty.
bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    output.clear();
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }

    auto decrypted = AesGcm::aes128().decrypt(key, iv, input);
    if (!decrypted) {
        qCWarning(lcCse) << failureText(Direction::Decrypt, decrypted.error(), false);
        return false;
    }
    output = *std::move(decrypted);
    return true;
}

// GCM adds no padding, so the output is exactly tagLength bytes longer than the input. The tag is
// both appended to the file and returned, the latter only once everything has been written.
bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &tag)
{
    if (!openFiles(input, output, Direction::Encrypt)) {
        return false;
    }

    CipherCtx ctx;
    if (const auto setUp = AesGcm::aes128().setUp(ctx, Direction::Encrypt, key, iv); !setUp) {
        return failFiles(input, output, failureText(Direction::Encrypt, setUp.error(), true));
    }

    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    if (const char *failure = cipherFile(ctx, Direction::Encrypt, input, -1, output)) {
        return failFiles(input, output, failure);
    }
    if (const char *failure = finaliseFile(ctx, Direction::Encrypt, output)) {
        return failFiles(input, output, failure);
    }
    // The tag covers the whole text and exists only after finalising, so this must not move up.
    const QByteArray e2EeTag = AesGcm::tag(ctx);
    if (e2EeTag.isEmpty()) {
        return failFiles(input, output, failureText(Direction::Encrypt, Step::Tag, true));
    }
    if (output->write(e2EeTag) != tagLength || !output->flush()) {
        return failFiles(input, output, writeFailureText(Direction::Encrypt));
    }
    tag = e2EeTag;

    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

// Plaintext reaches the output file before the tag has been checked, so the file must not be used
// until this returns true.
bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!openFiles(input, output, Direction::Decrypt)) {
        return false;
    }

    CipherCtx ctx;
    if (const auto setUp = AesGcm::aes128().setUp(ctx, Direction::Decrypt, key, iv); !setUp) {
        return failFiles(input, output, failureText(Direction::Decrypt, setUp.error(), true));
    }

    const qint64 size = input->size();
    // A shorter file cannot contain a tag. The subtraction below would also go negative, which
    // cipherFile() takes as "read to the end". A file of exactly tagLength bytes decrypts to an
    // empty one.
    if (size < tagLength) {
        return failFiles(input, output, failureText(Direction::Decrypt, Step::Tag, true));
    }
    if (const char *failure = cipherFile(ctx, Direction::Decrypt, input, size - tagLength, output)) {
        return failFiles(input, output, failure);
    }
    // cipherFile() stopped right before the tag, so the next read yields it. It must be set before
    // finalising, which compares against it.
    if (!AesGcm::setExpectedTag(ctx, input->read(tagLength))) {
        return failFiles(input, output, failureText(Direction::Decrypt, Step::Tag, true));
    }
    if (const char *failure = finaliseFile(ctx, Direction::Decrypt, output)) {
        return failFiles(input, output, failure);
    }

    input->close();
    output->close();
    return true;
}

QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    // A fresh iv for each call: GCM loses its protection when an iv is used twice with the same
    // key. decryptStringSymmetric() takes no iv, so the returned text has to carry it.
    const QByteArray iv = generateRandom(16);
    if (iv.isEmpty()) {
        qCInfo(lcCse) << "Error generating the iv";
        return {};
    }
    return AesGcm::aes128().encryptText(key, iv, data);
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return AesGcm::aes128().decryptText(key, data);
}

QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &input, const QByteArray &iv, QByteArray &tag)
{
    // Compression has to come first, as encrypted data no longer compresses.
    const auto compressed = Gzip::compress(input);
    if (!compressed) {
        qCWarning(lcCse) << "Could not compress the data";
        return {};
    }
    // dataEncryption() leaves the tag alone when it fails, so clearing it keeps an earlier tag
    // from being taken for this one.
    tag.clear();
    QByteArray output;
    if (!dataEncryption(key, iv, *compressed, output, tag)) {
        return {};
    }
    return output;
}

// Reverses gzipThenEncryptData(). An empty result can mean a failure or data that was empty to
// begin with; only the log tells them apart.
QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &input, const QByteArray &iv)
{
    QByteArray plain;
    if (!dataDecryption(key, iv, input, plain)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    const auto decompressed = Gzip::decompress(plain);
    if (!decompressed) {
        qCWarning(lcCse) << "Could not decompress the data";
        return {};
    }
    return *decompressed;
}

void debugOpenssl()
{
    const char *file = nullptr;
    int line = 0;
    unsigned long error = 0;
    // Each call removes the oldest entry from the queue, so the loop ends once it is empty.
    // OpenSSL keeps the queue per thread, so call this on the thread where the operation failed.
    while ((error = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof(buffer));
        qCWarning(lcCse) << "error:" << buffer << "file:" << file << "line:" << line;
    }
}

}

}
