// The app's light and dark looks, its extra colour sets, the dialog paddings
// and the switch between light, dark and system modes of one window.
#pragma once

#include "platform/rx.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;

enum class ThemeMode { light, dark, system };

// "light", "dark" or "system".
QString toShortString(ThemeMode mode);

// c with its alpha set to alpha (0..1).
QColor withAlpha(QColor c, double alpha);
// Each channel of a and b blended linearly at t.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// The colours of the desktop tab bar in one look.
struct TabbarTheme {
    QColor selectedTabIcon;
    QColor unselectedTabIcon;
    QColor selectedText;
    QColor unselectedText;
    QColor selectedButtonIcon;
    QColor buttonIcon;
    QColor tabDivider;
    QColor actionHover;
    QColor closeHover;
    QColor selectedTabBackground;

    static TabbarTheme light();
    static TabbarTheme dark();
    // Each colour blended linearly at t.
    static TabbarTheme lerp(const TabbarTheme &a, const TabbarTheme &b, double t);
    // The light or dark set, after the widget's palette.
    static TabbarTheme forPalette(const QPalette &palette);
};

// The app's own colours, read from the current look.
struct ColorThemeExtension {
    QColor windowBorder, fieldBorder, toolbarBorder, highlight, toolbarShadow, errorBannerBackground, ownAccountMarker,
        toastBackground, toastText, toolbarDivider;
    static ColorThemeExtension light();
    static ColorThemeExtension dark();
    // Every colour between its own two values.
    ColorThemeExtension lerp(const ColorThemeExtension &other, double t) const;
    bool operator==(const ColorThemeExtension &) const = default;
};

// Colours and shapes of the look that have no palette role; the controls
// that draw them read them from here.
struct LookDetails {
    QColor accent, card, hover, hint, menuBarBackground, menuBackground, menuBorder, dialogBorder;
    QColor textButtonText, filledButtonText, filledButtonDisabledText, filledButtonDisabledBackground;
    QColor outlinedButtonBackground, outlinedButtonText, outlinedButtonBorder; // border transparent when none
    QColor labelLarge, tabLabel;
    QColor scrollThumb, scrollThumbHovered, scrollThumbDragged;
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background, onBackground;
    bool labelLargeBold = false;
    double outlinedButtonBorderWidth = 0;
    int dialogRadius = 18, dialogElevation = 15, buttonRadius = 8, fieldRadius = 8, menuRadius = 8, checkRadius = 5;
    int scrollBarThickness = 6, scrollBarMargin = 4;
    int titleLarge = 19, titleSmall = 14, bodyMedium = 14, bodySmall = 12, labelLargeSize = 16;
    int tooltipDelayMs = 1500;
};

struct ThemeLook {
    bool dark = false;
    QPalette palette;
    LookDetails details;
    ColorThemeExtension color;
    TabbarTheme tabbar;
};

// The desktop's colour-scheme preference, read from the desktop portal over
// D-Bus when a session bus is there; light otherwise.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject *parent = nullptr) : QObject(parent) {}
    // Asks the portal (asynchronously, short time-out) and follows its
    // changes; the session bus unless another bus is given.
    void start();
    void start(QDBusConnection bus);
    Rx<bool> dark{false};
    // What the desktop reports: 1 prefers dark; anything else is light.
    void report(uint colorScheme) { dark.set(colorScheme == 1); }

public slots:
    // The portal's change signal (D-Bus only calls public slots).
    void onSettingChanged(const QDBusMessage &message);

private:
    bool started_ = false;
};

class MyTheme : public QObject {
    Q_OBJECT
public:
    explicit MyTheme(AppInstance &instance);

    static const ThemeLook &lightTheme();
    static const ThemeLook &darkTheme();

    // The stored preference ("theme" local option), read now.
    ThemeMode getThemeModePreference();
    // The mode in force, never system.
    ThemeMode currentThemeMode();
    // Switches this window; the main window also stores the choice and tells
    // the core, which passes it on to the other windows.
    QCoro::Task<void> changeDarkMode(ThemeMode mode);

    // The theme mode of the window's view (system follows the desktop).
    Rx<ThemeMode> themeMode{ThemeMode::light};
    // The look the window shows now.
    const ThemeLook &currentLook() const;
    const ColorThemeExtension &color() const { return currentLook().color; }
    const TabbarTheme &tabbar() const { return currentLook().tabbar; }

    SystemColorScheme &systemScheme() { return system_; }

    static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
    static QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
    static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
    static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }

private:
    AppInstance &instance_;
    SystemColorScheme system_;
};

// Tells the host the appearance of the window frame ("setWindowTheme").
void updateSystemWindowTheme(AppInstance &app);

} // namespace velmora
