// The binding owner: start-up calls into the core, global event routing and
// the frame pull.
#include "shell/composed_app_instance.h"
#include "shell_fixture.h"

#include <QSysInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

namespace velmora::testing {
namespace {

// The start-up tests compare the core's operation log with the expected calls, using this list as
// a filter that keeps the order in which they were made. The routing tests register handlers under
// an event name and a handler name, inject events and record who took them; an event without a
// handler goes to a fallback callback. The frame tests replace one symbol in the lookup given to
// init, so that frames come from a local function. Binding comes first throughout: without it no
// start-up call is made and no frame is returned.
const std::vector<std::string> kInitOps = {
    "main_start_ipc_url_server", "start_global_event_stream", "cm_init",  "main_device_id",
    "main_device_name",          "main_set_home_dir",         "main_init"};

TEST_F(ShellTest, InitCallsTheCoreInOrderInTheMainWindow) {
    auto app = boundInstance("main", DesktopType::main);
    // cm_init is in the filter but not in the result, so this also proves that the main window
    // does not start the connection manager.
    EXPECT_EQ(loggedOps(kInitOps),
              (std::vector<std::string>{"main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
                                        "main_device_name", "main_set_home_dir", "main_init"}));
    EXPECT_EQ(loggedCalls("start_global_event_stream").at(0)["appType"], "main");
    EXPECT_EQ(loggedCalls("main_set_home_dir").at(0)["home"], "");
    const auto init = loggedCalls("main_init").at(0);
    EXPECT_EQ(init["appDir"], app->platformFFI().documentsDirectory.toStdString());
    EXPECT_EQ(init["customClientConfig"], "");
    EXPECT_EQ(loggedCalls("main_device_name").at(0)["name"], QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(app->platformFFI().appVersionText, QStringLiteral("1.4.6"));
    EXPECT_TRUE(app->platformFFI().isMain());
}

TEST_F(ShellTest, InitOfTheConnectionManagerStartsTheCmFirst) {
    auto app = boundInstance("cm", DesktopType::cm);
    // The stream is opened before cm_init, and the URL server of the main window is left out.
    EXPECT_EQ(loggedOps(kInitOps), (std::vector<std::string>{"start_global_event_stream", "cm_init", "main_device_id",
                                                             "main_device_name", "main_set_home_dir", "main_init"}));
    EXPECT_EQ(loggedCalls("start_global_event_stream").at(0)["appType"], "cm");
    EXPECT_FALSE(app->platformFFI().isMain());
}

TEST_F(ShellTest, RemoteWindowsOpenTheirStreamWithTheirWindowId) {
    auto app = boundInstance("remote", DesktopType::remote, 4);
    // The window id is joined to the type with a comma, which keeps the streams of several remote
    // windows apart.
    EXPECT_EQ(loggedCalls("start_global_event_stream").at(0)["appType"], "remote,4");
    EXPECT_TRUE(loggedCalls("main_start_ipc_url_server").empty());
}

TEST_F(ShellTest, InitWithoutTheFrameSymbolLeavesTheCoreUnboundButReadsTheVersion) {
    ComposedAppInstance app;
    // One symbol is withheld and the others resolve normally, so the outcome can be put down to
    // that symbol alone.
    auto lookup = [](const char *name) -> void * {
        return std::strcmp(name, "session_get_rgba") == 0 ? nullptr : dlsym(RTLD_DEFAULT, name);
    };
    auto r = await(app.platformFFI().init("main", lookup));
    ASSERT_TRUE(r.finished);
    // A missing symbol is not reported as an error of init. Callers have to ask isBound(), since
    // ffiBind() throws when there is no binding.
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(app.platformFFI().isBound());
    EXPECT_THROW(app.platformFFI().ffiBind(), std::logic_error);
    EXPECT_EQ(app.platformFFI().appVersionText, QStringLiteral("1.4.6"));
    EXPECT_TRUE(loggedOps(kInitOps).empty());
}

// --- routing ---

class Routing : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        app = boundInstance("main", DesktopType::main);
        app->platformFFI().setEventCallback([this](const EventMap &e) -> QCoro::Task<void> {
            fallback.push_back(e.value("name", std::string("<none>")));
            co_return;
        });
    }
    // Builds a handler that notes its label and finishes at once. The label is captured by value
    // because the handler outlives this call.
    EventHandler recorder(std::string label) {
        return [this, label](const EventMap &) -> QCoro::Task<void> {
            calls.push_back(label);
            co_return;
        };
    }
    // Sends an event through the core and waits until something took it.
    void send(const nlohmann::json &event, size_t expectCalls, size_t expectFallback) {
        injectEvent("main", event);
        // The expected numbers are totals since the test began, not counts for this event. The
        // wait ends once they are reached; the short run after it gives a surplus delivery time to
        // show up before the exact comparison.
        EXPECT_TRUE(runUntil([&] { return calls.size() >= expectCalls && fallback.size() >= expectFallback; }, 2000));
        runFor(30);
        EXPECT_EQ(calls.size(), expectCalls);
        EXPECT_EQ(fallback.size(), expectFallback);
    }
    std::unique_ptr<AppInstance> app;
    std::vector<std::string> calls, fallback;
};

TEST_F(Routing, FirstRegistrationWinsWithoutReplace) {
    auto &ffi = app->platformFFI();
    EXPECT_TRUE(ffi.registerEventHandler("theme", "theme", recorder("first")));
    // Without the replace argument a taken pair of event and handler name is refused, and the
    // return value tells the caller so.
    EXPECT_FALSE(ffi.registerEventHandler("theme", "theme", recorder("second")));
    send({{"name", "theme"}, {"dark", "dark"}}, 1, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST_F(Routing, ReplaceUsesTheNewHandlerAndKeepsItsPlace) {
    auto &ffi = app->platformFFI();
    EXPECT_TRUE(ffi.registerEventHandler("download-new-version", "a", recorder("a1"), true));
    EXPECT_TRUE(ffi.registerEventHandler("download-new-version", "b", recorder("b"), true));
    EXPECT_TRUE(ffi.registerEventHandler("download-new-version", "a", recorder("a2"), true));
    send({{"name", "download-new-version"}}, 2, 0);
    // Handlers run in order of registration. "a2" takes over the slot of "a1" and so still runs
    // before "b", although it was registered last.
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "b"}));
}

