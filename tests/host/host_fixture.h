// A host on stand-in core exports, an updater and a relative mouse whose
// states the tests set, and calls on a window's host channel.
#pragma once

#include "host_channel.h"
#include "host_updater.h"
#include "main_app_window.h"
#include "support/test_support.h"
#include "x11_game_input.h"

#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::host::testing {

using velmora::testing::await;
using velmora::testing::errorIs;
using velmora::testing::Outcome;
using velmora::testing::runFor;
using velmora::testing::runUntil;

// The core exports the host calls, as plain functions over one record.
struct FakeCore {
    // The exports are static functions with no object to carry state, so the record is static too
    // and outlives a test; HostTest::SetUp resets it, or one case's entries would show up in the
    // next.
    static inline QStringList log;
    static inline bool updateReady = true;
    // -1 means that coreMain has not run, since 0 is a real count of windows.
    static inline int topLevelWindowsAtStart = -1;
    static void reset() {
        log.clear();
        updateReady = true;
        topLevelWindowsAtStart = -1;
    }
    static void coreMain();
    static bool brisel_tarrow_update_ready() {
        log << QStringLiteral("update_ready");
        return updateReady;
    }
    static void openUntitled() { log << QStringLiteral("open_untitled"); }
    // Filled by position: coreMain and openUntitled share one signature, so swapping them would
    // still compile.
    static CoreExports exports() { return {&coreMain, &brisel_tarrow_update_ready, &openUntitled}; }
};

class FakeUpdater : public TarrowUpdater {
public:
    // The count goes up before the throw, so a check that fails is counted as well.
    void check() override {
        ++checks;
        if (!checkFailure.isEmpty()) throw UpdateError(checkFailure);
    }
    bool installationPending() const override { return pending; }
    bool updateSessionInProgress() const override { return sessionInProgress; }
    QString checkFailure;
    int checks = 0;
    bool pending = false;
    bool sessionInProgress = false;
};

class FakeRelativeMouse : public RelativeMouseService {
public:
    // A refusal leaves the present owner in place, while a granted call makes the latest caller
    // the owner, even if another channel held the mode.
    bool enable(HostMethodChannel &owner, QWidget *window) override {
        if (!allow) return false;
        owner_ = &owner;
        window_ = window;
        return true;
    }
    bool owns(const HostMethodChannel &channel) const override { return owner_ == &channel; }
    // Counts calls made while the mode is off too; window_ keeps its last value.
    void end() override {
        ++ends;
        owner_ = nullptr;
    }
    bool isOn() const override { return owner_ != nullptr; }
    void associateMouseAndCursor() override { ++associations; }
    bool allow = true;
    int ends = 0;
    int associations = 0;
    HostMethodChannel *owner_ = nullptr;
    QWidget *window_ = nullptr;
};

// The display server as a capture sees it: grabs answered by the status
// the case sets, every request written down.
struct FakeCaptureBackend : PointerCaptureBackend {
    QStringList calls;
    int pointerStatus = 0;
    int keyboardStatus = 0;
    bool rawMotion = true;
    bool pointerHeld = false;
    bool keyboardHeld = false;
    // Status 0 means granted; any other status is handed back with pointerHeld false, but the
    // request is logged either way.
    int grabPointer(QWidget &, bool hideCursor) override {
        calls << (hideCursor ? QStringLiteral("grab hidden") : QStringLiteral("grab"));
        pointerHeld = pointerStatus == 0;
        return pointerStatus;
    }
    bool releasePointer() override {
        calls << QStringLiteral("release");
        pointerHeld = false;
        return true;
    }
    int grabKeyboard(QWidget &) override {
        calls << QStringLiteral("grab keyboard");
        keyboardHeld = keyboardStatus == 0;
        return keyboardStatus;
    }
    void releaseKeyboard() override {
        calls << QStringLiteral("release keyboard");
        keyboardHeld = false;
    }
    bool selectRawMotion(bool on) override {
        calls << (on ? QStringLiteral("select") : QStringLiteral("unselect"));
        // Just switching on can fail: with rawMotion false, on gives false and off still gives
        // true.
        return rawMotion || !on;
    }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeCore::reset();
        main = std::make_unique<MainAppWindow>(FakeCore::exports(), updater, relativeMouse, gameMouse);
        // Replaces the real quit by a counter, so a granted "terminate" does not end the test
        // program.
        main->delegate().quit = [this] { ++quits; };
        window = std::make_unique<QWidget>();
        // The cast is unchecked and the pointer borrowed; the fixture does not delete the channel.
        channel = static_cast<HostMethodChannel *>(main->channelForWindow(0, window.get()));
    }
    void TearDown() override {
        // The host goes first, while the widget whose pointer it was given still exists.
        main.reset();
        window.reset();
    }

    Outcome<QVariant> call(HostChannel *on, const QString &method, const QVariant &argument = {}) {
        return await(on->invokeMethod(method, argument));
    }
    Outcome<QVariant> call(const QString &method, const QVariant &argument = {}) {
        return call(channel, method, argument);
    }

    FakeUpdater updater;
    FakeRelativeMouse relativeMouse;
    // The real capture over a recording back end (made at the first start).
    FakeCaptureBackend *captureBackend = nullptr;
    bool captureAvailable = true; // false: no back end, as off X11
    // The lambda reads captureAvailable when the back end is wanted, not at construction, so a
    // test can clear it beforehand. Until then captureBackend is null.
    TarrowGameMouse gameMouse{[this](PointerCaptureListener &) {
        if (!captureAvailable) return std::unique_ptr<PointerCaptureBackend>();
        auto backend = std::make_unique<FakeCaptureBackend>();
        // Taken before the move, which empties backend.
        captureBackend = backend.get();
        return std::unique_ptr<PointerCaptureBackend>(std::move(backend));
    }};
    std::unique_ptr<MainAppWindow> main;
    std::unique_ptr<QWidget> window;
    HostMethodChannel *channel = nullptr;
    int quits = 0;
};

} // namespace velmora::host::testing
