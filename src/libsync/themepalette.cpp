// Dark mode, palettes and colour arithmetic of the theme.

#include "darkmodesource.h"
#include "theme.h"

#include "registryutility.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcTheme, "brightmere.gui.theme", QtInfoMsg)

namespace {

    bool isGuiApplication()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    }

    QPalette applicationPalette()
    {
        return isGuiApplication() ? QGuiApplication::palette() : QPalette();
    }

    // QApplication is tested first because it is a QGuiApplication as well, and its own
    // setPalette() also reaches the widgets. Without a GUI application nothing is set.
    void setApplicationPalette(const QPalette &palette)
    {
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QApplication::setPalette(palette);
        } else if (isGuiApplication()) {
            QGuiApplication::setPalette(palette);
        }
    }

    // The user's "AppsUseLightTheme" value; invalid when the key or value is
    // missing.
    QVariant appsUseLightTheme()
    {
        static const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        if (!Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, personalizeKey)) {
            return {};
        }
        return Utility::registryGetKeyValue(Utility::HKEY_CURRENT_USER, personalizeKey, QStringLiteral("AppsUseLightTheme"));
    }

} // namespace

// A setColor() call without a group writes the active, inactive and disabled colours alike. The
// Disabled colours at the end therefore have to stay last, or the general calls would overwrite
// them.
void Theme::fillDarkPalette()
{
    const QColor white(255, 255, 255);
    const QColor disabledGrey(127, 127, 127);
    const QColor highlight(42, 130, 218);

    _darkPalette.setColor(QPalette::WindowText, white);
    _darkPalette.setColor(QPalette::Button, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::Light, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::Midlight, QColor(78, 78, 78));
    _darkPalette.setColor(QPalette::Dark, QColor(191, 191, 191));
    _darkPalette.setColor(QPalette::Mid, QColor(95, 95, 95));
    _darkPalette.setColor(QPalette::Text, white);
    _darkPalette.setColor(QPalette::BrightText, QColor(255, 0, 0));
    _darkPalette.setColor(QPalette::ButtonText, white);
    _darkPalette.setColor(QPalette::Base, QColor(42, 42, 42));
    _darkPalette.setColor(QPalette::Window, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::Highlight, highlight);
    _darkPalette.setColor(QPalette::HighlightedText, white);
    _darkPalette.setColor(QPalette::Link, highlight);
    _darkPalette.setColor(QPalette::LinkVisited, highlight);
    _darkPalette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    _darkPalette.setColor(QPalette::ToolTipBase, white);
    _darkPalette.setColor(QPalette::ToolTipText, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::PlaceholderText, QColor(44, 44, 44));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // The Accent role exists only from Qt 6.6 on, hence the version test.
    _darkPalette.setColor(QPalette::Accent, QColor(127, 127, 200));
#endif

    _darkPalette.setColor(QPalette::Disabled, QPalette::Text, disabledGrey);
    _darkPalette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledGrey);
    _darkPalette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    _darkPalette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledGrey);
    _darkPalette.setColor(QPalette::Disabled, QPalette::WindowText, disabledGrey);
}

// Takes ownership of the source. The assignment destroys the former one and its connection with
// it, so the new source has to be connected here. Passing null makes connectToPaletteSignal()
// create a default source in a GUI application.
void Theme::setDarkModeSource(std::unique_ptr<DarkModeSource> source)
{
    _darkModeSource = std::move(source);
    connectToPaletteSignal();
}

// Runs on every darkMode() call, so it has to be repeatable: the source is created once, and
// UniqueConnection refuses a second identical connection. The const_cast is there because the
// const darkMode() may be what creates the source. Without a GUI application it returns early, and
// _darkModeSource can stay null.
void Theme::connectToPaletteSignal() const
{
    if (!isGuiApplication()) {
        return;
    }
    auto self = const_cast<Theme *>(this);
    if (!_darkModeSource) {
        self->_darkModeSource = std::make_unique<DarkModeSource>();
    }
    connect(_darkModeSource.get(), &DarkModeSource::colorSchemeChanged, self, &Theme::darkModeChanged, Qt::UniqueConnection);
}

// False as long as no source exists, so darkMode(), which creates one, has to run before this is
// asked.
bool Theme::usesBuiltInDarkPalette() const
{
    return _darkModeSource && _darkModeSource->usesRegistryAppTheme();
}