TEST_F(Routing, UnregisteredNamesAndNamelessEventsGoToTheFallback) {
    auto &ffi = app->platformFFI();
    // An event name no model of the window listens to.
    ffi.registerEventHandler("load_sample_peers", "sample peer", recorder("sample"));
    send({{"name", "load_sample_peers"}}, 1, 0);
    ffi.unregisterEventHandler("load_sample_peers", "sample peer");
    ffi.unregisterEventHandler("never_registered", "x"); // harmless
    // The handler total stays at 1 while the fallback grows to 1: after unregistering, the same
    // event takes the other way.
    send({{"name", "load_sample_peers"}}, 1, 1);
    send({{"no_name", 1}}, 1, 2);
    send({{"name", "peer_info"}}, 1, 3);
    EXPECT_EQ(fallback, (std::vector<std::string>{"load_sample_peers", "<none>", "peer_info"}));
}

TEST_F(Routing, AFailingHandlerStopsTheWalkAndTheEventIsDropped) {
    auto &ffi = app->platformFFI();
    // An event name no model of the window listens to.
    ffi.registerEventHandler("callback_sample_onlines", "sample peer", [this](const EventMap &) -> QCoro::Task<void> {
        calls.push_back("failing");
        throw std::runtime_error("broken handler");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of being carried by the returned task.
        co_return;
    });
    ffi.registerEventHandler("callback_sample_onlines", "AllPeersLoader", recorder("second"));
    // One call and no fallback: the second handler is not reached, and a failed event does not
    // count as unhandled.
    send({{"name", "callback_sample_onlines"}}, 1, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"failing"});
    // The stream still routes the next events.
    ffi.unregisterEventHandler("callback_sample_onlines", "sample peer");
    send({{"name", "callback_sample_onlines"}}, 2, 0);
    EXPECT_EQ(calls.back(), "second");
}

