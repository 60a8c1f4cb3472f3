/*
 * Drives one top-level widget through window-manager operations and turns the widget's events back
 * into signals. A single event filter watches two objects: the widget, for focus, geometry, state
 * and close events, and its native window, for the pointer events of the resize band. The edges
 * found under the pointer choose the band's cursor and start a resize, which the window manager
 * takes over or, if it refuses, is computed here from the geometry saved at the press. Dragging by
 * the title bar has the same two paths. The pointers to both windows clear themselves when their
 * target dies, which is why so many methods test them first.
 */
#include "platform/window_facility.h"

#include <QCloseEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>

namespace velmora {

namespace {

// Needs at least one edge, as an empty set would end at the vertical cursor. Corners are tested
// before sides because a corner also has its left or right bit set.
Qt::CursorShape bandCursor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
    if (left || right) return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

WindowFacility::WindowFacility(QWidget *window) : WindowFace(window), window_(window) {
    Q_ASSERT(window);
    window->installEventFilter(this);
    // The native window may not exist yet; a later Show, WinIdChange or PlatformSurface event then
    // picks it up.
    watchNativeWindow();
}

WindowFacility &WindowFacility::of(QWidget &window) {
    // The search stops at direct children, so the facility of another window nested below this one
    // is not taken for its own.
    if (auto *f = window.findChild<WindowFacility *>(QString(), Qt::FindDirectChildrenOnly)) return *f;
    return *new WindowFacility(&window);
}

WindowFacility::~WindowFacility() {
    if (window_) window_->removeEventFilter(this);
    if (nativeWindow_) nativeWindow_->removeEventFilter(this);
}

// Pointer events reach the native window before any child widget sees
// them, so the resize band works over whatever the window shows. Changing
// the window's flags makes a new native window: follow it.
void WindowFacility::watchNativeWindow() {
    QWindow *handle = window_ ? window_->windowHandle() : nullptr;
    // Leaving early on an unchanged handle keeps a running manual resize and the band's cursor
    // through repeated Show events.
    if (handle == nativeWindow_) return;
    if (nativeWindow_) nativeWindow_->removeEventFilter(this);
    nativeWindow_ = handle;
    // The cursor and the resize in progress belonged to the old native window and do not carry
    // over to the new one.
    bandCursorShown_ = false;
    manualResize_.reset();
    if (handle) handle->installEventFilter(this);
}

void WindowFacility::setResizeEdge(int width) {
    resizeEdge_ = std::max(0, width);
    // Without this the resize cursor would stay up until the next pointer move or leave.
    if (resizeEdge_ == 0 && bandCursorShown_ && nativeWindow_) {
        bandCursorShown_ = false;
        nativeWindow_->unsetCursor();
    }
}

Qt::Edges WindowFacility::edgesAt(const QPoint &p) const {
    Qt::Edges edges;
    if (!window_ || resizeEdge_ <= 0 || !hasHiddenTitleBar() || isMaximized() || isFullScreen()) return edges;
    // A window of fixed size (the connection manager) is not resized.
    if (window_->minimumSize() == window_->maximumSize()) return edges;
    const int w = window_->width(), h = window_->height();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) return edges;
    // Corners are a little larger than the band, as users aim for them.
    const int e = resizeEdge_, corner = resizeEdge_ * 3;
    const bool left = p.x() < e, right = p.x() >= w - e, top = p.y() < e, bottom = p.y() >= h - e;
    const bool nearLeft = p.x() < corner, nearRight = p.x() >= w - corner;
    const bool nearTop = p.y() < corner, nearBottom = p.y() >= h - corner;
    if (left || (nearLeft && (top || bottom))) edges |= Qt::LeftEdge;
    if (right || (nearRight && (top || bottom))) edges |= Qt::RightEdge;
    if (top || (nearTop && (left || right))) edges |= Qt::TopEdge;
    if (bottom || (nearBottom && (left || right))) edges |= Qt::BottomEdge;
    return edges;
}

void WindowFacility::showBandCursor(Qt::Edges edges, const QPoint &windowPos) {
    if (!nativeWindow_) return;
    if (edges) {
        nativeWindow_->setCursor(bandCursor(edges));
        bandCursorShown_ = true;
        return;
    }
    // Without a band cursor there is nothing to undo, and setting one on each move would override
    // the cursor that the widgets chose.
    if (!bandCursorShown_) return;
    bandCursorShown_ = false;
    // Back to the cursor of the widget under the pointer.
    QWidget *under = window_ ? window_->childAt(windowPos) : nullptr;
    // childAt finds nothing over bare window area or at the (-1, -1) that a Leave event passes, so
    // the window's own cursor is used.
    if (!under) under = window_;
    if (under) nativeWindow_->setCursor(under->cursor());
    else nativeWindow_->unsetCursor();
}

// Answers whether the event belonged to the band (and is kept from the widgets).
bool WindowFacility::handleBandEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    // A running manual resize takes the pointer events before any edge test, since the pointer may
    // be far from the band by now.
    if (manualResize_) {
        if (event->type() == QEvent::MouseMove) {
            // Each move starts again from the geometry saved at the press, so clamped moves add up
            // to no drift and the edge meets the pointer again when it comes back.
            QRect g = resizeStartGeometry_;
            const QPoint d = global - resizeStartGlobal_;
            // The larger of hint and minimum size counts on each axis; the 1 by 1 floor covers a
            // widget without a valid size hint.
            const QSize min = window_->minimumSizeHint().expandedTo(window_->minimumSize()).expandedTo(QSize(1, 1));
            // QRect::right() is left + width - 1, hence the ones in these clamps. With left 100,
            // right 499 and a minimum width of 200, the left edge stops at 300, and 300 to 499 is
            // exactly 200 pixels.
            if (*manualResize_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - min.width() + 1));
            if (*manualResize_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + min.width() - 1));
            if (*manualResize_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height() + 1));
            if (*manualResize_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height() - 1));
            window_->setGeometry(g);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && event->button() == Qt::LeftButton) {
            manualResize_.reset();
            return true;
        }
        // Presses of other buttons are kept from the widgets until the left release ends the
        // resize.
        return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    }
    const Qt::Edges edges = edgesAt(pos);
    switch (event->type()) {
    case QEvent::MouseMove:
        // A held button means a drag that began in a widget, which must keep getting its moves
        // while it crosses the band.
        if (event->buttons() != Qt::NoButton) return false;
        showBandCursor(edges, pos);
        return bool(edges);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!edges) return false;
        // Only a single left press starts a resize; double clicks and other buttons in the band
        // are just swallowed.
        if (event->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
            // The window manager resizes the window itself where it can.
            if (!nativeWindow_ || !nativeWindow_->startSystemResize(edges)) {
                manualResize_ = edges;
                resizeStartGlobal_ = global;
                resizeStartGeometry_ = window_->geometry();
            }
        }
        return true;
    case QEvent::MouseButtonRelease:
        return bool(edges);
    default:
        return false;
    }
}

