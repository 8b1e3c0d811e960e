#pragma once

#include "account.h"
#include "governance/governance.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QSet>

namespace VRN {

// One label the server offers for a file, with the user's choice.
struct GovernanceLabel
{
    Q_GADGET
public:
    enum class SelectionState : qint32 {
        Selected = 0,
        NotSelected = 1,
    };
    Q_ENUM(SelectionState)

    QString id;
    QString name;
    qint32 priority = 0;
    QString description;
    QString color;
    SelectionState serverSelection = SelectionState::NotSelected;
    SelectionState selection = SelectionState::NotSelected;
};

// The labels of one label type the server offers for one file, each with
// the user's current choice. Asks its owner for the data through
// refreshAvailableLabelsData and is handed the reply; apply() sends one
// apply or remove request per changed label. GUI thread.
class GovernanceLabelsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(VRN::Governance::ApiVersion apiVersion READ apiVersion WRITE setApiVersion NOTIFY apiVersionChanged)
    Q_PROPERTY(VRN::Governance::EntityType entityType READ entityType WRITE setEntityType NOTIFY entityTypeChanged)
    Q_PROPERTY(VRN::Governance::LabelType labelType READ labelType WRITE setLabelType NOTIFY labelTypeChanged)
    Q_PROPERTY(QString entityId READ entityId WRITE setEntityId NOTIFY entityIdChanged)
    Q_PROPERTY(LabelBehavior labelBehavior READ labelBehavior WRITE setLabelBehavior NOTIFY labelBehaviorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool hasPendingChanges READ hasPendingChanges NOTIFY hasPendingChangesChanged)

public:
    enum class LabelsListModelRoles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PriorityRole,
        DescriptionRole,
        ColorRole,
        SelectedRole,
    };
    Q_ENUM(LabelsListModelRoles)

    enum class LabelBehavior {
        UniqueLabel = 0,
        MultipleLabels = 1,
        UnknownLabelbehavior = 2,
    };
    Q_ENUM(LabelBehavior)

    explicit GovernanceLabelsListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountPtr account() const { return _account; }
    Governance::ApiVersion apiVersion() const { return _apiVersion; }
    Governance::EntityType entityType() const { return _entityType; }
    Governance::LabelType labelType() const { return _labelType; }
    QString entityId() const { return _entityId; }
    LabelBehavior labelBehavior() const { return _labelBehavior; }
    bool busy() const { return _busy; }
    bool isEmpty() const { return _labels.isEmpty(); }
    bool hasPendingChanges() const { return _hasPendingChanges; }

    void setAccount(const AccountPtr &account);
    void setApiVersion(Governance::ApiVersion apiVersion);
    void setEntityType(Governance::EntityType entityType);
    void setLabelType(Governance::LabelType labelType);
    void setEntityId(const QString &entityId);
    void setLabelBehavior(LabelBehavior labelBehavior);

    // Asks for the labels when the model has all it needs; used by the
    // dialog once all its bindings are set.
    Q_INVOKABLE void requestData() { emitRefreshData(); }

signals:
    void accountChanged();
    void apiVersionChanged();
    void entityTypeChanged();
    void labelTypeChanged();
    void entityIdChanged();
    void labelBehaviorChanged();
    void busyChanged();
    void isEmptyChanged();
    void hasPendingChangesChanged();
    void refreshAvailableLabelsData(VRN::Governance::LabelType labelType, const QString &entityId);
    void displayError(const QString &errorMessage);

public slots:
    void setAvailableLabelsJsonData(const QJsonDocument &reply);
    void toggleLabel(int row);
    void etagChanged();
    void labelsWereModified();
    void reset();
    void apply();

private:
    bool isModelStateValid() const;
    void emitRefreshData();
    void refreshModel();
    void setBusy(bool busy);
    void setHasPendingChanges(bool value);
    void updateHasPendingChanges();
    void startJob(const GovernanceLabel &label);
    static QJsonValue readOcsReply(const QJsonObject &object);

    AccountPtr _account;
    Governance::ApiVersion _apiVersion = Governance::ApiVersion::Version_1;
    Governance::EntityType _entityType = Governance::EntityType::Files;
    Governance::LabelType _labelType = Governance::LabelType::InvalidLabelType;
    QString _entityId;
    QList<GovernanceLabel> _labels;
    LabelBehavior _labelBehavior = LabelBehavior::UnknownLabelbehavior;
    QJsonObject _replyObject;
    QSet<QString> _pendingLabelIds;
    bool _busy = false;
    bool _applying = false;
    bool _hasPendingChanges = false;
    // The errors of one apply: shown after the refresh it ends with
    // started, which empties the dialog's error line.
    QStringList _applyErrors;
};

}
