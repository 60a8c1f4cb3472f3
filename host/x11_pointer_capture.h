// The pointer and keyboard grabs and the mouse's raw movement (XInput2) on
// Qt's own X connection, shared by relative mouse mode and the game-input
// capture: each holds a back end of its own and hears its window's events.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::host {

// The mouse's movement as the server reports it: a relative device gives
// steps, an absolute one (a virtual machine's tablet) positions in pixels.
struct RawPointerMotion {
    int device = 0;
    std::optional<double> x;
    std::optional<double> y;
    bool absolute = false;
};

// The movement each report stands for: a relative device's steps as they
// are, an absolute device's position less its last one.
class RawMotionDeltas {
public:
    std::pair<double, double> delta(const RawPointerMotion &motion);
    void reset() { lastAbsolute_.clear(); }

private:
    std::map<int, std::pair<std::optional<double>, std::optional<double>>> lastAbsolute_;
};

// What a capture hears of the server. The key and button handlers answer
// true for an event the window must not see.
class PointerCaptureListener {
public:
    virtual ~PointerCaptureListener() = default;
    virtual void onRawMotion(const RawPointerMotion &motion) = 0;
    virtual bool onKeyPress(QWidget *window, bool keyG, bool super) = 0;
    // button: the X button number (1 left, 2 middle, 3 right, 4 to 7 the
    // wheel, 8 back, 9 forward).
    virtual bool onButtonPress(QWidget *window, int button, bool alt) = 0;
    virtual bool onButtonRelease(QWidget *window, int button) = 0;
};

// What a capture needs of the display server.
class PointerCaptureBackend {
public:
    virtual ~PointerCaptureBackend() = default;
    // Takes the pointer for window, held where it is (the cursor blank when
    // hideCursor); the window keeps its button and key events. Answers the
    // server's grab status: 0 when the grab is held.
    virtual int grabPointer(QWidget &window, bool hideCursor) = 0;
    // False when the server refused to let go.
    virtual bool releasePointer() = 0;
    // Takes the keyboard for window, whose key events it keeps; the
    // server's grab status.
    virtual int grabKeyboard(QWidget &window) = 0;
    virtual void releaseKeyboard() = 0;
    // Starts or stops the reports of the mouse's movement.
    virtual bool selectRawMotion(bool on) = 0;
};

// The back end on Qt's own X connection (a grab of another connection would
// take Qt's pointer events away from it); none off xcb.
std::unique_ptr<PointerCaptureBackend> makeXcbPointerCaptureBackend(PointerCaptureListener &listener);

} // namespace velmora::host
