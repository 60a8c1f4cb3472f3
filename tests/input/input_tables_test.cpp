// The pure key and button tables.
#include "models/input_keys.h"
#include "models/input_model.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A usage holds the HID page above its low 16 bits and the key id below, so 0x70004 is id 4 on the
// keyboard page. Zero stands for no key and is also the answer past the end of the table.
TEST(InputTables, EvdevCodesGiveTheirHidUsage) {
    struct Case {
        uint32_t evdev;
        uint32_t hid;
    } cases[] = {
        {30, 0x70004},             // A
        {50, 0x70010},             // M
        {88, 0x70045},             // F12
        {116, 0x70066},            // Power
        {2, 0x7001E},              // 1
        {11, 0x70027},             // 0
        {28, 0x70028},             // Enter
        {96, 0x70058},             // keypad Enter
        {42, 0x700E1},             // left Shift
        {54, 0x700E5},             // right Shift
        {125, 0x700E3},            // left logo (Command)
        {126, 0x700E7},            // right logo
        {100, 0x700E6},            // right Alt
        {114, 0x70081},            // Volume Down
        {115, 0x70080},            // Volume Up
        {164, 0xC00CD},            // Play/Pause (consumer page)
        {84, 0},                   // no key
        {255, 0},       {4000, 0}, // beyond the table
    };
    for (const auto &c : cases) EXPECT_EQ(evdevToHid(c.evdev), c.hid) << "evdev " << c.evdev;
    // Qt's native scan code is the X keycode, evdev + 8.
    EXPECT_EQ(nativeScanCodeToHid(38), 0x70004u);
    EXPECT_EQ(nativeScanCodeToHid(0), 0u);
    EXPECT_EQ(nativeScanCodeToHid(5), 0u);
    // Keys of another page keep only their usage id.
    EXPECT_EQ(hidUsageId(0xC00CD), 0xCD);
}

// This path serves events without native data. The modifiers matter here: the keypad flag
// separates the two 5 keys, and a shifted symbol leads back to the key that types it.
TEST(InputTables, QtKeyFallbackWithoutScanCode) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        uint32_t hid;
    } cases[] = {
        {Qt::Key_A, {}, 0x70004},
        {Qt::Key_M, {}, 0x70010},
        {Qt::Key_F12, {}, 0x70045},
        {Qt::Key_PowerOff, {}, 0x70066},
        {Qt::Key_Exclam, Qt::ShiftModifier, 0x7001E}, // Shift+1 on a US layout
        {Qt::Key_5, Qt::KeypadModifier, 0x7005D},
        {Qt::Key_5, {}, 0x70022},
        {Qt::Key_Return, {}, 0x70028},
        {Qt::Key_Enter, Qt::KeypadModifier, 0x70058},
        {Qt::Key_unknown, {}, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(qtKeyToHid(c.key, c.mods), c.hid) << "key " << std::hex << c.key;
    // Qt has a single Key_Shift for both sides, so the slot has to supply the side.
    EXPECT_EQ(qtKeyToHid(Qt::Key_Shift, {}, ModifierSlot::ShiftRight), 0x700E5u);
}

// The first source that knows the side decides. Keysym 0xffe2 alone gives right Shift, and so does
// scan code 62, which is evdev 54; with neither, the left side is assumed.
TEST(InputTables, ModifierSideFromNativeKeyThenScanCodeThenQtKey) {
    struct Case {
        int key;
        uint32_t keysym;
        uint32_t scanCode;
        ModifierSlot slot;
    } cases[] = {
        {Qt::Key_Shift, 0xffe2, 0, ModifierSlot::ShiftRight},
        {Qt::Key_Shift, 0, 62, ModifierSlot::ShiftRight},
        {Qt::Key_Shift, 0, 0, ModifierSlot::ShiftLeft},
        {Qt::Key_Control, 0xffe4, 105, ModifierSlot::ControlRight},
        {Qt::Key_Alt, 0xffe9, 64, ModifierSlot::AltLeft},
        {Qt::Key_AltGr, 0xfe03, 108, ModifierSlot::AltRight},
        {Qt::Key_Super_L, 0xffeb, 133, ModifierSlot::MetaLeft}, // the logo key is Command
        {Qt::Key_Super_R, 0, 0, ModifierSlot::MetaRight},
        {Qt::Key_Meta, 0, 134, ModifierSlot::MetaRight},
        {Qt::Key_A, 0xffe1, 50, ModifierSlot::None}, // not a modifier key, whatever the native data
    };
    for (const auto &c : cases)
        EXPECT_EQ(modifierSlotFor(c.key, c.keysym, c.scanCode), c.slot) << "key " << std::hex << c.key;
}

// The three locks take the values 2, 4 and 8 in field order, so the first and third together give
// 10. The bit of value 1 stays clear.
TEST(InputTables, LockMaskNeverSetsBitOne) {
    EXPECT_EQ(lockModes({}), 0);
    EXPECT_EQ(lockModes({true, false, false}), 2);
    EXPECT_EQ(lockModes({false, true, false}), 4);
    EXPECT_EQ(lockModes({false, false, true}), 8);
    EXPECT_EQ(lockModes({true, false, true}), 10);
    EXPECT_EQ(lockModes({true, true, true}), 14);
}

// Combined masks such as 12, which is 4 + 8, and unknown bits give an empty string and not a null
// pointer, which EXPECT_STREQ would tell apart.
TEST(InputTables, ButtonNamesOnlyForSingleKnownButtons) {
    const std::pair<int, const char *> cases[] = {{1, "left"}, {2, "right"}, {4, "wheel"}, {8, "back"}, {16, "forward"},
                                                  {0, ""},     {3, ""},      {12, ""},     {32, ""}};
    for (const auto &[bits, name] : cases) EXPECT_STREQ(mouseButtonName(bits), name) << bits;
}

// The weaker axis is dropped once the other is clearly larger: 3.2 / 2.0 = 1.6 is enough, 1.5 /
// 1.0 is not. Small deltas skip the rule, so 0.15, 0.05 stays whole despite its ratio of 3.
TEST(InputTables, TrackpadAxisFilter) {
    struct Case {
        QPointF in, out;
    } cases[] = {
        {{0.15, 0.05}, {0.15, 0.05}}, // both small: unchanged
        {{1.0, 1.7}, {0, 1.7}},       // clearly vertical
        {{-3.2, 2.0}, {-3.2, 0}},     // clearly horizontal
        {{1.0, 1.5}, {1.0, 1.5}},     // diagonal
        {{0, 0.3}, {0, 0.3}},
    };
    for (const auto &c : cases) EXPECT_EQ(filterTrackpadDeltaAxis(c.in), c.out) << c.in.x() << "," << c.in.y();
}

// Fields appear in the order they were first set. Setting "buttons" again changes its value but
// not its place, which the exact string comparisons of mouse messages rely on.
TEST(InputTables, MouseMessageKeepsOrderAndEscapes) {
    MouseMessage m;
    EXPECT_EQ(m.toJson(), "{}");
    m.set("buttons", "left");
    m.set("type", "down");
    m.set("buttons", "right"); // replaced in place
    m.set("id", "a\"b\\c\n");
    EXPECT_EQ(m.toJson(), R"({"buttons":"right","type":"down","id":"a\"b\\c\u000a"})");
}

} // namespace
} // namespace velmora
