/*
 * Fetches the list of profile actions for a user, keeps it as the current hovercard and then loads
 * an icon for each action. A reply is parsed into _currentHovercard first, because the icon jobs
 * refer to its actions by index. hovercardFetched is emitted once the list is there, without
 * waiting for jobs still running; each icon that arrives later is rendered from SVG, put in the
 * pixmap cache and announced by iconLoaded with the index of its action.
 */
#include "ocsprofileconnector.h"
#include "account.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "result.h"
#include "theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "brightmere.gui.ocsprofileconnector", QtInfoMsg)

namespace {
    // Same packed form as serverVersionInt(), so that versions compare as plain integers.
    constexpr int profilePageMinimumServerVersion = Account::makeServerVersion(23, 0, 0);

    Optional<QPixmap> createPixmapFromSvgData(const QByteArray &iconData)
    {
        QSvgRenderer svgRenderer;
        if (!svgRenderer.load(iconData)) {
            return {};
        }
        // The SVG is scaled to a fixed size in pixels, 32 by 32 on a high-density screen and 16 by
        // 16 otherwise.
        const QSize imageSize = Theme::isHidpi() ? QSize(32, 32) : QSize(16, 16);
        QImage scaledSvg(imageSize, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels; without the fill, the parts the SVG leaves
        // undrawn would show random content.
        scaledSvg.fill(QColor(QStringLiteral("transparent")));
        QPainter svgPainter { &scaledSvg };
        svgRenderer.render(&svgPainter);
        // Drawing is finished before the image is converted to a pixmap.
        svgPainter.end();
        return QPixmap::fromImage(scaledSvg);
    }

    Optional<QPixmap> iconDataToPixmap(const QByteArray &iconData)
    {
        // The data must begin with exactly "<svg". Bitmap formats are turned away, and so is an
        // SVG that opens with an XML declaration or a blank.
        if (!iconData.startsWith("<svg")) {
            return {};
        }
        return createPixmapFromSvgData(iconData);
    }

    QString profileStringOr(const QJsonObject &object, const QString &key, const QString &fallback)
    {
        // A missing key, a null or a number yields the fallback; an empty string is still a string
        // and is kept.
        const auto value = object.value(key);
        return value.isString() ? value.toString() : fallback;
    }

    HovercardAction jsonToAction(const QJsonObject &jsonActionObject)
    {
        const auto iconUrl = profileStringOr(jsonActionObject, QStringLiteral("icon"), QStringLiteral("no-icon"));
        const QUrl link(profileStringOr(jsonActionObject, QStringLiteral("hyperlink"), QStringLiteral("no-link")));
        HovercardAction action(profileStringOr(jsonActionObject, QStringLiteral("title"), QStringLiteral("No title")),
            QUrl(iconUrl), link);
        QPixmap iconPixmap;
        // A hit gives the action its icon at once. On a miss _icon stays a null pixmap until the
        // icon job delivers.
        if (QPixmapCache::find(iconUrl, &iconPixmap)) {
            action._icon = iconPixmap;
        }
        return action;
    }

    Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
    {
        Hovercard hovercard;
        hovercard._actions.reserve(jsonDataArray.size());
        // Entries that are not objects are skipped, so an index counts the kept actions: of
        // [object, 5, object] the last one becomes action 1.
        for (const auto &jsonEntry : jsonDataArray) {
            if (jsonEntry.isObject()) {
                hovercard._actions.push_back(jsonToAction(jsonEntry.toObject()));
            }
        }
        return hovercard;
    }
}

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    // An older server is not asked at all: the caller gets error() during the call itself.
    if (_account->serverVersionInt() < profilePageMinimumServerVersion) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion() << "does not support profile page";
        emit error();
        return;
    }
    const auto url = QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId);
    // Calls are not held back while another request runs; each successful reply replaces the
    // hovercard, so the last one to arrive stands.
    const auto job = new JsonApiJob(_account, url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;

    // The previous hovercard stays in place and no signal is emitted.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // Qt's JSON accessors turn a missing or mistyped level into an empty object or array, so such
    // a reply gives a hovercard without actions, and hovercardFetched is still emitted.
    const auto jsonData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(
        QStringLiteral("actions"));
    _currentHovercard = jsonToHovercard(jsonData.toArray());
    fetchIcons();
    emit hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard._actions.size(); ++i) {
        startFetchIconJob(i);
    }
}

void OcsProfileConnector::startFetchIconJob(const std::size_t hovercardActionIndex)
{
    const auto hovercardAction = _currentHovercard._actions[hovercardActionIndex];
    const auto iconJob = new IconJob(_account, hovercardAction._iconUrl, this);
    // The index is captured rather than a reference to the action, because the next reply replaces
    // the vector and would leave a reference dangling.
    connect(iconJob, &IconJob::jobFinished, iconJob, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType;
    });
}

void OcsProfileConnector::setHovercardActionIcon(const std::size_t index, const QPixmap &pixmap)
{
    auto &hovercardAction = _currentHovercard._actions[index];
    // Stored before the signal, so that a hovercard parsed from now on can find the icon by its
    // URL.
    QPixmapCache::insert(hovercardAction._iconUrl.toString(), pixmap);
    hovercardAction._icon = pixmap;
    emit iconLoaded(index);
}

void OcsProfileConnector::loadHovercardActionIcon(const std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // The icon of a hovercard that another one has replaced since.
    if (hovercardActionIndex >= _currentHovercard._actions.size()) {
        return;
    }
    const auto icon = iconDataToPixmap(iconData);
    // Empty both for data that is not taken as SVG and for an SVG the renderer fails to load.
    if (!icon) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, *icon);
}

const Hovercard &OcsProfileConnector::hovercard() const
{
    // Refers to the member itself: what the caller sees through it changes with the next reply and
    // with each icon that is set.
    return _currentHovercard;
}

}
