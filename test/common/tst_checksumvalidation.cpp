/*
 * Checks a file holding "abc" against checksum headers, both by computing the digest and by
 * handing over one computed elsewhere. The tests that start from a file call start() and collect
 * validated or validationFailed through signal spies; the others call validate() and expect the
 * signal before it returns. All tests share the file and the environment switch set up in
 * initTestCase, so the digests in the tables belong to those three bytes. The spies must be
 * connected before the call, because several outcomes are signalled synchronously.
 */
#include "checksums.h"
#include "computechecksum.h"
#include "testutils.h"
#include "validatechecksumheader.h"

#include <QtTest>

using namespace VRN;

// Lets the enum travel in a QVariant, which the "reason" columns and the value<>() reads of
// recorded signal arguments depend on.
Q_DECLARE_METATYPE(ValidateChecksumHeader::FailureReason)

class TestChecksumValidation : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Path of the shared input. It lies in _dir, so it disappears when the test object is
    // destroyed.
    QString _file;

private Q_SLOTS:
    void initTestCase()
    {
        // Switches off the synchronous computations of this process only.
        qputenv("HARROWFIELD_DISABLE_CHECKSUM_COMPUTATIONS", "1");
        // The content has no line break. One more byte would change every digest expected below.
        _file = _dir.filePath(QStringLiteral("file"));
        QVERIFY(Test::writeFile(_file, "abc"));
    }

    void testSwitchOnlyStopsSynchronousComputations()
    {
        // The expectation has to be registered before the call that warns, and QtTest fails the
        // test if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "Checksum computation disabled by environment variable");
        QVERIFY(ComputeChecksum::computeNow(_file, "SHA1").isNull());

        ComputeChecksum compute;
        compute.setChecksumType("SHA1");
        // The object works through its signal, so the switch that leaves computeNow() with a null
        // result must not affect it. The digest is read from the second signal argument.
        QSignalSpy spy(&compute, &ComputeChecksum::done);
        compute.start(_file);
        QVERIFY(spy.wait());
        QCOMPARE(spy.first().at(1).toByteArray(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    void testEmptyHeaderValidatesAtOnce()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        validator.start(_file, QByteArray());
        // No event loop runs between start() and this line, so the signal must have been emitted
        // inside start().
        QCOMPARE(validated.size(), 1);
        QCOMPARE(validated.first().at(0).toByteArray(), QByteArray());
        // With nothing to compare, no calculator may be left as a child of the validator.
        QCOMPARE(validator.findChildren<ComputeChecksum *>().size(), 0);
    }

    void testMalformedHeader()
    {
        ValidateChecksumHeader validator;
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Checksum header malformed:")));
        // There is no colon between type and checksum, so the header cannot be split. The failure
        // is synchronous too, hence no wait.
        validator.start(_file, "SHA1abc");
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("The checksum header is malformed."));
        QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(), ValidateChecksumHeader::ChecksumHeaderMalformed);
    }

    void testValidation_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<ValidateChecksumHeader::FailureReason>("reason");
        // An empty message means that the text is not compared for that row, not that it must be
        // empty.
        QTest::addColumn<QString>("message");
        QTest::newRow("match") << "file" << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d") << true << ValidateChecksumHeader::Success << "";
        // Adler32 of "abc": the byte sum starts at 1 and ends at 1+97+98+99 = 295 = 0x127; the
        // running sum is 98+196+295 = 589 = 0x24d. The hex text carries no leading zero, so the
        // header must not have one either.
        QTest::newRow("adler match") << "file" << QByteArray("Adler32:24d0127") << true << ValidateChecksumHeader::Success << "";
        QTest::newRow("mismatch") << "file" << QByteArray("MD5:00") << false << ValidateChecksumHeader::ChecksumMismatch
                                  << "The downloaded file does not match the checksum, it will be resumed. \"00\" != \"900150983cd24fb0d6963f7d28e17f72\"";
        // The digest is right except for its letter case: the comparison is exact and computed
        // digests are lower case.
        QTest::newRow("upper-case hex") << "file" << QByteArray("MD5:900150983CD24FB0D6963F7D28E17F72") << false << ValidateChecksumHeader::ChecksumMismatch << "";
        // Type names are case sensitive as well: "Adler32" is accepted above, "ADLER32" is not.
        QTest::newRow("unknown type") << "file" << QByteArray("ADLER32:24d0127") << false << ValidateChecksumHeader::ChecksumTypeUnknown
                                      << "The checksum header contained an unknown checksum type \"ADLER32\"";
        // A server's endless header is cut in the item's error text.
        QTest::newRow("over-long checksum") << "file" << "MD5:" + QByteArray(100000, 'e') << false << ValidateChecksumHeader::ChecksumMismatch
                                            << "The downloaded file does not match the checksum, it will be resumed. \"" + QString(160, QLatin1Char('e'))
                + "… (100000 bytes)\" != \"900150983cd24fb0d6963f7d28e17f72\"";
        // The first 160 characters are kept and followed by the full length, here 5000 bytes.
        QTest::newRow("over-long type") << "file" << QByteArray(5000, 'T') + ":00" << false << ValidateChecksumHeader::ChecksumTypeUnknown
                                        << "The checksum header contained an unknown checksum type \"" + QString(160, QLatin1Char('T'))
                + "… (5000 bytes)\"";
        // A file that cannot be read yields no checksum, and that is reported with the same reason
        // as an unknown type.
        QTest::newRow("missing file") << "missing" << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d") << false
                                      << ValidateChecksumHeader::ChecksumTypeUnknown << "";
    }
    void testValidation()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, header);
        QFETCH(bool, valid);
        QFETCH(ValidateChecksumHeader::FailureReason, reason);
        QFETCH(QString, message);

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // Registered only for rows that do warn, since an expected message that does not arrive is
        // itself a failure.
        if (reason == ValidateChecksumHeader::ChecksumTypeUnknown) {
            // The calculator says why it computed nothing.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        }
        validator.start(_dir.filePath(file), header);
        // Keeps the event loop running until either signal arrives. Summing both counts ends the
        // wait on an unexpected outcome too, which the next line then tells apart.
        QTRY_COMPARE(validated.size() + failed.size(), 1);
        QCOMPARE(validated.size(), valid ? 1 : 0);
        if (valid) {
            // Joining the two signal arguments must give back the header byte for byte, so neither
            // type nor checksum may be normalised on the way.
            QCOMPARE(makeChecksumHeader(validated.first().at(0).toByteArray(), validated.first().at(1).toByteArray()), header);
            QCOMPARE(validator.calculatedChecksumType(), parseChecksumHeaderType(header));
            return;
        }
        QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(), reason);
        if (!message.isEmpty()) {
            QCOMPARE(failed.first().at(0).toString(), message);
        }
        // The accessors must agree with what the signal carried, also when the computation
        // produced nothing.
        QCOMPARE(failed.first().at(1).toByteArray(), validator.calculatedChecksumType());
        QCOMPARE(failed.first().at(2).toByteArray(), validator.calculatedChecksum());
    }

    // A checksum computed elsewhere is checked against the header at once.
    void testComputedChecksum_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<ValidateChecksumHeader::FailureReason>("reason");
        QTest::newRow("match") << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d") << true << ValidateChecksumHeader::Success;
        // Even here the emitted type and checksum are joined again below, and the result has to
        // equal the empty header.
        QTest::newRow("no header") << QByteArray() << true << ValidateChecksumHeader::Success;
        QTest::newRow("mismatch") << QByteArray("SHA1:00") << false << ValidateChecksumHeader::ChecksumMismatch;
        // The MD5 value is correct for "abc", but the digest handed over is SHA1. Differing types
        // fail before the values could matter.
        QTest::newRow("other type") << QByteArray("MD5:900150983cd24fb0d6963f7d28e17f72") << false << ValidateChecksumHeader::ChecksumTypeUnknown;
        QTest::newRow("malformed") << QByteArray("SHA1abc") << false << ValidateChecksumHeader::ChecksumHeaderMalformed;
    }
    void testComputedChecksum()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, valid);
        QFETCH(ValidateChecksumHeader::FailureReason, reason);

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        if (reason == ValidateChecksumHeader::ChecksumHeaderMalformed) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Checksum header malformed:")));
        }
        // The arguments are the expected header, then type and digest of the finished computation.
        // Both counts are read straight afterwards, so exactly one signal must come from within
        // this call.
        validator.validate(header, "SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d");
        QCOMPARE(validated.size(), valid ? 1 : 0);
        QCOMPARE(failed.size(), valid ? 0 : 1);
        // The digest is already known, so no calculator may have been created for it.
        QCOMPARE(validator.findChildren<ComputeChecksum *>().size(), 0);
        if (valid) {
            QCOMPARE(makeChecksumHeader(validated.first().at(0).toByteArray(), validated.first().at(1).toByteArray()), header);
        } else {
            QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(), reason);
        }
    }
};

QUILLMOOR_TEST_MAIN(TestChecksumValidation)
#include "tst_checksumvalidation.moc"
