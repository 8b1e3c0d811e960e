/*
 * Produces tray images asynchronously from a list of candidates. The response parses its id in the
 * constructor and then walks the list: tryNextCandidate() sends an icon lookup or a server request
 * to the GUI thread, and the result returns through postBack() as a queued call on the response. A
 * missing or unreadable image moves the walk to the next candidate, and finishWithImage() ends it,
 * with an empty image when the list runs out. The shared Link joins the two threads; the work sent
 * to the GUI thread carries copies and does not touch the response's other members.
 */
#include "trayimageprovider.h"

#include "account.h"
#include "app/accountmanager.h"
#include "iconutils.h"
#include "replylimiter.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QMutex>
#include <QNetworkReply>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QSvgRenderer>
#include <QThread>

Q_LOGGING_CATEGORY(lcTrayImageProvider, "brightmere.gui.trayimageprovider", QtInfoMsg)

using namespace VRN;

namespace {
    const auto clientResourcePrefix = QStringLiteral(":/client");
    const auto fileIconPrefix = QStringLiteral(":/fileicon");

    QSize iconSize(const QSize &requested)
    {
        // An invalid or empty request, such as 48x0, gets 64x64, as a pixmap needs both sides.
        return requested.isValid() && !requested.isEmpty() ? requested : QSize(64, 64);
    }

    int effectivePort(const QUrl &url)
    {
        const auto scheme = url.scheme().toLower();
        // A port left out counts as the scheme's default, so an https URL without a port equals
        // one that says 443. Any other scheme without a port gives -1.
        return url.port(scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1));
    }
}

// The response's address for the GUI thread: cleared when the response goes,
// under the mutex, so a late result is dropped instead of posted to nothing.
struct AsyncImageResponse::Link
{
    QMutex mutex;
    AsyncImageResponse *response = nullptr;
};

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _requestedSize(requestedSize)
    , _link(std::make_shared<Link>())
{
    _link->response = this;
    if (id.isEmpty()) {
        finishWithImage({});
        return;
    }
    QString candidates = id;
    const auto parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        // The last part between slashes counts as a colour only if QColor can read it:
        // "a.svg;b.svg/red" gives red and leaves two candidates, while the file name at the end of
        // a plain path stays where it is.
        const auto colour = QColor::fromString(parts.last());
        if (colour.isValid()) {
            _recolour = colour;
            candidates.remove(QLatin1Char('/') + parts.last(), Qt::CaseSensitive);
        }
    }
    _candidates = candidates.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (_candidates.isEmpty()) {
        finishWithImage({});
        return;
    }
    tryNextCandidate();
}

AsyncImageResponse::~AsyncImageResponse()
{
    // Waits for a postBack() in progress, which holds the same mutex while it uses the pointer.
    // Calls already queued are discarded by Qt along with the object.
    QMutexLocker locker(&_link->mutex);
    _link->response = nullptr;
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::postBack(const std::shared_ptr<Link> &link, std::function<void(AsyncImageResponse *)> call)
{
    QMutexLocker locker(&link->mutex);
    // The call is only queued under the lock and runs later on the response's thread, so the lock
    // is not held while an image is handled.
    if (auto response = link->response) {
        QMetaObject::invokeMethod(response, [response, call] { call(response); }, Qt::QueuedConnection);
    }
}

void AsyncImageResponse::onGuiThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

AccountStatePtr AsyncImageResponse::accountForImageUrl(const QUrl &url)
{
    const auto scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return {};
    }
    for (const auto &state : AccountManager::instance()->accounts()) {
        const auto account = state ? state->account() : AccountPtr();
        if (!account) {
            continue;
        }
        const auto accountUrl = account->url();
        if (accountUrl.scheme().toLower() != scheme || accountUrl.host().toLower() != url.host().toLower()
            || effectivePort(accountUrl) != effectivePort(url)) {
            continue;
        }
        QString base = accountUrl.path();
        // The slash makes the prefix end at a folder name: with the account at /cloud, the paths
        // /cloud and /cloud/a match but /cloudy/a does not.
        if (!base.endsWith(QLatin1Char('/'))) {
            base += QLatin1Char('/');
        }
        if (url.path() == base.chopped(1) || url.path().startsWith(base)) {
            return state;
        }
    }
    return {};
}

