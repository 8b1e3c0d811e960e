/*
 * Holds the governance labels of one entity as a list model and lets the user change which of them
 * are assigned. A refresh is only requested by signal; the reply comes back through
 * setAvailableLabelsJsonData(), which rebuilds the rows. Each row keeps the server's state beside
 * the local one, so toggling stays local until apply() starts a network job for each row that
 * differs. When the last job has ended, the model asks for a new refresh, and the server's answer
 * replaces the local state.
 */
#include "governancelabelslistmodel.h"

#include "governance/governancenetworkjob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

namespace VRN {

Q_LOGGING_CATEGORY(lcGovernanceLabelsListModel, "brightmere.gui.governance.labelslistmodel", QtInfoMsg)

namespace {
    QString labelTypeName(Governance::LabelType type)
    {
        switch (type) {
        case Governance::LabelType::Sensitivity:
            return QStringLiteral("sensitivity");
        case Governance::LabelType::Retention:
            return QStringLiteral("retention");
        case Governance::LabelType::LegalHold:
            return QStringLiteral("hold");
        case Governance::LabelType::InvalidLabelType:
            break;
        }
        return {};
    }
}

GovernanceLabelsListModel::GovernanceLabelsListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int GovernanceLabelsListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : _labels.size();
}

QHash<int, QByteArray> GovernanceLabelsListModel::roleNames() const
{
    return {
        { int(LabelsListModelRoles::IdRole), "id" },
        { int(LabelsListModelRoles::NameRole), "name" },
        { int(LabelsListModelRoles::PriorityRole), "priority" },
        { int(LabelsListModelRoles::DescriptionRole), "description" },
        { int(LabelsListModelRoles::ColorRole), "color" },
        { int(LabelsListModelRoles::SelectedRole), "isSelected" },
    };
}

QVariant GovernanceLabelsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= _labels.size()) {
        return {};
    }
    const auto &label = _labels.at(index.row());
    switch (static_cast<LabelsListModelRoles>(role)) {
    case LabelsListModelRoles::IdRole:
        return label.id;
    case LabelsListModelRoles::NameRole:
        return label.name;
    case LabelsListModelRoles::PriorityRole:
        return label.priority;
    case LabelsListModelRoles::DescriptionRole:
        return label.description;
    case LabelsListModelRoles::ColorRole:
        return label.color;
    case LabelsListModelRoles::SelectedRole:
        // This is the local state, including toggles that have not been applied yet.
        return label.selection == GovernanceLabel::SelectionState::Selected;
    }
    return {};
}

// Asks for no refresh. The account has to be set before the label type and entity id, whose
// setters do ask but are turned down while there is no account.
void GovernanceLabelsListModel::setAccount(const AccountPtr &account)
{
    if (account == _account) {
        return;
    }
    _account = account;
    emit accountChanged();
}

void GovernanceLabelsListModel::setApiVersion(Governance::ApiVersion apiVersion)
{
    if (apiVersion == _apiVersion) {
        return;
    }
    _apiVersion = apiVersion;
    emit apiVersionChanged();
}

void GovernanceLabelsListModel::setEntityType(Governance::EntityType entityType)
{
    if (entityType == _entityType) {
        return;
    }
    _entityType = entityType;
    emit entityTypeChanged();
}

void GovernanceLabelsListModel::setLabelType(Governance::LabelType labelType)
{
    if (labelType == _labelType) {
        return;
    }
    _labelType = labelType;
    emit labelTypeChanged();
    emitRefreshData();
}

void GovernanceLabelsListModel::setEntityId(const QString &entityId)
{
    if (entityId == _entityId) {
        return;
    }
    _entityId = entityId;
    emit entityIdChanged();
    emitRefreshData();
}

void GovernanceLabelsListModel::setLabelBehavior(LabelBehavior labelBehavior)
{
    if (labelBehavior == _labelBehavior) {
        return;
    }
    _labelBehavior = labelBehavior;
    emit labelBehaviorChanged();
}

bool GovernanceLabelsListModel::isModelStateValid() const
{
    return !_entityId.isEmpty() && _labelType != Governance::LabelType::InvalidLabelType && _account;
}

