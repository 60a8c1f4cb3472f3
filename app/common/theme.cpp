/*
 * Builds the light and dark looks, decides which one a window shows and follows the desktop's own
 * preference. makeLook() fills a ThemeLook from fixed colours, and MyTheme keeps one of each kind,
 * so a look is picked by reference and not rebuilt. The choice rests on the window's themeMode
 * and, when that is system, on SystemColorScheme::dark, which D-Bus replies and signals set
 * through report(). changeDarkMode() sets the mode first; the main window then stores it, tells
 * the core and updates the window frame.
 */
#include "common/theme.h"

#include "common/option_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/platform_channel.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QVariantMap>

namespace velmora {

// The new alpha replaces the old one and is not multiplied with it: a colour of alpha 0.87 passed
// with 0.38 comes out at 0.38.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// t of 0 gives a, 1 gives b, and t is not clamped here. Alpha is blended as a channel of its own:
// from white at 0.54 to black at 0.26, halfway gives mid grey at 0.40.
QColor lerpColor(const QColor &a, const QColor &b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

// Values are matched to the struct's fields by position. They are all QColor, so a swapped pair
// still compiles; a field added or moved in the struct needs the same change here, in dark() and
// in lerp().
TabbarTheme TabbarTheme::light() {
    return {QColor(0xFF0071FF), QColor(0xFFA2CBF1),        QColor(Qt::black),  QColor(0xFF707070),
            QColor(0xFF1A1A1A), QColor(0xFF606060),        QColor(0xFFEEEEEE), withAlpha(Qt::white, 0.54),
            QColor(Qt::white),  withAlpha(Qt::white, 0.54)};
}

TabbarTheme TabbarTheme::dark() {
    return {QColor(0xFF0071FF), QColor(0xFF1E4162),        QColor(Qt::white),  QColor(0xFFC0C0C0),
            QColor(0xFFC0C0C0), QColor(Qt::white),         QColor(0xFF404040), withAlpha(Qt::black, 0.26),
            QColor(Qt::black),  withAlpha(Qt::black, 0.26)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme &a, const TabbarTheme &b, double t) {
    return {lerpColor(a.selectedTabIcon, b.selectedTabIcon, t),
            lerpColor(a.unselectedTabIcon, b.unselectedTabIcon, t),
            lerpColor(a.selectedText, b.selectedText, t),
            lerpColor(a.unselectedText, b.unselectedText, t),
            lerpColor(a.selectedButtonIcon, b.selectedButtonIcon, t),
            lerpColor(a.buttonIcon, b.buttonIcon, t),
            lerpColor(a.tabDivider, b.tabDivider, t),
            lerpColor(a.actionHover, b.actionHover, t),
            lerpColor(a.closeHover, b.closeHover, t),
            lerpColor(a.selectedTabBackground, b.selectedTabBackground, t)};
}

// Goes by the HSL lightness (0 to 255) of the window background. For makeLook()'s palettes,
// 0xFF18191E has (30 + 24) / 2 = 27 and gives dark, white has 255 and gives light.
TabbarTheme TabbarTheme::forPalette(const QPalette &palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? dark() : light();
}

namespace {

// Unlike the QColor constructor that takes a number, fromRgba() keeps the top byte as alpha.
QColor argb(quint32 v) { return QColor::fromRgba(v); }
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kAccent = QColor::fromRgba(0xFF0071FF);

// The details are filled before the palette because many palette roles are copied from them; a
// colour changed in d after the loop would not reach the palette.
ThemeLook makeLook(bool dark) {
    ThemeLook look;
    look.dark = dark;
    look.color = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
    look.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
    LookDetails &d = look.details;
    d.accent = kAccent;
    d.labelLarge = QColor::fromRgba(0xAA0071FF);
    d.primary = argb(0xFF2196F3);
    d.secondary = kAccent;
    d.onSecondary = kBlack;
    QColor background, text;
    if (dark) {
        background = argb(0xFF18191E);
        text = kWhite;
        d.card = argb(0xFF24252B);
        d.hover = argb(0xFF2D2E35);
        d.hint = withAlpha(kWhite, 0.6);
        d.menuBarBackground = argb(0xFF121212);
        d.menuBackground = argb(0xFF24252B);
        d.menuBorder = withAlpha(kWhite, 0.24);
        d.dialogBorder = argb(0xFF24252B);
        d.textButtonText = withAlpha(kWhite, 0.7);
        d.filledButtonText = kWhite;
        d.filledButtonDisabledText = withAlpha(kWhite, 0.7);
        d.filledButtonDisabledBackground = withAlpha(kWhite, 0.1);
        d.outlinedButtonBackground = argb(0xFF24252B);
        d.outlinedButtonText = withAlpha(kWhite, 0.7);
        d.outlinedButtonBorder = withAlpha(kWhite, 0.12);
        d.outlinedButtonBorderWidth = 0.5;
        d.labelLargeBold = true;
        d.tabLabel = withAlpha(kWhite, 0.7);
        d.scrollThumb = argb(0xFF9E9E9E);
        d.scrollThumbHovered = argb(0xFFE0E0E0);
        d.scrollThumbDragged = argb(0xFFF5F5F5);
        d.onPrimary = kBlack;
        d.error = argb(0xFFCF6679);
        d.onError = kBlack;
        d.surface = argb(0xFF121212);
        d.onSurface = kWhite;
        d.background = argb(0xFF24252B);
        d.onBackground = kWhite;
    } else {
        // labelLargeBold and outlinedButtonBorderWidth are not set in this branch and keep the
        // struct's defaults, false and 0.
        background = kWhite;
        text = withAlpha(kBlack, 0.87);
        d.card = argb(0xFFEFEFF2);
        d.hover = argb(0xFFE0E0E0);
        d.hint = argb(0xFFAAAAAA);
        d.menuBarBackground = kWhite;
        d.menuBackground = kWhite;
        d.menuBorder = argb(0xFFECECEC);
        d.dialogBorder = argb(0xFFEFEFF2);
        d.textButtonText = kAccent;
        d.filledButtonText = kWhite;
        d.filledButtonDisabledText = withAlpha(kWhite, 0.6);
        d.filledButtonDisabledBackground = withAlpha(kAccent, 0.4);
        d.outlinedButtonBackground = argb(0xFFEFEFF2);
        d.outlinedButtonText = withAlpha(kBlack, 0.87);
        d.outlinedButtonBorder = Qt::transparent;
        d.tabLabel = withAlpha(kBlack, 0.87);
        d.scrollThumb = argb(0xFF9E9E9E);
        d.scrollThumbHovered = argb(0xFF616161);
        d.scrollThumbDragged = argb(0xFF212121);
        d.onPrimary = kWhite;
        d.error = argb(0xFFB00020);
        d.onError = kWhite;
        d.surface = kWhite;
        d.onSurface = kBlack;
        d.background = argb(0xFFEFEFF2);
        d.onBackground = kBlack;
    }
    QPalette p;
    // The three groups get the same colours, so a window that loses focus keeps its look. Roles
    // not named here, such as Dark and Shadow, keep what a default-built QPalette gives them.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, d.card);
        p.setColor(group, QPalette::AlternateBase, d.hover);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, d.outlinedButtonBackground);
        p.setColor(group, QPalette::ButtonText, d.outlinedButtonText);
        p.setColor(group, QPalette::Highlight, kAccent);
        p.setColor(group, QPalette::HighlightedText, kWhite);
        p.setColor(group, QPalette::ToolTipBase, d.card);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, d.hint);
        p.setColor(group, QPalette::Link, kAccent);
        p.setColor(group, QPalette::BrightText, d.error);
        p.setColor(group, QPalette::Light, d.hover);
        p.setColor(group, QPalette::Midlight, d.card);
        p.setColor(group, QPalette::Mid, d.scrollThumb);
    }
    // Must follow the loop above, which gives the Disabled group the full text colours and would
    // overwrite these.
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, withAlpha(text, 0.38));
    look.palette = p;
    return look;
}

} // namespace

