/*
 * Reads the lock indicators from the X server through XKB, over the display connection Qt holds;
 * without X11 support in the build, every key reads as off.
 */
#include "native/keyboard_lock_state.h"

#include <QGuiApplication>

#if defined(VELMORA_HAVE_X11)
#include <QtGui/qguiapplication_platform.h>
// Xlib's macros (None, Bool, Status, ...) clash with Qt; keep them last.
#include <X11/XKBlib.h>
#endif

namespace velmora {

namespace {

#if defined(VELMORA_HAVE_X11) && QT_CONFIG(xcb)

class XKeyboardLockState final : public KeyboardLockState {
public:
    LockKeys current() const override {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        Display *display = x11 ? x11->display() : nullptr;
        if (!display) return {};
        // An atom is a number given out by one X server, so the three are fetched once and again
        // only when the display pointer changes.
        if (display != atomsFor_) {
            caps_ = XInternAtom(display, "Caps Lock", False);
            num_ = XInternAtom(display, "Num Lock", False);
            scroll_ = XInternAtom(display, "Scroll Lock", False);
            atomsFor_ = display;
        }
        return LockKeys{isOn(display, caps_), isOn(display, num_), isOn(display, scroll_)};
    }

private:
    // An indicator the server does not know by this name counts as off.
    static bool isOn(Display *display, Atom indicator) {
        Bool on = False;
        if (!XkbGetNamedIndicator(display, indicator, nullptr, &on, nullptr, nullptr)) return false;
        return on == True;
    }

    // Mutable because current() is const and fills this cache on first use; null means nothing is
    // fetched yet.
    mutable Display *atomsFor_ = nullptr;
    mutable Atom caps_ = 0;
    mutable Atom num_ = 0;
    mutable Atom scroll_ = 0;
};

#else

class XKeyboardLockState final : public KeyboardLockState {
public:
    LockKeys current() const override { return {}; }
};

#endif

} // namespace

std::unique_ptr<KeyboardLockState> makeSystemKeyboardLockState() { return std::make_unique<XKeyboardLockState>(); }

} // namespace velmora