void AsyncImageResponse::tryNextCandidate()
{
    if (_index < 0 || _index >= _candidates.size()) {
        finishWithImage({});
        return;
    }
    // The index moves on before any work starts, so whichever step fails can call this method
    // again and get the next candidate.
    const auto candidate = _candidates.at(_index++);
    const auto size = iconSize(_requestedSize);

    if (candidate.startsWith(clientResourcePrefix) || candidate.startsWith(fileIconPrefix)) {
        // Icons and pixmaps belong to the GUI thread.
        onGuiThread([link = _link, candidate, size] {
            QIcon icon;
            if (candidate.startsWith(fileIconPrefix)) {
                QFileIconProvider provider;
                icon = provider.icon(QFileInfo(candidate.mid(fileIconPrefix.size())));
            } else {
                icon = QIcon(candidate);
            }
            const auto image = icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage();
            postBack(link, [image](AsyncImageResponse *response) {
                if (image.isNull()) {
                    response->tryNextCandidate();
                } else {
                    response->finishWithImage(image);
                }
            });
        });
        return;
    }

    const QUrl url(candidate, QUrl::TolerantMode);
    // Without a scheme no account could match, so the text is passed over.
    if (!url.isValid() || url.scheme().isEmpty()) {
        tryNextCandidate();
        return;
    }
    onGuiThread([link = _link, url] {
        const auto state = accountForImageUrl(url);
        if (!state) {
            qCWarning(lcTrayImageProvider) << "No account for the image at" << url.host() << "- not fetched";
            postBack(link, [](AsyncImageResponse *response) { response->finishWithImage({}); });
            return;
        }
        const auto account = state->account();
        auto reply = account->sendRawRequest("GET", url, QNetworkRequest());
        ReplyLimiter::limit(reply, ReplyLimits::image());
        // Runs on the GUI thread, where the reply lives: the body is read there and only the bytes
        // go to the response.
        QObject::connect(reply, &QNetworkReply::finished, reply, [link, reply, account] {
            // A missing thumbnail (an error page) leaves the place to the next candidate.
            const auto body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
            reply->deleteLater();
            postBack(link, [body](AsyncImageResponse *response) { response->handleImageData(body); });
        });
    });
}

void AsyncImageResponse::handleImageReply(QNetworkReply *reply)
{
    // Takes the same path as a fetched body, for a caller that holds the reply itself. An error
    // becomes an empty body, and the reply is not deleted here.
    if (!reply) {
        finishWithImage({});
        return;
    }
    handleImageData(reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray());
}

void AsyncImageResponse::handleImageData(const QByteArray &body)
{
    if (_finished) {
        return;
    }
    // A failed request arrives as an empty body too; like an empty JSON array, it means there is
    // no image here.
    if (body.isEmpty() || body == QByteArrayLiteral("[]")) {
        tryNextCandidate();
        return;
    }
    const auto type = QMimeDatabase().mimeTypeForData(body);
    const bool isSvg = type.isValid() && type.inherits(QStringLiteral("image/svg+xml"));
    if (!isSvg) {
        const auto image = QImage::fromData(body);
        if (image.isNull()) {
            tryNextCandidate();
        } else if (!_requestedSize.isValid()) {
            finishWithImage(image);
        } else {
            // Fits inside the requested size: a 200x100 image asked for at 64x64 becomes 64x32.
            finishWithImage(image.scaled(_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        return;
    }
    QSvgRenderer renderer;
    if (!renderer.load(body)) {
        tryNextCandidate();
        return;
    }
    QImage rendered(_requestedSize, QImage::Format_ARGB32);
    rendered.fill(Qt::transparent);
    if (!rendered.isNull()) {
        QRectF target(QPointF(0, 0), QSizeF(_requestedSize));
        const auto defaultSize = renderer.defaultSize();
        if (defaultSize.isValid() && _requestedSize.isValid()) {
            // Centres the drawing without distorting it: a default size of 100x50 in 64x64 is
            // fitted to 64x32 and starts at y = 16.
            const auto fitted = defaultSize.scaled(_requestedSize, Qt::KeepAspectRatio);
            target = QRectF(QPointF((_requestedSize.width() - fitted.width()) / 2.0, (_requestedSize.height() - fitted.height()) / 2.0),
                QSizeF(fitted));
        }
        QPainter painter(&rendered);
        renderer.render(&painter, target);
    }
    if (_recolour.isValid() && !rendered.isNull()) {
        finishWithImage(Ui::IconUtils::recolour(rendered, _recolour));
    } else {
        finishWithImage(rendered);
    }
}

void AsyncImageResponse::finishWithImage(const QImage &image)
{
    // The first image wins; a second call changes nothing and emits nothing.
    if (_finished) {
        return;
    }
    _finished = true;
    _image = image;
    // The engine connects to the signal after it has the response, which
    // may finish inside its constructor.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
}

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}
