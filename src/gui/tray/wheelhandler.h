#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QWheelEvent;

// Mouse-wheel scrolling of a Flickable in steps of the desktop's own size:
// the wheel moves the target's content by a number of lines per notch
// (the desktop's wheel setting) instead of Qt Quick's default velocity
// flick, and stops at the content's ends. Created by QML documents as
// "WheelHandler" beside a Flickable (a ListView, a ScrollView's flickable).
// GUI thread only.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)
    Q_PROPERTY(qreal horizontalStepSize READ horizontalStepSize WRITE setHorizontalStepSize NOTIFY horizontalStepSizeChanged)
    // Whether the target still sees the wheel events this handler used.
    Q_PROPERTY(bool blockTargetWheel READ blockTargetWheel WRITE setBlockTargetWheel NOTIFY blockTargetWheelChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);
    qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal size);
    qreal horizontalStepSize() const { return _horizontalStepSize; }
    void setHorizontalStepSize(qreal size);
    bool blockTargetWheel() const { return _blockTargetWheel; }
    void setBlockTargetWheel(bool block);

    // One wheel event on the target: scrolls it and tells whether it moved.
    bool scrollTarget(const QWheelEvent *event);

signals:
    void targetChanged();
    void verticalStepSizeChanged();
    void horizontalStepSizeChanged();
    void blockTargetWheelChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static qreal defaultStepSize();
    // Moves the content along one axis ("Y" or "X") by `delta` pixels,
    // within the content's ends; whether it moved.
    bool moveContent(const char *axis, qreal delta);

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize;
    qreal _horizontalStepSize;
    bool _blockTargetWheel = true;
};
