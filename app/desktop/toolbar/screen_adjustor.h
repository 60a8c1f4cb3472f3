// Fitting the remote window to the remote display ("Adjust Window"): the
// window is resized so that the display shows at its own size, recentred on
// its old place and kept on the screen's usable area; full screen is left
// first.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class FFI;

// The screen that holds the window: its frame, its usable area and scale.
struct ScreenRecord {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1;
};

// What the new frame is computed from, all in logical pixels.
struct WindowFit {
    QRectF windowFrame;
    QSizeF viewSize;
    QSizeF borderAllowance; // horizontal and vertical
    QSizeF remoteSize;      // the display at the canvas's current scale
    QRectF effectiveScreen;
};

// None when the window would be smaller than 300 x 300, larger than the
// usable area, or its chrome is negative; otherwise the frame recentred on the
// old one and kept inside the usable area.
std::optional<QRectF> fitWindowFrame(const WindowFit &fit);
// The usable area: the visible frame, or in full screen (for the menu) that
// limited by the work area the host recorded; none when the host answered
// nothing usable.
std::optional<QRectF> effectiveScreenFrame(const QRectF &visibleFrame, bool fullscreenForMenu,
                                           const std::optional<QVariant> &workArea);

// Shared by its menu items, which keep it while their work runs.
class ScreenAdjustor : public std::enable_shared_from_this<ScreenAdjustor> {
public:
    ScreenAdjustor(FFI &ffi, std::function<void()> exitFullscreen);

    // The "Adjust Window" item and a divider, when the window can be adjusted.
    QWidget *adjustWindow(QWidget *context);
    QCoro::Task<bool> isWindowCanBeAdjusted(QWidget *context = nullptr);
    QCoro::Task<void> doAdjustWindow(QWidget *context = nullptr);
    void updateScreen();
    std::optional<bool> isWindowMaximized() const;
    int windowId() const;
    bool isFullscreen() const;
    const std::optional<ScreenRecord> &currentScreen() const { return currentScreen_; }

private:
    QCoro::Task<std::optional<QRectF>> getAdjustedWindowFrame(QSizeF viewSize, bool forMenu);
    QCoro::Task<std::optional<QRectF>> getEffectiveScreenFrame(bool forMenu);
    std::optional<ScreenRecord> getCurrentScreen() const;
    QWidget *view(QWidget *context) const;

    QPointer<FFI> ffi_;
    std::function<void()> exitFullscreen_;
    std::optional<ScreenRecord> currentScreen_;
};

} // namespace velmora
