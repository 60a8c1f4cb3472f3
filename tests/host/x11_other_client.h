// Another client of the X display, for the host's X11 tests: it moves the
// mouse through XTest and tries to take the pointer or the keyboard, as a
// second program would.
#pragma once

#include <QPoint>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace velmora::host::testing {

// Another client of the display: it moves the mouse through XTest and tries
// to take the pointer, as a second program would.
struct OtherClient {
    OtherClient() : connection(xcb_connect(nullptr, nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection); }
    void moveBy(int dx, int dy) {
        // A relative move: detail 1 on the XTest motion.
        xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, int16_t(dx), int16_t(dy), 0);
        xcb_flush(connection);
    }
    QPoint pointer() {
        auto *r = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        const QPoint at(r->root_x, r->root_y);
        std::free(r);
        return at;
    }
    // Whether a grab of the keyboard succeeds; a successful one is let go.
    bool canGrabKeyboard() {
        auto *r = xcb_grab_keyboard_reply(
            connection,
            xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (ok) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return ok;
    }
    // Whether a grab of the pointer succeeds; a successful one is let go.
    bool canGrabPointer() {
        auto *r = xcb_grab_pointer_reply(connection,
                                         xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC,
                                                          XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                         nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (ok) xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return ok;
    }
    xcb_connection_t *connection;
    xcb_window_t root;
};

} // namespace velmora::host::testing
