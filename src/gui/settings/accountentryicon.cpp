/*
 * Draws the faded picture with its offline badge into a new pixmap, and hands the picture back
 * untouched when the account is connected or there is nothing to draw.
 */
#include "accountentryicon.h"

#include "theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace VRN {

QIcon accountEntryIcon(const QIcon &picture, bool connected, QSize size, const QColor &ring)
{
    if (connected || picture.isNull() || size.isEmpty()) {
        return picture;
    }
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap has device pixels but is painted in logical ones: size 32 at ratio 2 gives 64
    // pixels.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(0.5);
    painter.drawPixmap(QRect(QPoint(0, 0), size), picture.pixmap(size, ratio));
    painter.setOpacity(1.0);

    // The same mark as on the avatar of the tray's activities window.
    const int badge = qRound(size.width() * 0.45);
    // Width 64 gives a badge of 29 (28.8 rounded) and a ring of 29 / 8 = 3; small badges keep a
    // ring of 1.
    const int ringWidth = qMax(1, badge / 8);
    const QRect badgeRect(size.width() - badge, size.height() - badge, badge, badge);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    painter.drawEllipse(badgeRect.adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth));
    Theme::instance()->folderOfflineIcon(false).paint(&painter, badgeRect);
    painter.end();

    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    return icon;
}

}
