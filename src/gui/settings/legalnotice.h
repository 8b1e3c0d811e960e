#pragma once

#include <QDialog>

namespace VRN {

namespace Ui {
    class LegalNotice;
}

// The program's copyright and licence statement with the distributor's
// line, opened from the Info page.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    Ui::LegalNotice *_ui;
};

}
