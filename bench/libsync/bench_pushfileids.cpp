// One "notify_file_id" frame with 100,000 file ids through the push client
// (from the received text to the fileIdsChanged signal), beside
// QJsonDocument::fromJson of the same array text alone. Prints the best
// time of each, the peak memory each adds and the ratios.
// Usage: libsync_bench_pushfileids [ids] [repeat]

#include "account.h"
#include "pushnotifications.h"

#include "benchprocess.h"
#include "bestof.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int ids = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int repeat = argc > 2 ? QByteArray(argv[2]).toInt() : 20;

    QByteArray array = "[";
    for (int i = 0; i < ids; ++i) {
        array += (i ? ", " : "") + QByteArray::number(qint64(8000000000) + i * 37);
    }
    array += "]";
    const auto frame = QStringLiteral("notify_file_id ") + QString::fromLatin1(array);

    const auto account = VRN::Account::create();
    VRN::PushNotifications push(account.data());
    qsizetype received = 0;
    QObject::connect(&push, &VRN::PushNotifications::fileIdsChanged, &push,
        [&](VRN::Account *, const QList<qint64> &fileIds) { received = fileIds.size(); });

    // The frame arrives in the slot the websocket's textMessageReceived drives.
    const auto pushRun = [&] {
        received = 0;
        QMetaObject::invokeMethod(&push, "onWebSocketTextMessageReceived", Qt::DirectConnection, Q_ARG(QString, frame));
        return received == ids;
    };
    const auto jsonRun = [&] {
        const auto document = QJsonDocument::fromJson(array);
        return document.isArray();
    };

    // Peak memory of one run of each, from the same starting point.
    VRN::Bench::resetPeakRss();
    const auto jsonBase = VRN::Bench::peakRssKiB();
    const bool jsonOk = jsonRun();
    const auto jsonPeak = VRN::Bench::peakRssKiB() - jsonBase;
    VRN::Bench::resetPeakRss();
    const auto pushBase = VRN::Bench::peakRssKiB();
    const bool pushOk = pushRun();
    const auto pushPeak = VRN::Bench::peakRssKiB() - pushBase;

    // Best times, the two sides taking turns so that both see the same load.
    std::optional<double> jsonTime;
    std::optional<double> pushTime;
    for (int i = 0; i < repeat && jsonOk && pushOk; ++i) {
        const auto json = VRN::Bench::bestOf(1, jsonRun);
        const auto pushed = VRN::Bench::bestOf(1, pushRun);
        if (!json || !pushed) {
            break;
        }
        jsonTime = jsonTime ? std::min(*jsonTime, *json) : *json;
        pushTime = pushTime ? std::min(*pushTime, *pushed) : *pushed;
    }

    if (!jsonTime || !pushTime) {
        std::fprintf(stderr, "a run failed (%lld ids received)\n", qlonglong(received));
        return 1;
    }
    std::printf("frame of %d ids, %lld bytes; best of %d\n", ids, qlonglong(frame.size()), repeat);
    std::printf("%-36s %9.3f ms   peak +%7lld KiB\n", "PushNotifications (frame to signal)", *pushTime * 1e3, qlonglong(pushPeak));
    std::printf("%-36s %9.3f ms   peak +%7lld KiB\n", "QJsonDocument::fromJson alone", *jsonTime * 1e3, qlonglong(jsonPeak));
    std::printf("ratio (push / fromJson)              %9.2fx           %7.2fx\n", *pushTime / *jsonTime,
        double(pushPeak) / double(std::max<qint64>(1, jsonPeak)));
    return 0;
}