TEST_F(Routing, HandlersOfOneEventRunOneAfterTheOtherAcrossAwaits) {
    auto &ffi = app->platformFFI();
    ffi.registerEventHandler("e", "slow", [this](const EventMap &) -> QCoro::Task<void> {
        calls.push_back("slow start");
        QTimer t;
        t.setSingleShot(true);
        t.start(50);
        // Suspends the handler for 50 ms. If the router did not await each task, "next" would be
        // recorded between start and end.
        co_await t;
        calls.push_back("slow end");
    });
    ffi.registerEventHandler("e", "next", recorder("next"));
    send({{"name", "e"}}, 3, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"slow start", "slow end", "next"}));
}

TEST_F(Routing, TextsThatAreNoMapAreDropped) {
    auto &ffi = app->platformFFI();
    // Broken JSON, an array, a string and a number: three of the four parse, so a successful parse
    // alone must not let a text through.
    for (const char *text : {"not json", "[1,2]", "\"theme\"", "42"})
        ffi.handleGlobalEventText(QString::fromLatin1(text));
    runFor(30);
    EXPECT_TRUE(fallback.empty());
}

TEST_F(Routing, InvokeMethodAnswersFalseAfterATurn) {
    auto task = app->platformFFI().invokeMethod("anything", QVariant());
    auto r = await(std::move(task));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.value, false);
}

// --- frame pull ---

struct FakeFrames {
    // Static because get is passed as a plain C function pointer and has no object to write to.
    // The record outlives a test, so it has to be cleared before use.
    static inline std::vector<std::string> ids;
    static inline uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Stands in for session_get_rgba and must keep a matching signature, as the lookup passes it
    // on as an untyped pointer. Displays other than 0 have no frame.
    static const uint8_t *get(const char *sessionId, size_t display) {
        ids.emplace_back(sessionId);
        return display == 0 ? pixels : nullptr;
    }
};

TEST_F(ShellTest, FramePullUsesTheHyphenatedIdAndAnswersNoneForNull) {
    ComposedAppInstance app;
    auto lookup = [](const char *name) -> void * {
        if (std::strcmp(name, "session_get_rgba") == 0) return reinterpret_cast<void *>(&FakeFrames::get);
        return dlsym(RTLD_DEFAULT, name);
    };
    ASSERT_TRUE(await(app.platformFFI().init("main", lookup)).finished);
    FakeFrames::ids.clear();
    const QUuid sid = QUuid::createUuid();
    // The C function returns a bare pointer, so the caller supplies the length; 8 matches the size
    // of the pixel array.
    auto frame = app.platformFFI().getRgba(sid, 0, 8);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 8u);
    EXPECT_EQ(frame->data(), FakeFrames::pixels); // a view, not a copy
    EXPECT_FALSE(app.platformFFI().getRgba(sid, 1, 8).has_value());
    // The null answer for display 1 came from the function as well: both pulls reached it.
    ASSERT_EQ(FakeFrames::ids.size(), 2u);
    EXPECT_EQ(FakeFrames::ids[0], sid.toString(QUuid::WithoutBraces).toStdString());
    // 32 hexadecimal digits and 4 hyphens, without the braces QUuid adds by default.
    EXPECT_EQ(FakeFrames::ids[0].size(), 36u);
}

TEST_F(ShellTest, FramePullWithoutBindingAnswersNone) {
    ComposedAppInstance app;
    // With no init there is no frame function to call, and the pull has to answer none instead of
    // failing.
    EXPECT_FALSE(app.platformFFI().getRgba(QUuid::createUuid(), 0, 4).has_value());
}

} // namespace
} // namespace velmora::testing
