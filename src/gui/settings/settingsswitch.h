#pragma once

#include <QAbstractButton>

namespace VRN {

// The on/off control of the settings pages: a painted track with a knob,
// used exactly like a checkable button (isChecked, setChecked, toggled).
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

}
