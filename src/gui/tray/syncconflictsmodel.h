#pragma once

#include "folderdialogs/conflictsolver.h"
#include "activity/activity.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>

namespace VRN {

// The rows of the resolve-conflicts window: one per conflict activity, the
// local version (the conflict copy) beside the server version (the base
// file), each side ticked or not; applySolution settles every chosen row.
// GUI thread only.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(VRN::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)
    // Why the last attempt to settle the conflicts did nothing; empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    enum class SyncConflictRoles : int {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    ActivityList conflictActivities() const { return _data; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }
    QString notice() const { return _notice; }

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();
    void noticeChanged();

public slots:
    void setConflictActivities(const VRN::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    // Settles every row with a ticked version; false, with the notice set,
    // when no row has one (the window then stays open).
    bool applySolution();

private:
    struct ConflictEntry
    {
        QString existingFileName;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;

        bool isChosen() const { return existingSelected || conflictSelected; }
        ConflictSolver::Solution chosenSolution() const;
    };

    void updateConflictsData();
    void setNotice(const QString &notice);
    void markSelected(bool ConflictEntry::*field, bool *allFlag, void (SyncConflictsModel::*allSignal)(), bool value,
        const QModelIndex &index, int role);
    void selectAll(bool ConflictEntry::*field, bool *allFlag, void (SyncConflictsModel::*allSignal)(), bool selected, SyncConflictRoles role);

    ActivityList _data;
    QList<ConflictEntry> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
    QString _notice;
};

}
