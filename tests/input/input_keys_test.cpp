// The key path of the input model: gating, modifier tracking and release,
// file paste, named and tapped keys, lock modes.
#include "input_fixture.h"

namespace velmora::testing {
namespace {

// Feeds key events into the model and compares the calls that reach the core, the modifier flags
// and the record of modifiers still to be released. Two routes out are covered: handleKeyEvent
// sends usage ids with lock modes, while inputKey sends names with the held modifiers. Pointer
// enter and leave, loss of focus and the end of relative mouse mode are then checked for releasing
// what is held. Most tests clear the log after their set-up presses, so that the expected list
// holds just the calls of the step under test.
constexpr uint32_t kA = 0x70004;
constexpr uint32_t kV = 0x70019;
// Full usage codes with the page in the upper part. The expected lists hold only the lower part,
// so 0x700E1 goes out as 0xE1.
constexpr uint32_t kLShift = 0x700E1, kRShift = 0x700E5, kLCtrl = 0x700E0, kRCtrl = 0x700E4;
constexpr uint32_t kLAlt = 0x700E2, kRAlt = 0x700E6, kLMeta = 0x700E3, kRMeta = 0x700E7;

using Keys = std::vector<std::pair<int, bool>>;

class InputKeys : public InputTest {
protected:
    // Leaves the Qt modifier flags empty, so model->shift can only come from the slot of the
    // event.
    void shiftDown() { model->handleKeyEvent(key(KeyAction::down, kLShift, Qt::Key_Shift, ModifierSlot::ShiftLeft)); }
};

// Each row changes one condition of a working session, then presses left Shift and A. A row that
// blocks must also leave no modifier state behind, or a later release would be sent for a key the
// peer never saw go down. Missing keyboard permission does not block this route, though it does
// stop inputKey.
TEST_F(InputKeys, GatingTable) {
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers, which is why the session
        // and modes come in as arguments.
        void (*setup)(FakeSession &, FakeModes &);
        bool sent;
    } cases[] = {
        {"plain session", [](FakeSession &, FakeModes &) {}, true},
        {"view only", [](FakeSession &s, FakeModes &) { s.isViewOnly = true; }, false},
        {"view only with my cursor", [](FakeSession &s, FakeModes &) { s.isViewOnly = s.myCursor = true; }, false},
        {"camera view", [](FakeSession &s, FakeModes &) { s.cameraView = true; }, false},
        {"input source 1", [](FakeSession &s, FakeModes &) { s.source = QStringLiteral("Input source 1"); }, false},
        {"game input takes it", [](FakeSession &, FakeModes &m) { m.takeKeys = true; }, false},
        {"relative mouse exit shortcut", [](FakeSession &, FakeModes &m) { m.relativeTakesKeys = true; }, false},
        {"no keyboard permission", [](FakeSession &s, FakeModes &) { s.keyboard = false; }, true},
    };
    for (const auto &c : cases) {
        // The old model goes first, since it refers to the session and modes about to be
        // overwritten. SetUp then brings an empty log and a model with no held keys, so rows do
        // not affect each other.
        TearDown();
        session = FakeSession{};
        modes = FakeModes{};
        SetUp();
        c.setup(session, modes);
        shiftDown();
        model->handleKeyEvent(key(KeyAction::down, kA, Qt::Key_A, ModifierSlot::None, Qt::ShiftModifier, "A"));
        if (c.sent) {
            EXPECT_EQ(sentKeys(), (Keys{{0xE1, true}, {0x04, true}})) << c.what;
            EXPECT_TRUE(model->shift) << c.what;
        } else {
            EXPECT_TRUE(sentKeys().empty()) << c.what;
            EXPECT_FALSE(model->shift) << c.what;
            EXPECT_TRUE(model->toReleaseKeys.empty()) << c.what;
        }
    }
    // Game input sees the usage id of the key.
    EXPECT_TRUE(modes.gameKeys.empty());
    // The last row left the hooks at their defaults, so this turns on key taking alone. The usage
    // 0xC00CD arrives as 0xCD, with the page removed just as in sent keys.
    modes.takeKeys = true;
    model->handleKeyEvent(key(KeyAction::down, 0xC00CD, Qt::Key_MediaPlay));
    EXPECT_EQ(modes.gameKeys, std::vector<int>{0xCD});
}

TEST_F(InputKeys, EncodingOfOneKeyEvent) {
    // Set after the model was built and still seen, because the lock state is read through a
    // pointer. The first and third flags together encode as 10; the middle one alone gives 4 in
    // the tapped key test.
    locks = LockKeys{true, false, true};
    model->handleKeyEvent(key(KeyAction::down, kA, Qt::Key_A, ModifierSlot::None, {}, "a"));
    model->handleKeyEvent(key(KeyAction::repeat, kA, Qt::Key_A, ModifierSlot::None, {}, "a"));
    model->handleKeyEvent(key(KeyAction::up, kA, Qt::Key_A));
    model->handleKeyEvent(key(KeyAction::down, 0xC00CD, Qt::Key_MediaPlay)); // consumer page
    const auto calls = loggedCalls("session_handle_ui_key_event");
    // Fatal on mismatch, since the checks below index the four calls directly.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["character"], "a");
    EXPECT_EQ(calls[0]["usbHid"], 4);
    EXPECT_EQ(calls[0]["lockModes"], 10);
    EXPECT_EQ(calls[0]["downOrUp"], true);
    // QUuid::toString adds braces by default; the core gets the id without them.
    EXPECT_EQ(calls[0]["sessionId"], session.id.toString(QUuid::WithoutBraces).toStdString());
    EXPECT_EQ(calls[1]["downOrUp"], true); // a repeat counts as down
    EXPECT_EQ(calls[2]["downOrUp"], false);
    EXPECT_EQ(calls[2]["character"], "");
    EXPECT_EQ(calls[3]["usbHid"], 0xCD);
    // Modifier flags do not travel with key events.
    EXPECT_TRUE(loggedCalls("session_input_key").empty());
}

// Two kinds of state are kept: one flag for each kind of modifier and a release record for each
// side. With both Shifts down, releasing the left one clears the shared flag, yet the right one
// stays on record and is released on the next enter.
TEST_F(InputKeys, FlagsPerKindAndReleaseOfTheOtherSide) {
    shiftDown();
    model->handleKeyEvent(key(KeyAction::down, kRShift, Qt::Key_Shift, ModifierSlot::ShiftRight));
    model->handleKeyEvent(key(KeyAction::up, kLShift, Qt::Key_Shift, ModifierSlot::ShiftLeft));
    EXPECT_FALSE(model->shift); // per kind, although right Shift is still down
    ASSERT_TRUE(model->toReleaseKeys.at(ModifierSlot::ShiftRight));
    EXPECT_FALSE(model->toReleaseKeys.at(ModifierSlot::ShiftLeft));
    clearLog();
    model->enterOrLeave(true);
    EXPECT_EQ(sentKeys(), (Keys{{0xE5, false}}));
    EXPECT_TRUE(model->toReleaseKeys.empty());

    // Right Alt down and up leaves nothing to release.
    model->handleKeyEvent(key(KeyAction::down, kRAlt, Qt::Key_AltGr, ModifierSlot::AltRight));
    // The matching up removes the record, so leaving has nothing to send. A stale entry would give
    // the peer a second release.
    model->handleKeyEvent(key(KeyAction::up, kRAlt, Qt::Key_AltGr, ModifierSlot::AltRight));
    EXPECT_TRUE(model->toReleaseKeys.empty());
    clearLog();
    model->enterOrLeave(false);
    EXPECT_TRUE(sentKeys().empty());
}

// The release order is fixed by kind, not by time of press: Shift, Control, Alt, then Meta with
// left before right. Right Meta was pressed first here and is released last.
TEST_F(InputKeys, ReleaseOrderOnLeaveAndFlagsCleared) {
    model->handleKeyEvent(key(KeyAction::down, kRMeta, Qt::Key_Super_R, ModifierSlot::MetaRight));
    model->handleKeyEvent(key(KeyAction::down, kLAlt, Qt::Key_Alt, ModifierSlot::AltLeft));
    model->handleKeyEvent(key(KeyAction::down, kRCtrl, Qt::Key_Control, ModifierSlot::ControlRight));
    shiftDown();
    model->handleKeyEvent(key(KeyAction::down, kLMeta, Qt::Key_Super_L, ModifierSlot::MetaLeft));
    EXPECT_TRUE(model->shift && model->ctrl && model->alt && model->command);
    clearLog();
    model->enterOrLeave(false);
    EXPECT_EQ(sentKeys(), (Keys{{0xE1, false}, {0xE4, false}, {0xE2, false}, {0xE3, false}, {0xE7, false}}));
    EXPECT_FALSE(model->shift || model->ctrl || model->alt || model->command);
    EXPECT_TRUE(model->toReleaseKeys.empty());
    EXPECT_FALSE(model->pointerInside);
    // With input source 2 the core is not told; leaving does not make the session current.
    EXPECT_TRUE(loggedCalls("session_enter_or_leave").empty());
    EXPECT_TRUE(loggedCalls("set_cur_session_id").empty());
}

// Releases pass through the same input source test as ordinary keys. Shift went down under source
// 2, so after the switch its release is held back and the record stays.
TEST_F(InputKeys, EnterWithAnotherInputSourceTellsTheCoreAndKeepsTheRecord) {
    shiftDown();
    session.source = QStringLiteral("Input source 1");
    clearLog();
    model->enterOrLeave(true);
    EXPECT_TRUE(sentKeys().empty());
    EXPECT_TRUE(model->toReleaseKeys.at(ModifierSlot::ShiftLeft)); // its release stopped at the same test
    const auto calls = loggedCalls("session_enter_or_leave");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["enter"], true);
    EXPECT_EQ(loggedCalls("set_cur_session_id").size(), 1u);
    EXPECT_TRUE(model->pointerInside);
}

