// The text chat of one session bundle: in a remote-desktop session one
// thread with the session's peer, shown in a movable window over the
// session page; in the connection-manager window one thread per incoming
// connection, shown in the window's side page. It also keeps the bundle's
// voice-call status and the state of the chat window.
#pragma once

#include "platform/rx.h"

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora {

class ChatModel;
class FFI;
struct Client;

// Names one thread: the peer and the direction. Two keys of the same peer
// and direction are one thread whatever their connection ids, so a thread
// survives the peer's reconnection under a new id.
struct MessageKey {
    QString peerId;
    // The core's id of an incoming connection, or ChatModel::kClientModeId
    // for the thread of this client's own session.
    qint64 connId = -2;

    bool isOut() const;
    bool operator==(const MessageKey &other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};

struct MessageKeyHash {
    size_t operator()(const MessageKey &key) const;
};

struct MessageAuthor {
    QString id;
    std::optional<QString> firstName;
};

struct MessageItem {
    QString text;
    MessageAuthor author;
    QDateTime createdAt;
    QString status = QStringLiteral("none");
};

// One thread: the other side and the messages, newest first.
struct MessageBody {
    MessageAuthor author;
    std::vector<MessageItem> items;
    void clear() { items.clear(); }
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// The overlay of the page that hosts the chat window. The window itself is
// a screen, so the UI kit provides this; the model only shows and hides it.
class ChatOverlay {
public:
    virtual ~ChatOverlay() = default;
    // While blocked, the page under the overlay takes no pointer input.
    virtual void setMiddleBlocked(bool blocked) = 0;
    // Calls fn whenever the block turns off (a click on the page below),
    // for as long as context lives.
    virtual void onUnblocked(QObject *context, std::function<void()> fn) = 0;
    // Puts the chat window of the model into the overlay at the position
    // (its own stored position wins); null when no overlay is mounted.
    virtual QObject *insertChatWindow(ChatModel &model, QPointF position) = 0;
    virtual void removeChatWindow(QObject *window) = 0;
};

// What the chat model asks of the window that shows it; each part may be
// left unset where the window has no such thing.
struct ChatWindowHooks {
    // Resize the connection-manager window to the side page's width.
    std::function<void(bool sidePageShown)> resizeCmWindow;
};

class ChatModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kClientModeId = -1;
    static constexpr double kChatWindowWidth = 250;
    static constexpr double kChatWindowHeight = 350;

    explicit ChatModel(FFI &owner);
    ~ChatModel() override;

    // The user's words for a text key (the bundle's, the key itself once
    // the bundle is gone).
    QString translate(const QString &key) const;
    // The incoming connection of the id in the bundle's server model; null
    // when there is none.
    const Client *clientOf(qint64 connId) const;

    // ---- threads ----
    const std::unordered_map<MessageKey, MessageBody, MessageKeyHash> &messages() const { return messages_; }
    const MessageKey &currentKey() const { return currentKey_; }
    const MessageAuthor &localAuthor() const { return localAuthor_; }
    // The author of the current thread; none while no thread is chosen.
    std::optional<MessageAuthor> currentUser() const;
    // The current thread's messages, newest first (empty without one).
    std::vector<MessageItem> currentItems() const;

    // A text from the other side: -1 from this client's session, else from
    // the incoming connection of that id.
    void receive(qint64 connId, const QString &text);
    // Sends the message (trimmed; a blank one is dropped) in the current thread.
    void send(MessageItem message);
    void insertMessage(const MessageKey &key, MessageItem message);
    // The thread of the key's peer and direction now belongs to its connection id.
    void updateConnIdOfKey(const MessageKey &key);
    void changeCurrentKey(const MessageKey &key);
    void showChatPage(const MessageKey &key);
    void resetClientMode();
    void close();

    // ---- the input line ----
    // The text of the input line; the view mirrors it both ways.
    Rx<QString> inputText;
    // Whether the input line has the keyboard focus (the view tells).
    bool inputFocused() const { return inputFocused_; }
    void setInputFocused(bool focused) { inputFocused_ = focused; }
    // A key of the input line. Answers whether the key was taken: Enter on
    // an empty input is swallowed, Enter with the left Shift key held (the
    // right one does not count) adds a line break, Enter alone sends.
    bool handleInputKey(bool enter, bool leftShiftHeld);
    // Gives the input line the focus 100 ms later, if it is shown then.
    void requestChatInputFocus();

    // ---- the connection manager's side page ----
    bool isConnManager = false;
    bool isShowCMSidePage = false;
    bool toggleCMChatPage(const MessageKey &key);
    bool toggleCMFilePage();
    bool toggleCMSidePage();
    void setWindowHooks(ChatWindowHooks hooks) { hooks_ = std::move(hooks); }

    // ---- the chat window over a session page ----
    Rx<bool> chatWindowFocused{true};
    QPointF chatWindowPosition() const { return chatWindowPosition_; }
    void setChatWindowPosition(QPointF position);
    bool isChatOverlayHide() const { return chatWindowEntry_.isNull(); }
    void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
    void showChatWindowOverlay(std::optional<QPointF> position = std::nullopt);
    void hideChatWindowOverlay();
    void setOverlayState(std::shared_ptr<ChatOverlay> overlay);
    // A pointer press in the chat window: it has the focus again.
    void onChatWindowPressed();
    // The chat window while one is shown.
    QObject *chatWindow() const { return chatWindowEntry_; }

    // ---- voice calls ----
    Rx<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};
    void onVoiceCallIncoming();
    void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
    void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
    void onVoiceCallClosed() { voiceCallStatus.set(VoiceCallStatus::notStarted); }

signals:
    void changed();
    // The input line should take the keyboard focus now.
    void inputFocusRequested();

private:
    void notify() { emit changed(); }
    // The peer's user name as the session's peer information gives it.
    std::optional<QString> peerUserName() const;
    void receiveClientMode(const QString &peerId);
    QString sideBySideKey() const;

    QPointer<FFI> owner_;
    QUuid sessionId_;
    std::unordered_map<MessageKey, MessageBody, MessageKeyHash> messages_;
    MessageKey currentKey_;
    MessageAuthor localAuthor_;
    bool inputFocused_ = false;
    bool togglingSidePage_ = false;
    QPointer<QObject> chatWindowEntry_;
    QPointF chatWindowPosition_{20, 80};
    std::shared_ptr<ChatOverlay> overlay_;
    // Subscriptions to the overlay in use; replaced with it.
    std::unique_ptr<QObject> overlayContext_;
    ChatWindowHooks hooks_;
};

} // namespace velmora
