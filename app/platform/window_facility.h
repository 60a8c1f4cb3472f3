// Window facility: what the app needs from the window manager for one
// top-level window. Size and position, minimise, maximise, full screen,
// always on top, a hidden title bar (frameless, moved by our own bar) and
// close interception. One facility per window; it lives as long as the
// window it wraps (it is a child of it).
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace velmora {

class WindowFacility : public QObject {
    Q_OBJECT
public:
    explicit WindowFacility(QWidget *window);
    ~WindowFacility() override;

    QWidget *window() const { return window_; }

    // Frame on the screen (the outer geometry when the window manager draws a frame).
    virtual QRect frame() const;
    virtual void setFrame(const QRect &rect);

    virtual void show();
    virtual void hide();
    virtual bool isVisible() const;
    virtual void focus();

    virtual void minimize();
    virtual bool isMinimized() const;
    virtual void restore();

    virtual void maximize();
    virtual void unmaximize();
    virtual bool isMaximized() const;

    virtual void setFullScreen(bool on);
    virtual bool isFullScreen() const;

    virtual void setAlwaysOnTop(bool on);
    virtual bool isAlwaysOnTop() const;

    // Frameless window whose title bar the app draws itself.
    virtual void setHiddenTitleBar(bool hidden);
    virtual bool hasHiddenTitleBar() const;

    // Moving the window with the pointer from the app's own title bar.
    // startDragging asks the window manager to move the window; where it
    // cannot, the window follows the global positions handed to dragTo
    // until setMovable(false) ends the move.
    virtual void startDragging(const QPoint &globalPos);
    void dragTo(const QPoint &globalPos);
    virtual void setMovable(bool movable);
    bool isMovable() const { return movable_; }
    bool isDragging() const { return dragging_; }

    // Close interception. While closing is prevented a close request (the
    // window manager's close button, Alt+F4, QWidget::close) only emits
    // closeRequested and the window stays. Otherwise the close handler, when
    // set, decides: false refuses the close.
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool isPreventClose() const { return preventClose_; }
    void setCloseHandler(std::function<bool()> handler) { closeHandler_ = std::move(handler); }
    // Asks the window to close, going through the interception.
    void requestClose();

signals:
    void focused();
    void blurred();
    void minimized();
    void maximized();
    void unmaximized();
    void restored();
    void enteredFullScreen();
    void leftFullScreen();
    void moved();
    void resized();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyFlag(Qt::WindowType flag, bool on);

    QPointer<QWidget> window_;
    bool preventClose_ = false;
    std::function<bool()> closeHandler_;
    bool movable_ = true;
    bool dragging_ = false;
    bool systemMove_ = false;
    QPoint dragOffset_;
};

} // namespace velmora
