/*
 * Keeps chat threads in a map keyed by peer and direction, and routes text between them, the core
 * and the chat views. Incoming text enters through receive, which opens the chat page, decides
 * between switching tabs and counting the message as unread, and stores it. Outgoing text goes
 * from handleInputKey to send, which stores it in the current thread and picks the core call by
 * that thread's connection id. Both paths store through insertMessage, which first brings the
 * thread's connection id up to date. The owner bundle may go away first, so its pointer is checked
 * before use.
 */
#include "models/chat_model.h"

#include "common/shared_state.h"
#include "generated_bridge/velmora_impl.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "models/state_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"
#include "utils/window_services.h"

#include <QDebug>
#include <QTimer>

namespace velmora {

bool MessageKey::isOut() const { return connId == ChatModel::kClientModeId; }

// Hashes just what operator== compares. The connection id must stay out: keys of one peer with ids
// 5 and 9 are equal, so they need equal hashes for find to match them.
size_t MessageKeyHash::operator()(const MessageKey &key) const {
    return qHash(key.peerId) ^ (key.isOut() ? 0x9e3779b97f4a7c15ull : 0);
}

ChatModel::ChatModel(FFI &owner) : owner_(&owner), sessionId_(owner.sessionId()) {
    localAuthor_.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    localAuthor_.firstName = owner.translate(QStringLiteral("Me"));
}

ChatModel::~ChatModel() = default;

QString ChatModel::translate(const QString &key) const { return owner_ ? owner_->translate(key) : key; }

// The pointer refers to an element of the server model's own list, so don't keep it across changes
// to that list.
const Client *ChatModel::clientOf(qint64 connId) const {
    if (!owner_) return nullptr;
    for (const Client &c : owner_->serverModel().clients)
        if (c.id == connId) return &c;
    return nullptr;
}

std::optional<MessageAuthor> ChatModel::currentUser() const {
    auto it = messages_.find(currentKey_);
    if (it == messages_.end()) return std::nullopt;
    return it->second.author;
}

std::vector<MessageItem> ChatModel::currentItems() const {
    auto it = messages_.find(currentKey_);
    return it == messages_.end() ? std::vector<MessageItem>{} : it->second.items;
}

std::optional<QString> ChatModel::peerUserName() const {
    if (!owner_) return std::nullopt;
    return owner_->ffiModel().pi.username;
}

// find ignores the id, so a thread stored under id 5 is found by a key with id 9. Map keys are
// const, hence the body is moved out, the entry erased and the body put back under the new key.
void ChatModel::updateConnIdOfKey(const MessageKey &key) {
    auto it = messages_.find(key);
    if (it != messages_.end() && it->first.connId != key.connId) {
        MessageBody body = std::move(it->second);
        messages_.erase(it);
        messages_.emplace(key, std::move(body));
    }
    // The comparison ignores the id too, so this assignment refreshes it. Without it, send would
    // keep addressing the peer's old connection. With no current thread yet, the key becomes the
    // current one.
    if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void ChatModel::insertMessage(const MessageKey &key, MessageItem message) {
    updateConnIdOfKey(key);
    auto it = messages_.find(key);
    // A new thread takes the message's author as its other side, copied before the message is
    // moved below.
    if (it == messages_.end()) it = messages_.emplace(key, MessageBody{message.author, {}}).first;
    it->second.items.insert(it->second.items.begin(), std::move(message));
}

void ChatModel::send(MessageItem message) {
    // The trimmed copy is taken before the message is moved into the thread, since the core call
    // still needs it.
    const QString text = message.text.trimmed();
    if (text.isEmpty()) return;
    message.text = text;
    insertMessage(currentKey_, std::move(message));
    if (currentKey_.connId == kClientModeId && owner_) {
        runDetached(owner_->impl().sessionSendChat(sessionId_, text), QStringLiteral("sessionSendChat: "));
    } else if (owner_) {
        runDetached(owner_->impl().cmSendChat(int32_t(currentKey_.connId), text), QStringLiteral("cmSendChat: "));
    }
    notify();
    emit inputFocusRequested();
}

bool ChatModel::handleInputKey(bool enter, bool leftShiftHeld) {
    // Tested before the Shift key, so Enter on an empty line is swallowed even with Shift held. A
    // line of blanks passes this test; send then drops it, and the input is still cleared.
    if (enter && inputText().isEmpty()) return true;
    if (!enter || leftShiftHeld) return false;
    MessageItem item{inputText(), localAuthor_, QDateTime::currentDateTime()};
    send(std::move(item));
    inputText.set(QString());
    return true;
}

void ChatModel::receive(qint64 connId, const QString &text) {
    if (!owner_) {
        qDebug().noquote() << QStringLiteral("Failed to receive msg, session state is null");
        return;
    }
    if (text.isEmpty()) return;
    FFI &owner = *owner_;
    if (isConnManager) owner.serverModel().showCmWindow();
    QString peerId;
    const Client *client = nullptr;
    if (connId == kClientModeId) {
        peerId = owner.peerId();
    } else {
        client = clientOf(connId);
        if (client) peerId = client->peerId;
    }
    if (peerId.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Failed to receive msg, peerId is null");
        return;
    }
    const MessageKey key{peerId, connId};
    // Runs before the message is stored, so the page is open by the time the views are notified.
    showChatPage(key);
    MessageAuthor author;
    if (connId == kClientModeId) {
        author = MessageAuthor{peerId, peerUserName()};
        receiveClientMode(peerId);
    } else {
        if (!client) {
            qDebug().noquote() << QStringLiteral("Failed to receive msg, client is null");
            return;
        }
        ServerModel &server = owner.serverModel();
        server.cmWindowToFront();
        const QString idText = QString::number(connId);
        // The range test comes first because the selected index can lie outside the tab list. Tab
        // keys hold the connection id as decimal text, so id 7 matches "7".
        const bool selected = server.selectedTab >= 0 && server.selectedTab < int(server.tabs.size()) &&
                              server.tabs[size_t(server.selectedTab)].key == idText;
        // Jumping is held back only while the input has focus and another tab is selected;
        // otherwise the sender's tab comes forward.
        if (selected || !inputFocused_) {
            server.jumpTo(connId);
        } else {
            // The operator is typing to another connection.
            client->unreadCount->set(client->unreadCount->value() + 1);
        }
        author = MessageAuthor{client->peerId, client->name};
    }
    insertMessage(key, MessageItem{text, author, QDateTime::currentDateTime()});
    // A message of the client's own session makes its thread current, while an incoming
    // connection's message leaves a different chosen thread in place.
    if (connId == kClientModeId || currentKey_.peerId.isEmpty()) currentKey_ = key;
    notify();
}

void ChatModel::receiveClientMode(const QString &peerId) {
    AppInstance &app = owner_->instance();
    auto *tabs = app.registry().find<SessionTabs>();
    if (!tabs) return;
    const bool background = tabs->isBackgroundTab(peerId);
    const int windowId = app.stateGlobal().windowId;
    const bool minimized = app.multiWindow && app.multiWindow->hasWindow(windowId)
                               ? app.multiWindow->controller(windowId).isMinimized()
                               : false;
    // A minimized window is raised and its background tab selected. In a visible window a
    // background tab only gains an unread count, and a tab in front needs neither.
    if (minimized) {
        runDetached(app.windowServices().windowOnTop(windowId), QStringLiteral("windowOnTop: "));
        if (background) tabs->jumpToByKey(peerId);
    } else if (background) {
        RegistryTags tags(app.registry());
        if (auto *unread = tags.lookup<UnreadChatCountState::Observable>(UnreadChatCountState::tag(peerId)))
            unread->set(unread->value() + 1);
    }
}

void ChatModel::changeCurrentKey(const MessageKey &key) {
    updateConnIdOfKey(key);
    std::optional<QString> name;
    if (owner_) {
        if (key.connId == kClientModeId) {
            name = peerUserName();
        } else {
            for (const Client &c : owner_->serverModel().clients) {
                // Matched by peer and not by connection id, so the first client of that peer
                // supplies the name.
                if (c.peerId == key.peerId) {
                    name = c.name;
                    break;
                }
            }
        }
    }
    auto it = messages_.find(key);
    if (it == messages_.end()) messages_.emplace(key, MessageBody{MessageAuthor{key.peerId, name}, {}});
    else if (name && !name->isEmpty()) it->second.author.firstName = name;
    currentKey_ = key;
    notify();
}

void ChatModel::showChatPage(const MessageKey &key) {
    if (isConnManager) {
        // The calls below toggle, so they run only while the page or window is hidden; otherwise a
        // second message would close it.
        if (!isShowCMSidePage) toggleCMChatPage(key);
    } else if (isChatOverlayHide()) {
        toggleChatOverlay();
    }
}

bool ChatModel::toggleCMChatPage(const MessageKey &key) {
    ChatModel *global = this;
    // The thread is chosen in the global bundle's chat model, while the side page is toggled on
    // this one.
    if (owner_) global = &owner_->instance().globalFFI().chatModel();
    if (!(global->currentKey_ == key)) global->changeCurrentKey(key);
    return toggleCMSidePage();
}

bool ChatModel::toggleCMFilePage() { return toggleCMSidePage(); }

bool ChatModel::toggleCMSidePage() {
    // Listeners and the resize hook run inside the toggle. The flag makes a nested call return
    // false and do nothing, so it can't reverse a change in progress.
    if (togglingSidePage_) return false;
    togglingSidePage_ = true;
    if (isShowCMSidePage) {
        isShowCMSidePage = false;
        notify();
        if (hooks_.resizeCmWindow) hooks_.resizeCmWindow(false);
    } else {
        if (owner_) {
            ServerModel &server = owner_->serverModel();
            const QString key = sideBySideKey();
            for (Client &c : server.clients)
                if (QString::number(c.id) == key) c.unreadCount->set(0);
        }
        requestChatInputFocus();
        if (hooks_.resizeCmWindow) hooks_.resizeCmWindow(true);
        isShowCMSidePage = true;
        notify();
    }
    togglingSidePage_ = false;
    return true;
}

QString ChatModel::sideBySideKey() const {
    if (!owner_) return {};
    const ServerModel &server = owner_->serverModel();
    if (server.selectedTab < 0 || server.selectedTab >= int(server.tabs.size())) return {};
    return server.tabs[size_t(server.selectedTab)].key;
}

void ChatModel::requestChatInputFocus() {
    // Passing this as context cancels the pending call if the model is destroyed within the 100
    // ms.
    QTimer::singleShot(100, this, [this] { emit inputFocusRequested(); });
}

void ChatModel::setChatWindowPosition(QPointF position) {
    chatWindowPosition_ = position;
    notify();
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
    if (isChatOverlayHide()) showChatWindowOverlay(chatInitPos);
    else hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> position) {
    if (!isChatOverlayHide()) return;
    chatWindowFocused.set(true);
    if (!overlay_) return;
    overlay_->setMiddleBlocked(true);
    chatWindowEntry_ = overlay_->insertChatWindow(*this, position.value_or(chatWindowPosition_));
    if (!chatWindowEntry_) {
        // Insertion failed, so the block is undone; otherwise the page would ignore the pointer
        // with no chat window to show for it.
        overlay_->setMiddleBlocked(false);
        return;
    }
    requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
    if (isChatOverlayHide()) return;
    if (overlay_) overlay_->setMiddleBlocked(false);
    QObject *entry = chatWindowEntry_;
    // Cleared before removal, so code that runs during the removal already sees the window as
    // hidden.
    chatWindowEntry_ = nullptr;
    if (overlay_) overlay_->removeChatWindow(entry);
    else entry->deleteLater();
}

void ChatModel::onChatWindowPressed() {
    if (chatWindowFocused()) return;
    chatWindowFocused.set(true);
    if (overlay_) overlay_->setMiddleBlocked(true);
}

void ChatModel::setOverlayState(std::shared_ptr<ChatOverlay> overlay) {
    overlay_ = std::move(overlay);
    // Replacing the context destroys the old one, which ends the subscription to the previous
    // overlay.
    overlayContext_ = std::make_unique<QObject>();
    if (!overlay_) return;
    overlay_->onUnblocked(overlayContext_.get(), [this] { chatWindowFocused.set(false); });
    // A window shown over the page keeps holding the page back.
    if (!isChatOverlayHide() && chatWindowFocused()) overlay_->setMiddleBlocked(true);
}

void ChatModel::onVoiceCallIncoming() {
    if (isConnManager) voiceCallStatus.set(VoiceCallStatus::incoming);
}

void ChatModel::resetClientMode() {
    // Empties the outgoing threads but keeps their entries and authors. Incoming threads are
    // untouched, and no change is signalled here.
    for (auto &[key, body] : messages_)
        if (key.isOut()) body.clear();
}

void ChatModel::close() {
    hideChatWindowOverlay();
    notify();
}

} // namespace velmora
