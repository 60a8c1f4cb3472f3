// An input model on the stand-in core with a session whose every reading is
// a plain field, and a lock-key state the test sets.
#pragma once

#include "support/operation_log.h"

#include "generated_bridge/velmora_impl.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "shell/composed_app_instance.h"
#include "support/test_support.h"
#include "velmora_sim.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

struct FakeSession : InputSession {
    QUuid id = QUuid::createUuid();
    QString peer = QStringLiteral("123456789");
    bool cameraView = false;
    bool isClosed = false;
    bool pasteHandler = false;
    QStringList pasted;
    int pasteCalls = 0;
    QStringList clipboardPaths;
    bool keyboard = true;
    // Three states: unset, granted and denied. The paste tests show that unset lets files through
    // just as true does; only false stops them.
    std::optional<bool> file;
    bool isViewOnly = false;
    bool myCursor = false;
    bool peerInfo = true;
    QString platform = QStringLiteral("Mac OS");
    QString version = QStringLiteral("1.4.6");
    // With this value key events leave through session_handle_ui_key_event. The key tests switch
    // to "Input source 1" to see that path go quiet.
    QString source = QStringLiteral("Input source 2");
    // Scale 1, no offset and the same size as rect, so a view point such as (100, 100) is also the
    // peer point and tests can skip the conversion.
    CanvasCoords canvas{0, 0, 1, 0, 0, ScrollStyle::scrollauto, QSizeF(1920, 1080)};
    std::optional<QRectF> rect = QRectF(0, 0, 1920, 1080);
    double left = 0;
    double top = 0;
    // Shared by edgeScrollMouse and moveDesktopMouse, so it tells that the canvas followed the
    // pointer but not by which call.
    int canvasFollows = 0;
    bool peerMoved = false;
    bool control = true;
    std::optional<OtherRemoteWindows> others;
    std::shared_ptr<RelativeMouseWindow> relativeWindow;
    QStringList toasts;
    bool gameOffered = false;
    bool autoGameView = false;
    std::shared_ptr<GameModeWindow> gameWindow;
    QString gameText;
    QMap<QString, QString> options; // the stored choices, peer and local alike

    QUuid sessionId() const override { return id; }
    QString peerId() const override { return peer; }
    bool isCameraView() const override { return cameraView; }
    bool closed() const override { return isClosed; }
    bool hasPasteFilesHandler() const override { return pasteHandler; }
    // Keeps just the latest list; pasteCalls is what reveals a second paste with the same files.
    void pasteFiles(const QStringList &paths) override {
        pasted = paths;
        ++pasteCalls;
    }
    QStringList localClipboardPaths() const override { return clipboardPaths; }
    bool keyboardPerm() const override { return keyboard; }
    std::optional<bool> filePerm() const override { return file; }
    bool viewOnly() const override { return isViewOnly; }
    bool showMyCursor() const override { return myCursor; }
    bool peerInfoArrived() const override { return peerInfo; }
    QString peerPlatform() const override { return platform; }
    QString peerVersion() const override { return version; }
    QString inputSource() const override { return source; }
    int windowId() const override { return 1; }
    CanvasCoords canvasCoords() const override { return canvas; }
    std::optional<QRectF> remoteRect() const override { return rect; }
    double leftToEdge() const override { return left; }
    double topToEdge() const override { return top; }
    void edgeScrollMouse(double, double) override { ++canvasFollows; }
    void moveDesktopMouse(double, double) override { ++canvasFollows; }
    void updateLocalCursor() override {}
    bool peerMovedCursorWithin(int) const override { return peerMoved; }
    bool localControl() const override { return control; }
    void setLocalControl(bool on) override { control = on; }
    // Finishes without suspending, so the answer does not depend on the event loop running.
    QCoro::Task<std::optional<OtherRemoteWindows>> queryOtherRemoteWindows() override { co_return others; }
    std::shared_ptr<RelativeMouseWindow> relativeMouseWindow() override { return relativeWindow; }
    void showToast(const QString &text) override { toasts << text; }
    bool gameModeOffered() const override { return gameOffered; }
    bool autoGameViewOffered() const override { return autoGameView; }
    std::shared_ptr<GameModeWindow> gameModeWindow() override { return gameWindow; }
    void setGameModeText(const QString &text) override { gameText = text; }
    // A key that was not stored gives an empty QString. Both save methods write the same map, so
    // the later write of a key wins whichever method made it.
    QString localOption(const QString &key) const override { return options.value(key); }
    void savePeerUiOption(const QString &key, const QString &value) override { options[key] = value; }
    QCoro::Task<void> saveLocalOption(QString key, QString value) override {
        options[key] = value;
        co_return;
    }
};