// Entering while paused returns before any effect: no release, no current session call, no change
// to pointerInside. Leaving is not held back, so the Shift still down at the peer gets its
// release.
TEST_F(InputKeys, EnterWhileGameInputPausedChangesNothing) {
    shiftDown();
    modes.paused = true;
    clearLog();
    model->enterOrLeave(true);
    EXPECT_TRUE(operationLog().empty());
    EXPECT_TRUE(model->shift);
    EXPECT_FALSE(model->pointerInside);
    // Leaving still releases.
    model->enterOrLeave(false);
    EXPECT_EQ(sentKeys(), (Keys{{0xE1, false}}));
}

// The first V press hands the files to the session, and the repeat and release are swallowed with
// it. Meta still goes out both ways, so the peer sees a complete press and release of it.
TEST_F(InputKeys, FilePasteSwallowsTheVKeyOnly) {
    session.pasteHandler = true;
    session.clipboardPaths = {QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")};
    model->handleKeyEvent(key(KeyAction::down, kLMeta, Qt::Key_Super_L, ModifierSlot::MetaLeft, Qt::MetaModifier));
    model->handleKeyEvent(key(KeyAction::down, kV, Qt::Key_V, ModifierSlot::None, Qt::MetaModifier, "v"));
    model->handleKeyEvent(key(KeyAction::repeat, kV, Qt::Key_V, ModifierSlot::None, Qt::MetaModifier, "v"));
    model->handleKeyEvent(key(KeyAction::up, kV, Qt::Key_V, ModifierSlot::None, Qt::MetaModifier));
    model->handleKeyEvent(key(KeyAction::up, kLMeta, Qt::Key_Super_L, ModifierSlot::MetaLeft));
    EXPECT_EQ(sentKeys(), (Keys{{0xE3, true}, {0xE3, false}}));
    // One paste although V arrived as down and repeat; holding the key must not paste again.
    EXPECT_EQ(session.pasteCalls, 1);
    EXPECT_EQ(session.pasted, session.clipboardPaths);
    // The V release ends the swallowing. If this stayed set, later V keys could be lost.
    EXPECT_FALSE(model->filePasteActive);
}

// Each row breaks one condition for a file paste, and V must then go out as a normal key. Its
// release has to follow as well, or V would stay down at the peer.
TEST_F(InputKeys, FilePasteDeclinedGoesOutAsKeys) {
    struct Case {
        const char *what;
        void (*setup)(FakeSession &);
        Qt::KeyboardModifiers mods;
    } cases[] = {
        {"Command+Shift+V", [](FakeSession &) {}, Qt::MetaModifier | Qt::ShiftModifier},
        {"no files", [](FakeSession &s) { s.clipboardPaths.clear(); }, Qt::MetaModifier},
        {"no paste handler", [](FakeSession &s) { s.pasteHandler = false; }, Qt::MetaModifier},
        {"before peer info", [](FakeSession &s) { s.peerInfo = false; }, Qt::MetaModifier},
        {"file permission denied", [](FakeSession &s) { s.file = false; }, Qt::MetaModifier},
        {"session closed", [](FakeSession &s) { s.isClosed = true; }, Qt::MetaModifier},
    };
    for (const auto &c : cases) {
        // The same model serves all rows, so every field a row may change is put back here before
        // its setup runs.
        session.pasteHandler = true;
        session.clipboardPaths = {QStringLiteral("/tmp/a.txt")};
        session.peerInfo = true;
        session.file.reset();
        session.isClosed = false;
        session.pasteCalls = 0;
        c.setup(session);
        clearLog();
        model->handleKeyEvent(key(KeyAction::down, kV, Qt::Key_V, ModifierSlot::None, c.mods, "v"));
        model->handleKeyEvent(key(KeyAction::up, kV, Qt::Key_V, ModifierSlot::None, c.mods));
        EXPECT_EQ(sentKeys(), (Keys{{0x19, true}, {0x19, false}})) << c.what;
        EXPECT_EQ(session.pasteCalls, 0) << c.what;
    }
    // A granted file permission lets it paste.
    session.isClosed = false;
    // Repeats the paste with an explicit grant. Handler, path list and peer info still have the
    // good values from the start of the last row.
    session.file = true;
    clearLog();
    model->handleKeyEvent(key(KeyAction::down, kV, Qt::Key_V, ModifierSlot::None, Qt::MetaModifier, "v"));
    EXPECT_EQ(session.pasteCalls, 1);
    EXPECT_TRUE(sentKeys().empty());
}

// Does nothing while relative mode is off. When it is on, all eight names are released by name
// whatever the record says: only left Shift is down here, yet eight calls go out.
TEST_F(InputKeys, LeavingRelativeModeReleasesTheEightModifierNames) {
    model->exitRelativeMouseModeWithKeyRelease();
    EXPECT_TRUE(operationLog().empty());

    modes.relativeOn = true;
    shiftDown();
    clearLog();
    model->exitRelativeMouseModeWithKeyRelease();
    std::vector<std::string> names;
    for (const auto &a : loggedCalls("session_input_key")) {
        names.push_back(a["name"]);
        // With down and press both false a call is a release, and no held modifier may travel
        // along with it.
        for (const char *flag : {"down", "press", "alt", "ctrl", "shift", "command"})
            EXPECT_EQ(a[flag], false) << a["name"] << " " << flag;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                               "Meta_L", "Meta_R"}));
    EXPECT_FALSE(model->shift);
    EXPECT_FALSE(modes.relativeOn);
}

