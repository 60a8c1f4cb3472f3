// The local keyboard's lock keys (Caps, Num, Scroll Lock), read at the
// moment a key is sent. Behind an interface so tests can fake it; the
// system one asks the X server and answers "all off" without one (Wayland,
// offscreen).
#pragma once

#include "models/input_keys.h"

#include <memory>

namespace velmora {

class KeyboardLockState {
public:
    virtual ~KeyboardLockState() = default;
    virtual LockKeys current() const = 0;
};

std::unique_ptr<KeyboardLockState> makeSystemKeyboardLockState();

} // namespace velmora
