// The display module: the X server's screens through Xlib.
#include "local_screens.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

int velmora_display_screens(int *rects, int max) {
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return -1;
    // A busy server turns a connection away for a moment (its queue of new
    // clients is full, or it drops one it could not take); only a display
    // that is not there at all is an answer.
    Display *display = nullptr;
    for (int attempt = 0; attempt < 20 && !display; ++attempt) {
        errno = 0;
        display = XOpenDisplay(name);
        if (!display && (errno == ENOENT || errno == ECONNREFUSED)) break;
        if (!display) ::usleep(5000);
    }
    if (!display) return -1;
    // Xlib gives the screens of one display no position: they are listed
    // side by side from the left.
    const int count = ScreenCount(display);
    int x = 0;
    for (int i = 0; i < count && i < max; ++i) {
        const int w = DisplayWidth(display, i), h = DisplayHeight(display, i);
        rects[4 * i] = x;
        rects[4 * i + 1] = 0;
        rects[4 * i + 2] = w;
        rects[4 * i + 3] = h;
        x += w;
    }
    XCloseDisplay(display);
    return count;
}
