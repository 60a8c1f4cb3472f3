// The screens of the machine the app runs on, as the X server reports them,
// in a module of their own (libvelmora_display.so, Xlib) opened when the
// displays are first asked for: a core without a display server (tests on
// the offscreen platform) loads no X library.
#pragma once

// Writes up to max screens as x, y, width, height (four ints each) into
// rects and answers how many there are; -1 when no X server answers
// (no DISPLAY, or it cannot be opened).
extern "C" int velmora_display_screens(int *rects, int max);

inline constexpr const char *kDisplayModuleFile = "libvelmora_display.so";