// Without further arguments inputKey sends a full press, down false and press true; with true,
// false it sends just the down half. The ctrl field comes from the flag that the earlier key event
// set.
TEST_F(InputKeys, NamedKeysCarryTheHeldModifiers) {
    model->handleKeyEvent(key(KeyAction::down, kLCtrl, Qt::Key_Control, ModifierSlot::ControlLeft));
    clearLog();
    model->inputKey(QStringLiteral("VK_BACK"));
    model->inputKey(QStringLiteral("a"), true, false);
    const auto calls = loggedCalls("session_input_key");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["name"], "VK_BACK");
    EXPECT_EQ(calls[0]["down"], false);
    EXPECT_EQ(calls[0]["press"], true);
    EXPECT_EQ(calls[0]["ctrl"], true);
    EXPECT_EQ(calls[0]["shift"], false);
    EXPECT_EQ(calls[1]["down"], true);
    EXPECT_EQ(calls[1]["press"], false);

    // The named route checks keyboard permission, unlike handleKeyEvent. The log stays empty after
    // this, so the camera view check needs no second clear.
    session.keyboard = false;
    clearLog();
    model->inputKey(QStringLiteral("VK_RETURN"));
    EXPECT_TRUE(loggedCalls("session_input_key").empty());
    session.keyboard = true;
    session.cameraView = true;
    model->inputKey(QStringLiteral("VK_RETURN"));
    EXPECT_TRUE(loggedCalls("session_input_key").empty());
}

