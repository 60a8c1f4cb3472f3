#include "x11_relative_mouse.h"

#include "host_channel.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <cmath>
#include <cstdlib>

#ifdef VELMORA_HOST_HAVE_XCB_XINPUT
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace velmora::host {

X11RelativeMouseService::X11RelativeMouseService(BackendFactory factory) : factory_(std::move(factory)) {}

X11RelativeMouseService::~X11RelativeMouseService() {
    // The process ends: the server lets a gone client's grab go by itself.
    if (enabled_ && QCoreApplication::instance()) end();
}

bool X11RelativeMouseService::ownerActive() const {
    return window_ && window_->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool X11RelativeMouseService::isOwnerWindow(QWidget *window) const {
    return window && window_ && window->window() == window_.data();
}

bool X11RelativeMouseService::enable(HostMethodChannel &owner, QWidget *window) {
    if (!window || !window->windowHandle() || !window->internalWinId()) return false;
    if (!window->isActiveWindow() || QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    if (enabled_) return deltaChannel_ == &owner;
    if (!backend_ && factory_) backend_ = factory_(*this);
    if (!backend_) return false;
    if (!backend_->grabPointer(*window)) {
        qWarning().noquote() << "[Velmora] Failed to grab the pointer for relative mouse mode";
        return false;
    }
    deltaChannel_ = &owner;
    accumulator_.reset();
    lastAbsolute_.clear();
    if (!backend_->selectRawMotion(true)) {
        qWarning().noquote() << "[Velmora] Failed to select the mouse's movement for relative mouse mode";
        backend_->releasePointer();
        deltaChannel_ = nullptr;
        return false;
    }
    window_ = window;
    grabbed_ = true;
    enabled_ = true;
    // The window's activation, and popups of the process closing: a popup's
    // ungrab on Qt's connection ends this grab too.
    qApp->installEventFilter(this);
    return true;
}

bool X11RelativeMouseService::owns(const HostMethodChannel &channel) const {
    return enabled_ && deltaChannel_ == &channel;
}

void X11RelativeMouseService::end() {
    if (!enabled_) return;
    enabled_ = false;
    if (QCoreApplication::instance()) qApp->removeEventFilter(this);
    deltaChannel_ = nullptr;
    accumulator_.reset();
    lastAbsolute_.clear();
    window_.clear();
    if (backend_) backend_->selectRawMotion(false);
    if (grabbed_) release();
    grabbed_ = false;
}

void X11RelativeMouseService::release() {
    if (!backend_ || backend_->releasePointer()) return;
    qWarning().noquote() << "[Velmora] Failed to release the pointer, scheduling retry...";
    QTimer::singleShot(releaseRetryMs, this, [this] {
        // A new capture may have started meanwhile: it keeps its grab.
        if (enabled_ || !backend_) return;
        if (!backend_->releasePointer())
            qWarning().noquote() << "[Velmora] Retry failed to release the pointer. The pointer may remain held.";
    });
}

void X11RelativeMouseService::takeCapture() {
    if (!enabled_ || !window_ || !backend_ || !ownerActive()) return;
    // Also after a popup's ungrab, which the server does not tell us about.
    grabbed_ = backend_->grabPointer(*window_);
    if (!grabbed_) qWarning().noquote() << "[Velmora] Failed to grab the pointer for relative mouse mode";
}

void X11RelativeMouseService::dropCapture() {
    if (!grabbed_) return;
    grabbed_ = false;
    // What moved before the window went inactive is not sent later.
    accumulator_.reset();
    lastAbsolute_.clear();
    release();
}

bool X11RelativeMouseService::eventFilter(QObject *watched, QEvent *event) {
    if (!enabled_) return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (watched == window_.data()) takeCapture();
        break;
    case QEvent::WindowDeactivate:
        if (watched == window_.data()) dropCapture();
        break;
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) takeCapture();
        else dropCapture();
        break;
    case QEvent::Hide:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->windowType() == Qt::Popup)
            QTimer::singleShot(0, this, [this] {
                if (grabbed_ || ownerActive()) takeCapture();
            });
        break;
    default:
        break;
    }
    return false;
}

void X11RelativeMouseService::onRawMotion(const RawPointerMotion &motion) {
    if (!enabled_ || !grabbed_ || !ownerActive()) return;
    double dx = motion.x.value_or(0);
    double dy = motion.y.value_or(0);
    if (motion.absolute) {
        // Positions: the movement is the difference to the device's last one.
        auto &[lastX, lastY] = lastAbsolute_[motion.device];
        dx = motion.x && lastX ? *motion.x - *lastX : 0;
        dy = motion.y && lastY ? *motion.y - *lastY : 0;
        if (motion.x) lastX = motion.x;
        if (motion.y) lastY = motion.y;
    }
    if (dx == 0 && dy == 0) return;
    const std::optional<RelativeMouseDelta> delta = accumulator_.add(dx, dy);
    if (!delta || !deltaChannel_) return;
    deltaChannel_->invokeAppMethod(
        QStringLiteral("onMouseDelta"),
        QVariantMap{{QStringLiteral("dx"), qint64(delta->dx)}, {QStringLiteral("dy"), qint64(delta->dy)}});
}

