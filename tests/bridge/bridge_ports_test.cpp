// Streams and reply ports: cold start, end, cancel, order across threads.
#include "bridge_fixture.h"

#include <QThread>
#include <QTimer>

using namespace velmora;
using namespace velmora::testing;

namespace {

using BridgeStreams = BridgeTest;

// Joins messages that are already JSON into one array, so "[2]" and "[9]" become "[[2],[9]]".
// Nothing is escaped, so each message must be valid JSON by itself.
std::string postsJson(const std::vector<std::string> &messages) {
    std::string out = "[";
    for (size_t i = 0; i < messages.size(); ++i) out += (i ? "," : "") + messages[i];
    return out + "]";
}

// Creating a stream does not call the core; listen does, and only once. The inner scope destroys
// the unused stream before the log is read, so its destruction is covered too.
TEST_F(BridgeStreams, AStreamNeverListenedToNeverCallsItsEntry) {
    {
        auto stream = impl->startGlobalEventStream(QStringLiteral("main"));
        runFor(50);
    }
    EXPECT_TRUE(loggedCalls("start_global_event_stream").empty());

    auto stream = impl->startGlobalEventStream(QStringLiteral("main"));
    QObject context;
    auto sub = stream.listen(&context, [](QString) {});
    EXPECT_EQ(loggedCalls("start_global_event_stream").size(), 1u);
    EXPECT_TRUE(sub.isActive());
    // A stream takes one listener. The second attempt throws and leaves the first subscription as
    // it was.
    EXPECT_THROW(stream.listen(&context, [](QString) {}), BridgeError);
    sub.cancel();
}

TEST_F(BridgeStreams, ItemsThenEndAndNothingAfterIt) {
    auto stream = impl->startGlobalEventStream(QStringLiteral("test-end"));
    QObject context;
    QStringList items;
    int done = 0;
    bool failed = false;
    // The handlers are given in the order item, error, end.
    auto sub = stream.listen(
        &context, [&](QString s) { items << s; }, [&](std::exception_ptr) { failed = true; }, [&] { ++done; });
    // In a stream message 0 brings an item, 1 an error and 2 the end. "late" is posted behind the
    // end on purpose and must not be delivered.
    velmora_sim_post_from_thread(sub.port(),
                                 postsJson({R"([0, "a"])", R"([0, "b"])", "[2]", R"([0, "late"])"}).c_str());
    ASSERT_TRUE(runUntil([&] { return done == 1; }));
    // Keeps the loop running after the end, so a late item or a second end would have time to show
    // up before the checks.
    runFor(50);
    EXPECT_EQ(items, (QStringList{"a", "b"}));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(sub.isActive());
}

TEST_F(BridgeStreams, AnErrorOrAnUndecodableItemEndsTheStream) {
    struct Case {
        std::vector<std::string> posts;
        QString expected;
    };
    // Three ways to fail: an error sent by the core, an item that is not a text, and an unknown
    // action. Each case starts with a good "a", which must still arrive, and the first two post a
    // "b" that must not.
    const Case cases[] = {
        {{R"([0, "a"])", R"([1, "C", "broken", null])", R"([0, "b"])"}, QStringLiteral("C")},
        {{R"([0, "a"])", R"([0, 42])", R"([0, "b"])"}, QStringLiteral("type error: expected a text but got 42")},
        {{R"([0, "a"])", R"([9])"}, QStringLiteral("Unsupported message, action=9 raw=[9]")},
    };
    for (const auto &c : cases) {
        auto stream = impl->startGlobalEventStream(QStringLiteral("test-error"));
        QObject context;
        QStringList items;
        QString error;
        auto sub = stream.listen(
            &context, [&](QString s) { items << s; },
            [&](std::exception_ptr e) {
                // Rethrowing is the way to learn the type held by an exception_ptr. A core error
                // is compared by its code, a binding error by its text.
                try {
                    std::rethrow_exception(e);
                } catch (const CoreCallError &err) {
                    error = err.code();
                } catch (const BridgeError &err) {
                    error = err.text();
                }
            });
        velmora_sim_post_from_thread(sub.port(), postsJson(c.posts).c_str());
        // An empty string means no error yet, which works because each expected text is non-empty.
        ASSERT_TRUE(runUntil([&] { return !error.isEmpty(); }));
        runFor(30);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(items, QStringList{"a"});
        EXPECT_FALSE(sub.isActive());
    }
}

TEST_F(BridgeStreams, CancelClosesThePortAndLaterMessagesAreLost) {
    auto stream = impl->startGlobalEventStream(QStringLiteral("test-cancel"));
    QObject context;
    int items = 0;
    auto sub = stream.listen(&context, [&](QString) { ++items; });
    // The number is read before cancel so that the test can still post to the port once it is
    // closed.
    const int64_t port = sub.port();
    sub.cancel();
    velmora_sim_post_from_thread(port, R"([[0, "a"]])");
    runFor(50);
    EXPECT_EQ(items, 0);
}

TEST_F(BridgeStreams, PostsFromAnotherThreadArriveInOrderOnTheGuiThread) {
    auto stream = impl->startGlobalEventStream(QStringLiteral("test-order"));
    QObject context;
    std::vector<int> seen;
    bool onGuiThread = true;
    auto sub = stream.listen(&context, [&](QString s) {
        // Once one item arrives on another thread the flag stays false, whatever follows.
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        seen.push_back(s.toInt());
    });
    std::vector<std::string> posts;
    const int n = 2000;
    for (int i = 0; i < n; ++i) posts.push_back("[0, \"" + std::to_string(i) + "\"]");
    velmora_sim_post_from_thread(sub.port(), postsJson(posts).c_str());
    ASSERT_TRUE(runUntil([&] { return seen.size() == size_t(n); }, 10000));
    // Item i must be the number i, which rules out swapped, lost and repeated messages together.
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(onGuiThread);
    sub.cancel();
}

// Messages already waiting must not be handled in one go, or timers and input would stall until
// the queue is empty.
TEST_F(BridgeStreams, AFloodOfMessagesLetsTimersRunBetweenThem) {
    auto stream = impl->startGlobalEventStream(QStringLiteral("test-flood"));
    QObject context;
    int seen = 0, ticksBeforeLast = 0, ticks = 0;
    auto sub = stream.listen(&context, [&](QString) {
        QThread::usleep(1000); // a handler with work to do, such as drawing terminal output
        // The ticks are noted inside the last handler, because the timer goes on firing afterwards
        // and those ticks prove nothing. If all 300 messages ran in one go, the count here would
        // be 0.
        if (++seen == 300) ticksBeforeLast = ticks;
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    std::vector<std::string> posts;
    for (int i = 0; i < 300; ++i) posts.push_back("[0, \"" + std::to_string(i) + "\"]");
    velmora_sim_post_from_thread(sub.port(), postsJson(posts).c_str());
    ASSERT_TRUE(runUntil([&] { return seen == 300; }, 10000));
    // 300 ms of handlers in slices of 8 ms: the timer got its turns between them.
    EXPECT_GE(ticksBeforeLast, 10);
    sub.cancel();
}

// Closing a session must deliver the close event as the last item and then end the stream. No
// error handler is passed.
TEST_F(BridgeStreams, SessionStreamEndsAfterCloseWithCloseEvent) {
    const QUuid sid = QUuid::createUuid();
    auto stream = impl->sessionStart(sid, QStringLiteral("123456789"));
    QObject context;
    QList<EventToUI> items;
    bool done = false;
    [[maybe_unused]] auto sub = stream.listen(
        &context, [&](EventToUI item) { items << item; }, {}, [&] { done = true; });
    // Gives the stream some time to run before the session is closed.
    runFor(30);
    auto closed = await(impl->sessionClose(sid));
    EXPECT_FALSE(closed.error);
    ASSERT_TRUE(runUntil([&] { return done; }));
    // last() needs a non-empty list, so this has to stop the test first.
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last(), (EventToUI{EventToUI::Event{"close"}}));
}

TEST_F(BridgeStreams, AOneShotPortTakesOneMessage) {
    // An async reply port refuses a second post; the first answer stands.
    velmora_sim_script_reply("main_get_option", R"([0, "first"])");
    auto r = await(impl->mainGetOption(QStringLiteral("k")));
    ASSERT_FALSE(r.error);
    EXPECT_EQ(*r.value, QStringLiteral("first"));
    // The count covers the shared registry, so zero shows that the reply port was closed once its
    // answer had come.
    EXPECT_EQ(bridge::PortRegistry::instance().openCount(), 0u);
}

} // namespace