TEST_F(InputKeys, TappedHidKeyWaitsBetweenDownAndUp) {
    locks = LockKeys{false, true, false};
    auto tap = model->onMobilePower();
    // The task runs without being awaited. At 60 ms the press has gone out and the release is
    // still 40 ms away, so exactly one event is expected.
    runFor(60); // the key-up waits 100 ms
    EXPECT_EQ(sentKeys(), (Keys{{102, true}}));
    auto r = await(std::move(tap));
    ASSERT_TRUE(r.finished);
    const auto calls = loggedCalls("session_handle_ui_key_event");
    ASSERT_EQ(calls.size(), 2u);
    for (const auto &c : calls) {
        EXPECT_EQ(c["character"], "ui_key");
        EXPECT_EQ(c["usbHid"], 102);
        EXPECT_EQ(c["lockModes"], 4);
    }
    EXPECT_EQ(calls[0]["downOrUp"], true);
    EXPECT_EQ(calls[1]["downOrUp"], false);
}

TEST_F(InputKeys, KeyboardModeAndTrackpadSpeedFromTheCore) {
    ASSERT_TRUE(await(model->updateKeyboardMode()).finished);
    EXPECT_EQ(model->keyboardMode, "legacy"); // the session has none yet
    // Scripted replies are the raw JSON pair; the second element is the value the model takes.
    velmora_sim_script_reply("session_get_keyboard_mode", R"([0, "map"])");
    ASSERT_TRUE(await(model->updateKeyboardMode()).finished);
    EXPECT_EQ(model->keyboardMode, "map");

    // Speeds from 10 to 1000 are accepted, both ends included. Anything else falls back to 100 and
    // is not clamped: 1001 gives 100, not 1000. The factor is the speed over 100, so 250 gives
    // 2.5.
    const std::pair<const char *, int> speeds[] = {{"[0, null]", 100}, {"[0, 5]", 100},     {"[0, 1001]", 100},
                                                   {"[0, 10]", 10},    {"[0, 1000]", 1000}, {"[0, 250]", 250}};
    for (const auto &[raw, expected] : speeds) {
        velmora_sim_script_reply("session_get_trackpad_speed", raw);
        ASSERT_TRUE(await(model->updateTrackpadSpeed()).finished) << raw;
        EXPECT_EQ(model->trackpadSpeed, expected) << raw;
        EXPECT_DOUBLE_EQ(model->trackpadSpeedFactor, expected / 100.0) << raw;
    }
}

