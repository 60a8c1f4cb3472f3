// The top-level window of an app instance and the window services the shell
// uses on it: options before the first show, show, focus, hide, minimise,
// opacity, title, resizable, size with alignment. Its window-manager side
// (maximise, full screen, close interception, ...) is the instance's
// WindowFacility.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

struct WindowOptions {
    std::optional<QSize> size;
    bool center = false;
    std::optional<bool> alwaysOnTop;
    bool transparentBackground = false;
    bool skipTaskbar = false;
    bool hiddenTitleBar = false;
};

enum class WindowAlignment { Center, TopRight };

class AppWindow : public QWidget {
    Q_OBJECT
public:
    AppWindow();

    // The root view: replaces the previous one, which is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return content_; }

    // Applies the options and then runs readyStep (if any) on the next turn,
    // once the window could be shown.
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<void>()> readyStep = {});
    const WindowOptions &options() const { return options_; }

    void showAndFocus();
    void focus();
    void minimize();
    void setOpacity(double opacity);
    double opacity() const { return windowOpacity(); }
    void setResizable(bool resizable);
    bool isResizable() const { return resizable_; }
    void setSizeWithAlignment(QSize size, WindowAlignment alignment);
    void centerOnScreen();

private:
    QPointer<QWidget> content_;
    WindowOptions options_;
    bool resizable_ = true;
};

} // namespace velmora
