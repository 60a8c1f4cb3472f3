/*
 * Keeps a window's light or dark choice in a dynamic property and, under X11, copies it to the
 * native window's theme-variant hint. The property is the only record: setWindowAppearance writes
 * it, and applyNativeHint reads it back at once and again whenever the window's NativeHintKeeper
 * sees a new native window or a show.
 */
#include "window_appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#ifdef VELMORA_HOST_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace velmora::host {
namespace {

constexpr const char *kAppearanceProperty = "velmoraWindowAppearance";

void applyNativeHint(QWidget &window) {
#ifdef VELMORA_HOST_HAVE_X11
    // winId() would create a missing native window, so an uncreated one is left alone; the keeper
    // applies the hint once it exists.
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.isWindow()) return;
    // Null when Qt runs on another platform plugin, such as Wayland.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display *display = x11->display();
    const QByteArray variant = windowAppearance(window) == WindowAppearance::dark ? "dark" : "light";
    const Atom hint = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // Format 8 counts in bytes, so the length is 4 for "dark", without a terminating zero.
    XChangeProperty(display, static_cast<::Window>(window.winId()), hint, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(variant.constData()), variant.size());
    XFlush(display);
#else
    (void)window;
#endif
}

// Sets the hint again on a new native window (flag changes recreate it).
// Q_OBJECT gives it a type of its own for findChild (without, findChild
// matches any QObject child, such as the window's layout).
class NativeHintKeeper : public QObject {
    Q_OBJECT
public:
    // As a child of the window the keeper is deleted with it, so it needs no other owner.
    explicit NativeHintKeeper(QWidget &window) : QObject(&window), window_(window) { window.installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &window_ && (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show))
            applyNativeHint(window_);
        return false;
    }

private:
    QWidget &window_;
};

} // namespace

void setWindowAppearance(QWidget &window, WindowAppearance appearance) {
    window.setProperty(kAppearanceProperty,
                       appearance == WindowAppearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // One keeper per window is enough. Only direct children are searched, so that the keeper of a
    // child dialog is not taken for this window's.
    if (!window.findChild<NativeHintKeeper *>(QString(), Qt::FindDirectChildrenOnly)) new NativeHintKeeper(window);
    applyNativeHint(window);
}

WindowAppearance windowAppearance(const QWidget &window) {
    return window.property(kAppearanceProperty).toString() == QLatin1String("dark") ? WindowAppearance::dark
                                                                                    : WindowAppearance::light;
}

} // namespace velmora::host

#include "window_appearance.moc"
