// Relative mouse mode on X11: while it is on, the pointer of one window is
// held still and the mouse's movement goes to the window's host channel as
// whole-pixel steps ("onMouseDelta"); Super+G or Alt+click in that window
// ends it ("onExitRelativeMouseMode").
#pragma once

#include "host_updater.h"
#include "utils/relative_mouse_accumulator.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora::host {

// The mouse's movement as the server reports it: a relative device gives
// steps, an absolute one (a virtual machine's tablet) positions in pixels.
struct RawPointerMotion {
    int device = 0;
    std::optional<double> x;
    std::optional<double> y;
    bool absolute = false;
};

// What the capture needs of the display server.
class RelativeMouseBackend {
public:
    virtual ~RelativeMouseBackend() = default;
    // Takes the pointer for window, held where it is; the window keeps its
    // button and key events. False when the server refuses.
    virtual bool grabPointer(QWidget &window) = 0;
    // False when the server refused to let go.
    virtual bool releasePointer() = 0;
    // Starts or stops the reports of the mouse's movement.
    virtual bool selectRawMotion(bool on) = 0;
};

class X11RelativeMouseService;

// The back end on Qt's own X connection (a grab of another connection would
// take Qt's pointer events away from it); none off xcb.
std::unique_ptr<RelativeMouseBackend> makeXcbRelativeMouseBackend(X11RelativeMouseService &service);

class X11RelativeMouseService : public QObject, public RelativeMouseService {
    Q_OBJECT
public:
    using BackendFactory = std::function<std::unique_ptr<RelativeMouseBackend>(X11RelativeMouseService &)>;
    // The back end is made at the first enable, once the application runs.
    explicit X11RelativeMouseService(BackendFactory factory = makeXcbRelativeMouseBackend);
    ~X11RelativeMouseService() override;

    bool enable(HostMethodChannel &owner, QWidget *window) override;
    bool owns(const HostMethodChannel &channel) const override;
    void end() override;
    bool isOn() const override { return enabled_; }
    // A warp never separates pointer and mouse on X11: nothing to mend.
    void associateMouseAndCursor() override {}

    // What the back end read. The key and button handlers answer true when
    // the event is the exit chord, which the window must not see.
    void onRawMotion(const RawPointerMotion &motion);
    bool onKeyPress(QWidget *window, bool keyG, bool super);
    bool onButtonPress(QWidget *window, int button, bool alt);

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
    std::unique_ptr<RelativeMouseBackend> backend_;
    bool enabled_ = false;
    bool grabbed_ = false;
    HostMethodChannel *deltaChannel_ = nullptr;
    QPointer<QWidget> window_;
    RelativeMouseAccumulator accumulator_;
    // The last position of each absolute device.
    std::map<int, std::pair<std::optional<double>, std::optional<double>>> lastAbsolute_;
};

} // namespace velmora::host
