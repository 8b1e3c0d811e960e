/*
 * Stalls a chosen request on the test server so that a round can act in the middle of a sync run.
 * install turns the step into a fault rule, waitUntilHeld polls that rule's hit count, and release
 * removes it. A filled _rules means there is something to release.
 */
#include "randomsynchold.h"

#include "randomsyncsettle.h"
#include "testserver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace VRN::Test::RandomSync {

RequestHold::RequestHold(TestServer &server, const Op &step)
    : _server(server)
    , _step(step)
{
}

RequestHold::~RequestHold()
{
    release();
}

bool RequestHold::install(QString *error)
{
    // Long enough for anything the round does meanwhile; the rule's
    // removal ends it.
    QJsonObject rule { { "delay_ms", 120000 }, { "until_removed", true } };
    // Escaped and anchored: for "a.txt" the dot is literal and "a.txt.bak" does not match.
    const QString path = QStringLiteral("/sync/%1$").arg(QRegularExpression::escape(_step.target));
    if (_step.path == QLatin1String("GET")) {
        rule.insert("method", "GET");
        rule.insert("path", path);
    } else if (_step.path == QLatin1String("upload")) {
        // Small files go up in bulk.
        rule.insert("method", QJsonArray { "PUT", "POST" });
        // The bulk alternative matches whichever files the request carries.
        rule.insert("path", QStringLiteral("%1|/dav/bulk$").arg(path));
    } else if (_step.path == QLatin1String("PROPFIND")) {
        rule.insert("method", "PROPFIND");
        // The root is matched with or without its final slash.
        rule.insert("path", _step.target == QLatin1String("/") ? QStringLiteral("/sync/?$") : path);
    } else {
        *error = QStringLiteral("no request to hold in \"%1\"").arg(_step.text());
        return false;
    }
    const int id = _server.addFault(rule);
    if (id < 0) {
        *error = QStringLiteral("the test server took no rule for \"%1\"").arg(_step.text());
        return false;
    }
    _rules.append(id);
    return true;
}

bool RequestHold::waitUntilHeld(const std::function<bool()> &ended, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !ended()) {
        for (const int id : std::as_const(_rules)) {
            if (_server.faultHits(id) > 0)
                return true;
        }
        pause(5);
    }
    // Means either that the run ended or that the time ran out.
    return false;
}

bool RequestHold::release()
{
    if (_rules.isEmpty())
        return true;
    // Emptied first, so a later call, the destructor's included, asks the server nothing.
    _rules.clear();
    return _server.clearFaults();
}

}
