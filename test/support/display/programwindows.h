#pragma once

// The windows of another program on the test display, as the program tests
// see them through xdotool.

#include "displaysession.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace VRN::Test {

// xdotool's standard output, trimmed; empty when it failed.
inline QString xdotoolOutput(const QStringList &arguments)
{
    QString output;
    if (!DisplaySession::current()->xdotool(arguments, &output)) {
        return {};
    }
    return output.trimmed();
}

// Runs xdotool; whether it succeeded.
inline bool xdotool(const QStringList &arguments)
{
    return DisplaySession::current()->xdotool(arguments);
}

// The program's mapped windows, optionally only those with exactly this title.
inline QStringList visibleWindows(qint64 pid, const QString &title = QString())
{
    QStringList arguments { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
        QString::number(pid) };
    arguments << QStringLiteral("--name")
              << (title.isEmpty() ? QStringLiteral(".*") : QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$'));
    return xdotoolOutput(arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A condition on the windows that stays true once it held: xdotool can miss
// a window for a moment while others are being destroyed, and a wait must
// not take that for a change.
struct Once
{
    std::function<bool()> condition;
    bool held = false;

    bool operator()() { return held = held || condition(); }
};

}
