#include "platform/window_facility.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace velmora {

WindowFacility::WindowFacility(QWidget *window) : QObject(window), window_(window) {
    Q_ASSERT(window);
    window->installEventFilter(this);
}

WindowFacility::~WindowFacility() {
    if (window_) window_->removeEventFilter(this);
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
    if (window_) window_->setWindowState((window_->windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

bool WindowFacility::isMinimized() const { return window_ && (window_->windowState() & Qt::WindowMinimized); }

void WindowFacility::restore() {
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
}

void WindowFacility::maximize() {
    if (window_) window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void WindowFacility::unmaximize() {
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
}

bool WindowFacility::isMaximized() const { return window_ && (window_->windowState() & Qt::WindowMaximized); }

void WindowFacility::setFullScreen(bool on) {
    if (!window_) return;
    const auto state = window_->windowState();
    window_->setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
}

bool WindowFacility::isFullScreen() const { return window_ && (window_->windowState() & Qt::WindowFullScreen); }

void WindowFacility::applyFlag(Qt::WindowType flag, bool on) {
    if (!window_ || window_->windowFlags().testFlag(flag) == on) return;
    // Changing flags re-creates the native window, which hides it.
    const bool wasVisible = window_->isVisible();
    window_->setWindowFlag(flag, on);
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
    if (!movable) {
        dragging_ = false;
        systemMove_ = false;
    }
}

void WindowFacility::requestClose() {
    if (window_) window_->close();
}

bool WindowFacility::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_) return false;
    switch (event->type()) {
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
            return true;
        }
        if (closeHandler_ && !closeHandler_()) {
            close->ignore();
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
