// The chat of a remote-desktop session against the stand-in's simulated
// peers: the peer's greeting, the Enter handler, the peer's replies, and the
// unread count of a session in a background tab.
#include "common/shared_state.h"
#include "core_sessions/session_test_support.h"
#include "desktop/tabs/tab_controller.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "shell/composed_app_instance.h"

#include "support/log_capture.h"

namespace velmora::testing {
namespace {

// The session tests here drive a ChatModel through a complete app instance and a simulated peer.
// SetUp binds the platform layer and picks a fresh peer id; connect() registers that peer, starts
// a session and waits for the peer's info, and the test then works on the returned FFI's chat
// model. Replies and posted events arrive through the event loop, so tests wait with runUntil
// before comparing the thread, newest text first, or the session log. TearDown undoes this in
// reverse, session before app. The message key test at the end needs no session.
class ChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<ComposedAppInstance>();
        app_->desktopType = DesktopType::remote;
        await(app_->platformFFI().init(QStringLiteral("remote")));
        ASSERT_TRUE(app_->platformFFI().isBound());
        // sentChats() reads the whole log, so entries left by an earlier test would count as this
        // one's.
        velmora_sim_clear_session_log();
        // Static, so the number goes on across tests in one process (chat-peer-1, then
        // chat-peer-2) and no test reuses an earlier peer's id.
        static int n = 0;
        peer_ = QStringLiteral("chat-peer-%1").arg(++n);
    }
    void TearDown() override {
        // bundle_ is still null when a test stops before connect().
        if (bundle_ && !bundle_->id().isEmpty()) await(bundle_->close());
        runFor(30);
        // The bundle was built on *app_, so it has to go first.
        bundle_.reset();
        app_.reset();
    }
    FFI &connect(nlohmann::json extra = nlohmann::json::object()) {
        addSimPeer(simPeer(peer_.toStdString(), std::move(extra)));
        RegistryTags tags(app_->registry());
        initSharedStates(tags, peer_);
        bundle_ = std::make_unique<FFI>(*app_);
        bundle_->start({.id = peer_});
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_TRUE(runUntil([&] { return bundle_->ffiModel().pi.infoReceived; }));
        return *bundle_;
    }
    static std::vector<QString> texts(const ChatModel &chat) {
        std::vector<QString> out;
        for (const MessageItem &m : chat.currentItems()) out.push_back(m.text);
        return out;
    }
    // The session log keeps a chat text's length only.
    static std::vector<std::string> logged(const std::vector<std::string> &texts) {
        std::vector<std::string> out;
        // size() counts bytes, not characters: "one\ntwo" becomes "<7 bytes>".
        for (const auto &t : texts) out.push_back("<" + std::to_string(t.size()) + " bytes>");
        return out;
    }
    std::vector<std::string> sentChats() {
        std::vector<std::string> out;
        for (const auto &e : sessionLog())
            if (e["op"] == "session_send_chat") out.push_back(e["args"]["text"].get<std::string>());
        return out;
    }

    std::unique_ptr<ComposedAppInstance> app_;
    std::unique_ptr<FFI> bundle_;
    QString peer_;
};

TEST_F(ChatSessionTest, TheGreetingOpensTheThreadAndEnterSendsWhatTheInputHolds) {
    FFI &b = connect({{"chat_greeting", "Hi there"}, {"chat_reply", "Got it"}, {"username", "Ann"}});
    ChatModel &chat = b.chatModel();
    // connect() waits for the peer info only; the greeting may come later.
    ASSERT_TRUE(runUntil([&] { return !chat.currentItems().empty(); }));
    // Nothing has selected a thread by hand: the greeting's own thread is already the current one.
    EXPECT_EQ(chat.currentKey().peerId, peer_);
    EXPECT_TRUE(chat.currentKey().isOut());
    ASSERT_TRUE(chat.currentUser());
    EXPECT_EQ(chat.currentUser()->firstName.value_or(QString()), "Ann") << "the peer's user name";
    EXPECT_EQ(chat.currentItems()[0].author.id, peer_);

    // Enter with the input as it stands: taken or passed on, sent or not.
    struct Case {
        const char *input;
        bool enter, leftShift;
        bool taken;
        const char *left; // the input afterwards
        // Cumulative: all messages sent since the session began, because the log is not cleared
        // between cases.
        std::vector<std::string> sent;
    } cases[] = {
        {"", true, false, true, "", {}},                     // nothing to send
        {"a", false, false, false, "a", {}},                 // another key
        {"a", true, true, false, "a", {}},                   // a line break
        {"  \n ", true, false, true, "", {}},                // blank: dropped
        {" one\ntwo ", true, false, true, "", {"one\ntwo"}}, // trimmed
        {"<b>x</b>", true, false, true, "", {"one\ntwo", "<b>x</b>"}},
    };
    for (const Case &c : cases) {
        chat.inputText.set(QString::fromUtf8(c.input));
        EXPECT_EQ(chat.handleInputKey(c.enter, c.leftShift), c.taken) << c.input;
        EXPECT_EQ(chat.inputText(), QString::fromUtf8(c.left)) << c.input;
        // Each message sent has its reply before the next case.
        EXPECT_TRUE(runUntil([&] {
            // The greeting plus a message and its reply for each send: 1 text while nothing is
            // sent, 3 after the first send, 5 after the second. Waiting for the reply keeps it
            // from landing among the next case's texts.
            return sentChats() == logged(c.sent) && texts(chat).size() == 1 + 2 * c.sent.size();
        })) << c.input;
    }
    // The peer's scripted reply lands in the same thread, newest first.
    ASSERT_TRUE(runUntil([&] { return texts(chat).size() == 5; }));
    EXPECT_EQ(texts(chat), (std::vector<QString>{"Got it", "<b>x</b>", "Got it", "one\ntwo", "Hi there"}));
    // Index 0 is the latest reply, so index 1 is the user's own last message.
    EXPECT_EQ(chat.currentItems()[1].author.id, chat.localAuthor().id);
}

