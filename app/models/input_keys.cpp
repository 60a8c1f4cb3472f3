/*
 * Translates keys into USB HID usages, tells modifier keys apart by side and names mouse buttons.
 * A usage is found in one of two ways: by native scan code, through a table indexed by evdev code
 * and built at compile time, or by Qt key. The first follows the position of the key, the second
 * the symbol it produces. modifierSlotFor has to run before qtKeyToHid, which takes the slot it
 * found. A usage of 0 means no match, so a caller can try the next source.
 */
#include "models/input_keys.h"

#include <array>

namespace velmora {

namespace {

// A full usage holds the HID usage page in its upper 16 bits and the usage within that page in the
// lower 16. Media keys are therefore built as kConsumer | 0xB5, which gives 0x000C00B5, and cannot
// collide with a keyboard usage of the same low value.
constexpr uint32_t kConsumer = 0x000C0000;
constexpr uint32_t kDesktop = 0x00010000;

// One row of the source list. The code here is the bare evdev code, without the offset of 8 that X
// keycodes carry; nativeScanCodeToHid takes that off before the lookup.
struct EvdevEntry {
    uint16_t evdev;
    uint32_t hid;
};

// evdev key code -> USB HID usage.
constexpr EvdevEntry kEvdevEntries[] = {
    {1, hidKeyboard(0x29)}, // Esc
    {2, hidKeyboard(0x1E)},   {3, hidKeyboard(0x1F)},   {4, hidKeyboard(0x20)},   {5, hidKeyboard(0x21)},
    {6, hidKeyboard(0x22)},   {7, hidKeyboard(0x23)},   {8, hidKeyboard(0x24)},   {9, hidKeyboard(0x25)},
    {10, hidKeyboard(0x26)},  {11, hidKeyboard(0x27)}, // 1..9, 0
    {12, hidKeyboard(0x2D)},                           // Minus
    {13, hidKeyboard(0x2E)},                           // Equal
    {14, hidKeyboard(0x2A)},                           // Backspace
    {15, hidKeyboard(0x2B)},                           // Tab
    {16, hidKeyboard(0x14)},  {17, hidKeyboard(0x1A)},  {18, hidKeyboard(0x08)},  {19, hidKeyboard(0x15)},
    {20, hidKeyboard(0x17)},  {21, hidKeyboard(0x1C)},  {22, hidKeyboard(0x18)},  {23, hidKeyboard(0x0C)},
    {24, hidKeyboard(0x12)},  {25, hidKeyboard(0x13)}, // Q W E R T Y U I O P
    {26, hidKeyboard(0x2F)},  {27, hidKeyboard(0x30)}, // [ ]
    {28, hidKeyboard(0x28)},                           // Enter
    {29, hidKeyboard(0xE0)},                           // Left Control
    {30, hidKeyboard(0x04)},  {31, hidKeyboard(0x16)},  {32, hidKeyboard(0x07)},  {33, hidKeyboard(0x09)},
    {34, hidKeyboard(0x0A)},  {35, hidKeyboard(0x0B)},  {36, hidKeyboard(0x0D)},  {37, hidKeyboard(0x0E)},
    {38, hidKeyboard(0x0F)},                                                     // A S D F G H J K L
    {39, hidKeyboard(0x33)},  {40, hidKeyboard(0x34)},  {41, hidKeyboard(0x35)}, // ; ' `
    {42, hidKeyboard(0xE1)},                                                     // Left Shift
    {43, hidKeyboard(0x31)},                                                     // Backslash
    {44, hidKeyboard(0x1D)},  {45, hidKeyboard(0x1B)},  {46, hidKeyboard(0x06)},  {47, hidKeyboard(0x19)},
    {48, hidKeyboard(0x05)},  {49, hidKeyboard(0x11)},  {50, hidKeyboard(0x10)}, // Z X C V B N M
    {51, hidKeyboard(0x36)},  {52, hidKeyboard(0x37)},  {53, hidKeyboard(0x38)}, // , . /
    {54, hidKeyboard(0xE5)},                                                     // Right Shift
    {55, hidKeyboard(0x55)},                                                     // Keypad *
    {56, hidKeyboard(0xE2)},                                                     // Left Alt
    {57, hidKeyboard(0x2C)},                                                     // Space
    {58, hidKeyboard(0x39)},                                                     // Caps Lock
    {59, hidKeyboard(0x3A)},  {60, hidKeyboard(0x3B)},  {61, hidKeyboard(0x3C)},  {62, hidKeyboard(0x3D)},
    {63, hidKeyboard(0x3E)},  {64, hidKeyboard(0x3F)},  {65, hidKeyboard(0x40)},  {66, hidKeyboard(0x41)},
    {67, hidKeyboard(0x42)},  {68, hidKeyboard(0x43)},                           // F1..F10
    {69, hidKeyboard(0x53)},                                                     // Num Lock
    {70, hidKeyboard(0x47)},                                                     // Scroll Lock
    {71, hidKeyboard(0x5F)},  {72, hidKeyboard(0x60)},  {73, hidKeyboard(0x61)}, // Keypad 7 8 9
    {74, hidKeyboard(0x56)},                                                     // Keypad -
    {75, hidKeyboard(0x5C)},  {76, hidKeyboard(0x5D)},  {77, hidKeyboard(0x5E)}, // Keypad 4 5 6
    {78, hidKeyboard(0x57)},                                                     // Keypad +
    {79, hidKeyboard(0x59)},  {80, hidKeyboard(0x5A)},  {81, hidKeyboard(0x5B)}, // Keypad 1 2 3
    {82, hidKeyboard(0x62)},                                                     // Keypad 0
    {83, hidKeyboard(0x63)},                                                     // Keypad .
    {85, hidKeyboard(0x94)},                                                     // Zenkaku/Hankaku (Lang5)
    {86, hidKeyboard(0x64)},                                                     // Non-US backslash
    {87, hidKeyboard(0x44)},  {88, hidKeyboard(0x45)},                           // F11 F12
    {89, hidKeyboard(0x87)},                                                     // Ro (International1)
    {90, hidKeyboard(0x92)},                                                     // Katakana (Lang3)
    {91, hidKeyboard(0x93)},                                                     // Hiragana (Lang4)
    {92, hidKeyboard(0x8A)},                                                     // Henkan (International4)
    {93, hidKeyboard(0x88)},                                                     // Katakana/Hiragana (International2)
    {94, hidKeyboard(0x8B)},                                                     // Muhenkan (International5)
    {95, hidKeyboard(0x8C)},                                                     // Keypad JP comma (International6)
    {96, hidKeyboard(0x58)},                                                     // Keypad Enter
    {97, hidKeyboard(0xE4)},                                                     // Right Control
    {98, hidKeyboard(0x54)},                                                     // Keypad /
    {99, hidKeyboard(0x46)},                                                     // Print Screen / SysRq
    {100, hidKeyboard(0xE6)},                                                    // Right Alt
    {102, hidKeyboard(0x4A)},                                                    // Home
    {103, hidKeyboard(0x52)},                                                    // Up
    {104, hidKeyboard(0x4B)},                                                    // Page Up
    {105, hidKeyboard(0x50)},                                                    // Left
    {106, hidKeyboard(0x4F)},                                                    // Right
    {107, hidKeyboard(0x4D)},                                                    // End
    {108, hidKeyboard(0x51)},                                                    // Down
    {109, hidKeyboard(0x4E)},                                                    // Page Down
    {110, hidKeyboard(0x49)},                                                    // Insert
    {111, hidKeyboard(0x4C)},                                                    // Delete
    {113, hidKeyboard(0x7F)},                                                    // Mute
    {114, hidKeyboard(0x81)},                                                    // Volume Down
    {115, hidKeyboard(0x80)},                                                    // Volume Up
    {116, hidKeyboard(0x66)},                                                    // Power
    {117, hidKeyboard(0x67)},                                                    // Keypad =
    {119, hidKeyboard(0x48)},                                                    // Pause
    {121, hidKeyboard(0x85)},                                                    // Keypad comma
    {122, hidKeyboard(0x90)},                                                    // Hangul (Lang1)
    {123, hidKeyboard(0x91)},                                                    // Hanja (Lang2)
    {124, hidKeyboard(0x89)},                                                    // Yen (International3)
    {125, hidKeyboard(0xE3)},                                                    // Left Meta (logo)
    {126, hidKeyboard(0xE7)},                                                    // Right Meta (logo)
    {127, hidKeyboard(0x65)},                                                    // Compose / Menu
    {128, hidKeyboard(0x78)},                                                    // Stop
    {129, hidKeyboard(0x79)},                                                    // Again
    {131, hidKeyboard(0x7A)},                                                    // Undo
    {133, hidKeyboard(0x7C)},                                                    // Copy
    {135, hidKeyboard(0x7D)},                                                    // Paste
    {136, hidKeyboard(0x7E)},                                                    // Find
    {137, hidKeyboard(0x7B)},                                                    // Cut
    {138, hidKeyboard(0x75)},                                                    // Help
    {142, kDesktop | 0x82},                                                      // Sleep
    {143, kDesktop | 0x83},                                                      // Wake up
    {163, kConsumer | 0xB5},                                                     // Next track
    {164, kConsumer | 0xCD},                                                     // Play/Pause
    {165, kConsumer | 0xB6},                                                     // Previous track
    {166, kConsumer | 0xB7},                                                     // Stop media
    {179, hidKeyboard(0xB6)},                                                    // Keypad (
    {180, hidKeyboard(0xB7)},                                                    // Keypad )
    {183, hidKeyboard(0x68)}, {184, hidKeyboard(0x69)}, {185, hidKeyboard(0x6A)}, {186, hidKeyboard(0x6B)},
    {187, hidKeyboard(0x6C)}, {188, hidKeyboard(0x6D)}, {189, hidKeyboard(0x6E)}, {190, hidKeyboard(0x6F)},
    {191, hidKeyboard(0x70)}, {192, hidKeyboard(0x71)}, {193, hidKeyboard(0x72)}, {194, hidKeyboard(0x73)}, // F13..F24
};

// Must stay above the highest code in kEvdevEntries, which is 194. evdevToHid uses the same
// constant as its bound, so table and check change together.
constexpr uint32_t kEvdevTableSize = 256;

// Spreads the sparse list over an array so that a lookup is a single index. The braces set each
// element to 0 first, and codes without a row, such as 84 or 101, keep that 0 as their "no usage"
// answer.
constexpr std::array<uint32_t, kEvdevTableSize> makeEvdevTable() {
    std::array<uint32_t, kEvdevTableSize> table{};
    // If a code were listed twice, the later row would silently win. A code of 256 or more would
    // index past the array, which is not allowed in a constant expression, so the build would
    // stop.
    for (const auto &e : kEvdevEntries) table[e.evdev] = e.hid;
    return table;
}

constexpr auto kEvdevTable = makeEvdevTable();

// Indexed by the integer value of a ModifierSlot, so the rows must stay in the order of that enum
// and number kModifierSlotCount. The last row repeats 0xE3, the left logo key, because HID has no
// usage of its own for Super or Hyper.
constexpr uint32_t kSlotUsage[kModifierSlotCount] = {
    hidKeyboard(0xE1), hidKeyboard(0xE5), hidKeyboard(0xE0), hidKeyboard(0xE4), hidKeyboard(0xE2),
    hidKeyboard(0xE6), hidKeyboard(0xE3), hidKeyboard(0xE7), hidKeyboard(0xE3),
};

// X keysyms of the modifier keys.
ModifierSlot slotFromKeysym(uint32_t keysym) {
    // The keysym names the side, which Qt's own key code often does not: Qt::Key_Shift stands for
    // both Shift keys, while 0xffe1 and 0xffe2 tell them apart. A value that is not listed,
    // including 0, gives None and lets modifierSlotFor try the scan code.
    switch (keysym) {
    case 0xffe1:
        return ModifierSlot::ShiftLeft;
    case 0xffe2:
        return ModifierSlot::ShiftRight;
    case 0xffe3:
        return ModifierSlot::ControlLeft;
    case 0xffe4:
        return ModifierSlot::ControlRight;
    case 0xffe7:
        return ModifierSlot::MetaLeft; // Meta_L
    case 0xffe8:
        return ModifierSlot::MetaRight; // Meta_R
    case 0xffe9:
        return ModifierSlot::AltLeft;
    case 0xffea:
        return ModifierSlot::AltRight;
    // Super shares the Meta slots because X usually reports the logo key as Super, while other
    // keymaps call it Meta. Both must end in the same slot for that key to act alike.
    case 0xffeb:
        return ModifierSlot::MetaLeft; // Super_L
    case 0xffec:
        return ModifierSlot::MetaRight; // Super_R
    case 0xffed:                        // Hyper_L
    case 0xffee:
        // Both Hyper keys fall into one slot, so their side is lost from here on.
        return ModifierSlot::Super; // Hyper_R
    case 0xfe03:
        // This keysym carries no side. AltGr normally sits on the right Alt key, hence the right
        // slot.
        return ModifierSlot::AltRight; // ISO_Level3_Shift (AltGr)
    default:
        return ModifierSlot::None;
    }
}

ModifierSlot slotFromScanCode(uint32_t nativeScanCode) {
    // The cases are written as evdev code plus 8, the form in which X delivers them: left Shift is
    // 42 + 8 = 50. The codes must agree with the modifier rows of kEvdevEntries. No position leads
    // to the Super slot, as Hyper has no fixed key here.
    switch (nativeScanCode) {
    case 42 + 8:
        return ModifierSlot::ShiftLeft;
    case 54 + 8:
        return ModifierSlot::ShiftRight;
    case 29 + 8:
        return ModifierSlot::ControlLeft;
    case 97 + 8:
        return ModifierSlot::ControlRight;
    case 56 + 8:
        return ModifierSlot::AltLeft;
    case 100 + 8:
        return ModifierSlot::AltRight;
    case 125 + 8:
        return ModifierSlot::MetaLeft;
    case 126 + 8:
        return ModifierSlot::MetaRight;
    default:
        return ModifierSlot::None;
    }
}

// Decides whether modifierSlotFor looks any further. Caps Lock and Num Lock are left out on
// purpose of the slots: they have no left or right side and get their usages as ordinary keys in
// qtKeyToHid.
bool isModifierQtKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

// Keypad keys by their Qt key, when KeypadModifier is set.
uint32_t keypadUsage(int qtKey) {
    // HID numbers the keypad digits 1 to 9 in a row from 0x59, so 7 gives 0x59 + 6 = 0x5F. Zero
    // follows the 9 in HID but precedes the 1 in Qt, so it needs its own case.
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return hidKeyboard(0x59 + (qtKey - Qt::Key_1));
    switch (qtKey) {
    case Qt::Key_0:
        return hidKeyboard(0x62);
    case Qt::Key_Period:
    case Qt::Key_Comma:
        // The decimal key types a point or a comma depending on the layout, yet it is one physical
        // key, so both share a usage.
        return hidKeyboard(0x63);
    case Qt::Key_Slash:
        return hidKeyboard(0x54);
    case Qt::Key_Asterisk:
        return hidKeyboard(0x55);
    case Qt::Key_Minus:
        return hidKeyboard(0x56);
    case Qt::Key_Plus:
        return hidKeyboard(0x57);
    case Qt::Key_Enter:
        return hidKeyboard(0x58);
    case Qt::Key_Equal:
        return hidKeyboard(0x67);
    // Keypad keys with Num Lock off report navigation keys.
    case Qt::Key_Home:
        // The result is the keypad 7, not the separate Home key with usage 0x4A. The peer then
        // sees the same physical key whatever the state of Num Lock, and press and release match
        // even if that state changes in between.
        return hidKeyboard(0x5F);
    case Qt::Key_Up:
        return hidKeyboard(0x60);
    case Qt::Key_PageUp:
        return hidKeyboard(0x61);
    case Qt::Key_Left:
        return hidKeyboard(0x5C);
    case Qt::Key_Clear:
        // Qt reports the middle key, 5, as Clear while Num Lock is off.
        return hidKeyboard(0x5D);
    case Qt::Key_Right:
        return hidKeyboard(0x5E);
    case Qt::Key_End:
        return hidKeyboard(0x59);
    case Qt::Key_Down:
        return hidKeyboard(0x5A);
    case Qt::Key_PageDown:
        return hidKeyboard(0x5B);
    case Qt::Key_Insert:
        return hidKeyboard(0x62);
    case Qt::Key_Delete:
        return hidKeyboard(0x63);
    default:
        // Not an error: qtKeyToHid takes 0 as a sign to go on with its general tables.
        return 0;
    }
}

} // namespace

// A code beyond the table answers 0, just like a gap inside it. Code 30 gives 0x04 on the keyboard
// page, the A position.
uint32_t evdevToHid(uint32_t evdevCode) { return evdevCode < kEvdevTableSize ? kEvdevTable[evdevCode] : 0; }

uint32_t nativeScanCodeToHid(uint32_t nativeScanCode) {
    // X keycodes are evdev codes plus 8, so 38 becomes 30. The check comes first because the
    // subtraction is unsigned and a smaller value would wrap round to a huge one.
    return nativeScanCode >= 8 ? evdevToHid(nativeScanCode - 8) : 0;
}

// Drops the side and keeps the sort of modifier. Super joins the two Meta slots under Command, in
// line with kSlotUsage, where it shares the usage of the left logo key.
ModifierKind modifierKindOf(ModifierSlot slot) {
    switch (slot) {
    case ModifierSlot::ShiftLeft:
    case ModifierSlot::ShiftRight:
        return ModifierKind::Shift;
    case ModifierSlot::ControlLeft:
    case ModifierSlot::ControlRight:
        return ModifierKind::Control;
    case ModifierSlot::AltLeft:
    case ModifierSlot::AltRight:
        return ModifierKind::Alt;
    case ModifierSlot::MetaLeft:
    case ModifierSlot::MetaRight:
    case ModifierSlot::Super:
        return ModifierKind::Command;
    case ModifierSlot::None:
        // None is spelled out in place of a default, so that compilers can warn when a new slot is
        // added to the enum and not handled here.
        break;
    }
    return ModifierKind::None;
}

// Asks the sources in order of trust in what the key means: keysym, scan code, then the Qt key
// alone. With Caps Lock remapped to Control, the keysym 0xffe3 gives ControlLeft at once, though
// the scan code 66 belongs to no modifier. With keysym 0 and scan code 62, the second step finds
// 54 + 8 and answers ShiftRight.
ModifierSlot modifierSlotFor(int qtKey, uint32_t nativeVirtualKey, uint32_t nativeScanCode) {
    // This test must come first. If left Control is remapped to Escape, the scan code is still 37,
    // and without the test slotFromScanCode would call the key ControlLeft.
    if (!isModifierQtKey(qtKey)) return ModifierSlot::None;
    if (auto s = slotFromKeysym(nativeVirtualKey); s != ModifierSlot::None) return s;
    if (auto s = slotFromScanCode(nativeScanCode); s != ModifierSlot::None) return s;
    // Neither native value helped, so the side is unknown for Shift, Control, Alt and Meta, and
    // the left key is assumed. Only AltGr and the two Super keys still carry a side in the Qt key
    // itself.
    switch (qtKey) {
    case Qt::Key_Shift:
        return ModifierSlot::ShiftLeft;
    case Qt::Key_Control:
        return ModifierSlot::ControlLeft;
    case Qt::Key_Alt:
        return ModifierSlot::AltLeft;
    case Qt::Key_AltGr:
        return ModifierSlot::AltRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return ModifierSlot::MetaLeft;
    case Qt::Key_Super_R:
        return ModifierSlot::MetaRight;
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return ModifierSlot::Super;
    default:
        return ModifierSlot::None;
    }
}

// Goes from the most specific knowledge to the least: modifier slot, keypad, regular ranges,
// single keys. It works from the symbol and assumes the US layout, so the result can differ from
// the position. The key right of Tab on a French keyboard types A and gives 0x04 here, while its
// scan code would give 0x14.
uint32_t qtKeyToHid(int qtKey, Qt::KeyboardModifiers modifiers, ModifierSlot slot) {
    if (slot != ModifierSlot::None) return kSlotUsage[static_cast<int>(slot)];
    // Qt uses the same key codes for the keypad and the main block, so the keypad must be tried
    // before the ranges below. Qt::Key_7 gives 0x5F with the modifier and 0x24 without it. A key
    // that keypadUsage does not know falls through to the general tables.
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (uint32_t u = keypadUsage(qtKey)) return u;
    }
    // Qt and HID both number the letters in alphabetical order, so an offset is enough: Q is 16
    // after A, giving 0x14, the same value as its row in kEvdevEntries.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return hidKeyboard(0x04 + (qtKey - Qt::Key_A));
    // The 0 is missing from this range because HID places it after the 9, at 0x27, while Qt places
    // it before the 1.
    if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return hidKeyboard(0x1E + (qtKey - Qt::Key_1));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return hidKeyboard(0x3A + (qtKey - Qt::Key_F1));
    // The function keys need two ranges, as HID does not number them in one run: F12 ends at 0x45,
    // the next usages belong to Print Screen, Scroll Lock and Pause, and F13 starts again at 0x68.
    if (qtKey >= Qt::Key_F13 && qtKey <= Qt::Key_F24) return hidKeyboard(0x68 + (qtKey - Qt::Key_F13));
    switch (qtKey) {
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        // With Shift held, Qt reports the shifted symbol as the key. The symbol cases lead back to
        // the key that carries it on a US keyboard, here 0 and its closing parenthesis; the Shift
        // key itself travels as a separate key event.
        return hidKeyboard(0x27);
    case Qt::Key_Exclam:
        return hidKeyboard(0x1E);
    case Qt::Key_At:
        return hidKeyboard(0x1F);
    case Qt::Key_NumberSign:
        return hidKeyboard(0x20);
    case Qt::Key_Dollar:
        return hidKeyboard(0x21);
    case Qt::Key_Percent:
        return hidKeyboard(0x22);
    case Qt::Key_AsciiCircum:
        return hidKeyboard(0x23);
    case Qt::Key_Ampersand:
        return hidKeyboard(0x24);
    case Qt::Key_Asterisk:
        // The main block's Shift+8. An asterisk from the keypad has already left with 0x55 by the
        // time this is reached, if its modifier was set; plus, minus and slash work the same way.
        return hidKeyboard(0x25);
    case Qt::Key_ParenLeft:
        return hidKeyboard(0x26);
    case Qt::Key_Return:
        return hidKeyboard(0x28);
    case Qt::Key_Enter:
        // Qt uses Key_Return for the main key and Key_Enter for the keypad one, so this is the
        // keypad usage even when the keypad modifier is missing.
        return hidKeyboard(0x58);
    case Qt::Key_Escape:
        return hidKeyboard(0x29);
    case Qt::Key_Backspace:
        return hidKeyboard(0x2A);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Qt turns Shift+Tab into Key_Backtab, but it is the same physical key.
        return hidKeyboard(0x2B);
    case Qt::Key_Space:
        return hidKeyboard(0x2C);
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return hidKeyboard(0x2D);
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return hidKeyboard(0x2E);
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return hidKeyboard(0x2F);
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return hidKeyboard(0x30);
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return hidKeyboard(0x31);
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return hidKeyboard(0x33);
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return hidKeyboard(0x34);
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return hidKeyboard(0x35);
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return hidKeyboard(0x36);
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return hidKeyboard(0x37);
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return hidKeyboard(0x38);
    case Qt::Key_CapsLock:
        return hidKeyboard(0x39);
    case Qt::Key_Print:
    case Qt::Key_SysReq:
        return hidKeyboard(0x46);
    case Qt::Key_ScrollLock:
        return hidKeyboard(0x47);
    case Qt::Key_Pause:
        return hidKeyboard(0x48);
    case Qt::Key_Insert:
        return hidKeyboard(0x49);
    case Qt::Key_Home:
        return hidKeyboard(0x4A);
    case Qt::Key_PageUp:
        return hidKeyboard(0x4B);
    case Qt::Key_Delete:
        return hidKeyboard(0x4C);
    case Qt::Key_End:
        return hidKeyboard(0x4D);
    case Qt::Key_PageDown:
        return hidKeyboard(0x4E);
    case Qt::Key_Right:
        return hidKeyboard(0x4F);
    case Qt::Key_Left:
        return hidKeyboard(0x50);
    case Qt::Key_Down:
        return hidKeyboard(0x51);
    case Qt::Key_Up:
        return hidKeyboard(0x52);
    case Qt::Key_NumLock:
        return hidKeyboard(0x53);
    case Qt::Key_Menu:
        return hidKeyboard(0x65);
    case Qt::Key_PowerOff:
    case Qt::Key_PowerDown:
        return hidKeyboard(0x66);
    case Qt::Key_Help:
        return hidKeyboard(0x75);
    case Qt::Key_VolumeMute:
        return hidKeyboard(0x7F);
    case Qt::Key_VolumeUp:
        return hidKeyboard(0x80);
    case Qt::Key_VolumeDown:
        return hidKeyboard(0x81);
    case Qt::Key_Hangul:
        return hidKeyboard(0x90);
    case Qt::Key_Hangul_Hanja:
        return hidKeyboard(0x91);
    case Qt::Key_Katakana:
        return hidKeyboard(0x92);
    case Qt::Key_Hiragana:
        return hidKeyboard(0x93);
    case Qt::Key_Zenkaku_Hankaku:
        return hidKeyboard(0x94);
    case Qt::Key_Henkan:
        return hidKeyboard(0x8A);
    case Qt::Key_Muhenkan:
        return hidKeyboard(0x8B);
    case Qt::Key_yen:
        return hidKeyboard(0x89);
    case Qt::Key_Sleep:
        // Sleep and wake, and the media keys after them, live on other HID pages, so they are not
        // built with hidKeyboard. The values match those in kEvdevEntries, and a key gets the same
        // usage by either route.
        return kDesktop | 0x82;
    case Qt::Key_WakeUp:
        return kDesktop | 0x83;
    case Qt::Key_MediaNext:
        return kConsumer | 0xB5;
    case Qt::Key_MediaPrevious:
        return kConsumer | 0xB6;
    case Qt::Key_MediaStop:
        return kConsumer | 0xB7;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
        // Play and the play/pause toggle share one usage, the toggle, so the peer cannot tell them
        // apart.
        return kConsumer | 0xCD;
    default:
        return 0;
    }
}

// Expects exactly one button bit. A combination such as 3, left and right together, gives the
// empty name, as does 0, so a caller has to pass the button that changed and not the whole mask.
// The result is a string literal: it is never null and must not be freed.
const char *mouseButtonName(int buttons) {
    switch (buttons) {
    case 1:
        return "left";
    case 2:
        return "right";
    case 4:
        return "wheel";
    case 8:
        return "back";
    case 16:
        return "forward";
    default:
        return "";
    }
}

} // namespace velmora
