/*
 * Lists one account's apps for the tray as a flat list model. setUserId() takes a position in the
 * account list, compares that account's apps with the rows shown and swaps the whole list only
 * when they differ. The rows hold guarded pointers, since the apps belong to the account state,
 * and an app's destroyed signal leads to dropDeletedApps(), which removes the rows that have gone
 * null. Independently of the rows, openUrl() hands web addresses to the desktop.
 */
#include "trayaccountappsmodel.h"

#include "app/accountmanager.h"
#include "app/accountstate.h"

#include <QDesktopServices>
#include <QLoggingCategory>

#include <algorithm>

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
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant TrayAccountAppsModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _apps.size()) {
        return {};
    }
    const auto app = _apps.at(index.row());
    if (!app) {
        return {};
    }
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

bool TrayAccountAppsModel::showsApps(const QList<AccountApp *> &apps) const
{
    return std::equal(_apps.cbegin(), _apps.cend(), apps.cbegin(), apps.cend(),
        [](const QPointer<AccountApp> &shown, AccountApp *app) { return shown.data() == app; });
}

void TrayAccountAppsModel::setUserId(int userId)
{
    QList<AccountApp *> candidates;
    const auto accounts = AccountManager::instance()->accounts();
    // A position out of range, such as -1, leaves the candidates empty, which clears the model.
    if (userId >= 0 && userId < accounts.size() && accounts.at(userId)) {
        candidates = accounts.at(userId)->appList();
    }
    if (userId == _userId && showsApps(candidates)) {
        return;
    }
    _userId = userId;
    if (showsApps(candidates)) {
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
        for (const auto app : std::as_const(candidates)) {
            // The unique connection matters when an app is shown again after a switch to another
            // account and back: the earlier connection still stands.
            _apps.append(app);
            // A new fetch deletes the old apps: their rows go with them.
            connect(app, &QObject::destroyed, this, &TrayAccountAppsModel::dropDeletedApps, Qt::UniqueConnection);
        }
        endInsertRows();
    }
    // Three apps replaced by three others change the rows but not the count, so nothing is
    // emitted.
    if (_apps.size() != oldCount) {
        emit countChanged();
    }
}

void TrayAccountAppsModel::dropDeletedApps()
{
    const auto oldCount = _apps.size();
    // Goes backwards, so that removing a row does not shift those still to be visited. The
    // pointers are already null here: QObject clears them before it emits destroyed.
    for (auto row = int(_apps.size()) - 1; row >= 0; --row) {
        if (!_apps.at(row)) {
            beginRemoveRows({}, row, row);
            _apps.removeAt(row);
            endRemoveRows();
        }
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
