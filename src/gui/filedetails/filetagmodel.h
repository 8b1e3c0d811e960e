/*
 * Declares a list model that holds every tag it received but can show fewer rows. Views read the
 * rows, while totalTags and overflowTagsString describe what the limit hides. A change of path or
 * account empties the list and asks the server again; a change of the limit works on the tags
 * already held.
 */
#pragma once

#include "account.h"

#include <QAbstractListModel>
#include <QStringList>

namespace VRN {

// The tags of one file on the server, its own tags then its system tags,
// read with one PROPFIND; keeps a display limit and the text of the tags
// beyond it. GUI thread.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(VRN::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    // Starts the request at once if account and path are set; the list is empty until the reply is
    // processed.
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    QString serverRelativePath() const { return _serverRelativePath; }
    AccountPtr account() const { return _account; }
    int maxTags() const { return _maxTags; }
    // Counts the tags beyond the limit too, so it can exceed rowCount().
    int totalTags() const { return _tags.size(); }
    QString overflowTagsString() const { return _overflowTagsString; }

signals:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

public slots:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const VRN::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    // Drops the current rows and fetches again for the path and account now set.
    void resetForNewFile();

private slots:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    // 0 or less means no limit on the rows.
    int _maxTags = 0;
    QString _overflowTagsString;
};

}