QString toShortString(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    // Leaves for the return below; with no default label, compilers can warn when a new mode is
    // not handled.
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

// Matched to the fields by position. The toast runs against the look: white text on translucent
// black here, black on translucent white in dark().
ColorThemeExtension ColorThemeExtension::light() {
    return {argb(0xFFCCCCCC), argb(0xFFBBBBBB), withAlpha(kBlack, 0.26), argb(0xFFE5E5E5), kBlack,
            argb(0xFFFDEEEB), argb(0xFF4CAF50), withAlpha(kBlack, 0.6),  kWhite,           withAlpha(kBlack, 0.38)};
}

ColorThemeExtension ColorThemeExtension::dark() {
    return {argb(0xFF555555), argb(0xFFE5E5E5), withAlpha(kWhite, 0.24), argb(0xFF3F3F3F), argb(0xFF9E9E9E),
            argb(0xFF470F2D), argb(0xFF69F0AE), withAlpha(kWhite, 0.6),  kBlack,           withAlpha(kWhite, 0.38)};
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension &o, double t) const {
    return {lerpColor(windowBorder, o.windowBorder, t),
            lerpColor(fieldBorder, o.fieldBorder, t),
            lerpColor(toolbarBorder, o.toolbarBorder, t),
            lerpColor(highlight, o.highlight, t),
            lerpColor(toolbarShadow, o.toolbarShadow, t),
            lerpColor(errorBannerBackground, o.errorBannerBackground, t),
            lerpColor(ownAccountMarker, o.ownAccountMarker, t),
            lerpColor(toastBackground, o.toastBackground, t),
            lerpColor(toastText, o.toastText, t),
            lerpColor(toolbarDivider, o.toolbarDivider, t)};
}

// --- desktop colour scheme ---

void SystemColorScheme::start() { start(QDBusConnection::sessionBus()); }

// Works once per object. started_ is set before the bus is checked, so a call that finds no
// connection counts too, and later calls do nothing.
void SystemColorScheme::start(QDBusConnection bus) {
    if (started_) return;
    started_ = true;
    if (!bus.isConnected()) return; // no desktop session: light
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString iface = QStringLiteral("org.freedesktop.portal.Settings");
    // Subscribes before the read below, so that a change made while the read is under way is still
    // reported. If this fails, the read goes on, but later changes go unnoticed.
    const bool ok =
        bus.connect(service, path, iface, QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    if (!ok) qWarning().noquote() << "cannot follow the desktop colour scheme: " + bus.lastError().message();
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Read"));
    msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // The call does not block; after 800 ms without a reply it ends in an error. This object is
    // the watcher's parent and the connection's context, so the lambda cannot run once the object
    // is gone.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 800), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) return; // no portal or no such setting: stay light
        // value() is the reply's outer QDBusVariant and variant() its content. For a variant
        // holding a variant holding 1, v is at first the inner variant; one turn of the loop
        // leaves 1, which report() takes as dark.
        QVariant v = reply.value().variant();
        // The portal wraps the value once more.
        while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        // A value that cannot be read as an unsigned number becomes 0 and so counts as light.
        report(v.toUInt());
    });
}

