/*
 * Turns a set of stored properties into one OCS request and hands the answer back as a signal. The
 * setters just store a value and announce the change; nothing is sent until a start method runs,
 * called directly or through componentComplete. Each concrete start picks an HTTP verb and calls
 * startWithVerb, which checks the properties through the virtual hasRequiredProperties, asks the
 * virtual path for the address and wires the reply to finished or finishedWithError.
 */
#include "governancenetworkjob.h"

#include <QUrl>

namespace VRN {

GovernanceNetworkJob::GovernanceNetworkJob(QObject *parent)
    : QObject(parent)
{
}

// An equal value returns early, so accountChanged fires on a real change and QML bindings are not
// evaluated again for nothing. The other setters follow the same pattern.
void GovernanceNetworkJob::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    emit accountChanged();
}

void GovernanceNetworkJob::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (apiVersion == _apiVersion) {
        return;
    }
    _apiVersion = apiVersion;
    emit apiVersionChanged();
}

void GovernanceNetworkJob::setEntityType(Governance::EntityType entityType)
{
    if (entityType == _entityType) {
        return;
    }
    _entityType = entityType;
    emit entityTypeChanged();
}

void GovernanceNetworkJob::setCustomEntityType(const QString &customEntityType)
{
    if (customEntityType == _customEntityType) {
        return;
    }
    _customEntityType = customEntityType;
    emit customEntityTypeChanged();
}

void GovernanceNetworkJob::setEntityId(const QString &entityId)
{
    if (entityId == _entityId) {
        return;
    }
    _entityId = entityId;
    emit entityIdChanged();
}

// Files is the one entity type accepted, so the texts for Mails and Custom do not reach a request
// made by startWithVerb. The id is tested just for being non-empty: one without leading digits
// passes and appears in the path as -1.
bool GovernanceNetworkJob::hasRequiredProperties() const
{
    return _account && _apiVersion != Governance::ApiVersion::InvalidApiVersion && _entityType == Governance::EntityType::Files
        && !_entityId.isEmpty();
}

// A declaration that still lacks something stays silent here instead of emitting an error; it then
// needs an explicit start once its properties are set.
void GovernanceNetworkJob::componentComplete()
{
    if (hasRequiredProperties()) {
        start();
    }
}

QString GovernanceNetworkJob::apiVersionText() const
{
    return _apiVersion == Governance::ApiVersion::Version_1 ? QStringLiteral("v1") : QStringLiteral("invalid");
}

QString GovernanceNetworkJob::entityTypeText() const
{
    switch (_entityType) {
    case Governance::EntityType::Files:
        return QStringLiteral("FILES");
    case Governance::EntityType::Mails:
        return QStringLiteral("MAILS");
    case Governance::EntityType::Custom:
        break;
    }
    return _customEntityType;
}

QString GovernanceNetworkJob::entityIdText() const
{
    // The journal keeps the id with the server's instance id after the
    // digits: the whole run of digits names the file.
    qsizetype digits = 0;
    // isDigit also accepts digits of other scripts, hence the limit to ASCII. For "00000042ocabc"
    // the loop stops at 8, and the decimal conversion below drops the zeros, giving "42".
    while (digits < _entityId.size() && _entityId.at(digits).isDigit() && _entityId.at(digits).unicode() < 128) {
        ++digits;
    }
    bool ok = false;
    const auto value = digits > 0 ? _entityId.left(digits).toLongLong(&ok) : 0;
    return ok ? QString::number(value) : QStringLiteral("-1");
}

// The status code is dropped: listeners of finished get the document alone.
void GovernanceNetworkJob::jobDone(const QJsonDocument &reply, int)
{
    emit finished(reply);
}

void GovernanceNetworkJob::startWithVerb(const QByteArray &verb)
{
    // The check is virtual, so a missing label type or label id is caught here too. The error is
    // emitted before this call returns, so callers must be connected by then.
    if (!hasRequiredProperties()) {
        emit finishedWithError(500, QString());
        return;
    }
    auto job = new OcsGovernanceJob(_account);
    _job = job;
    // Connected before the job starts, so that no answer can be missed. Each call makes a new job,
    // and an earlier one stays connected when _job moves on to the next.
    connect(job, &OcsJob::jobFinished, this, &GovernanceNetworkJob::jobDone);
    connect(job, &OcsJob::ocsError, this, &GovernanceNetworkJob::finishedWithError);
    job->setPath(path());
    job->setVerb(verb);
    job->start();
    emit started();
}