TEST_F(ChatSessionTest, APeerWithoutAReplyEchoesAndAnEmptyTextChangesNothing) {
    FFI &b = connect();
    ChatModel &chat = b.chatModel();
    int notified = 0;
    QObject::connect(&chat, &ChatModel::changed, [&] { ++notified; });
    // An empty text must neither emit changed nor create a thread.
    chat.receive(ChatModel::kClientModeId, QString());
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(chat.messages().empty());
    // This peer has no scripted greeting to open a thread, so the test selects one before sending.
    chat.changeCurrentKey({peer_, ChatModel::kClientModeId});
    chat.send(MessageItem{QStringLiteral("ping"), chat.localAuthor(), QDateTime::currentDateTime()});
    ASSERT_TRUE(runUntil([&] { return texts(chat).size() == 2; }));
    EXPECT_EQ(texts(chat), (std::vector<QString>{"ping", "ping"}));
    // Both texts are "ping", so only the author shows that the newest entry is the echo.
    EXPECT_EQ(chat.currentItems()[0].author.id, peer_) << "the echo is the peer's";
}

TEST_F(ChatSessionTest, AMessageToABackgroundTabRaisesItsUnreadCount) {
    FFI &b = connect();
    auto tabs = std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen);
    tabs->add(TabInfo{.key = QStringLiteral("other"), .label = QStringLiteral("other")});
    tabs->add(TabInfo{.key = peer_, .label = peer_});
    app_->registry().put<SessionTabs>(tabs);
    RegistryTags tags(app_->registry());
    // A reference to the live count: later calls to unread() see each increase.
    auto &unread = UnreadChatCountState::find(tags, peer_);

    ASSERT_TRUE(tabs->jumpTo(tabs->indexOf(peer_)));
    // The receiving peer's tab is selected, so this message counts as read at once.
    b.chatModel().receive(ChatModel::kClientModeId, QStringLiteral("seen"));
    EXPECT_EQ(unread(), 0) << "the selected tab shows it";
    ASSERT_TRUE(tabs->jumpTo(tabs->indexOf(QStringLiteral("other"))));
    b.chatModel().receive(ChatModel::kClientModeId, QStringLiteral("unseen"));
    b.chatModel().receive(ChatModel::kClientModeId, QStringLiteral("unseen too"));
    // Both messages came while the other tab was selected, and the earlier "seen" adds nothing.
    EXPECT_EQ(unread(), 2);
    EXPECT_EQ(tabs->state().selected, tabs->indexOf(QStringLiteral("other"))) << "the user's tab stays selected";
    app_->registry().remove<SessionTabs>();
}

TEST_F(ChatSessionTest, VoiceCallEventsSetTheStatusAndANewPeerInfoEndsIt) {
    FFI &b = connect();
    ChatModel &chat = b.chatModel();
    auto post = [&](const char *name) {
        // The event travels as JSON text inside two nested arrays, so it is dumped once here and
        // the whole batch again when posted.
        const nlohmann::json item = nlohmann::json::array({nlohmann::json::array(
            {0, nlohmann::json::array({0, nlohmann::json{{"name", name}, {"reason", ""}}.dump()})})});
        // Posting only queues the event; the status changes when the event loop runs, hence the
        // wait after each group.
        velmora_sim_post_from_thread(b.streamPort(), item.dump().c_str());
    };
    post("on_voice_call_waiting");
    ASSERT_TRUE(runUntil([&] { return chat.voiceCallStatus() == VoiceCallStatus::waitingForResponse; }));
    post("on_voice_call_started");
    ASSERT_TRUE(runUntil([&] { return chat.voiceCallStatus() == VoiceCallStatus::connected; }));
    // Posted without a wait in between: only the end state after the close is checked, not the
    // passing incoming state.
    post("on_voice_call_incoming");
    post("on_voice_call_closed");
    ASSERT_TRUE(runUntil([&] { return chat.voiceCallStatus() == VoiceCallStatus::notStarted; }));
    // The call must be connected again, or the last wait would be met before the reconnection did
    // anything.
    post("on_voice_call_started");
    ASSERT_TRUE(runUntil([&] { return chat.voiceCallStatus() == VoiceCallStatus::connected; }));
    // A reconnection: the peer describes itself again.
    await(app_->core().sessionReconnect(b.sessionId(), false));
    // No close event is posted this time, so the new peer info alone has to reset the status.
    ASSERT_TRUE(runUntil([&] { return chat.voiceCallStatus() == VoiceCallStatus::notStarted; }));
}

TEST(MessageKeys, OnePeerAndDirectionIsOneThreadWhateverTheConnection) {
    // Connection ids 5 and 9 of one peer share a thread, while -1 and 5 are two directions and
    // stay apart.
    const MessageKeyHash hash;
    struct Case {
        MessageKey a, b;
        bool same;
    } cases[] = {
        {{"p", 5}, {"p", 9}, true},
        {{"p", -1}, {"p", -1}, true},
        {{"p", -1}, {"p", 5}, false},
        {{"p", 5}, {"q", 5}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << c.a.connId << " " << c.b.connId;
        // Equal keys must hash alike or a hashed lookup would miss the thread. Unequal keys may
        // collide, so their hashes are not compared.
        if (c.same) EXPECT_EQ(hash(c.a), hash(c.b));
    }
}

} // namespace
} // namespace velmora::testing
