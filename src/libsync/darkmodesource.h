#pragma once

#include "quillmoorsynclib.h"

#include <QObject>

namespace VRN {

// Where the theme learns whether the desktop asks for a dark look. The
// default follows the platform; tests put their own in its place
// (Theme::setDarkModeSource).
class QUILLMOORSYNC_EXPORT DarkModeSource : public QObject
{
    Q_OBJECT
public:
    enum class ColorScheme {
        Unknown,
        Light,
        Dark,
    };
    Q_ENUM(ColorScheme)

    explicit DarkModeSource(QObject *parent = nullptr);
    ~DarkModeSource() override;

    // True where the desktop keeps its light/dark choice as the user's
    // "AppsUseLightTheme" registry value and leaves the palette to the
    // program (systems without a dark palette of their own).
    virtual bool usesRegistryAppTheme() const;

    // The desktop's colour scheme. Unknown when the platform does not say;
    // Qt releases before 6.5 never do.
    virtual ColorScheme colorScheme() const;

signals:
    // The colour scheme, or the application palette it shows in, changed.
    void colorSchemeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _paletteIsDark = false;
};

} // namespace VRN
