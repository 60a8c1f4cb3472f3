// Qt's key, mouse and wheel events as the input model takes them.
#pragma once

#include "models/input_model.h"

#include <optional>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace velmora {

// The physical key comes from the native scan code (X keycode = evdev + 8)
// and falls back to the Qt key where there is none. Auto-repeat releases
// answer nothing: a held key is one down, repeats and one up.
std::optional<KeyInput> keyInputFromEvent(const QKeyEvent &event);

PointerInput pointerInputFromMouse(const QMouseEvent &event);

// A wheel event is a scroll signal, or, from a touchpad that reports scroll
// phases, a step of a two-finger pan.
enum class WheelKind { signal, panStart, panUpdate, panEnd, ignore };
struct WheelInput {
    WheelKind kind = WheelKind::signal;
    PointerInput pointer;
};
WheelInput wheelInputFromEvent(const QWheelEvent &event);

} // namespace velmora
