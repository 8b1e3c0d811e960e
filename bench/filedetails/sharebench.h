#pragma once

// What the sharing benchmarks share: their test server, and the plain side
// of their comparison, the same request sent as a plain job whose reply is
// only parsed.

#include "filedetails/sharingfixture.h"
#include "stallwatch.h"

#include <QPointer>

#include <cstdio>
#include <functional>

namespace VRN::Bench {

// Starts `fixture`; says why on stderr when it could not.
inline bool startSharingFixture(Test::SharingFixture &fixture)
{
    if (!fixture.start()) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(fixture.errorString()));
        return false;
    }
    return true;
}

struct PlainRequest
{
    StallFigures figures;
    int results = -1; // -1 until the reply came
};

// Sends `path` with `query` as a plain JSON job and waits for its reply, at
// most a minute; `count` reads the number of results from the reply.
inline PlainRequest measurePlainRequest(const AccountPtr &account, const QString &path, const QList<QPair<QString, QString>> &query,
    const std::function<int(const QJsonDocument &)> &count)
{
    PlainRequest request;
    QPointer<JsonApiJob> job;
    request.figures = measureUntil(
        [&] {
            job = new JsonApiJob(account, path);
            QUrlQuery items;
            items.setQueryItems(query);
            job->addQueryParams(items);
            QObject::connect(job, &JsonApiJob::jsonReceived, [&request, &count](const QJsonDocument &json) { request.results = count(json); });
            job->start();
        },
        [&request] { return request.results >= 0; }, 60000);
    // A reply after the wait must not reach this frame.
    if (job) {
        QObject::disconnect(job, &JsonApiJob::jsonReceived, nullptr, nullptr);
    }
    return request;
}

}
