// The face of one top-level window for code that holds no widget (the
// models): what the window manager did to the window and the switches the
// window state turns. The window's WindowFacility is what stands behind it.
#pragma once

#include <QObject>

namespace velmora {

class WindowFace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setFullScreen(bool on) = 0;
    virtual bool isFullScreen() const = 0;
    // The band along a frameless window's edges that resizes it, in logical
    // pixels (0: none).
    virtual void setResizeEdge(int width) = 0;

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
};

} // namespace velmora
