#include "common/theme.h"

#include "common/option_helpers.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/host_channel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <QWidget>

namespace velmora {
namespace {

QColor argb(quint32 v) { return QColor::fromRgba(v); }
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(opacity);
    return c;
}
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kAccent = QColor::fromRgba(0xFF0071FF);

QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QColor lerpColor(const QColor &a, const QColor &b, double t) {
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

struct LookColours {
    QColor background, card, hover, hint, text, menuBar, menuBorder, scrollDragged, scrollHovered, scrollNormal,
        outlinedBackground, outlinedText, textButtonText, errorColor;
};

ThemeLook makeLook(bool dark) {
    ThemeLook look;
    look.dark = dark;
    look.color = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
    look.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
    LookColours c;
    if (dark) {
        c = {argb(0xFF18191E), argb(0xFF24252B), argb(0xFF2D2E35), withOpacity(kWhite, 0.6), kWhite, argb(0xFF121212),
             withOpacity(kWhite, 0.24), argb(0xFFF5F5F5), argb(0xFFE0E0E0), argb(0xFF9E9E9E), argb(0xFF24252B),
             withOpacity(kWhite, 0.7), withOpacity(kWhite, 0.7), argb(0xFFCF6679)};
    } else {
        c = {kWhite, argb(0xFFEFEFF2), argb(0xFFE0E0E0), argb(0xFFAAAAAA), withOpacity(kBlack, 0.87), kWhite,
             argb(0xFFECECEC), argb(0xFF212121), argb(0xFF616161), argb(0xFF9E9E9E), argb(0xFFEFEFF2),
             withOpacity(kBlack, 0.87), kAccent, argb(0xFFB00020)};
    }
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c.background);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.card);
        p.setColor(group, QPalette::AlternateBase, c.hover);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::Button, c.card);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::Highlight, kAccent);
        p.setColor(group, QPalette::HighlightedText, kWhite);
        p.setColor(group, QPalette::ToolTipBase, c.card);
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::PlaceholderText, c.hint);
        p.setColor(group, QPalette::Link, kAccent);
        p.setColor(group, QPalette::BrightText, c.errorColor);
    }
    p.setColor(QPalette::Disabled, QPalette::Text, withOpacity(c.text, 0.38));
    p.setColor(QPalette::Disabled, QPalette::WindowText, withOpacity(c.text, 0.38));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withOpacity(c.text, 0.38));
    look.palette = p;

    const QString filledDisabledText = dark ? css(withOpacity(kWhite, 0.7)) : css(withOpacity(kWhite, 0.6));
    const QString filledDisabledBg = dark ? css(withOpacity(kWhite, 0.1)) : css(withOpacity(kAccent, 0.4));
    const QString outlinedBorder = dark ? QStringLiteral("0.5px solid ") + css(withOpacity(kWhite, 0.12)) : QStringLiteral("none");
    look.styleSheet =
        QStringLiteral("QLineEdit, QComboBox { background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px 8px; }\n"
                       "QPushButton { background: %3; color: %4; border: %5; border-radius: 8px; padding: 6px 14px; }\n"
                       "QPushButton:hover { background: %6; }\n"
                       "QPushButton[filled=\"true\"] { background: %7; color: white; }\n"
                       "QPushButton[filled=\"true\"]:disabled { background: %8; color: %9; }\n"
                       "QMenuBar { background: %10; }\n"
                       "QMenu { background: %11; border: 1px solid %12; border-radius: 8px; }\n"
                       "QScrollBar:vertical { width: 10px; margin: 0; background: transparent; }\n"
                       "QScrollBar:horizontal { height: 10px; margin: 0; background: transparent; }\n"
                       "QScrollBar::handle { background: %13; border-radius: 3px; margin: 2px; min-height: 20px; min-width: 20px; }\n"
                       "QScrollBar::handle:hover { background: %14; }\n"
                       "QScrollBar::handle:pressed { background: %15; }\n"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n")
            .arg(css(c.card), css(c.card), css(c.outlinedBackground), css(c.outlinedText), outlinedBorder, css(c.hover),
                 css(kAccent), filledDisabledBg, filledDisabledText)
            .arg(css(c.menuBar), css(dark ? c.card : kWhite), css(c.menuBorder), css(c.scrollNormal), css(c.scrollHovered),
                 css(c.scrollDragged));
    return look;
}

} // namespace

QString toShortString(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    return QStringLiteral("system");
}

