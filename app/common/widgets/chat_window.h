// The movable chat window over a session page, and the overlay binding
// through which a session's chat model shows it.
#pragma once

#include "common/widgets/blockable_overlay.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/draggable.h"
#include "models/chat_model.h"

#include <QPointF>

#include <memory>

namespace velmora {

class DraggableChatWindow : public Draggable {
    Q_OBJECT
public:
    // The window keeps its place in the stored chat position; position is
    // used (and stored) only while none is stored.
    DraggableChatWindow(QPointF position, double width, double height, ChatModel &model, DraggableKeyPosition &stored,
                        QWidget *parent);
    ~DraggableChatWindow() override;

    ChatPage *page() const { return page_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChatModel &model_;
    ChatPage *page_;
};

// A session page's overlay as its chat model sees it.
class BlockableChatOverlay : public ChatOverlay {
public:
    BlockableChatOverlay(std::shared_ptr<BlockableOverlayState> state, DraggableKeyPosition &stored);

    void setMiddleBlocked(bool blocked) override;
    void onUnblocked(QObject *context, std::function<void()> fn) override;
    QObject *insertChatWindow(ChatModel &model, QPointF position) override;
    void removeChatWindow(QObject *window) override;

private:
    std::weak_ptr<BlockableOverlayState> state_;
    DraggableKeyPosition &stored_;
};

// Binds the chat model to the overlay state (BlockableOverlayState::applyFfi's hook).
void bindChatOverlay(ChatModel &model, BlockableOverlayState &state, DraggableKeyPosition &stored);

} // namespace velmora