void SystemColorScheme::onSettingChanged(const QDBusMessage &message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 3) return;
    if (args[0].toString() != QLatin1String("org.freedesktop.appearance") ||
        args[1].toString() != QLatin1String("color-scheme"))
        return;
    QVariant v = args[2];
    while (v.userType() == qMetaTypeId<QDBusVariant>()) v = qvariant_cast<QDBusVariant>(v).variant();
    report(v.toUInt());
}

// --- MyTheme ---

MyTheme::MyTheme(AppInstance &instance) : instance_(instance) {}

// Built at the first call and kept until the process ends, so references from currentLook() stay
// valid across mode changes.
const ThemeLook &MyTheme::lightTheme() {
    static const ThemeLook look = makeLook(false);
    return look;
}

const ThemeLook &MyTheme::darkTheme() {
    static const ThemeLook look = makeLook(true);
    return look;
}

ThemeMode MyTheme::getThemeModePreference() {
    const QString stored = instance_.core().mainGetLocalOption(QStringLiteral("theme"));
    if (stored == QLatin1String("light")) return ThemeMode::light;
    if (stored == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

// Goes by the stored preference, while currentLook() goes by themeMode; the two can differ, for
// instance while themeMode still has its initial light.
ThemeMode MyTheme::currentThemeMode() {
    const ThemeMode pref = getThemeModePreference();
    if (pref != ThemeMode::system) return pref;
    return system_.dark() ? ThemeMode::dark : ThemeMode::light;
}

// The desktop's preference is read only in system mode, so in the other two a change of it does
// not alter the result.
const ThemeLook &MyTheme::currentLook() const {
    const ThemeMode mode = themeMode();
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && system_.dark());
    return dark ? darkTheme() : lightTheme();
}

// themeMode is set before the first wait, so a slow or failing store cannot hold the window's
// switch back.
QCoro::Task<void> MyTheme::changeDarkMode(ThemeMode mode) {
    themeMode.set(mode);
    if (!instance_.isMainRole()) co_return;
    // The coroutine may outlive this object while it waits. app and guard live in its own frame,
    // so the steps after a wait touch no member, and they run only while the AppInstance exists.
    AppInstance &app = instance_;
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme(app) : toShortString(mode);
    QPointer<AppInstance> guard(&app);
    co_await app.core().mainSetLocalOption(QStringLiteral("theme"), stored);
    if (!guard) co_return;
    co_await app.core().mainChangeTheme(toShortString(mode));
    if (!guard) co_return;
    // Reads the look anew instead of using mode, so if another switch came during the waits, the
    // frame gets the latest.
    updateSystemWindowTheme(app);
}

// System is resolved to dark or light first, as the host is given one of these two. Without a
// platform channel nothing happens.
void updateSystemWindowTheme(AppInstance &app) {
    QxPlatformChannel *host = app.platformChannel();
    if (!host) return;
    const SystemWindowTheme theme = app.theme().currentLook().dark ? SystemWindowTheme::dark : SystemWindowTheme::light;
    runDetached(host->changeSystemWindowTheme(theme), QStringLiteral("setWindowTheme failed: "));
}

} // namespace velmora