// Ordinary keys are released too, not just modifiers, and in the order Control then A. The repeat
// of A adds no second release.
TEST_F(InputKeys, LosingFocusReleasesHeldKeysAndButtons) {
    model->handleKeyEvent(key(KeyAction::down, kLCtrl, Qt::Key_Control, ModifierSlot::ControlLeft));
    model->handleKeyEvent(key(KeyAction::down, kA, Qt::Key_A, ModifierSlot::None, Qt::ControlModifier));
    model->handleKeyEvent(key(KeyAction::repeat, kA, Qt::Key_A, ModifierSlot::None, Qt::ControlModifier));
    model->onPointHoverImage(mouse(100, 100));
    model->onPointDownImage(mouse(100, 100, 1));
    // The second button shows up as a changed mask on a move, without a down event of its own.
    // Mask 3 is then split into one up message for left and one for right.
    model->onPointMoveImage(mouse(120, 100, 3)); // right pressed too
    clearLog();
    model->onViewFocusLost();
    EXPECT_EQ(sentKeys(), (Keys{{0xE0, false}, {0x04, false}}));
    EXPECT_EQ(sentMouse(),
              (std::vector<std::string>{R"({"type":"up","buttons":"left"})", R"({"type":"up","buttons":"right"})"}));
    EXPECT_FALSE(model->ctrl);
    // Clearing the mask is what keeps the window blur below from sending the same button releases
    // again.
    EXPECT_EQ(model->lastButtons, 0);
    // Nothing is left to release the second time.
    clearLog();
    model->onWindowBlur();
    EXPECT_TRUE(operationLog().empty());
}

} // namespace
} // namespace velmora::testing
