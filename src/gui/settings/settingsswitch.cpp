/*
 * Paints a checkable button as a sliding switch. The base class keeps the checked state and
 * handles clicks and keys, while paintEvent derives the picture from isChecked(), isEnabled() and
 * hasFocus() each time. The size hint equals the track size, and the control keeps no state of its
 * own.
 */
#include "settingsswitch.h"

#include <QPainter>
#include <QPainterPath>

namespace VRN {

namespace {
    constexpr qreal switchTrackWidth = 30;
    constexpr qreal switchTrackHeight = 16;
    // Inset and knob fill the track's height exactly: 3 + 10 + 3 = 16.
    constexpr qreal switchKnobInset = 3;
    constexpr qreal switchKnobSize = 10;
}

SettingsSwitch::SettingsSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const
{
    return { int(switchTrackWidth), int(switchTrackHeight) };
}

QSize SettingsSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Centres the track, so a widget larger than the size hint shows the same switch with empty
    // space around it.
    const QRectF track((width() - switchTrackWidth) * 0.5, (height() - switchTrackHeight) * 0.5, switchTrackWidth, switchTrackHeight);
    const bool checked = isChecked();
    QColor trackColor = checked ? QColor(0, 103, 158) : QColor(107, 107, 107);
    QColor knobColor = Qt::white;
    QColor shadowColor(0, 0, 0, 38);
    if (!isEnabled()) {
        trackColor.setAlphaF(checked ? 0.45 : 0.35);
        knobColor.setAlphaF(0.8);
        shadowColor.setAlphaF(0.08);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, switchTrackHeight / 2, switchTrackHeight / 2, Qt::AbsoluteSize);

    // The knob's centre lies 8 pixels in from either end: at left + 8 when off and at left + 30 -
    // 3 - 5 = left + 22 when on, a travel of 14 pixels.
    const qreal centerX = checked ? track.right() - switchKnobInset - switchKnobSize / 2 : track.left() + switchKnobInset + switchKnobSize / 2;
    QRectF knob(0, 0, switchKnobSize, switchKnobSize);
    knob.moveCenter(QPointF(centerX, track.center().y()));

    painter.setBrush(shadowColor);
    // The shadow has to be drawn before the knob, which then covers all but the sliver shifted out
    // below.
    painter.drawEllipse(knob.translated(0, 0.6));
    painter.setBrush(knobColor);
    painter.drawEllipse(knob);

    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.35);
        QPen pen(ring, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 pixels wide and centred on the outline, so insetting by 1 keeps the ring's
        // outer edge on the track's edge. The inset rectangle is 28 by 14, which gives a corner
        // radius of 7.
        const auto focusRect = track.adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(focusRect, focusRect.height() / 2, focusRect.height() / 2);
    }
}

}
