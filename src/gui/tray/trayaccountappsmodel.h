#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>

namespace VRN {

class AccountApp;

// The server's web apps of one account, chosen by its position in the
// account list. One instance per process; GUI thread only.
class TrayAccountAppsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(Roles)

    static TrayAccountAppsModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // Only http and https addresses are opened; anything else is logged.
    static bool openUrl(const QUrl &url);

signals:
    void countChanged();

public slots:
    void setUserId(int userId);
    void openAppUrl(const QUrl &url);

private:
    explicit TrayAccountAppsModel(QObject *parent = nullptr);
    bool showsApps(const QList<AccountApp *> &apps) const;
    void dropDeletedApps();

    int _userId = -1;
    // The account state owns the apps and replaces them on every fetch.
    QList<QPointer<AccountApp>> _apps;
};

}
