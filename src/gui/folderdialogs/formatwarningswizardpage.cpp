/*
 * Turns warnings into escaped HTML and gives a warning label a background that suits the light or
 * dark theme. setWarningLabel() colours the label and remembers it, and changeEvent() colours it
 * again after palette, style or theme changes.
 */
#include "formatwarningswizardpage.h"

#include "theme.h"
#include "utility.h"

#include <QEvent>
#include <QLabel>

namespace VRN {

QString FormatWarningsWizardPage::warningsToHtml(const QStringList &warnings)
{
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        return Utility::escape(warnings.first());
    }
    QString html = QStringLiteral("<ul>");
    for (const auto &warning : warnings) {
        html += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    return html + QStringLiteral("</ul>");
}

void FormatWarningsWizardPage::setWarningLabel(QLabel *label)
{
    _warningLabel = label;
    _warningLabel->setPalette(makeWarningPalette(_warningLabel->palette()));
}

void FormatWarningsWizardPage::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The QPointer is null before setWarningLabel() and again once the label is deleted, while
        // change events can arrive at either time.
        if (_warningLabel) {
            _warningLabel->setPalette(makeWarningPalette(_warningLabel->palette()));
        }
        break;
    default:
        break;
    }
    QWizardPage::changeEvent(event);
}

QPalette makeWarningPalette(const QPalette &palette)
{
    auto warning = palette;
    const auto color = Theme::instance()->darkMode() ? QColor(63, 63, 0) : QColor(255, 255, 192);
    // Sets both roles, as widgets differ in which of them they paint as background.
    warning.setBrush(QPalette::All, QPalette::Window, color);
    warning.setBrush(QPalette::All, QPalette::Base, color);
    return warning;
}

}
