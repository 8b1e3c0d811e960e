#pragma once

#include <QPalette>
#include <QPointer>
#include <QWizardPage>

class QLabel;

namespace VRN {

// A wizard page that shows folder warnings, one as text and several as a list.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    // The warnings as rich text, each escaped.
    static QString warningsToHtml(const QStringList &warnings);

protected:
    // Gives the label the warning colours, again whenever the style changes.
    void setWarningLabel(QLabel *label);
    void changeEvent(QEvent *event) override;

private:
    QPointer<QLabel> _warningLabel;
};

// `palette` with a pale yellow (dark olive in dark mode) background for warning labels.
QPalette makeWarningPalette(const QPalette &palette);

}