// Asks up to three places in turn: the registry value where the source relies on it, the colour
// scheme the source reports, and finally the brightness of the window colour.
bool Theme::darkMode() const
{
    connectToPaletteSignal();

    if (usesBuiltInDarkPalette()) {
        const auto lightTheme = appsUseLightTheme();
        // A stored 0 means dark and ends the search. A 1 or a missing value settles nothing here
        // and leaves the decision to the colour scheme.
        if (lightTheme.isValid() && !lightTheme.toBool()) {
            return true;
        }
    }

    const auto scheme = _darkModeSource ? _darkModeSource->colorScheme() : DarkModeSource::ColorScheme::Unknown;
    switch (scheme) {
    case DarkModeSource::ColorScheme::Dark:
        return true;
    case DarkModeSource::ColorScheme::Light:
        return false;
    case DarkModeSource::ColorScheme::Unknown:
        break;
    }
    // For example, a window colour of (53, 53, 53) has a darkness of about 0.79 and counts as
    // dark.
    return isDarkColor(applicationPalette().color(QPalette::Window));
}

// Not a plain getter: with the built-in dark palette in use, it also installs that palette for the
// whole application.
QVariantMap Theme::systemPalette()
{
    auto palette = applicationPalette();
    // The order of the two tests matters: darkMode() creates the source on first use, and until
    // then usesBuiltInDarkPalette() is false.
    if (darkMode() && usesBuiltInDarkPalette()) {
        palette = _darkPalette;
        setApplicationPalette(_darkPalette);
    }

    // Captures the palette by reference after the swap above, so the map shows the dark colours
    // when those were installed.
    const auto color = [&palette](QPalette::ColorRole role) {
        return QVariant::fromValue(palette.brush(role).color());
    };
    return QVariantMap {
        { QStringLiteral("base"), color(QPalette::Base) },
        { QStringLiteral("alternateBase"), color(QPalette::AlternateBase) },
        { QStringLiteral("text"), color(QPalette::Text) },
        { QStringLiteral("toolTipBase"), color(QPalette::ToolTipBase) },
        { QStringLiteral("toolTipText"), color(QPalette::ToolTipText) },
        { QStringLiteral("brightText"), color(QPalette::BrightText) },
        { QStringLiteral("buttonText"), color(QPalette::ButtonText) },
        { QStringLiteral("button"), color(QPalette::Button) },
        { QStringLiteral("highlightedText"), color(QPalette::HighlightedText) },
        { QStringLiteral("placeholderText"), color(QPalette::PlaceholderText) },
        { QStringLiteral("windowText"), color(QPalette::WindowText) },
        { QStringLiteral("window"), color(QPalette::Window) },
        { QStringLiteral("dark"), color(QPalette::Dark) },
        { QStringLiteral("highlight"), color(QPalette::Highlight) },
        { QStringLiteral("light"), color(QPalette::Light) },
        { QStringLiteral("link"), color(QPalette::Link) },
        { QStringLiteral("midlight"), color(QPalette::Midlight) },
        { QStringLiteral("mid"), color(QPalette::Mid) },
        { QStringLiteral("linkVisited"), color(QPalette::LinkVisited) },
        { QStringLiteral("shadow"), color(QPalette::Shadow) },
    };
}

// Puts the dark palette back after a change of the system's. In light mode, or where the built-in
// palette is not used, the application's palette is left alone.
void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    if (darkMode() && usesBuiltInDarkPalette()) {
        setApplicationPalette(_darkPalette);
    }
}

// Runs from 0 for white to 1 for black, with green weighing most; alpha is ignored. Pure red gives
// 1 - 0.299 = 0.701.
double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

// The limit is strict: grey 127 gives about 0.502 and is dark, grey 128 gives about 0.498 and is
// not.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

// The palette's own link colour is used on light backgrounds only; dark ones get a fixed light
// blue, whatever the palette says.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? QColor(QStringLiteral("#6193dc")) : applicationPalette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(applicationPalette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches the form written by the next line, so a text that was
    // coloured before can be given another colour. name() yields a hash sign and six hex digits,
    // just what the pattern expects; pattern and replacement have to change together.
    static const QRegularExpression linkRegExp(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkRegExp, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, applicationPalette().color(QPalette::Base));
}

// Finds a panel colour that differs from the window: AlternateBase where that is distinct enough,
// otherwise a slightly shifted window colour.
QColor Theme::settingsPanelColor(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor alternateBase = palette.color(QPalette::AlternateBase);
    // Compares grey values. In the built-in dark palette they are 53 and 66, a difference of 13,
    // so AlternateBase is returned as it is.
    if (qAbs(qGray(window.rgb()) - qGray(alternateBase.rgb())) >= 8) {
        return alternateBase;
    }
    const QColor text = palette.color(QPalette::WindowText);
    // Moves the window colour a little towards the text colour, twice as far on a dark window.
    // Window grey 240 with black text gives 240 * 0.97, or about 233.
    const double share = isDarkColor(window) ? 0.06 : 0.03;
    const auto blend = [share](double from, double to) {
        return from * (1.0 - share) + to * share;
    };
    return QColor::fromRgbF(static_cast<float>(blend(window.redF(), text.redF())),
        static_cast<float>(blend(window.greenF(), text.greenF())),
        static_cast<float>(blend(window.blueF(), text.blueF())), 1.0f);
}

} // namespace VRN