bool X11RelativeMouseService::onKeyPress(QWidget *window, bool keyG, bool super) {
    return keyG && super && exitChord(window);
}

bool X11RelativeMouseService::onButtonPress(QWidget *window, int button, bool alt) {
    return button == 1 && alt && exitChord(window);
}

bool X11RelativeMouseService::exitChord(QWidget *window) {
    if (!enabled_ || !isOwnerWindow(window) || !ownerActive()) return false;
    HostMethodChannel *owner = deltaChannel_;
    end();
    if (owner) owner->invokeAppMethod(QStringLiteral("onExitRelativeMouseMode"), QVariant());
    return true;
}

#ifdef VELMORA_HOST_HAVE_XCB_XINPUT

namespace {

double fp3232(const xcb_input_fp3232_t &v) { return double(v.integral) + double(v.frac) / 4294967296.0; }

// The pointer grab, the raw motion selection and the reading of events on
// the connection Qt reads from.
class XcbRelativeMouseBackend : public RelativeMouseBackend, public QAbstractNativeEventFilter {
public:
    XcbRelativeMouseBackend(X11RelativeMouseService &service, xcb_connection_t *connection, Display *display,
                            uint8_t xinputOpcode)
        : service_(service), connection_(connection), xinputOpcode_(xinputOpcode) {
        keyG_ = XKeysymToKeycode(display, XK_g);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        qApp->installNativeEventFilter(this);
    }
    ~XcbRelativeMouseBackend() override {
        // After the application object the connection is closed with it.
        if (!QCoreApplication::instance()) return;
        qApp->removeNativeEventFilter(this);
        destroyHold();
    }

    bool grabPointer(QWidget &window) override {
        const xcb_window_t target = xcb_window_t(window.winId());
        // The pointer is confined to a window of one pixel where it stands:
        // it stays still, and the events it causes go up to Qt's window. A
        // grab taken again moves to a new one before the old one goes (the
        // server ends a grab whose confining window disappears).
        const xcb_window_t previous = hold_;
        int x = window.width() / 2;
        int y = window.height() / 2;
        if (auto *reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, target), nullptr)) {
            if (reply->same_screen && reply->win_x >= 0 && reply->win_y >= 0 && reply->win_x < window.width() &&
                reply->win_y < window.height()) {
                x = reply->win_x;
                y = reply->win_y;
            }
            std::free(reply);
        }
        hold_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, hold_, target, int16_t(x), int16_t(y), 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection_, hold_);
        // No events of the grab's own: Qt's selections on its window get them
        // as they would without the grab, and nothing arrives twice.
        const uint16_t mask = 0;
        auto *reply = xcb_grab_pointer_reply(connection_,
                                             xcb_grab_pointer(connection_, 1, target, mask, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC, hold_, XCB_NONE, XCB_CURRENT_TIME),
                                             nullptr);
        const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (previous) xcb_destroy_window(connection_, previous);
        if (!ok) destroyHold();
        xcb_flush(connection_);
        return ok;
    }

    bool releasePointer() override {
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_ungrab_pointer_checked(connection_, XCB_CURRENT_TIME));
        const bool ok = !error;
        std::free(error);
        if (ok) destroyHold();
        return ok;
    }

    bool selectRawMotion(bool on) override {
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, root_->root, 1, &mask.head));
        const bool ok = !error;
        std::free(error);
        return ok;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // An input extension event reaches this client twice while it holds
        // the grab (through the grab and through its selections): a copy,
        // byte for byte the event before it (kind, time, sequence and data),
        // gets the first one's answer.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
            // The head, the full sequence xcb adds, then the extra data.
            const QByteArray bytes(static_cast<const char *>(message), int(32 + 4 + 4 * qsizetype(ge->length)));
            if (bytes == lastEvent_) return lastAnswer_;
            lastEvent_ = bytes;
            lastAnswer_ = read(event);
            return lastAnswer_;
        }
        return read(event);
    }

