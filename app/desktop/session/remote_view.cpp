/*
 * Stacks the remote picture, the peer's painted cursor and the transfer readout in one widget, and
 * keeps what they show in step with the session's models. Picture and cursor stay hidden until the
 * peer's info arrives; followPeerInfo() then reveals the picture, has it rebuilt for the current
 * display and lets updateCursorLayer() decide about the cursor. Later signals from the models and
 * the registry lead back into those same methods, which read the state afresh. Alongside, a
 * ViewStyleUpdater watches the view's events and turns changes of size or pixel ratio into one
 * deferred canvas update.
 */
#include "desktop/session/remote_view.h"

#include "common/shared_state.h"
#include "desktop/session/cursor_paint.h"
#include "desktop/session/image_paint.h"
#include "desktop/session/transfer_readout.h"
#include "models/canvas_model.h"
#include "models/desktop_render_texture.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QEvent>
#include <QTimer>

namespace velmora {

// ---------------------------------------------------------------- view size

ViewStyleUpdater::ViewStyleUpdater(CanvasModel &canvas, InputModel &input, QWidget &view)
    : QObject(&view), canvas_(&canvas), input_(&input), view_(view) {
    // The updater is a child of the view and dies with it, which is why it can hold the view by
    // reference. The two models are held by QPointer instead, so run() notices when one is gone.
    view.installEventFilter(this);
}

// Only observes: the result is the base class's, so the view still handles the event itself.
bool ViewStyleUpdater::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &view_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        // A move to another screen can change the pixel ratio while the size stays the same, and
        // no resize would report that.
        case QEvent::ScreenChangeInternal:
            check();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ViewStyleUpdater::check() {
    const QSize size = view_.size();
    const double ratio = view_.devicePixelRatioF();
    // lastRatio_ starts at 0, which no real ratio equals, so the first call gets past this test.
    if (size == lastSize_ && ratio == lastRatio_) return;
    lastSize_ = size;
    lastRatio_ = ratio;
    // The new size is stored before this test, so an update already queued picks it up: 800x600
    // followed by 1024x768 in one burst gives a single run, with 1024x768.
    if (pending_) return;
    // One update for a burst of layouts, after the frame that laid them out.
    pending_ = true;
    QTimer::singleShot(0, this, [this] { run(); });
}

void ViewStyleUpdater::run() {
    // Cleared before the work, so a layout change caused by the update can queue another run.
    pending_ = false;
    // An empty view has no usable style. Nothing is lost by returning, as the next real size
    // differs from the stored one and comes through check() again.
    if (!canvas_ || lastSize_.isEmpty()) return;
    ++runs_;
    runDetached(canvas_->updateViewStyle(), QStringLiteral("view style: "));
    if (input_) input_->updateImageViewSize(lastSize_);
}

// ---------------------------------------------------------------- view stack

RemoteView::RemoteView(FFI &ffi, QString peerId, RawPointerMouseRegion *region, RawTouchGestureDetectorRegion *gestures,
                       std::function<bool()> cursorOverImage, QWidget *parent, ImagePaintLook look)
    : QWidget(parent), ffi_(ffi), peerId_(std::move(peerId)),
      imagePaint_(new ImagePaint(ffi, peerId_, region, gestures, std::move(cursorOverImage), this, look)),
      cursorPaint_(look == ImagePaintLook::desktop ? new CursorPaint(ffi, peerId_, this) : nullptr),
      updater_(new ViewStyleUpdater(*ffi.canvasModel(), ffi.inputModel(), *this)) {
    setObjectName(QStringLiteral("remoteView"));
    if (look == ImagePaintLook::desktop)
        readout_ = new TransferReadout(
            ffi, [&ffi](const QString &key) { return ffi.uiServices().tr(key); }, this);
    // Until the peer has described itself the view is a transparent box.
    imagePaint_->hide();
    if (cursorPaint_) cursorPaint_->hide();
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] { followPeerInfo(); });
    RegistryTags tags(ffi.instance().registry());
    if (auto *d = tags.lookup<CurrentDisplayState::Observable>(CurrentDisplayState::tag(peerId_)))
        d->subscribe(this, [this](const int &) {
            // A display change before the peer's info needs no work here, because followPeerInfo()
            // rebuilds once the info is there.
            if (peerInfoSeen_) rebuildForDisplay();
        });
    auto cursorLayerFollows = [this](auto *observable) {
        if (observable) observable->subscribe(this, [this](const auto &) { updateCursorLayer(); });
    };
    cursorLayerFollows(tags.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(peerId_)));
    cursorLayerFollows(tags.lookup<RemoteCursorMovedState::Observable>(RemoteCursorMovedState::tag(peerId_)));
    connect(ffi.canvasModel(), &CanvasModel::changed, this, [this] { updateCursorLayer(); });
    connect(&ffi.inputModel().gameMode(), &GameModeModel::changed, this, [this] { updateCursorLayer(); });
    // The info may have arrived before this view was built, and then no signal would announce it.
    // If it has not, the call returns at once and the layers stay hidden.
    followPeerInfo();
}

