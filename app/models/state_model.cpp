/*
 * Keeps the flags of one window and the window itself in step, in both directions. Window signals
 * connected in attachWindow update the flags, while setFullscreen also pushes a requested change
 * out through the WindowFace. Full screen and maximised together decide the resize edge, whose
 * subscription hands the width to the window. The object also caches the input source read from
 * the core and holds resolution choices and input indicators per peer.
 */
#include "models/state_model.h"

#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/window_face.h"

#include <QDebug>
#include <QPointer>

namespace velmora {

StateGlobal::StateGlobal(AppInstance &instance) : instance_(instance) {
    // A frameless window is resized by a band as wide as the edge size.
    resizeEdgeSize.subscribe(this, [this](const double &edge) {
        // No window may be attached yet; attachWindow then hands over the edge held at that
        // moment.
        if (window_) window_->setResizeEdge(int(edge));
    });
}

void StateGlobal::attachWindow(WindowFace &window) {
    if (window_ == &window) return;
    // Cuts the old window's connections to this object, so its later signals cannot alter flags
    // that now describe another window.
    if (window_) window_->disconnect(this);
    window_ = &window;
    window.setResizeEdge(int(resizeEdgeSize()));
    // The window already changed: the flags follow without asking it again.
    connect(&window, &WindowFace::enteredFullScreen, this, [this] { setFullscreen(true, false); });
    connect(&window, &WindowFace::leftFullScreen, this, [this] { setFullscreen(false, false); });
    connect(&window, &WindowFace::minimized, this, [this] {
        isMinimized = true;
        setMaximized(false);
    });
    connect(&window, &WindowFace::maximized, this, [this] {
        isMinimized = false;
        setMaximized(true);
    });
    connect(&window, &WindowFace::unmaximized, this, [this] {
        isMinimized = false;
        setMaximized(false);
    });
    connect(&window, &WindowFace::restored, this, [this] { isMinimized = false; });
    connect(&window, &WindowFace::focused, this, [this] { isFocused.set(true); });
    connect(&window, &WindowFace::blurred, this, [this] { isFocused.set(false); });
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
    // This also stops the echo: once the window reports enteredFullScreen after a request made
    // here, the flag is already true and nothing runs twice.
    if (fullscreen() == value) return;
    // The flag must change before procFullscreenNative, which reads it for the edge, the border
    // and the window call.
    fullscreen.set(value);
    showTabBar.set(!value);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
    refreshResizeEdgeSize();
    qDebug().noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                              .arg(fullscreen() ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(resizeEdgeSize());
    windowBorderWidth.set(fullscreen() ? 0.0 : 1.0);
    if (!procWnd) return;
    // Every window has its own state, so the window to switch is always
    // this state's own, whatever its id.
    if (window_) window_->setFullScreen(fullscreen());
}

double StateGlobal::refreshResizeEdgeSize() {
    // Leaving full screen with isMaximized still true keeps the edge at 0; only a plain window
    // gets 5.
    resizeEdgeSize.set(fullscreen() || isMaximized() ? 0.0 : 5.0);
    return resizeEdgeSize();
}

void StateGlobal::setMaximized(bool value) {
    // During full screen isMaximized keeps its earlier value, which then decides the edge when
    // full screen ends.
    if (fullscreen()) return;
    if (value == isMaximized()) return;
    isMaximized.set(value);
    refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
    if (force || inputSource_.isEmpty()) inputSource_ = instance_.platformFFI().ffiBind().mainGetInputSource();
    return inputSource_;
}

QCoro::Task<void> StateGlobal::setInputSource(QUuid sessionId, QString value) {
    // The state can be destroyed while the core works, so the guard is checked before inputSource_
    // is touched.
    QPointer<StateGlobal> guard(this);
    auto &impl = instance_.platformFFI().ffiBind();
    co_await impl.mainSetInputSource(sessionId, value);
    if (!guard) co_return;
    // The cache takes what the core reports after the call, not the value that was asked for.
    inputSource_ = impl.mainGetInputSource();
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value) {
    lastResolutionGroupValues_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const {
    auto p = lastResolutionGroupValues_.find(peerId);
    if (p == lastResolutionGroupValues_.end()) return std::nullopt;
    auto d = p->second.find(display);
    // The caller sees nullopt both for a display without an entry and for one stored as nullopt.
    if (d == p->second.end()) return std::nullopt;
    return d->second;
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId) { lastResolutionGroupValues_[peerId].clear(); }

void StateGlobal::forgetPeerInputIndicators(const QString &peerId) {
    auto relative = relativeMouseByPeer();
    relative.remove(peerId);
    relativeMouseByPeer.set(relative);
    auto texts = gameModeTextByPeer();
    texts.remove(peerId);
    gameModeTextByPeer.set(texts);
}

} // namespace velmora