private:
    bool read(xcb_generic_event_t *event) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            return service_.onKeyPress(QWidget::find(WId(key->event)), key->detail == keyG_,
                                       key->state & XCB_MOD_MASK_4);
        }
        if (type == XCB_BUTTON_PRESS) {
            // Qt sees a press in both forms; the core one of a swallowed
            // chord goes with it.
            auto *button = reinterpret_cast<xcb_button_press_event_t *>(event);
            if (swallowedPress_ && button->time == *swallowedPress_) return true;
            return service_.onButtonPress(QWidget::find(WId(button->event)), button->detail,
                                          button->state & XCB_MOD_MASK_1);
        }
        if (type != XCB_GE_GENERIC) return false;
        auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (ge->extension != xinputOpcode_) return false;
        if (ge->event_type == XCB_INPUT_BUTTON_PRESS) {
            auto *button = reinterpret_cast<xcb_input_button_press_event_t *>(event);
            if (swallowedPress_ && button->time == *swallowedPress_) return true;
            const bool swallowed = service_.onButtonPress(QWidget::find(WId(button->event)), int(button->detail),
                                                          button->mods.effective & XCB_MOD_MASK_1);
            if (swallowed) swallowedPress_ = button->time;
            return swallowed;
        }
        if (ge->event_type == XCB_INPUT_RAW_MOTION) {
            auto *raw = reinterpret_cast<xcb_input_raw_motion_event_t *>(event);
            // Ours come through the master pointer; a selection of all
            // devices (Qt's own) repeats each movement for the device itself.
            if (raw->deviceid != raw->sourceid) service_.onRawMotion(readRawMotion(raw));
            return false;
        }
        return false;
    }

    struct Axis {
        bool absolute = false;
        double min = 0;
        double max = 0;
    };
    struct Device {
        Axis x, y;
    };

    RawPointerMotion readRawMotion(xcb_input_raw_motion_event_t *raw) {
        RawPointerMotion out;
        out.device = raw->sourceid;
        const Device &device = deviceOf(raw->sourceid);
        const uint32_t *mask = xcb_input_raw_button_press_valuator_mask(raw);
        const int words = xcb_input_raw_button_press_valuator_mask_length(raw);
        const xcb_input_fp3232_t *values = xcb_input_raw_button_press_axisvalues(raw);
        // The values come in the order of the set bits of the mask.
        int index = 0;
        for (int axis = 0; axis < words * 32 && axis < 2; ++axis) {
            if (!(mask[axis / 32] & (1u << (axis % 32)))) continue;
            const double v = fp3232(values[index++]);
            const Axis &a = axis == 0 ? device.x : device.y;
            const double screen = axis == 0 ? root_->width_in_pixels : root_->height_in_pixels;
            // An absolute device's range spans the screen.
            const double pixels = a.absolute && a.max > a.min ? (v - a.min) * screen / (a.max - a.min) : v;
            (axis == 0 ? out.x : out.y) = pixels;
        }
        out.absolute = device.x.absolute || device.y.absolute;
        return out;
    }

    // Asked of the server once per device.
    const Device &deviceOf(int id) {
        auto it = devices_.find(id);
        if (it != devices_.end()) return it->second;
        Device device;
        if (auto *reply =
                xcb_input_xi_query_device_reply(connection_, xcb_input_xi_query_device(connection_, id), nullptr)) {
            xcb_input_xi_device_info_iterator_t infos = xcb_input_xi_query_device_infos_iterator(reply);
            if (infos.rem > 0) {
                xcb_input_device_class_iterator_t classes = xcb_input_xi_device_info_classes_iterator(infos.data);
                for (; classes.rem > 0; xcb_input_device_class_next(&classes)) {
                    if (classes.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
                    auto *v = reinterpret_cast<xcb_input_valuator_class_t *>(classes.data);
                    if (v->number > 1) continue;
                    Axis &axis = v->number == 0 ? device.x : device.y;
                    axis.absolute = v->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE;
                    axis.min = fp3232(v->min);
                    axis.max = fp3232(v->max);
                }
            }
            std::free(reply);
        }
        return devices_.emplace(id, device).first->second;
    }

    void destroyHold() {
        if (!hold_) return;
        xcb_destroy_window(connection_, hold_);
        xcb_flush(connection_);
        hold_ = 0;
    }

    X11RelativeMouseService &service_;
    xcb_connection_t *connection_;
    uint8_t xinputOpcode_;
    xcb_keycode_t keyG_ = 0;
    xcb_screen_t *root_ = nullptr;
    xcb_window_t hold_ = 0;
    std::map<int, Device> devices_;
    QByteArray lastEvent_;
    bool lastAnswer_ = false;
    std::optional<xcb_timestamp_t> swallowedPress_;
};

} // namespace

std::unique_ptr<RelativeMouseBackend> makeXcbRelativeMouseBackend(X11RelativeMouseService &service) {
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t *connection = x11->connection();
    if (!connection || !x11->display()) return nullptr;
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(connection, &xcb_input_id);
    if (!xinput || !xinput->present) return nullptr;
    return std::make_unique<XcbRelativeMouseBackend>(service, connection, x11->display(), xinput->major_opcode);
}

#else

std::unique_ptr<RelativeMouseBackend> makeXcbRelativeMouseBackend(X11RelativeMouseService &) { return nullptr; }

#endif

} // namespace velmora::host
