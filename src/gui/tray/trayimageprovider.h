#pragma once

#include "app/accountstate.h"

#include <QColor>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QStringList>

#include <memory>

class QNetworkReply;

// One image for a tray window. The id lists candidates separated by ";",
// tried in order: ":/client..." resources, ":/fileicon<local path>" and
// server URLs of an account, fetched with its credentials; "/<colour>" at
// the end recolours server SVGs. Lives on the thread that asked for it
// (the engine's loading thread); icons and requests are made on the GUI
// thread and their results come back queued. Finishes exactly once.
class AsyncImageResponse : public QQuickImageResponse
{
    Q_OBJECT
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);
    ~AsyncImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;
    QImage image() const { return _image; }

    void tryNextCandidate();
    void handleImageReply(QNetworkReply *reply);
    void finishWithImage(const QImage &image);

    // The account a server image belongs to: the first whose URL has the
    // same scheme, host and port and whose path contains the image's path.
    // Credentials go nowhere else. GUI thread.
    static VRN::AccountStatePtr accountForImageUrl(const QUrl &url);

private:
    struct Link;

    void handleImageData(const QByteArray &body);
    // Runs `work` on the GUI thread; it may post back with `postBack`.
    void onGuiThread(std::function<void()> work);
    static void postBack(const std::shared_ptr<Link> &link, std::function<void(AsyncImageResponse *)> call);

    QImage _image;
    QStringList _candidates;
    QSize _requestedSize;
    QColor _recolour;
    int _index = 0;
    bool _finished = false;
    std::shared_ptr<Link> _link;
};

namespace VRN {

// "image://tray-image-provider/<id>", see AsyncImageResponse. Owned by its engine.
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

}