ColorThemeExtension ColorThemeExtension::light() {
    return {argb(0xFFCCCCCC), argb(0xFFBBBBBB), withOpacity(kBlack, 0.26), argb(0xFFE5E5E5), kBlack,
            argb(0xFFFDEEEB), argb(0xFF4CAF50), withOpacity(kBlack, 0.6), kWhite, withOpacity(kBlack, 0.38)};
}

ColorThemeExtension ColorThemeExtension::dark() {
    return {argb(0xFF555555), argb(0xFFE5E5E5), withOpacity(kWhite, 0.24), argb(0xFF3F3F3F), argb(0xFF9E9E9E),
            argb(0xFF470F2D), argb(0xFF69F0AE), withOpacity(kWhite, 0.6), kBlack, withOpacity(kWhite, 0.38)};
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

TabbarTheme TabbarTheme::light() {
    return {argb(0xFF0071FF), argb(0xFFA2CBF1), kBlack, argb(0xFF707070), argb(0xFF1A1A1A),
            argb(0xFF606060), argb(0xFFEEEEEE), withOpacity(kWhite, 0.54), kWhite, withOpacity(kWhite, 0.54)};
}

TabbarTheme TabbarTheme::dark() {
    return {argb(0xFF0071FF), argb(0xFF1E4162), kWhite, argb(0xFFC0C0C0), argb(0xFFC0C0C0),
            kWhite, argb(0xFF404040), withOpacity(kBlack, 0.26), kBlack, withOpacity(kBlack, 0.26)};
}

// --- desktop colour scheme ---

void SystemColorScheme::start() {
    if (started_) return;
    started_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return; // no desktop session: light
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString iface = QStringLiteral("org.freedesktop.portal.Settings");
    bus.connect(service, path, iface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Read"));
    msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 800), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) return; // no portal or no such setting: stay light
        QVariant v = reply.value().variant();
        // The portal wraps the value once more.
        while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        report(v.toUInt());
    });
}

void SystemColorScheme::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value) {
    if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
    QVariant v = value.variant();
    while (v.userType() == qMetaTypeId<QDBusVariant>()) v = qvariant_cast<QDBusVariant>(v).variant();
    report(v.toUInt());
}

// --- MyTheme ---

MyTheme::MyTheme(AppInstance &instance) : instance_(instance) {}

const ThemeLook &MyTheme::lightTheme() {
    static const ThemeLook look = makeLook(false);
    return look;
}

const ThemeLook &MyTheme::darkTheme() {
    static const ThemeLook look = makeLook(true);
    return look;
}

ThemeMode MyTheme::getThemeModePreference() {
    const QString stored = instance_.platformFFI().ffiBind().mainGetLocalOption(QStringLiteral("theme"));
    if (stored == QLatin1String("light")) return ThemeMode::light;
    if (stored == QLatin1String("dark")) return ThemeMode::dark;
    return ThemeMode::system;
}

ThemeMode MyTheme::currentThemeMode() {
    const ThemeMode pref = getThemeModePreference();
    if (pref != ThemeMode::system) return pref;
    return system_.dark() ? ThemeMode::dark : ThemeMode::light;
}

const ThemeLook &MyTheme::currentLook() const {
    const ThemeMode mode = themeMode();
    const bool dark = mode == ThemeMode::dark || (mode == ThemeMode::system && system_.dark());
    return dark ? darkTheme() : lightTheme();
}

void MyTheme::applyTo(QWidget *window) const {
    if (!window) return;
    const ThemeLook &look = currentLook();
    window->setPalette(look.palette);
    window->setStyleSheet(look.styleSheet);
    window->setProperty("velmoraDark", look.dark);
}

QCoro::Task<void> MyTheme::changeDarkMode(ThemeMode mode) {
    themeMode.set(mode);
    if (!instance_.isMainRole()) co_return;
    AppInstance &app = instance_;
    const QString stored = mode == ThemeMode::system ? defaultOptionTheme(app) : toShortString(mode);
    co_await app.platformFFI().ffiBind().mainSetLocalOption(QStringLiteral("theme"), stored);
    co_await app.platformFFI().ffiBind().mainChangeTheme(toShortString(mode));
    updateSystemWindowTheme(app);
}

void updateSystemWindowTheme(AppInstance &app) {
    HostChannel *host = app.hostChannel();
    if (!host) return;
    const QString name = app.theme().currentThemeMode() == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
    host->invokeMethod(QStringLiteral("setWindowTheme"), QVariantMap{{QStringLiteral("themeName"), name}});
}

} // namespace velmora
