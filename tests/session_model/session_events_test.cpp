// The table of session events: every name the core posts has exactly one
// place (a model's handler, the window's own handlers, or the ignored list),
// the handlers of one name run in their order, and a registration that
// would make a name ambiguous is refused.
#include "models/quality_monitor_model.h"
#include "models/session_events.h"
#include "support/session_dispatch_fixture.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// The names the stand-in core posts, read from its sources, so that a name
// it starts to send is noticed here rather than in a log line.
std::set<std::string> namesTheCorePosts() {
    const std::regex posted(
        R"re((?:\{"name",\s*|\b(?:postRoutedEvent|postPeers|postList|eventOf|listingEvent)\()"([a-z][a-z_0-9-]*)")re");
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(VELMORA_CORE_SOURCES)) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), posted), end; it != end; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

// Names the window's own handlers take before a session could see them: the
// look and language, the peer lists and their online reports, the update
// check, and the in-app update's download and unpack (while its dialog shows).
const std::set<std::string> kWindowEvents = {
    "theme",
    "language",
    "callback_query_onlines",
    "load_recent_peers",
    "load_fav_peers",
    "load_lan_peers",
    "check_software_update_finish",
    "download-new-version",
    "extract-update-dmg",
};

// An awaited handler's work: it holds only values, so it may outlive the bundle.
QCoro::Task<void> noteAfter(std::vector<std::string> *ran, std::string what, int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    ran->push_back(std::move(what));
}

class SessionEventsTest : public SessionDispatchTest {
protected:
    SessionEventsTest() : SessionDispatchTest("{}") {}
    SessionEvents &table() { return bundle_->ffiModel().events(); }
    QCoro::Task<void> send(Json evt) {
        return bundle_->ffiModel().dispatch(std::move(evt), bundle_->sessionId(), QStringLiteral("peer"));
    }
};

TEST_F(SessionEventsTest, EveryNameHasOnePlaceAndOneHandlerPerModel) {
    const std::set<std::string> core = namesTheCorePosts();
    // The reading still finds the core's ways of posting.
    for (const char *known : {"peer_info", "file_dir", "load_recent_peers", "language", "terminal_response"})
        EXPECT_TRUE(core.count(known)) << known;

    std::set<std::string> names = core;
    for (const auto &[name, handlers] : table().all()) names.insert(name.toStdString());
    for (const QString &name : ignoredSessionEvents()) names.insert(name.toStdString());
    for (const std::string &name : names) {
        const QString text = QString::fromStdString(name);
        const auto *handlers = table().handlersOf(text);
        const int places = int(handlers != nullptr) + int(isIgnoredSessionEvent(text)) + int(kWindowEvents.count(name));
        EXPECT_EQ(places, 1) << name;
        if (!handlers) continue;
        std::set<QString> owners;
        for (const auto &h : *handlers) EXPECT_TRUE(owners.insert(h.owner).second) << name << " twice";
    }
}

TEST_F(SessionEventsTest, ARegistrationThatMakesANameAmbiguousIsRefused) {
    const auto nothing = [](const SessionEvent &) {};
    const struct {
        const char *owner, *name;
        bool refused;
    } cases[] = {
        {"game", "game_mode", true},     // still on the ignored list
        {"session", "msgbox", true},     // the session's second handler
        {"file", "file_dir", true},      // the file model's second handler
        {"chat", "msgbox", false},       // another model's handler for the same name
        {"chat", "chat_message", false}, // a name nobody had
    };
    for (const auto &c : cases) {
        auto registering = [&] { table().registrar(QString::fromLatin1(c.owner)).on(c.name, nothing); };
        if (c.refused) EXPECT_THROW(registering(), std::logic_error) << c.owner << " " << c.name;
        else EXPECT_NO_THROW(registering()) << c.owner << " " << c.name;
    }
}

TEST_F(SessionEventsTest, HandlersRunInTheirOrderAndAFailureEndsTheEvent) {
    std::vector<std::string> ran;
    table().registrar("first").on("probe",
                                  [&](const SessionEvent &e) { ran.push_back("first " + e.peerId.toStdString()); });
    table().registrar("second").on("probe", [&](const SessionEvent &) { return noteAfter(&ran, "second", 30); });
    table().registrar("third").on("probe", [&](const SessionEvent &e) {
        if (eventIsTrue(e.evt, "fail")) throw EventFieldError("probe failed");
        ran.push_back("third");
    });
    table().registrar("fourth").on("probe", [&](const SessionEvent &) { ran.push_back("fourth"); });

    const struct {
        bool fail;
        std::vector<std::string> ran;
    } cases[] = {
        {false, {"first peer", "second", "third", "fourth"}},
        {true, {"first peer", "second"}},
    };
    for (const auto &c : cases) {
        ran.clear();
        const auto out = await(send(Json{{"name", "probe"}, {"fail", c.fail}}));
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(errorIs<EventFieldError>(out.error, [](const EventFieldError &) {}), c.fail);
        EXPECT_EQ(ran, c.ran) << c.fail;
    }

    // The bundle goes while a handler waits: the handlers after it never run.
    ran.clear();
    auto running = send(Json{{"name", "probe"}});
    bundle_.reset();
    EXPECT_TRUE(await(std::move(running)).finished);
    EXPECT_EQ(ran, (std::vector<std::string>{"first peer", "second"}));
}

TEST_F(SessionEventsTest, OnlyTheWindowsOfARemoteScreenFollowTheRecording) {
    const struct {
        DesktopType window;
        bool recording;
    } cases[] = {{DesktopType::main, false},
                 {DesktopType::fileTransfer, false},
                 {DesktopType::viewCamera, true},
                 {DesktopType::remote, true}};
    for (const auto &c : cases) {
        app_->desktopType = c.window;
        bundle_->recordingModel().updateStatus(false);
        dispatch(Json{{"name", "record_status"}, {"start", "true"}});
        EXPECT_EQ(bundle_->recordingModel().recording(), c.recording) << int(c.window);
    }
}

} // namespace
} // namespace velmora::testing
