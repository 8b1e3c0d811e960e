#pragma once

// The GET job alone streaming a file into a local file: what a download or a
// hydration costs without the work around it.

#include "account.h"
#include "getfilejob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>

namespace VRN::Bench {

// Seconds of the GET job for `path` into `output`, -1 on failure.
inline double getJobSeconds(const AccountPtr &account, const QString &path, const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    auto *job = new GETFileJob(account, path, &file, {}, QByteArray(), 0);
    QSignalSpy finished(job, &GETFileJob::finishedSignal);
    job->start();
    if (!finished.wait(1200000)) {
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = job->reply() && job->reply()->error() == QNetworkReply::NoError;
    file.close();
    QFile::remove(output);
    return ok ? seconds : -1;
}

}
