#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

namespace VRN::Test {

// What the display shows of a window the moment it appears, before its
// program has had a chance to draw: read by a thread of its own over its
// own connection to the X server, so that a busy GUI thread cannot delay
// the look. Watches the next window named `objectName` that is shown after
// construction.
class FirstSight : public QObject
{
public:
    explicit FirstSight(const QString &objectName);
    ~FirstSight() override;
    Q_DISABLE_COPY_MOVE(FirstSight)

    // The window's contents as first seen mapped; null when the window did
    // not appear within `timeoutMs`.
    QImage picture(int timeoutMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Watch;
    QString _objectName;
    std::shared_ptr<Watch> _watch;
};

}
