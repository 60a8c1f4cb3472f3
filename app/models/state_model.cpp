#include "models/state_model.h"

#include "models/native_model.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QPointer>

namespace velmora {

StateGlobal::StateGlobal(AppInstance &instance) : instance_(instance) {
    // The tab bar changes the flags through its own state; mirror them.
    connect(&tabState_, &TabWindowState::fullscreenChanged, this, [this](bool on) {
        if (fullscreen() == on) return;
        fullscreen.set(on);
        showTabBar.set(!on);
        procFullscreenNative(false);
    });
    connect(&tabState_, &TabWindowState::maximizedChanged, this, [this](bool on) { setMaximized(on); });
    connect(&tabState_, &TabWindowState::focusedChanged, this, [this](bool on) { isFocused.set(on); });
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
    if (fullscreen() == value) return;
    fullscreen.set(value);
    showTabBar.set(!value);
    tabState_.setFullscreen(value, false);
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
    refreshResizeEdgeSize();
    qDebug().noquote() << QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                              .arg(fullscreen() ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(resizeEdgeSize());
    windowBorderWidth.set(fullscreen() ? 0.0 : 1.0);
    if (!procWnd) return;
    if (nativeFullscreen) nativeFullscreen(windowId, fullscreen());
}

double StateGlobal::refreshResizeEdgeSize() {
    resizeEdgeSize.set(fullscreen() || isMaximized() ? 0.0 : 5.0);
    return resizeEdgeSize();
}

void StateGlobal::setMaximized(bool value) {
    if (fullscreen()) return;
    if (value == isMaximized()) return;
    isMaximized.set(value);
    tabState_.setMaximized(value);
    refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
    if (force || inputSource_.isEmpty()) inputSource_ = instance_.platformFFI().ffiBind().mainGetInputSource();
    return inputSource_;
}

QCoro::Task<void> StateGlobal::setInputSource(QUuid sessionId, QString value) {
    QPointer<StateGlobal> guard(this);
    auto &impl = instance_.platformFFI().ffiBind();
    co_await impl.mainSetInputSource(sessionId, value);
    if (!guard) co_return;
    inputSource_ = impl.mainGetInputSource();
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display, std::optional<QString> value) {
    lastResolutionGroupValues_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId, int display) const {
    auto p = lastResolutionGroupValues_.find(peerId);
    if (p == lastResolutionGroupValues_.end()) return std::nullopt;
    auto d = p->second.find(display);
    if (d == p->second.end()) return std::nullopt;
    return d->second;
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId) { lastResolutionGroupValues_[peerId].clear(); }

} // namespace velmora
