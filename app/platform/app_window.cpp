/*
 * Holds one content widget in a margin-free layout and applies window options, size and position.
 * waitUntilReadyToShow() sets flags and geometry, lets the event loop turn once, then awaits the
 * caller's step; it does not show the window itself. Later resizing depends on resizable_, because
 * a fixed window is held by equal minimum and maximum sizes.
 */
#include "platform/app_window.h"

#include "platform/async_util.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace velmora {

AppWindow::AppWindow() : QWidget(nullptr) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindow::setContent(QWidget *content) {
    // Without this check, setting the same widget again would schedule the live content for
    // deletion.
    if (content_ == content) return;
    // Deferred deletion lets a view replace itself from inside its own event handler.
    if (content_) content_->deleteLater();
    content_ = content;
    if (content) layout()->addWidget(content);
}

QCoro::Task<void> AppWindow::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<void>()> readyStep) {
    options_ = options;
    Qt::WindowFlags flags = windowFlags() | Qt::Window;
    flags.setFlag(Qt::FramelessWindowHint, options.hiddenTitleBar);
    // An unset alwaysOnTop leaves the current flag alone, while false clears it.
    if (options.alwaysOnTop) flags.setFlag(Qt::WindowStaysOnTopHint, *options.alwaysOnTop);
    flags.setFlag(Qt::Tool, options.skipTaskbar);
    // Changing the flags hides a visible window, so this belongs before the first show.
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground, options.transparentBackground);
    if (options.size) resize(*options.size);
    // Centering uses the current width and height, so it has to follow the resize.
    if (options.center) centerOnScreen();
    // The window is ready once the event loop has turned.
    co_await nextTurn();
    if (readyStep) co_await readyStep();
}

void AppWindow::showAndFocus() {
    show();
    focus();
}

void AppWindow::focus() {
    raise();
    activateWindow();
}

void AppWindow::minimize() { showMinimized(); }

void AppWindow::setOpacity(double opacity) { setWindowOpacity(opacity); }

void AppWindow::setResizable(bool resizable) {
    resizable_ = resizable;
    if (resizable) {
        // setFixedSize() pins both limits, so both must be released.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        setFixedSize(size());
    }
}

static QRect availableArea(const QWidget *w) {
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void AppWindow::setSizeWithAlignment(QSize size, WindowAlignment alignment) {
    // A plain resize() would be held to the old fixed size, so the fixed size itself is moved.
    if (!resizable_) setFixedSize(size);
    else resize(size);
    const QRect area = availableArea(this);
    // right() is the last pixel inside the area, hence the + 1: with an area 1920 wide from x = 0
    // and a width of 300, 1919 - 300 + 1 = 1620, which fills 1620 to 1919.
    if (alignment == WindowAlignment::TopRight) move(area.right() - size.width() + 1, area.top());
    else centerOnScreen();
}

void AppWindow::centerOnScreen() {
    const QRect area = availableArea(this);
    move(area.center() - QPoint(width() / 2, height() / 2));
}

} // namespace velmora
