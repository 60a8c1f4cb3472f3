// Closing a test's sub windows the way the app's shutdown closes them.
#pragma once

#include "platform/multi_window.h"

namespace velmora::testing {

// Allows each sub window to close, then closes it.
inline void closeSubWindows(MultiWindowFacility &windows) {
    for (int id : windows.subWindowIds()) {
        windows.controller(id).setPreventClose(false);
        windows.closeWindow(id);
    }
}

} // namespace velmora::testing