struct FakeLocks : KeyboardLockState {
    // Not owned. The model owns the FakeLocks object, while the keys stay in the fixture, which
    // lets a test change them after the model is built. The pointed-to LockKeys must outlive the
    // model.
    LockKeys *keys;
    explicit FakeLocks(LockKeys *k) : keys(k) {}
    LockKeys current() const override { return *keys; }
};

// Game input and relative mouse stand-ins that can take keys or block.
struct FakeModes : InputModeHooks {
    bool blocks = false;
    bool paused = false;
    bool takeKeys = false;
    bool relativeOn = false;
    bool relativeTakesKeys = false;
    std::optional<qint64> activeRequest;
    std::vector<int> gameKeys;
    bool gameBlocksPointer() const override { return blocks; }
    bool gamePausedNotDisposed() const override { return paused; }
    // Returning true claims the key and ends its way to the peer. Declined keys are not recorded,
    // so an empty gameKeys does not prove that the hook was not asked.
    bool gameHandleKey(int usage, bool, bool, bool, bool) override {
        if (takeKeys) gameKeys.push_back(usage);
        return takeKeys;
    }
    std::optional<qint64> gameActiveRequest() const override { return activeRequest; }
    bool relativeModeOn() const override { return relativeOn; }
    bool relativeHandleKey(const KeyInput &, bool, bool, bool) override { return relativeTakesKeys; }
    bool setRelativeMouseMode(bool on) override {
        relativeOn = on;
        return true;
    }
};

// Each entry is the message text exactly as it was sent, in log order, so comparisons depend on
// field order and spacing too.
inline std::vector<std::string> sentMouse() {
    std::vector<std::string> out;
    for (const auto &a : loggedCalls("session_send_mouse")) out.push_back(a["msg"].get<std::string>());
    return out;
}

inline std::vector<std::string> sentPointer() {
    std::vector<std::string> out;
    for (const auto &a : loggedCalls("session_send_pointer")) out.push_back(a["msg"].get<std::string>());
    return out;
}

// Key events as (usage, down) pairs.
inline std::vector<std::pair<int, bool>> sentKeys() {
    std::vector<std::pair<int, bool>> out;
    for (const auto &a : loggedCalls("session_handle_ui_key_event"))
        out.emplace_back(a["usbHid"].get<int>(), a["downOrUp"].get<bool>());
    return out;
}

class InputTest : public ::testing::Test {
protected:
    // The order matters: the bridge takes a reference to the instance, and the model takes one to
    // the bridge and the session.
    void SetUp() override {
        velmora_sim_clear_operation_log();
        instance = std::make_unique<ComposedAppInstance>();
        impl = std::make_unique<VelmoraImpl>(*instance);
        model = std::make_unique<InputModel>(*impl, session, std::make_unique<FakeLocks>(&locks));
        // Passes a plain pointer; modes stays with the fixture and has to live as long as the
        // model.
        model->setModeHooks(&modes);
    }
    // Takes down users before what they refer to. Resetting an empty pointer does nothing, so a
    // test may call this itself and still have the framework call it at the end.
    void TearDown() override {
        model.reset();
        impl.reset();
        instance.reset();
    }
    void clearLog() { velmora_sim_clear_operation_log(); }

    // The slot and mods are independent: a Shift press with its slot set does not add
    // Qt::ShiftModifier, so a test passes whichever of the two it needs.
    static KeyInput key(KeyAction action, uint32_t usage, int qtKey, ModifierSlot slot = ModifierSlot::None,
                        Qt::KeyboardModifiers mods = {}, QString character = {}) {
        KeyInput k;
        k.action = action;
        k.physicalKey = usage;
        k.logicalKey = qtKey;
        k.modifier = slot;
        k.keyboardModifiers = mods;
        k.character = std::move(character);
        return k;
    }
    // Window and region position are the same point, as if the region began at the window's
    // corner. buttons is a bit mask: 1 is left, 2 is right, 3 is both.
    static PointerInput mouse(double x, double y, int buttons = 0, PointerDevice device = PointerDevice::mouse) {
        PointerInput p;
        p.windowPos = QPointF(x, y);
        p.regionPos = QPointF(x, y);
        p.buttons = buttons;
        p.device = device;
        return p;
    }

    FakeSession session;
    FakeModes modes;
    LockKeys locks;
    std::unique_ptr<AppInstance> instance;
    std::unique_ptr<VelmoraImpl> impl;
    std::unique_ptr<InputModel> model;
};

} // namespace velmora::testing
