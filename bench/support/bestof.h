#pragma once

// Timing and command-line options shared by the benchmark programs.

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

namespace VRN::Bench {

// Best time in seconds over `repeat` runs, or nothing when a run failed.
template <typename Run>
std::optional<double> bestOf(int repeat, Run run)
{
    std::optional<double> best;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run()) {
            return std::nullopt;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!best || seconds < *best) {
            best = seconds;
        }
    }
    return best;
}

// The middle value of `values` (the upper one of an even count), -1 when
// there are none.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The number after `option` (say "--rounds") on the command line, else
// `fallback`.
inline int intArgument(const QStringList &arguments, const QString &option, int fallback)
{
    const auto index = arguments.indexOf(option);
    return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}

}