void TypedGovernanceNetworkJob::setLabelType(Governance::LabelType labelType)
{
    if (labelType == _labelType) {
        return;
    }
    _labelType = labelType;
    emit labelTypeChanged();
}

bool TypedGovernanceNetworkJob::hasRequiredProperties() const
{
    return GovernanceNetworkJob::hasRequiredProperties() && _labelType != Governance::LabelType::InvalidLabelType;
}

QString TypedGovernanceNetworkJob::labelTypeText(Capitalization capitalization) const
{
    QString text;
    switch (_labelType) {
    case Governance::LabelType::Sensitivity:
        text = QStringLiteral("sensitivity");
        break;
    case Governance::LabelType::Retention:
        text = QStringLiteral("retention");
        break;
    case Governance::LabelType::LegalHold:
        text = QStringLiteral("hold");
        break;
    case Governance::LabelType::InvalidLabelType:
        // Returns ahead of the capitalization step, so this text is lower case for either
        // argument.
        return QStringLiteral("invalid");
    }
    return capitalization == Capitalization::UpCase ? text.toUpper() : text;
}

void TypedWithLabelIdGovernanceNetworkJob::setLabelId(const QString &labelId)
{
    if (labelId == _labelId) {
        return;
    }
    _labelId = labelId;
    emit labelIdChanged();
}

bool TypedWithLabelIdGovernanceNetworkJob::hasRequiredProperties() const
{
    return TypedGovernanceNetworkJob::hasRequiredProperties() && !_labelId.isEmpty();
}

// For entity id "42oc", a sensitivity label with id "a/b" gives
// /ocs/v2.php/apps/governance/v1/labels/FILES/42/SENSITIVITY/a%2Fb. One arg call inserts all five
// texts together, so the %2 in the encoded id is not taken for a placeholder.
QString TypedWithLabelIdGovernanceNetworkJob::labelPath() const
{
    // The label id comes from the server: encoded, so that it names one
    // path segment and cannot reach another endpoint.
    return QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3/%4/%5")
        .arg(apiVersionText(), entityTypeText(), entityIdText(), labelTypeText(Capitalization::UpCase),
            QString::fromLatin1(QUrl::toPercentEncoding(labelId())));
}

void ApplyGovernanceLabel::start()
{
    startWithVerb("POST");
}

void ApplyGovernanceLabel::start(const QString &labelId)
{
    // Must come before start, since both the property check and the path read the stored id. An
    // empty id ends in finishedWithError.
    setLabelId(labelId);
    start();
}

void DeleteGovernanceLabel::start()
{
    startWithVerb("DELETE");
}

void DeleteGovernanceLabel::start(const QString &labelId)
{
    setLabelId(labelId);
    start();
}

// The label type is lower case in this path, while labelPath uses upper case.
QString GetAvailableGovernanceLabels::path() const
{
    return QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3/%4/available")
        .arg(apiVersionText(), entityTypeText(), entityIdText(), labelTypeText(Capitalization::LowCase));
}

void GetAvailableGovernanceLabels::start()
{
    startWithVerb("GET");
}

// Takes the same arguments as GovernanceLabelsListModel::refreshAvailableLabelsData, so that
// signal can be connected to it directly.
void GetAvailableGovernanceLabels::start(Governance::LabelType labelType, const QString &entityId)
{
    setLabelType(labelType);
    setEntityId(entityId);
    start();
}

QString GetGovernanceLabels::path() const
{
    return QStringLiteral("/ocs/v2.php/apps/governance/%1/labels/%2/%3").arg(apiVersionText(), entityTypeText(), entityIdText());
}

void GetGovernanceLabels::start()
{
    startWithVerb("GET");
}

void GetGovernanceLabels::start(const QString &entityId)
{
    setEntityId(entityId);
    start();
}

}