void GovernanceLabelsListModel::emitRefreshData()
{
    // While the setters are called one after another the state is incomplete, so the first of them
    // may end here with just the warning; the setter that completes it gets through.
    if (!isModelStateValid()) {
        qCWarning(lcGovernanceLabelsListModel) << "cannot Q_EMIT refreshData signal from an invalid model state";
        return;
    }
    _replyObject = {};
    emit refreshAvailableLabelsData(_labelType, _entityId);
}

void GovernanceLabelsListModel::setAvailableLabelsJsonData(const QJsonDocument &reply)
{
    _replyObject = reply.object();
    if (!isModelStateValid()) {
        qCWarning(lcGovernanceLabelsListModel) << "setting data in an invalid model state";
        return;
    }
    // A reply without "ocs" leaves the current rows in place.
    if (_replyObject.contains(QStringLiteral("ocs"))) {
        refreshModel();
    }
}

// Unwraps {"ocs": {"data": ...}} and returns the inner value. A missing level gives a null value,
// which refreshModel() turns into an empty array and thus an empty list.
QJsonValue GovernanceLabelsListModel::readOcsReply(const QJsonObject &object)
{
    if (!object.contains(QStringLiteral("ocs"))) {
        qCWarning(lcGovernanceLabelsListModel) << "wrong format for reply" << object;
        return {};
    }
    const auto ocs = object.value(QStringLiteral("ocs")).toObject();
    if (!ocs.contains(QStringLiteral("data"))) {
        qCWarning(lcGovernanceLabelsListModel) << "wrong format for reply" << ocs;
        return {};
    }
    return ocs.value(QStringLiteral("data"));
}

// Replaces all rows with those of the stored reply. Toggles not yet applied are lost, as both
// states of each row start from the server's value.
void GovernanceLabelsListModel::refreshModel()
{
    const auto array = readOcsReply(_replyObject).toArray();
    qCDebug(lcGovernanceLabelsListModel) << "label type:" << _labelType << "entity id:" << _entityId << "label behavior:" << _labelBehavior
                                         << "data:" << array;
    beginResetModel();
    _labels.clear();
    for (const auto &element : array) {
        const auto object = element.toObject();
        // A missing key or a value that is not a string gives an empty text.
        const auto text = [&object](const QString &key) {
            const auto value = object.value(key);
            return value.isString() ? value.toString() : QString();
        };
        GovernanceLabel label;
        label.id = text(QStringLiteral("id"));
        label.name = text(QStringLiteral("name"));
        const auto priority = object.value(QStringLiteral("priority")).toDouble();
        // Only whole numbers within the qint32 range are kept: 3 stays 3, while 2.5 and 3000000000
        // become 0, as does a value that is not a number.
        label.priority = (priority == std::floor(priority) && std::abs(priority) <= std::numeric_limits<qint32>::max()) ? qint32(priority) : 0;
        label.description = text(QStringLiteral("description"));
        label.color = text(QStringLiteral("color"));
        // Only a JSON true counts as assigned; a missing key, 1 or "true" does not.
        label.serverSelection = object.value(QStringLiteral("isAssigned")) == QJsonValue(true) ? GovernanceLabel::SelectionState::Selected
                                                                                             : GovernanceLabel::SelectionState::NotSelected;
        label.selection = label.serverSelection;
        qCDebug(lcGovernanceLabelsListModel) << "label type:" << _labelType << "entity id:" << _entityId << "checking existing:"
                                             << labelTypeName(_labelType) << "current label:" << object;
        _labels.append(label);
    }
    _replyObject = {};
    endResetModel();
    emit isEmptyChanged();
    setHasPendingChanges(false);
}

void GovernanceLabelsListModel::toggleLabel(int row)
{
    if (row < 0 || row >= _labels.size()) {
        qCWarning(lcGovernanceLabelsListModel) << "impossible to toggle the selected state of a label with invalid index" << row;
        return;
    }
    auto &label = _labels[row];
    label.selection = label.selection == GovernanceLabel::SelectionState::Selected ? GovernanceLabel::SelectionState::NotSelected
                                                                                   : GovernanceLabel::SelectionState::Selected;
    emit dataChanged(index(row), index(row), { int(LabelsListModelRoles::SelectedRole) });
    // Computed anew over all rows, not just set: toggling the same row twice leaves nothing
    // pending.
    updateHasPendingChanges();
}

void GovernanceLabelsListModel::updateHasPendingChanges()
{
    const bool pending = std::any_of(_labels.cbegin(), _labels.cend(), [](const GovernanceLabel &label) {
        return label.selection != label.serverSelection;
    });
    setHasPendingChanges(pending);
}

