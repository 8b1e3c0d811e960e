/*
 * Declares a ladder of request classes in which each step adds a property that must be set: first
 * account and entity id, then the label type, then the label id. The four concrete classes at the
 * end supply path and start, and their place on the ladder decides what hasRequiredProperties
 * demands. Set the properties, or pass them to a start overload, and connect to the signals before
 * starting, because a missing property is reported during the start call itself.
 */
#pragma once

#include "account.h"
#include "filedetails/ocsjob.h"
#include "governance/governance.h"

#include <QJsonDocument>
#include <QPointer>
#include <QQmlParserStatus>

namespace VRN {

// The OCS request of the governance label jobs.
class OcsGovernanceJob : public OcsJob
{
    Q_OBJECT
public:
    using OcsJob::OcsJob;
    using OcsJob::start;
};

// A request to the server's governance app about the labels of one file,
// usable from QML: a declaration that sets all it needs starts at once on
// completion. Each start is one request; the answer comes as finished or
// finishedWithError (500 and no message when something needed is missing).
// GUI thread.
class GovernanceNetworkJob : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(VRN::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(VRN::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(VRN::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(QString customEntityType READ customEntityType WRITE setCustomEntityType NOTIFY customEntityTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)

public:
    explicit GovernanceNetworkJob(QObject *parent = nullptr);

    AccountPtr account() const { return _account; }
    Governance::ApiVersion apiVersion() const { return _apiVersion; }
    Governance::EntityType entityType() const { return _entityType; }
    QString customEntityType() const { return _customEntityType; }
    QString entityId() const { return _entityId; }

    void setAccount(const AccountPtr &account);
    void setApiVersion(Governance::ApiVersion apiVersion);
    void setEntityType(Governance::EntityType entityType);
    void setCustomEntityType(const QString &customEntityType);
    void setEntityId(const QString &entityId);

    // startWithVerb calls this after hasRequiredProperties has passed. Called earlier, it can
    // return a path with "invalid" or "-1" in it.
    virtual QString path() const = 0;
    // An override has to call its parent's version and add its own condition; otherwise
    // startWithVerb would send a request whose path lacks a part.
    virtual bool hasRequiredProperties() const;

    // The interface demands it, but the members have their defaults already, so there is nothing
    // to prepare before the bindings are set.
    void classBegin() override { }
    void componentComplete() override;

    // The texts that make up the request paths.
    QString apiVersionText() const;
    // Fixed upper-case texts for Files and Mails; for Custom the stored customEntityType as it
    // stands, which is empty until set.
    QString entityTypeText() const;
    // The whole leading run of digits as a 64-bit number, "-1" when there
    // is none or it does not fit.
    QString entityIdText() const;

public slots:
    virtual void start() = 0;

signals:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void customEntityTypeChanged();
    void entityIdChanged();
    // Emitted once the request has been started, and not at all when the property check fails.
    void started();
    // The document arrives as the OCS job delivered it.
    // GovernanceLabelsListModel::setAvailableLabelsJsonData takes the same argument, so it can be
    // connected to this signal.
    void finished(const QJsonDocument &reply);
    void finishedWithError(int errorCode, const QString &errorMessage);

protected slots:
    void jobDone(const QJsonDocument &reply, int statusCode);

protected:
    // Shared body of the concrete start methods; the subclass contributes the verb here and the
    // address through path.
    void startWithVerb(const QByteArray &verb);

private:
    AccountPtr _account;
    // With this default and the next one, an account and an entity id are enough for a job that
    // needs no label type.
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    QString _customEntityType;
    QString _entityId;
    QPointer<OcsGovernanceJob> _job;
};

// Base of the jobs whose path contains a label type. It stays abstract, since path and start are
// left to its subclasses.
class TypedGovernanceNetworkJob : public GovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(VRN::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)

public:
    // Needed because the server paths differ: "SENSITIVITY" when one label is addressed,
    // "sensitivity" when the available labels are listed.
    enum class Capitalization {
        UpCase = 0,
        LowCase = 1,
    };
    Q_ENUM(Capitalization)

    using GovernanceNetworkJob::GovernanceNetworkJob;

    Governance::LabelType labelType() const { return _labelType; }
    void setLabelType(Governance::LabelType labelType);
    bool hasRequiredProperties() const override;
    QString labelTypeText(Capitalization capitalization) const;

signals:
    void labelTypeChanged();

private:
    // Starts out invalid, so a job whose label type was never set is refused instead of asking
    // about some default type.
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
};

// Base of the two jobs that change one label. Both use labelPath, so the address is built in one
// place.
class TypedWithLabelIdGovernanceNetworkJob : public TypedGovernanceNetworkJob
{
    Q_OBJECT
    Q_PROPERTY(QString labelId READ labelId WRITE setLabelId NOTIFY labelIdChanged)

public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;

    QString labelId() const { return _labelId; }
    void setLabelId(const QString &labelId);
    bool hasRequiredProperties() const override;
    // The path that names one label of the entity; the id percent-encoded.
    QString labelPath() const;

signals:
    void labelIdChanged();

private:
    QString _labelId;
};

// Sends a POST to the label's path.
class ApplyGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;
    QString path() const override { return labelPath(); }

public slots:
    void start() override;
    void start(const QString &labelId);
};

// Addresses the same path as ApplyGovernanceLabel; the DELETE verb alone makes it a removal.
class DeleteGovernanceLabel : public TypedWithLabelIdGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedWithLabelIdGovernanceNetworkJob::TypedWithLabelIdGovernanceNetworkJob;
    QString path() const override { return labelPath(); }

public slots:
    void start() override;
    void start(const QString &labelId);
};

// Lists what the server offers for one label type, hence the typed base without a label id.
class GetAvailableGovernanceLabels : public TypedGovernanceNetworkJob
{
    Q_OBJECT
public:
    using TypedGovernanceNetworkJob::TypedGovernanceNetworkJob;
    QString path() const override;

public slots:
    void start() override;
    void start(VRN::Governance::LabelType labelType, const QString &entityId);
};

// Derives from the untyped base because its path ends at the entity and names no label type.
class GetGovernanceLabels : public GovernanceNetworkJob
{
    Q_OBJECT
public:
    using GovernanceNetworkJob::GovernanceNetworkJob;
    QString path() const override;

public slots:
    void start() override;
    void start(const QString &entityId);
};

}