// FfiModel::changed can fire for other reasons too, so only a flip of infoReceived gets past the
// comparison. The flag is stored before updateCursorLayer() runs, since that method reads it.
void RemoteView::followPeerInfo() {
    const bool seen = ffi_.ffiModel().pi.infoReceived;
    if (seen == peerInfoSeen_) return;
    peerInfoSeen_ = seen;
    imagePaint_->setVisible(seen);
    if (seen) rebuildForDisplay();
    updateCursorLayer();
}

void RemoteView::rebuildForDisplay() {
    // The texture model keeps the textures of the displays shown now (all
    // of them for -1) and lets the others go.
    RegistryTags tags(ffi_.instance().registry());
    // Without a registered display state, the display named in the peer's info is used.
    auto *d = tags.lookup<CurrentDisplayState::Observable>(CurrentDisplayState::tag(peerId_));
    const int display = d ? (*d)() : ffi_.ffiModel().pi.currentDisplay;
    // The textures are switched first, so that the rebuild below finds the model already set to
    // the new display.
    if (TextureModel *textures = ffi_.textureModel()) textures->updateCurrentDisplay(display);
    imagePaint_->rebuild();
    imagePaint_->updatePointerShape();
}

// Works the answer out from all its conditions at each call, so any signal can trigger it in any
// order. One failing condition is enough to hide the cursor.
void RemoteView::updateCursorLayer() {
    if (!cursorPaint_) return;
    RegistryTags tags(ffi_.instance().registry());
    // A flag that is not registered counts as off, which keeps the cursor hidden.
    auto flag = [&](auto *observable) { return observable && (*observable)(); };
    // A running game mode, or one paused waiting for a click, has the
    // pointer of its own.
    const GameModeModel &game = ffi_.inputModel().gameMode();
    const bool gameHasPointer = game.busy() || (game.paused && !game.disposed());
    const bool show = peerInfoSeen_ && !ffi_.canvasModel()->cursorEmbedded() && !gameHasPointer &&
                      flag(tags.lookup<ShowRemoteCursorState::Observable>(ShowRemoteCursorState::tag(peerId_))) &&
                      flag(tags.lookup<RemoteCursorMovedState::Observable>(RemoteCursorMovedState::tag(peerId_)));
    if (show == cursorPaint_->isVisible()) return;
    cursorPaint_->setVisible(show);
    if (show) cursorPaint_->raise();
}

void RemoteView::cursorOverImageChanged() { imagePaint_->cursorOverImageChanged(); }

// The children are in no layout, so their geometry is set by hand on each resize.
void RemoteView::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    imagePaint_->setGeometry(rect());
    if (cursorPaint_) cursorPaint_->setGeometry(rect());
    if (!readout_) return;
    // Bottom-left, 10 px in from the left, right and bottom edges.
    readout_->setMaximumWidth(std::max(0, width() - 20));
    // In a view of 640x480 a readout 30 px high may be 620 px wide and sits at y = 480 - 30 - 10 =
    // 440.
    readout_->move(10, height() - readout_->height() - 10);
    readout_->raise();
}

void RemoteView::enterEvent(QEnterEvent *e) {
    QWidget::enterEvent(e);
    // Over the view, system keys go to the peer rather than to this desktop.
    runDetached(ffi_.impl().hostStopSystemKeyPropagate(false), QStringLiteral("key propagation: "));
}

// Takes back what enterEvent() asked for, so system keys act on this desktop again once the
// pointer is outside.
void RemoteView::leaveEvent(QEvent *e) {
    QWidget::leaveEvent(e);
    runDetached(ffi_.impl().hostStopSystemKeyPropagate(true), QStringLiteral("key propagation: "));
}

} // namespace velmora
