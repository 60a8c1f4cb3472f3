// Many calls in flight at once from several windows: every call is answered
// exactly once, with its own answer, in call order, while streams fed from
// other threads keep their order and a reply handler runs a nested loop.
#include "bridge_fixture.h"
#include "shell/composed_app_instance.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

using namespace velmora;
using namespace velmora::testing;

namespace {

struct Window {
    std::unique_ptr<AppInstance> instance = std::make_unique<ComposedAppInstance>();
    std::unique_ptr<VelmoraImpl> impl = std::make_unique<VelmoraImpl>(*instance);
    std::vector<int> answered; // call numbers, in the order their answers came
    std::vector<int> times;    // answers per call
    int wrong = 0;             // answers that were another call's
};

QCoro::Task<void> relay(Window &w, int window, int call) {
    const QString id = QStringLiteral("w%1-%2").arg(window).arg(call);
    const QString answer = co_await w.impl->mainHandleRelayId(id + QStringLiteral("/r"));
    if (answer != id) ++w.wrong;
    ++w.times[size_t(call)];
    w.answered.push_back(call);
}

// Waits inside the continuation, in a nested loop, for a later call's answer.
QCoro::Task<void> relayThenWaitNested(Window &w, int window, int call, const int *laterAnswers, bool *sawLater) {
    co_await relay(w, window, call);
    QEventLoop nested;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
        if (*laterAnswers > 0) nested.quit();
    });
    poll.start(1);
    QTimer::singleShot(5000, &nested, &QEventLoop::quit);
    nested.exec();
    *sawLater = *laterAnswers > 0;
}

std::string numberedItems(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ",[0,\"" : "[0,\"") + std::to_string(i) + "\"]";
    return out + "]";
}

TEST(BridgeLoad, TenThousandCallsFromSeveralWindowsAreEachAnsweredOnceInOrder) {
    constexpr int kWindows = 4, kCallsEach = 2500, kStreams = 3, kItemsEach = 2000;
    std::vector<std::unique_ptr<Window>> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(std::make_unique<Window>());
        windows.back()->times.assign(kCallsEach, 0);
    }

    // Streams fed from threads of their own while the calls are in flight.
    QObject context;
    std::vector<CoreStream<QString>> streams;
    std::vector<StreamSubscription> subs;
    std::vector<std::vector<int>> items(kStreams);
    for (int s = 0; s < kStreams; ++s)
        streams.push_back(windows[size_t(s)]->impl->startGlobalEventStream(QStringLiteral("load-%1").arg(s)));
    for (int s = 0; s < kStreams; ++s)
        subs.push_back(
            streams[size_t(s)].listen(&context, [&items, s](QString t) { items[size_t(s)].push_back(t.toInt()); }));

    // Window 0's first call waits in a nested loop for the answer of its
    // second call: the answers behind it must still come through.
    Window &first = *windows[0];
    bool nestedSawLater = false;
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(relayThenWaitNested(first, 0, 0, &first.times[1], &nestedSawLater));
    for (int call = 1; call < kCallsEach; ++call)
        for (int w = 0; w < kWindows; ++w)
            if (w != 0 || call > 0) tasks.push_back(relay(*windows[size_t(w)], w, call));
    for (int w = 1; w < kWindows; ++w) tasks.push_back(relay(*windows[size_t(w)], w, 0));
    for (int s = 0; s < kStreams; ++s)
        velmora_sim_post_from_thread(subs[size_t(s)].port(), numberedItems(kItemsEach).c_str());
    // The GUI thread looks only once the core has answered most calls: the
    // answers wait together in the queue.
    QThread::msleep(300);

    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto &w : windows)
                if (w->answered.size() < size_t(kCallsEach)) return false;
            for (const auto &i : items)
                if (i.size() < size_t(kItemsEach)) return false;
            return true;
        },
        60000));
    runFor(50); // nothing more comes
    EXPECT_TRUE(nestedSawLater);

    for (int w = 0; w < kWindows; ++w) {
        const Window &win = *windows[size_t(w)];
        EXPECT_EQ(win.wrong, 0) << "window " << w;
        EXPECT_EQ(win.answered.size(), size_t(kCallsEach)) << "window " << w;
        for (int call = 0; call < kCallsEach; ++call) ASSERT_EQ(win.times[size_t(call)], 1) << w << "/" << call;
        // The calls of window 0 were made 0, 1, 2, ...; those of the others
        // 1, 2, ..., then 0 last.
        std::vector<int> order;
        for (int call = (w == 0 ? 0 : 1); call < kCallsEach; ++call) order.push_back(call);
        if (w != 0) order.push_back(0);
        EXPECT_EQ(win.answered, order) << "window " << w;
    }
    for (int s = 0; s < kStreams; ++s) {
        ASSERT_EQ(items[size_t(s)].size(), size_t(kItemsEach));
        for (int i = 0; i < kItemsEach; ++i) ASSERT_EQ(items[size_t(s)][size_t(i)], i) << "stream " << s;
    }
    for (auto &sub : subs) sub.cancel();
    EXPECT_EQ(bridge::PortRegistry::instance().openCount(), 0u);
}

} // namespace
