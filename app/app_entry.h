// The entry of libApp.so, called by the host once its QApplication exists
// and the core has started, and the services the host gives every window.
#pragma once

class QWidget;

namespace velmora {
class HostChannel; // platform/platform_channel.h
}

// What the host gives the app: the host channel "app/host" of each window.
// The host implements it; a window without one simply gets no answers.
struct VelmoraHostServices {
    virtual ~VelmoraHostServices() = default;
    // The host channel of a window (0 is the main window) whose top-level
    // widget is window; owned by the host and valid while the process runs.
    // A new widget under the same id is a new window with a channel of its
    // own. Null when the host has none.
    virtual velmora::HostChannel *channelForWindow(int windowId, QWidget *window) = 0;
    // The game-input channel "brisel/game_input" of the same window, by the
    // same rule: each engine has one of its own. Null from a host that
    // captures no game input.
    virtual velmora::HostChannel *gameInputChannelForWindow(int /*windowId*/, QWidget * /*window*/) { return nullptr; }
};

// Starts the app in the role its arguments name. Returns 0 when the event
// loop should run, or an exit code when the process should end at once.
extern "C" __attribute__((visibility("default"))) int velmora_app_main(int argc, char **argv,
                                                                       VelmoraHostServices *host);
