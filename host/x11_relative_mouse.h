// Relative mouse mode on X11: while it is on, the pointer of one window is
// held still and the mouse's movement goes to the window's host channel as
// whole-pixel steps ("onMouseDelta"); Super+G or Alt+click in that window
// ends it ("onExitRelativeMouseMode").
#pragma once

#include "host_updater.h"
#include "utils/relative_mouse_accumulator.h"
#include "x11_pointer_capture.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora::host {

class X11RelativeMouseService : public QObject, public RelativeMouseService, public PointerCaptureListener {
    Q_OBJECT
public:
    using BackendFactory = std::function<std::unique_ptr<PointerCaptureBackend>(PointerCaptureListener &)>;
    // The back end is made at the first enable, once the application runs.
    explicit X11RelativeMouseService(BackendFactory factory = makeXcbPointerCaptureBackend);
    ~X11RelativeMouseService() override;

    bool enable(HostMethodChannel &owner, QWidget *window) override;
    bool owns(const HostMethodChannel &channel) const override;
    void end() override;
    bool isOn() const override { return enabled_; }
    // A warp never separates pointer and mouse on X11: nothing to mend.
    void associateMouseAndCursor() override {}

    // What the back end read. The key and button handlers answer true when
    // the event is the exit chord, which the window must not see.
    void onRawMotion(const RawPointerMotion &motion) override;
    bool onKeyPress(QWidget *window, bool keyG, bool super) override;
    bool onButtonPress(QWidget *window, int button, bool alt) override;
    bool onButtonRelease(QWidget *window, int button) override;

    // The capture is held now (the mode is on and its window active).
    bool captureHeld() const { return grabbed_; }
    double accumulatedDeltaX() const { return accumulator_.accX(); }
    double accumulatedDeltaY() const { return accumulator_.accY(); }
    int releaseRetryMs = 50;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownerActive() const;
    bool isOwnerWindow(QWidget *window) const;
    // Super+G or Alt+click in the owning active window: ends the mode and
    // tells the owner; true when it did.
    bool exitChord(QWidget *window);
    void takeCapture();
    void dropCapture();
    void release();

    BackendFactory factory_;
    std::unique_ptr<PointerCaptureBackend> backend_;
    bool enabled_ = false;
    bool grabbed_ = false;
    HostMethodChannel *deltaChannel_ = nullptr;
    QPointer<QWidget> window_;
    RelativeMouseAccumulator accumulator_;
    RawMotionDeltas deltas_;
};

} // namespace velmora::host
