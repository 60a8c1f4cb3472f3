// The window-global UI state of one instance (the parts the shell uses; the
// tab and dialog layer adds its own).
#pragma once

#include "platform/rx.h"

#include <QString>

namespace velmora {

class AppInstance;

class StateGlobal {
public:
    explicit StateGlobal(AppInstance &instance) : instance_(instance) {}

    int windowId = -1;
    Rx<bool> fullscreen{false};
    bool isMinimized = false;
    Rx<QString> updateUrl;

    // The selected keyboard input source, asked of the core when the cache is
    // empty or force is set.
    QString getInputSource(bool force = false);

private:
    AppInstance &instance_;
    QString inputSource_;
};

} // namespace velmora
