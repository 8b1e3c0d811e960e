#include "ocsshareejob.h"

#include "replylimiter.h"

namespace VRN {

OcsShareeJob::OcsShareeJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    // A page of recipients is some hundred kilobytes at most: a server that
    // sends far more is not read on (and not parsed on the GUI thread).
    setReplyLimits(ReplyLimits::small());
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    emit shareeJobFinished(reply);
}

}
