// The view stack of a remote session page, bottom to top: the remote image
// (with the page's pointer region), the peer's painted cursor, and the place
// transfer readout. The page lays its status overlay and toolbar
// above it.
#pragma once

#include "desktop/session/image_paint.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmora {

class CanvasModel;
class CursorPaint;
class FFI;
class ImagePaint;
class InputModel;
class RawPointerMouseRegion;
class RawTouchGestureDetectorRegion;
class TransferReadout;

// Follows the laid-out size of a view and the screen's pixel ratio: after a
// change, once per frame at most, the canvas recomputes its view style,
// scale and offsets, and the input model learns the size (the relative
// mouse mode holds the pointer at its centre).
class ViewStyleUpdater : public QObject {
    Q_OBJECT
public:
    ViewStyleUpdater(CanvasModel &canvas, InputModel &input, QWidget &view);
    bool updatePending() const { return pending_; }
    int updatesRun() const { return runs_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();
    void run();

    QPointer<CanvasModel> canvas_;
    QPointer<InputModel> input_;
    QWidget &view_;
    QSize lastSize_;
    double lastRatio_ = 0;
    bool pending_ = false;
    int runs_ = 0;
};

class RemoteView : public QWidget {
    Q_OBJECT
public:
    // A camera's view (look camera) has neither the painted cursor nor the
    // transfer readout.
    RemoteView(FFI &ffi, QString peerId, RawPointerMouseRegion *region, RawTouchGestureDetectorRegion *gestures,
               std::function<bool()> cursorOverImage, QWidget *parent = nullptr,
               ImagePaintLook look = ImagePaintLook::desktop);

    ImagePaint *imagePaint() const { return imagePaint_; }
    CursorPaint *cursorPaint() const { return cursorPaint_; }
    ViewStyleUpdater *viewStyleUpdater() const { return updater_; }
    TransferReadout *transferReadout() const { return readout_; }
    // The page's pointer-over-image flag changed.
    void cursorOverImageChanged();

protected:
    void resizeEvent(QResizeEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    void followPeerInfo();
    void rebuildForDisplay();
    void updateCursorLayer();

    FFI &ffi_;
    QString peerId_;
    ImagePaint *imagePaint_;
    CursorPaint *cursorPaint_;
    ViewStyleUpdater *updater_;
    TransferReadout *readout_ = nullptr;
    bool peerInfoSeen_ = false;
};

} // namespace velmora
