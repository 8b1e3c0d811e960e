#include "darkmodesource.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace VRN {

namespace {
    bool paletteIsDark()
    {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        return window.lightnessF() < 0.5;
    }
}

DarkModeSource::DarkModeSource(QObject *parent)
    : QObject(parent)
{
    if (auto app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &DarkModeSource::colorSchemeChanged);
#endif
        // Without a colour scheme the palette decides, so a palette that turns
        // from light to dark or back counts as a change too.
        _paletteIsDark = paletteIsDark();
        app->installEventFilter(this);
    }
}

DarkModeSource::~DarkModeSource() = default;

bool DarkModeSource::usesRegistryAppTheme() const
{
    // Linux desktops ship their own dark palettes; the registry value is a
    // stand-in that nothing there writes.
    return false;
}

DarkModeSource::ColorScheme DarkModeSource::colorScheme() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark:
            return ColorScheme::Dark;
        case Qt::ColorScheme::Light:
            return ColorScheme::Light;
        default:
            break;
        }
    }
#endif
    return ColorScheme::Unknown;
}

bool DarkModeSource::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = paletteIsDark();
        if (dark != _paletteIsDark) {
            _paletteIsDark = dark;
            emit colorSchemeChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace VRN
