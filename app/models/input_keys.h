// Key tables of the remote input path. Every function here is pure: the
// same arguments always give the same answer, so the tables can be tested
// on their own and used on any thread.
#pragma once

#include "native/keyboard_lock_state.h"

#include <Qt>

#include <cstdint>

namespace velmora {

// USB HID usages carry their page in the high 16 bits (0x07 keyboard,
// 0x0C consumer, 0x01 generic desktop) and the usage id in the low 16.
constexpr uint32_t kHidKeyboardPage = 0x00070000;
constexpr uint32_t hidKeyboard(uint32_t id) { return kHidKeyboardPage | id; }
constexpr int32_t hidUsageId(uint32_t usage) { return static_cast<int32_t>(usage & 0xFFFF); }

// The USB HID usage of a Linux evdev key code (linux/input-event-codes.h),
// or 0 when the key has none.
uint32_t evdevToHid(uint32_t evdevCode);

// The X keycode that Qt reports as the native scan code is the evdev code
// plus 8; 0 (no native data, as under the offscreen platform) gives 0.
uint32_t nativeScanCodeToHid(uint32_t nativeScanCode);

// The held-modifier keys we track, in release order.
enum class ModifierSlot : int {
    ShiftLeft = 0,
    ShiftRight,
    ControlLeft,
    ControlRight,
    AltLeft,
    AltRight,
    MetaLeft,
    MetaRight,
    Super,
    None,
};
constexpr int kModifierSlotCount = 9;

enum class ModifierKind { None, Shift, Control, Alt, Command };
ModifierKind modifierKindOf(ModifierSlot slot);

// Which modifier key an event is, from its Qt key and the native virtual
// key (the X keysym) and scan code when the platform gives them. The
// Super (logo) key is the Command key here and takes the Meta slots; the
// level-3 shift (AltGr) is the right Alt key.
ModifierSlot modifierSlotFor(int qtKey, uint32_t nativeVirtualKey, uint32_t nativeScanCode);

// The HID usage of a key from its Qt key alone, for events without a native
// scan code. Modifier keys use their slot (left when the side is unknown);
// KeypadModifier picks the keypad keys. US layout for shifted symbols.
uint32_t qtKeyToHid(int qtKey, Qt::KeyboardModifiers modifiers, ModifierSlot slot = ModifierSlot::None);

// The local lock keys (native/keyboard_lock_state.h) as the bit set the
// core expects.
constexpr int32_t lockModes(LockKeys keys) {
    return (keys.capsLock ? 2 : 0) | (keys.numLock ? 4 : 0) | (keys.scrollLock ? 8 : 0);
}

// Name of a pointer button bit set as the peer expects it: exactly one of
// the five known buttons, otherwise the empty text.
const char *mouseButtonName(int buttons);

} // namespace velmora
