/*
 * Turns wheel events on a target item into direct writes to its content position. The handler
 * installs itself as the target's event filter; a wheel event becomes a pixel distance for each
 * axis, which is then limited to the content's ends and written through the item's properties.
 * Whether anything moved travels back to the filter, which uses it to decide if the target still
 * gets the event.
 */
#include "wheelhandler.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Qt's angle delta of one wheel notch (eighths of a degree).
constexpr qreal notchAngle = 120;
}

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
    , _verticalStepSize(defaultStepSize())
    , _horizontalStepSize(defaultStepSize())
{
}

WheelHandler::~WheelHandler()
{
    // The guarded pointer is null once the item has been destroyed, so the item may go before the
    // handler.
    if (_target) {
        _target->removeEventFilter(this);
    }
}

// Evaluated at construction, so a later change of the desktop setting or font does not alter
// existing step sizes. With 3 lines of 17 pixels, a notch moves 51.
qreal WheelHandler::defaultStepSize()
{
    // The desktop's lines per notch, a line as high as the application's text.
    return QGuiApplication::styleHints()->wheelScrollLines() * QFontMetricsF(QGuiApplication::font()).height();
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (target == _target) {
        return;
    }
    if (_target) {
        // The old item must lose the filter before the pointer changes, or its events would keep
        // arriving here.
        _target->removeEventFilter(this);
    }
    _target = target;
    if (_target) {
        _target->installEventFilter(this);
    }
    emit targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal size)
{
    if (size != _verticalStepSize) {
        _verticalStepSize = size;
        emit verticalStepSizeChanged();
    }
}

void WheelHandler::setHorizontalStepSize(qreal size)
{
    if (size != _horizontalStepSize) {
        _horizontalStepSize = size;
        emit horizontalStepSizeChanged();
    }
}

void WheelHandler::setBlockTargetWheel(bool block)
{
    if (block != _blockTargetWheel) {
        _blockTargetWheel = block;
        emit blockTargetWheelChanged();
    }
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _target || event->type() != QEvent::Wheel) {
        return QObject::eventFilter(watched, event);
    }
    const auto moved = scrollTarget(static_cast<QWheelEvent *>(event));
    // At the end of the content nothing moves, so the event passes on to the target even when
    // blocking is on.
    return moved && _blockTargetWheel;
}

bool WheelHandler::scrollTarget(const QWheelEvent *event)
{
    if (!_target) {
        return false;
    }
    // Touchpads report pixels; wheels report notches.
    auto vertical = event->pixelDelta().y() != 0 ? qreal(event->pixelDelta().y()) : event->angleDelta().y() / notchAngle * _verticalStepSize;
    // With a step of 51, an angle of 120 gives 51 pixels and a half notch of 60 gives 25.5. Pixel
    // deltas are taken as they are, without the step size.
    auto horizontal = event->pixelDelta().x() != 0 ? qreal(event->pixelDelta().x()) : event->angleDelta().x() / notchAngle * _horizontalStepSize;
    // Shift turns a plain wheel sideways.
    if (event->modifiers() & Qt::ShiftModifier && horizontal == 0) {
        std::swap(vertical, horizontal);
    }
    // Undoes the platform's reversed deltas, so the wheel's physical direction counts whatever the
    // system setting.
    if (event->inverted()) {
        vertical = -vertical;
        horizontal = -horizontal;
    }
    // Turning the wheel away from the user moves the view up: the content down.
    const auto movedY = vertical != 0 && moveContent("Y", -vertical);
    // Kept apart from the vertical call: joining both calls with "||" would skip this axis
    // whenever the other one moved.
    const auto movedX = horizontal != 0 && moveContent("X", -horizontal);
    return movedY || movedX;
}

bool WheelHandler::moveContent(const char *axis, qreal delta)
{
    // The "@" stands for the axis, so "origin@" reads "originY". A property the target lacks reads
    // as 0.
    const auto read = [this, axis](const char *name) {
        return _target->property(QByteArray(name).replace('@', axis).constData()).toReal();
    };
    const auto vertical = qstrcmp(axis, "Y") == 0;
    const auto viewSize = vertical ? _target->height() : _target->width();
    const auto contentSize = read(vertical ? "contentHeight" : "contentWidth");
    const auto origin = read("origin@");
    const auto lowest = origin - read(vertical ? "topMargin" : "leftMargin");
    // With origin 0, content 1000, view 400 and margins of 10, the range is -10 to 610. Content
    // shorter than the view would put the upper end below the lower one, which std::clamp does not
    // allow; the maximum then pins both to the lowest position.
    const auto highest = std::max(lowest, origin + contentSize - viewSize + read(vertical ? "bottomMargin" : "rightMargin"));
    const auto current = read("content@");
    const auto next = std::clamp(current + delta, lowest, highest);
    // The fuzzy comparison is of no use against 0, a common position, hence the shift by 1 on both
    // sides.
    if (qFuzzyCompare(next + 1, current + 1)) {
        return false;
    }
    _target->setProperty(QByteArray("content").append(axis).constData(), next);
    return true;
}