void GovernanceLabelsListModel::setHasPendingChanges(bool value)
{
    if (value == _hasPendingChanges) {
        return;
    }
    _hasPendingChanges = value;
    emit hasPendingChangesChanged();
}

void GovernanceLabelsListModel::setBusy(bool busy)
{
    _busy = busy;
    emit busyChanged();
}

void GovernanceLabelsListModel::etagChanged()
{
    emitRefreshData();
}

// Takes back local toggles without asking the server, and notifies only for the rows that really
// change.
void GovernanceLabelsListModel::reset()
{
    for (int row = 0; row < _labels.size(); ++row) {
        auto &label = _labels[row];
        if (label.selection != label.serverSelection) {
            label.selection = label.serverSelection;
            emit dataChanged(index(row), index(row), { int(LabelsListModelRoles::SelectedRole) });
        }
    }
    setHasPendingChanges(false);
}

void GovernanceLabelsListModel::apply()
{
    setBusy(true);
    // A job may end while it is being started. With two changed labels, the first would then leave
    // _pendingLabelIds empty and labelsWereModified() would finish the whole run before the second
    // had begun; this flag holds it back.
    _applying = true;
    _applyErrors.clear();
    bool changed = false;
    // A copy, because signals emitted while a job starts can lead to changes in _labels during the
    // loop.
    const auto labels = _labels;
    for (const auto &label : labels) {
        if (label.selection != label.serverSelection) {
            changed = true;
            _pendingLabelIds.insert(label.id);
            startJob(label);
        }
    }
    _applying = false;
    if (changed) {
        // Usually returns at once because jobs are still pending; it finishes the run here if all
        // of them ended inside the loop.
        labelsWereModified();
    } else {
        setBusy(false);
    }
}

// Starts one job that brings the server in line with the label's local state: apply when selected,
// delete otherwise. The id is copied for the callbacks, which can run long after the label passed
// in is gone.
void GovernanceLabelsListModel::startJob(const GovernanceLabel &label)
{
    TypedWithLabelIdGovernanceNetworkJob *job = nullptr;
    if (label.selection == GovernanceLabel::SelectionState::Selected) {
        job = new ApplyGovernanceLabel;
    } else {
        job = new DeleteGovernanceLabel;
    }
    const QPointer<GovernanceLabelsListModel> model(this);
    const auto id = label.id;
    // The job may outlive the model (the dialog closed): then it only goes.
    connect(job, &GovernanceNetworkJob::finished, job, [model, job, id] {
        if (model) {
            model->_pendingLabelIds.remove(id);
            model->labelsWereModified();
        }
        // Deferred, since the job is still emitting the signal that led here.
        job->deleteLater();
    });
    connect(job, &GovernanceNetworkJob::finishedWithError, job, [model, job, id](int, const QString &message) {
        if (model) {
            model->_pendingLabelIds.remove(id);
            // Kept as well as shown now, so that labelsWereModified() can show it again after the
            // refresh.
            model->_applyErrors.append(message);
            emit model->displayError(message);
            model->labelsWereModified();
        }
        job->deleteLater();
    });
    // The callbacks are connected before start(), so even a job that ends at once is noticed.
    job->setAccount(_account);
    job->setLabelType(_labelType);
    job->setEntityId(_entityId);
    if (auto apply = qobject_cast<ApplyGovernanceLabel *>(job)) {
        apply->start(id);
    } else {
        static_cast<DeleteGovernanceLabel *>(job)->start(id);
    }
}

// Called after each job and at the end of apply(); only the call that finds no job pending and
// apply() out of its loop goes on. A label whose job failed then shows whatever state the
// refreshed reply reports.
void GovernanceLabelsListModel::labelsWereModified()
{
    if (_applying || !_pendingLabelIds.isEmpty()) {
        return;
    }
    setHasPendingChanges(false);
    emitRefreshData();
    setBusy(false);
    // The refresh's start empties the dialog's error line: the user still
    // has to learn that a change failed.
    const auto errors = std::exchange(_applyErrors, {});
    // The list was emptied beforehand, so a slot that calls apply() again does not disturb this
    // loop.
    for (const auto &error : errors) {
        if (!error.isEmpty()) {
            emit displayError(error);
        }
    }
}

}
