#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <vector>

class QJsonDocument;

namespace VRN {

// One action of a user's profile: its title, icon and link.
struct QUILLMOORSYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

struct QUILLMOORSYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> _actions;
};

// Fetches a user's profile actions (the hovercard) and renders their SVG
// icons, which are shared through the pixmap cache by URL. GUI thread.
class QUILLMOORSYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    const Hovercard &hovercard() const;

signals:
    void error();
    void hovercardFetched();
    void iconLoaded(const std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);

    void fetchIcons();
    void startFetchIconJob(const std::size_t hovercardActionIndex);
    void setHovercardActionIcon(const std::size_t index, const QPixmap &pixmap);
    void loadHovercardActionIcon(const std::size_t hovercardActionIndex, const QByteArray &iconData);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

}

Q_DECLARE_METATYPE(VRN::HovercardAction)
Q_DECLARE_METATYPE(VRN::Hovercard)
