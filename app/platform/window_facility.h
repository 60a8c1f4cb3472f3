// Window facility: what the app needs from the window manager for one
// top-level window. Size and position, minimise, maximise, full screen,
// always on top, a hidden title bar (frameless: moved by our own bar and
// resized by an invisible band along its edges) and close interception.
// One facility per top-level window (its app instance makes it with the
// window); it lives as long as the window it wraps (it is a child of it).
#pragma once

#include "platform/window_face.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QMouseEvent;
class QWindow;

namespace velmora {

class WindowFacility : public WindowFace {
    Q_OBJECT
public:
    explicit WindowFacility(QWidget *window);
    ~WindowFacility() override;

    // The facility of a top-level window, made on first use: a window has
    // exactly one.
    static WindowFacility &of(QWidget &window);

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

    void setFullScreen(bool on) override;
    bool isFullScreen() const override;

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

    // Resizing a frameless window with the pointer: a band of this many
    // logical pixels along its edges (0: none). The window manager does the
    // resize where it can; elsewhere the window follows the pointer.
    void setResizeEdge(int width) override;
    int resizeEdge() const { return resizeEdge_; }
    // The edges (Qt::Edges) of the band under a point of the window, none
    // when the band is off or the point is inside.
    Qt::Edges edgesAt(const QPoint &windowPos) const;

    // Close interception, the one way a window's closing is decided. While
    // closing is prevented a close request (the window manager's close
    // button, Alt+F4, QWidget::close, requestClose) leaves the window open
    // and emits closeRequested: whoever hosts the window answers it and
    // hides or closes the window itself. Otherwise the window closes.
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool isPreventClose() const { return preventClose_; }
    // Asks the window to close, going through the interception; answers
    // whether it closed.
    bool requestClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyFlag(Qt::WindowType flag, bool on);
    void watchNativeWindow();
    bool handleBandEvent(QMouseEvent *event);
    void showBandCursor(Qt::Edges edges, const QPoint &windowPos);

    QPointer<QWidget> window_;
    QPointer<QWindow> nativeWindow_;
    bool preventClose_ = false;
    int resizeEdge_ = 0;
    // The band's cursor is shown (the widgets' own cursor is back otherwise).
    bool bandCursorShown_ = false;
    // A resize that the window follows itself (no window-manager support).
    std::optional<Qt::Edges> manualResize_;
    QPoint resizeStartGlobal_;
    QRect resizeStartGeometry_;
    bool movable_ = true;
    bool dragging_ = false;
    bool systemMove_ = false;
    QPoint dragOffset_;
};

} // namespace velmora
