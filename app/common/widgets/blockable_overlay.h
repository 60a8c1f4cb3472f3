// The overlay of a session page: the session's dialogs are drawn into it,
// and it can hold pointer presses back from the page.
#pragma once

#include "common/widgets/overlay_dialog_manager.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace velmora {

// The overlay of a session page: carries the session's dialogs and chat
// window, and while "middle blocked" keeps pointer presses from the page.
// Made with std::make_shared (applyFfi hands the manager a shared reference).
class BlockableOverlayState : public QObject,
                              public OverlayKeyState,
                              public std::enable_shared_from_this<BlockableOverlayState> {
    Q_OBJECT
public:
    explicit BlockableOverlayState(QObject *parent = nullptr) : QObject(parent) {}

    bool middleBlocked() const { return middleBlocked_; }
    void setMiddleBlocked(bool blocked);
    void addMiddleBlockedListener(std::function<void(bool)> listener, QObject *context = nullptr);

    // Binds the state to a session: its dialogs draw into this overlay, its
    // chat window (bindChat) too, and a click on the blocking layer lifts
    // the block.
    void applyFfi(OverlayDialogManager &dialogManager, std::function<void(BlockableOverlayState &)> bindChat = {});
    void click() {
        if (onClick_) onClick_();
    }

signals:
    void middleBlockedChanged(bool blocked);

private:
    bool middleBlocked_ = false;
    std::function<void()> onClick_;
};

class BlockableOverlay : public QWidget {
    Q_OBJECT
public:
    BlockableOverlay(QWidget *content, std::shared_ptr<BlockableOverlayState> state, QWidget *parent = nullptr);

    QWidget *content() const { return content_; }
    QWidget *blockingLayer() const { return blocker_; }
    const std::shared_ptr<BlockableOverlayState> &state() const { return state_; }
    // A fresh state (its own blocked flag and overlay key) in place of the old one.
    void setState(std::shared_ptr<BlockableOverlayState> state);
    // Layers kept above the blocking layer and below the dialogs, in this
    // order from the bottom (the session toolbar and what covers it): they
    // stay usable while the page below is blocked. Each keeps its geometry
    // and whether it is shown.
    void setUpperLayers(const QList<QWidget *> &layers);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *content_;
    QWidget *blocker_;
    QList<QPointer<QWidget>> upper_;
    void stackUpperLayer();
    std::shared_ptr<BlockableOverlayState> state_;
};

} // namespace velmora
