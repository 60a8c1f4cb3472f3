// The part of a window's global UI state that its tab bar reads and writes:
// full screen, maximised, minimised, focused and whether the bar is shown.
// One per window, owned by whoever owns the window's tab host.
#pragma once

#include <QObject>

#include <functional>

namespace velmora {

class TabWindowState : public QObject {
    Q_OBJECT
public:
    explicit TabWindowState(QObject *parent = nullptr) : QObject(parent) {}

    // Asked to apply full screen to the native window (setFullscreen with
    // procWnd true). Without it the flag alone changes.
    std::function<void(bool)> applyNativeFullscreen;

    bool fullscreen() const { return fullscreen_; }
    bool showTabBar() const { return showTabBar_; }
    bool isMaximized() const { return maximized_; }
    bool isFocused() const { return focused_; }
    bool isMinimized = false;
    // 0 while full screen (no bar), else 28.
    int tabBarHeight() const { return fullscreen_ ? 0 : 28; }
    // Width of the invisible resize band of a frameless window.
    double resizeEdgeSize() const { return resizeEdge_; }

    void setFullscreen(bool value, bool procWnd = true) {
        if (fullscreen_ == value) return;
        fullscreen_ = value;
        showTabBar_ = !value;
        refreshResizeEdgeSize();
        if (procWnd && applyNativeFullscreen) applyNativeFullscreen(value);
        emit fullscreenChanged(value);
        emit showTabBarChanged(showTabBar_);
    }

    void setMaximized(bool value) {
        // While full screen the flag keeps its value from before.
        if (fullscreen_ || maximized_ == value) return;
        maximized_ = value;
        refreshResizeEdgeSize();
        emit maximizedChanged(value);
    }

    void setFocused(bool value) {
        if (focused_ == value) return;
        focused_ = value;
        emit focusedChanged(value);
    }

    double refreshResizeEdgeSize() {
        resizeEdge_ = (fullscreen_ || maximized_) ? 0.0 : 5.0;
        return resizeEdge_;
    }

signals:
    void fullscreenChanged(bool);
    void showTabBarChanged(bool);
    void maximizedChanged(bool);
    void focusedChanged(bool);

private:
    bool fullscreen_ = false;
    bool showTabBar_ = true;
    bool maximized_ = false;
    bool focused_ = false;
    double resizeEdge_ = 5.0;
};

} // namespace velmora
