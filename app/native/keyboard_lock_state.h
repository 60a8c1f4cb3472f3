// The local keyboard's lock keys (Caps, Num, Scroll Lock), read at the
// moment a key is sent. Behind an interface so tests can fake it; the
// system one asks the X server and answers "all off" without one (Wayland,
// offscreen).
#pragma once

#include <memory>

namespace velmora {

// The local lock keys.
struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

class KeyboardLockState {
public:
    virtual ~KeyboardLockState() = default;
    virtual LockKeys current() const = 0;
};

std::unique_ptr<KeyboardLockState> makeSystemKeyboardLockState();

} // namespace velmora
