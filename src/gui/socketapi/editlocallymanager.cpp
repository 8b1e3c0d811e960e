#include "editlocallymanager.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcEditLocally, "brightmere.gui.editlocally.manager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static auto manager = new EditLocallyManager;
    return manager;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    if (!QUrlQuery(url).hasQueryItem(QStringLiteral("token"))) {
        qCWarning(lcEditLocally) << "Invalid URL for file local editing: missing token";
        return;
    }
    qCInfo(lcEditLocally).noquote() << "Local editing requested for" << url.path();
    emit requestReceived(url);
}

}
