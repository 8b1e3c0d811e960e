#include "trayaccountappsmodel.h"

#include "app/accountmanager.h"
#include "app/accountstate.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcTrayApps, "brightmere.gui.trayapps", QtInfoMsg)

TrayAccountAppsModel *TrayAccountAppsModel::instance()
{
    static TrayAccountAppsModel *model = new TrayAccountAppsModel;
    return model;
}

TrayAccountAppsModel::TrayAccountAppsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int TrayAccountAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant TrayAccountAppsModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _apps.size()) {
        return {};
    }
    const auto app = _apps.at(index.row());
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrayAccountAppsModel::roleNames() const
{
    return { { NameRole, "appName" }, { UrlRole, "appUrl" }, { IconUrlRole, "appIconUrl" } };
}

void TrayAccountAppsModel::setUserId(int userId)
{
    QList<AccountApp *> candidates;
    const auto accounts = AccountManager::instance()->accounts();
    if (userId >= 0 && userId < accounts.size() && accounts.at(userId)) {
        candidates = accounts.at(userId)->appList();
    }
    if (userId == _userId && candidates == _apps) {
        return;
    }
    _userId = userId;
    if (candidates == _apps) {
        return;
    }
    const auto oldCount = _apps.size();
    if (oldCount > 0) {
        beginRemoveRows({}, 0, int(oldCount) - 1);
        _apps.clear();
        endRemoveRows();
    }
    if (!candidates.isEmpty()) {
        beginInsertRows({}, 0, int(candidates.size()) - 1);
        _apps = candidates;
        endInsertRows();
    }
    if (_apps.size() != oldCount) {
        emit countChanged();
    }
}

bool TrayAccountAppsModel::openUrl(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qCWarning(lcTrayApps) << "Not opening an app address that is not http or https:" << url.toDisplayString();
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcTrayApps) << "Could not open the browser for" << url.toDisplayString();
        return false;
    }
    return true;
}

void TrayAccountAppsModel::openAppUrl(const QUrl &url)
{
    openUrl(url);
}

}
