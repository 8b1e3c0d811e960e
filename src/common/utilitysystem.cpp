/*
 * Offers small helpers around the process and its machine: random data, waiting, number
 * conversions that stop at a type's limits, and texts that identify the client. The number helpers
 * depend on their arguments alone, and the size conversions also write the limit back to the
 * caller. userAgentString() caches its text per thread and so needs no lock.
 */
#include "utility.h"

#include "platform/volumeinfo.h"
#include "quillmoorversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <QtNumeric>

#include <cmath>
#include <limits>

namespace VRN::Utility {

int rand()
{
    // Scales the 32-bit random value instead of taking a remainder. The product needs 64 bits; the
    // largest input, 4294967295, gives 32766.
    const quint64 r = QRandomGenerator::global()->generate();
    return int((r * 32767u) >> 32);
}

bool writeRandomFile(const QString &fname, int size)
{
    if (size == -1) {
        size = rand() % 102400;
    }
    QString text;
    text.reserve(size);
    for (int i = 0; i < size; ++i) {
        // Only codes 0 to 127 occur, control characters included, so the content is plain ASCII.
        text.append(QChar(ushort(rand() % 128)));
    }

    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return false;
    }
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    file.close();
    return true;
}

void sleep(int sec)
{
    // Blocks the calling thread. A negative `sec` would become a huge unsigned value, so callers
    // pass 0 or more.
    QThread::sleep(static_cast<unsigned long>(sec));
}

void usleep(int usec)
{
    QThread::usleep(static_cast<unsigned long>(usec));
}

namespace {
    template <typename T>
    T clampSize(size_t &value)
    {
        constexpr auto maximum = static_cast<size_t>(std::numeric_limits<T>::max());
        // Writing the limit back keeps the caller's length equal to the converted value:
        // 3000000000 as int leaves 2147483647 in both.
        if (value > maximum) {
            value = maximum;
        }
        return static_cast<T>(value);
    }
}

int convertSizeToInt(size_t &convertVar)
{
    return clampSize<int>(convertVar);
}

unsigned int convertSizeToUint(size_t &convertVar)
{
    return clampSize<unsigned int>(convertVar);
}

DWORD convertSizeToDWORD(size_t &convertVar)
{
    return clampSize<DWORD>(convertVar);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum)) {
        // A sum overflows only when both numbers have the same sign, so the sign of `b` tells
        // which limit was passed.
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return sum;
}

qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product = 0;
    if (qMulOverflow(a, b, &product)) {
        // Neither factor can be 0 after an overflow, so differing signs mean a result below the
        // range and equal signs one above it.
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    return product;
}

qint64 clampedInt64(double value, qint64 fallback)
{
    // This has to come first: NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (!std::isfinite(value)) {
        return fallback;
    }
    // 2^63 is exact as a double; the largest 64-bit value is not.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    // Strictly less, because -2^63 itself is a valid 64-bit value. What passes is cut towards
    // zero: -1.9 gives -1.
    if (value < -limit) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(value);
}

QByteArray userAgentString()
{
    // Every request sends it: made once per thread, again only when the
    // application's name changes.
    thread_local QString madeFor;
    thread_local QByteArray agent;
    const QString name = QCoreApplication::applicationName();
    // The empty test covers a thread's first call, when an empty application name would equal
    // `madeFor`.
    if (agent.isEmpty() || name != madeFor) {
        agent = QStringLiteral("Mozilla/5.0 (%1) tovaro/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
                    .arg(QStringLiteral("Windows"), QStringLiteral(QUILLMOOR_VERSION_STRING), name, QSysInfo::productType(),
                        QSysInfo::kernelVersion(), QSysInfo::buildCpuArchitecture(), QSysInfo::currentCpuArchitecture())
                    .toLatin1();
        madeFor = name;
    }
    return agent;
}

QByteArray friendlyUserAgentString()
{
    return QStringLiteral("%1 (Desktop Client - %2)").arg(QSysInfo::machineHostName(), QStringLiteral("Windows")).toUtf8();
}

QString platformName()
{
    return QSysInfo::prettyProductName();
}

qint64 freeDiskSpace(const QString &path)
{
    return Platform::VolumeInfo::freeBytesForUser(path);
}

void crash()
{
    // volatile keeps the compiler from dropping the write through the null pointer.
    volatile int *a = nullptr;
    *a = 1;
    // Ends the process if the write did not, which keeps the [[noreturn]] promise.
    __builtin_trap();
}

} // namespace VRN::Utility
