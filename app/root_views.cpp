/*
 * Puts a root view into an instance's window and ties the window's look to the theme. Both entry
 * points set the content, the title and the theme mode before followTheme applies the look and
 * subscribes to later changes. App adds two listeners: one turns a change of the desktop's
 * brightness into a light or dark mode and, in the main role, reports it to the core; the other
 * passes the left Shift key on to the peer tabs.
 */
#include "root_views.h"

#include "common/widgets/live_text.h"
#include "common/widgets/window_look.h"
#include "desktop/screen/role_screens.h"
#include "models/native_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace velmora {
namespace {

// The right Shift key as X11 reports it (key code and key symbol).
constexpr quint32 kRightShiftScanCode = 62;
constexpr quint32 kRightShiftKeysym = 0xffe2;

bool isLeftShift(const QKeyEvent *e) {
    if (e->key() != Qt::Key_Shift) return false;
    // Qt reports the same key for both Shift keys, so the native codes tell them apart; a match on
    // either code rules the key out.
    return e->nativeScanCode() != kRightShiftScanCode && e->nativeVirtualKey() != kRightShiftKeysym;
}

// Puts the instance's look on its window now and whenever the mode or (in
// system mode) the desktop's brightness changes.
void followTheme(AppInstance &instance) {
    AppWindow *window = &instance.window();
    MyTheme &theme = instance.theme();
    applyTheme(theme, window);
    theme.themeMode.subscribe(window, [&theme, window](ThemeMode) { applyTheme(theme, window); });
    theme.systemScheme().dark.subscribe(window, [&theme, window](bool) {
        if (theme.themeMode() == ThemeMode::system) applyTheme(theme, window);
    });
    QObject::connect(&instance, &AppInstance::rebuildRequested, window, [&theme, window] {
        applyTheme(theme, window);
        runRebuildHooks(window);
        // Painted texts (peer and transfer cards, for one) are translated as
        // they are drawn.
        for (QWidget *w : window->findChildren<QWidget *>()) w->update();
    });
}

} // namespace

App::App(AppInstance &instance) : instance_(instance), home_(new DesktopTabPage(instance)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home_);
    // The filter sits on the application so that Shift is noticed whichever widget has the focus.
    qApp->installEventFilter(this);
    instance.theme().systemScheme().dark.subscribe(this, [this](bool dark) { onSystemBrightnessChanged(dark); });
}

void App::onSystemBrightnessChanged(bool dark) {
    MyTheme &theme = instance_.theme();
    // The stored preference is asked, not themeMode, because the set below replaces the mode with
    // light or dark and it would no longer read as system.
    if (theme.getThemeModePreference() != ThemeMode::system) return;
    const ThemeMode mode = dark ? ThemeMode::dark : ThemeMode::light;
    theme.themeMode.set(mode);
    updateSystemWindowTheme(instance_);
    if (instance_.isMainRole())
        runDetached(instance_.platformFFI().ffiBind().mainChangeTheme(toShortString(mode)),
                    QStringLiteral("mainChangeTheme failed: "));
}

bool App::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    if (!instance_.isMainRole()) return false;
    auto *w = qobject_cast<QWidget *>(watched);
    // The application's filter also sees events of other windows in the process and of objects
    // that are not widgets; both are dropped here.
    if (!w || w->window() != window()) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // A held key repeats its events, but the shift state needs only the first press and the final
    // release.
    if (key->isAutoRepeat() || !isLeftShift(key)) return false;
    if (auto *stores = instance_.registry().find<WindowStores>())
        stores->peerTabModel.setShiftDown(event->type() == QEvent::KeyPress);
    // The key is only observed, so the focused widget still receives it.
    return false;
}

App *runMainRootView(AppInstance &instance) {
    AppWindow &window = instance.window();
    auto *app = new App(instance);
    window.setContent(app);
    window.setWindowTitle(instance.platformFFI().ffiBind().mainGetAppNameSync());
    // The main window takes its starting mode from the theme itself, whereas runApp is handed one
    // by its caller.
    instance.theme().themeMode.set(instance.theme().currentThemeMode());
    followTheme(instance);
    return app;
}

void runApp(AppInstance &instance, const QString &title, QWidget *home, ThemeMode themeMode) {
    AppWindow &window = instance.window();
    window.setContent(home);
    window.setWindowTitle(title);
    instance.theme().themeMode.set(themeMode);
    followTheme(instance);
}

} // namespace velmora
