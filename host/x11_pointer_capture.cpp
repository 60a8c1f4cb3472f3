#include "x11_pointer_capture.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <map>

#ifdef VELMORA_HOST_HAVE_XCB_XINPUT
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#endif

namespace velmora::host {

std::pair<double, double> RawMotionDeltas::delta(const RawPointerMotion &motion) {
    if (!motion.absolute) return {motion.x.value_or(0), motion.y.value_or(0)};
    auto &[lastX, lastY] = lastAbsolute_[motion.device];
    const double dx = motion.x && lastX ? *motion.x - *lastX : 0;
    const double dy = motion.y && lastY ? *motion.y - *lastY : 0;
    if (motion.x) lastX = motion.x;
    if (motion.y) lastY = motion.y;
    return {dx, dy};
}

#ifdef VELMORA_HOST_HAVE_XCB_XINPUT

namespace {

double fp3232(const xcb_input_fp3232_t &v) { return double(v.integral) + double(v.frac) / 4294967296.0; }

// The pointer grab, the raw motion selection and the reading of events on
// the connection Qt reads from.
class XcbPointerCaptureBackend : public PointerCaptureBackend, public QAbstractNativeEventFilter {
public:
    XcbPointerCaptureBackend(PointerCaptureListener &listener, xcb_connection_t *connection, Display *display,
                             uint8_t xinputOpcode)
        : listener_(listener), connection_(connection), xinputOpcode_(xinputOpcode) {
        keyG_ = XKeysymToKeycode(display, XK_g);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        qApp->installNativeEventFilter(this);
    }
    ~XcbPointerCaptureBackend() override {
        // After the application object the connection is closed with it.
        if (!QCoreApplication::instance()) return;
        qApp->removeNativeEventFilter(this);
        destroyHold();
        if (blank_) xcb_free_cursor(connection_, blank_);
    }

    int grabPointer(QWidget &window, bool hideCursor) override {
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
                                                              XCB_GRAB_MODE_ASYNC, hold_,
                                                              hideCursor ? blankCursor() : XCB_NONE, XCB_CURRENT_TIME),
                                             nullptr);
        // No reply: the request itself failed.
        const int status = reply ? int(reply->status) : -1;
        std::free(reply);
        if (previous) xcb_destroy_window(connection_, previous);
        if (status != XCB_GRAB_STATUS_SUCCESS) destroyHold();
        xcb_flush(connection_);
        return status;
    }

    int grabKeyboard(QWidget &window) override {
        // Owner events: the keys still reach Qt's window, and the desktop's
        // shortcuts (Alt+Tab) reach it too instead of the window manager.
        auto *reply =
            xcb_grab_keyboard_reply(connection_,
                                    xcb_grab_keyboard(connection_, 1, xcb_window_t(window.winId()), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        const int status = reply ? int(reply->status) : -1;
        std::free(reply);
        return status;
    }

    void releaseKeyboard() override {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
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
            return listener_.onKeyPress(QWidget::find(WId(key->event)), key->detail == keyG_,
                                        key->state & XCB_MOD_MASK_4);
        }
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto *button = reinterpret_cast<xcb_button_press_event_t *>(event);
            return onButton(type == XCB_BUTTON_PRESS, QWidget::find(WId(button->event)), button->detail,
                            button->state & XCB_MOD_MASK_1, button->time);
        }
        if (type != XCB_GE_GENERIC) return false;
        auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (ge->extension != xinputOpcode_) return false;
        if (ge->event_type == XCB_INPUT_BUTTON_PRESS || ge->event_type == XCB_INPUT_BUTTON_RELEASE) {
            auto *button = reinterpret_cast<xcb_input_button_press_event_t *>(event);
            return onButton(ge->event_type == XCB_INPUT_BUTTON_PRESS, QWidget::find(WId(button->event)),
                            int(button->detail), button->mods.effective & XCB_MOD_MASK_1, button->time);
        }
        if (ge->event_type == XCB_INPUT_RAW_MOTION) {
            auto *raw = reinterpret_cast<xcb_input_raw_motion_event_t *>(event);
            // Ours come through the master pointer; a selection of all
            // devices (Qt's own) repeats each movement for the device itself.
            if (raw->deviceid != raw->sourceid) listener_.onRawMotion(readRawMotion(raw));
            return false;
        }
        return false;
    }

    // Qt sees a button in both forms (core and XInput2): the second form of
    // one press or release gets the first one's answer.
    bool onButton(bool press, QWidget *window, int detail, bool alt, xcb_timestamp_t time) {
        if (lastButton_ && lastButton_->press == press && lastButton_->detail == detail && lastButton_->time == time)
            return lastButton_->answer;
        const bool answer =
            press ? listener_.onButtonPress(window, detail, alt) : listener_.onButtonRelease(window, detail);
        lastButton_ = ButtonSeen{press, detail, time, answer};
        return answer;
    }

    xcb_cursor_t blankCursor() {
        if (blank_) return blank_;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, 1, pixmap, root_->root, 1, 1);
        blank_ = xcb_generate_id(connection_);
        // A one-pixel cursor whose mask is empty shows nothing.
        xcb_create_cursor(connection_, blank_, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
        xcb_free_pixmap(connection_, pixmap);
        return blank_;
    }

    struct ButtonSeen {
        bool press = false;
        int detail = 0;
        xcb_timestamp_t time = 0;
        bool answer = false;
    };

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

    PointerCaptureListener &listener_;
    xcb_connection_t *connection_;
    uint8_t xinputOpcode_;
    xcb_keycode_t keyG_ = 0;
    xcb_screen_t *root_ = nullptr;
    xcb_window_t hold_ = 0;
    std::map<int, Device> devices_;
    QByteArray lastEvent_;
    bool lastAnswer_ = false;
    std::optional<ButtonSeen> lastButton_;
    xcb_cursor_t blank_ = 0;
};

} // namespace

std::unique_ptr<PointerCaptureBackend> makeXcbPointerCaptureBackend(PointerCaptureListener &listener) {
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t *connection = x11->connection();
    if (!connection || !x11->display()) return nullptr;
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(connection, &xcb_input_id);
    if (!xinput || !xinput->present) return nullptr;
    return std::make_unique<XcbPointerCaptureBackend>(listener, connection, x11->display(), xinput->major_opcode);
}

#else

std::unique_ptr<PointerCaptureBackend> makeXcbPointerCaptureBackend(PointerCaptureListener &) { return nullptr; }

#endif

} // namespace velmora::host