QRect WindowFacility::frame() const { return window_ ? window_->frameGeometry() : QRect(); }

void WindowFacility::setFrame(const QRect &rect) {
    if (!window_) return;
    window_->move(rect.topLeft());
    window_->resize(rect.size());
}

void WindowFacility::show() {
    if (window_) window_->show();
}

void WindowFacility::hide() {
    if (window_) window_->hide();
}

bool WindowFacility::isVisible() const { return window_ && window_->isVisible(); }

void WindowFacility::focus() {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
}

void WindowFacility::minimize() {
    // Only the minimized bit is added, so a maximized or full-screen state is remembered
    // underneath and restore() returns to it.
    if (window_) window_->setWindowState((window_->windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

bool WindowFacility::isMinimized() const { return window_ && (window_->windowState() & Qt::WindowMinimized); }

void WindowFacility::restore() {
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
}

void WindowFacility::maximize() {
    // Dropping the minimized bit brings a minimized window back on the screen as it is maximized.
    if (window_) window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void WindowFacility::unmaximize() {
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
}

bool WindowFacility::isMaximized() const { return window_ && (window_->windowState() & Qt::WindowMaximized); }

void WindowFacility::setFullScreen(bool on) {
    if (!window_) return;
    const auto state = window_->windowState();
    // The maximized bit is left alone, so a window that was maximized before full screen is
    // maximized again afterwards.
    window_->setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
}

bool WindowFacility::isFullScreen() const { return window_ && (window_->windowState() & Qt::WindowFullScreen); }

void WindowFacility::applyFlag(Qt::WindowType flag, bool on) {
    if (!window_ || window_->windowFlags().testFlag(flag) == on) return;
    // Changing flags re-creates the native window, which hides it.
    const bool wasVisible = window_->isVisible();
    window_->setWindowFlag(flag, on);
    // Showing again also delivers the Show event through which watchNativeWindow moves the filter
    // to the new native window.
    if (wasVisible) window_->show();
}

void WindowFacility::setAlwaysOnTop(bool on) { applyFlag(Qt::WindowStaysOnTopHint, on); }

bool WindowFacility::isAlwaysOnTop() const {
    return window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void WindowFacility::setHiddenTitleBar(bool hidden) { applyFlag(Qt::FramelessWindowHint, hidden); }

bool WindowFacility::hasHiddenTitleBar() const {
    return window_ && window_->windowFlags().testFlag(Qt::FramelessWindowHint);
}

void WindowFacility::startDragging(const QPoint &globalPos) {
    if (!window_ || isMaximized() || isFullScreen()) return;
    movable_ = true;
    dragging_ = true;
    // The distance from the frame's corner to the pointer stays constant in dragTo. A press at
    // (130, 110) on a frame at (100, 100) gives (30, 10), so a pointer at (200, 150) puts the
    // frame at (170, 140).
    dragOffset_ = globalPos - window_->frameGeometry().topLeft();
    // The window manager moves the window itself where it can; the move
    // then ends with the pointer button, and dragTo has nothing to do.
    QWindow *handle = window_->windowHandle();
    systemMove_ = handle && handle->startSystemMove();
}

void WindowFacility::dragTo(const QPoint &globalPos) {
    if (!window_ || !dragging_ || !movable_ || systemMove_) return;
    window_->move(globalPos - dragOffset_);
}

void WindowFacility::setMovable(bool movable) {
    movable_ = movable;
    // Ends a drag on either path; a later setMovable(true) does not resume it, only startDragging
    // does.
    if (!movable) {
        dragging_ = false;
        systemMove_ = false;
    }
}

// close() sends a Close event through eventFilter and answers false when the interception there
// ignores it.
bool WindowFacility::requestClose() { return window_ && window_->close(); }

bool WindowFacility::eventFilter(QObject *watched, QEvent *event) {
    if (nativeWindow_ && watched == nativeWindow_.data()) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return handleBandEvent(static_cast<QMouseEvent *>(event));
        case QEvent::Leave:
            if (bandCursorShown_) showBandCursor({}, QPoint(-1, -1));
            return false;
        default:
            return false;
        }
    }
    if (watched != window_) return false;
    switch (event->type()) {
    case QEvent::WinIdChange:
    case QEvent::Show:
    case QEvent::PlatformSurface:
        watchNativeWindow();
        break;
    case QEvent::WindowActivate:
        emit focused();
        break;
    case QEvent::WindowDeactivate:
        emit blurred();
        break;
    case QEvent::Move:
        emit moved();
        break;
    case QEvent::Resize:
        emit resized();
        break;
    case QEvent::WindowStateChange: {
        const auto oldState = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const auto newState = window_->windowState();
        // The exclusive or keeps just the bits that flipped. Going from maximized to maximized
        // plus minimized emits minimized alone, while an event that flips two bits emits two
        // signals.
        const auto changed = oldState ^ newState;
        if (changed & Qt::WindowFullScreen) {
            if (newState & Qt::WindowFullScreen) emit enteredFullScreen();
            else emit leftFullScreen();
        }
        if (changed & Qt::WindowMinimized) {
            if (newState & Qt::WindowMinimized) emit minimized();
            else emit restored();
        }
        if (changed & Qt::WindowMaximized) {
            if (newState & Qt::WindowMaximized) emit maximized();
            else emit unmaximized();
        }
        break;
    }
    case QEvent::Close: {
        auto *close = static_cast<QCloseEvent *>(event);
        if (preventClose_) {
            close->ignore();
            emit closeRequested();
            // Stopping the event here keeps the window's own closeEvent from accepting it again.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace velmora
