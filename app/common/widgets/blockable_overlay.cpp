/*
 * Stacks a session page, a layer that can swallow pointer presses, and optional upper layers
 * inside one widget. The shared state holds the blocked flag, and the layer listens to it and
 * shows or hides itself. A press on the layer goes to the state's click handler, which applyFfi
 * sets to lift the block; until then a click changes nothing.
 */
#include "common/widgets/blockable_overlay.h"

#include <QMouseEvent>
#include <QResizeEvent>

namespace velmora {

namespace {

// Catches pointer presses over the page while the overlay is blocked. The
// press lifts the block, and the rest of that click (its release) is still
// kept from the page.
class BlockingLayer : public QWidget {
public:
    BlockingLayer(std::shared_ptr<BlockableOverlayState> state, QWidget *parent)
        : QWidget(parent), state_(std::move(state)) {
        setObjectName(QStringLiteral("blockingLayer"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // Passing the layer as context ends the connection when the layer is deleted, as the
        // shared state can outlive it.
        state_->addMiddleBlockedListener([this](bool) { follow(); }, this);
        follow();
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        e->accept();
        // Set before click(), because lifting the block calls follow() at once. With pressed_
        // still false the layer would hide in mid-click and the release could reach the page.
        pressed_ = true;
        state_->click();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        e->accept();
        pressed_ = false;
        follow();
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }

private:
    void follow() { setVisible(state_->middleBlocked() || pressed_); }

    std::shared_ptr<BlockableOverlayState> state_;
    bool pressed_ = false;
};

} // namespace

void BlockableOverlayState::setMiddleBlocked(bool blocked) {
    if (blocked == middleBlocked_) return;
    middleBlocked_ = blocked;
    emit middleBlockedChanged(blocked);
}

void BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener, QObject *context) {
    connect(this, &BlockableOverlayState::middleBlockedChanged, context ? context : this,
            [listener = std::move(listener)](bool b) { listener(b); });
}

void BlockableOverlayState::applyFfi(OverlayDialogManager &dialogManager,
                                     std::function<void(BlockableOverlayState &)> bindChat) {
    dialogManager.setOverlayState(shared_from_this());
    if (bindChat) bindChat(*this);
    // The handler is kept in the state itself, so it captures a plain pointer; a shared one would
    // keep the state alive for ever.
    onClick_ = [this] { setMiddleBlocked(false); };
}

BlockableOverlay::BlockableOverlay(QWidget *content, std::shared_ptr<BlockableOverlayState> state, QWidget *parent)
    : QWidget(parent), content_(content), state_(std::move(state)) {
    setObjectName(QStringLiteral("blockableOverlay"));
    content_->setParent(this);
    content_->show();
    blocker_ = new BlockingLayer(state_, this);
    blocker_->raise();
    state_->setOverlay(this);
}

void BlockableOverlay::setState(std::shared_ptr<BlockableOverlayState> state) {
    state_ = std::move(state);
    delete blocker_;
    blocker_ = new BlockingLayer(state_, this);
    // No resize event comes with a change of state, so the new layer is sized here.
    blocker_->setGeometry(rect());
    blocker_->raise();
    stackUpperLayer();
    state_->setOverlay(this);
}

void BlockableOverlay::setUpperLayers(const QList<QWidget *> &layers) {
    upper_.clear();
    for (QWidget *layer : layers) {
        if (!layer) continue;
        if (layer->parentWidget() != this) {
            // A new parent hides a widget; the layer keeps its own choice.
            const bool shown = !layer->isHidden();
            // Read before setParent, which moves a widget to the top left of its new parent.
            const QRect at = layer->geometry();
            layer->setParent(this);
            layer->setGeometry(at);
            if (shown) layer->show();
        }
        upper_ << layer;
    }
    stackUpperLayer();
}

void BlockableOverlay::stackUpperLayer() {
    // Each right above the one before it, the first right above the blocking
    // layer, all under whatever came after (the dialogs).
    QWidget *below = blocker_;
    for (const QPointer<QWidget> &layer : upper_) {
        if (!layer) continue;
        // Qt offers only "stack under", so two calls put layer just above below: first layer goes
        // right under it, then below goes right under layer. For layers A and B the result from
        // the bottom is blocker, A, B.
        layer->stackUnder(below);
        below->stackUnder(layer);
        below = layer;
    }
}

void BlockableOverlay::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    blocker_->setGeometry(rect());
}

} // namespace velmora
