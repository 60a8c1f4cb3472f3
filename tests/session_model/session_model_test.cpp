// The session bundle against the stand-in core's simulated peers: start in
// every kind, moved tabs, the stream's items, the dispatcher's vocabulary,
// permissions, keyboard modes and the close order.
#include "common/shared_state.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "core_sessions/session_test_support.h"
#include "desktop/session_notices.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "models/session_events.h"
#include "models/state_model.h"
#include "platform/window_facility.h"
#include "shell/composed_app_instance.h"

#include "support/log_capture.h"

namespace velmora::testing {
namespace {

using Json = nlohmann::ordered_json;

// Reads the simulated core's operation log and gives the operation names in the order they were
// logged, which the close-order test relies on. With a session id it keeps the entries whose
// arguments carry that id, and calls without a sessionId drop out; an empty id keeps them all.
std::vector<std::string> opNames(const std::string &sid) {
    std::vector<std::string> out;
    for (const auto &e : nlohmann::json::parse(simText(velmora_sim_operation_log()))) {
        const auto &args = e["args"];
        // contains() must come first: the JSON value is const here, and operator[] with a missing
        // key is undefined on a const object.
        if (!sid.empty() && !(args.contains("sessionId") && args["sessionId"] == sid)) continue;
        out.push_back(e["op"].get<std::string>());
    }
    return out;
}

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each test gets a log capture, an app bound to the simulated core and a peer of its own. Bundles
// come from bundle() or connectedDesktop() and stay owned by the fixture until TearDown. Results
// are read from the bundle's models, from the shared states found by registry tags and peer id,
// from the captured log and from the core's operation log.
class SessionModelTest : public ::testing::Test {
protected:
    // The log capture is created before the app so that messages from the app's start are caught
    // too. The operation log is cleared once the binding stands, so a test does not see the calls
    // made by init.
    void SetUp() override {
        log_ = std::make_unique<LogCapture>();
        app_ = std::make_unique<ComposedAppInstance>();
        app_->desktopType = DesktopType::remote;
        await(app_->platformFFI().init(QStringLiteral("remote")));
        ASSERT_TRUE(app_->platformFFI().isBound());
        velmora_sim_clear_operation_log();
        // The counter lives as long as the process, so the tests use sm-peer-1, sm-peer-2 and so
        // on. What one test leaves in the core under its peer id cannot reach the next test.
        static int n = 0;
        peer_ = "sm-peer-" + std::to_string(++n);
        addSimPeer(simPeer(peer_));
    }
    // The order matters. Bundles that still have an id are closed while the app runs, the pause
    // lets queued work finish, and the bundles go before the app they were built on. The log goes
    // last, so it still catches what the others write on their way out.
    void TearDown() override {
        for (auto &b : bundles_)
            if (!b->id().isEmpty()) await(b->close());
        runFor(30);
        bundles_.clear();
        app_.reset();
        log_.reset();
    }
    // Each FFI is held by its own pointer, so the reference returned stays valid when the vector
    // grows with later bundles. Passing the id of an existing core session makes the bundle work
    // on that session.
    FFI &bundle(QUuid sessionId = {}) {
        bundles_.push_back(std::make_unique<FFI>(*app_, sessionId));
        return *bundles_.back();
    }
    QString peer() const { return QString::fromStdString(peer_); }
    // The operation log holds session ids without braces, and opNames() compares them as text, so
    // the format has to match.
    static std::string sidText(const FFI &b) { return b.sessionId().toString(QUuid::WithoutBraces).toStdString(); }
    bool logged(const QString &needle) const { return log_->contains(needle); }
    // The bundle of a remote-desktop page: shared states, then start.
    FFI &connectedDesktop() {
        RegistryTags tags(app_->registry());
        initSharedStates(tags, peer());
        ConnectionTypeState::init(tags, peer());
        FFI &b = bundle();
        b.start({.id = peer()});
        // Returns once the peer information has arrived, so callers may read pi at once. It is an
        // EXPECT because ASSERT cannot be used in a function that returns a value; after a timeout
        // the test goes on with a bundle that is not ready.
        EXPECT_TRUE(runUntil([&] { return b.ffiModel().pi.infoReceived; }));
        return b;
    }

    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<AppInstance> app_;
    std::vector<std::unique_ptr<FFI>> bundles_;
    std::string peer_;
};

TEST_F(SessionModelTest, EachKindReachesTheCoreAndTheSession) {
    struct Case {
        ConnType kind;
        ConnType session;                                          // the bundle's kind
        bool fileTransfer, viewCamera, portForward, rdp, terminal; // the core's flags
    } cases[] = {
        {ConnType::defaultConn, ConnType::defaultConn, false, false, false, false, false},
        {ConnType::fileTransfer, ConnType::fileTransfer, true, false, false, false, false},
        {ConnType::viewCamera, ConnType::viewCamera, false, true, false, false, false},
        {ConnType::portForward, ConnType::portForward, false, false, true, false, false},
        // An RDP session is a port-forward session: only the core is told it is RDP.
        {ConnType::rdp, ConnType::portForward, false, false, true, true, false},
        {ConnType::terminal, ConnType::terminal, false, false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(connTypeText(c.kind).toStdString());
        // Cleared for each row, so the count of adds below belongs to this kind alone.
        velmora_sim_clear_operation_log();
        FFI &b = bundle();
        b.start({.id = peer(), .kind = c.kind});
        EXPECT_EQ(b.connType(), c.session) << connTypeText(b.connType()).toStdString();
        EXPECT_EQ(b.id(), peer());
        // The flag checks sit inside the loop over the log and would pass unseen if nothing had
        // been added. Counting the adds rules that out and also catches a double add.
        int adds = 0;
        for (const auto &e : nlohmann::json::parse(simText(velmora_sim_operation_log())))
            if (e["op"] == "session_add_sync") {
                ++adds;
                EXPECT_EQ(e["args"]["isFileTransfer"], c.fileTransfer);
                EXPECT_EQ(e["args"]["isViewCamera"], c.viewCamera);
                EXPECT_EQ(e["args"]["isPortForward"], c.portForward);
                EXPECT_EQ(e["args"]["isRdp"], c.rdp);
                EXPECT_EQ(e["args"]["isTerminal"], c.terminal);
            }
        EXPECT_EQ(adds, 1);
        await(b.close());
    }
}

// Both rows make the add fail, but by different routes: the first gives a launch token the core
// never issued, the second an ordinary password with a scripted error. The user gets a dialog of a
// different title for each.
TEST_F(SessionModelTest, FailedAddOpensNoStreamAndTellsTheUser) {
    QWidget window;
    window.resize(640, 480);
    window.show();
    struct Case {
        QString password;
        bool scriptError;
        QString title;
    } cases[] = {
        {QStringLiteral("orvo-launch:never-issued"), false, QStringLiteral("ORVO 連線未完成")},
        {QStringLiteral("secret"), true, QStringLiteral("Connection Error")},
    };
    for (const auto &c : cases) {
        velmora_sim_clear_operation_log();
        // The scripted reply is a pair whose first element is the error text. The last part of
        // this test scripts the same call with an empty text, and there the start succeeds.
        if (c.scriptError) velmora_sim_script_reply("session_add_sync", R"(["Peer is unreachable", true])");
        FFI &b = bundle();
        // Gives the dialogs a window to appear in. It is set before start(), because the failure
        // is reported from there on.
        dialogsOf(b).setOverlayState(std::make_shared<OverlayKeyState>(&window));
        b.start({.id = peer(), .password = c.password});
        // A failed add leaves the bundle as if never started: no id and no stream port.
        EXPECT_TRUE(b.id().isEmpty());
        EXPECT_EQ(b.streamPort(), 0);
        ASSERT_TRUE(runUntil([&] { return b.notices() && !dialogsOf(b).tags().isEmpty(); }));
        // The title is looked for in the dialog's tag, so no label of the dialog has to be found.
        EXPECT_TRUE(dialogsOf(b).tags().join(" ").contains(c.title)) << dialogsOf(b).tags().join(" ").toStdString();
        const auto ops = opNames(sidText(b));
        // The add was tried and refused, and session_start must not follow it.
        EXPECT_TRUE(contains(ops, "session_add_sync"));
        EXPECT_FALSE(contains(ops, "session_start"));
        // A later close still runs every step.
        await(b.close());
        // There are two spaces because the id between "model " and " closed" is empty after the
        // failed add.
        EXPECT_TRUE(logged(QStringLiteral("model  closed")));
    }
    // A launch token that the core takes starts normally.
    velmora_sim_script_reply("session_add_sync", R"(["", true])");
    FFI &ok = bundle();
    // The token has the same prefix as the refused one in the first row; what differs is the
    // core's reply.
    ok.start({.id = peer(), .password = QStringLiteral("orvo-launch:granted")});
    EXPECT_NE(ok.streamPort(), 0);
    EXPECT_EQ(ok.id(), peer());
}

TEST_F(SessionModelTest, MovedTabVariants) {
    // The session the tab leaves behind in its first window.
    SimSession source(app_->platformFFI().ffiBind(), peer_);
    // An empty reply means success. This session has to exist in the core first, because the
    // bundles below take over its id.
    ASSERT_EQ(source.add(), QString());

    std::vector<std::pair<int, QString>> asked;
    // Plays the part of the window the tab came from: it records which window was asked and with
    // what argument, then answers with cached peer data. It holds asked by reference, while the
    // bundles live on until TearDown, so the test waits for each fetch it starts.
    auto fetcher = [&](int windowId, QString argument) -> QCoro::Task<std::optional<QString>> {
        asked.emplace_back(windowId, argument);
        CachedPeerData d;
        d.permissions = {{"keyboard", false}};
        // These values serve as markers: the test waits for secure in one case and for "UDP" in
        // the other to know that the cached data has arrived.
        d.secure = true, d.direct = false, d.streamType = "UDP";
        d.peerInfo = Json{{"name", "peer_info"},
                          {"version", "1.4.6"},
                          {"platform", "Linux"},
                          {"current_display", "0"},
                          {"features", "{}"},
                          {"sas_enabled", "false"},
                          {"displays", R"([{"x":0,"y":0,"width":96,"height":64}])"}};
        co_return d.toString();
    };

    // A display without a display list: nothing is added or started.
    FFI &noList = bundle();
    noList.start({.id = peer(), .tabWindowId = 3, .display = 1});
    EXPECT_TRUE(logged(QStringLiteral("the displays is null while display is 1")));
    EXPECT_EQ(noList.streamPort(), 0);
    EXPECT_TRUE(noList.id().isEmpty());

    // Chosen displays: attached to the open connection, started for them,
    // the cached data asked without closing the other tab.
    velmora_sim_clear_operation_log();
    FFI &withDisplays = bundle(source.sid());
    // Must be set before start(), which is what sets the fetch going.
    withDisplays.fetchCachedSessionData = fetcher;
    withDisplays.start({.id = peer(), .tabWindowId = 3, .display = 0, .displays = QList<int>{0}});
    EXPECT_EQ(withDisplays.ffiModel().pi.currentDisplay, 0);
    const auto ops = opNames(sidText(withDisplays));
    EXPECT_TRUE(contains(ops, "session_add_existed_sync"));
    // The core already knows the connection under source's id, so a fresh add would be wrong here.
    EXPECT_FALSE(contains(ops, "session_add_sync"));
    EXPECT_TRUE(contains(ops, "session_start_with_displays"));
    ASSERT_TRUE(runUntil([&] { return withDisplays.ffiModel().pi.infoReceived && !asked.empty(); }));
    // 3 is the tabWindowId given to start(), so the question went to the window the tab was
    // dragged from.
    EXPECT_EQ(asked.front().first, 3);
    EXPECT_EQ(Json::parse(asked.front().second.toStdString())["close"], false);
    ASSERT_TRUE(runUntil([&] { return withDisplays.ffiModel().secure == true; }));

    // Without a display: neither added nor attached; the fetch closes the other tab.
    asked.clear();
    // A second core session to the same peer gives this case an id of its own. The bundle above is
    // still open on the first id, and opNames() could not tell the two apart if they shared it.
    SimSession source2(app_->platformFFI().ffiBind(), peer_);
    ASSERT_EQ(source2.add(), QString());
    velmora_sim_clear_operation_log();
    FFI &plain = bundle(source2.sid());
    plain.fetchCachedSessionData = fetcher;
    plain.start({.id = peer(), .tabWindowId = 4});
    const auto plainOps = opNames(sidText(plain));
    EXPECT_FALSE(contains(plainOps, "session_add_sync"));
    EXPECT_FALSE(contains(plainOps, "session_add_existed_sync"));
    EXPECT_TRUE(contains(plainOps, "session_start"));
    ASSERT_TRUE(runUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(Json::parse(asked.front().second.toStdString())["close"], true);
    EXPECT_EQ(Json::parse(asked.front().second.toStdString())["id"], peer_);
    // The cached permissions replace what the session had.
    ASSERT_TRUE(runUntil([&] { return plain.ffiModel().cachedPeerData.streamType == "UDP"; }));
}

TEST_F(SessionModelTest, CloseItemDropsLaterItemsAndBadTextsAreSkipped) {
    FFI &b = connectedDesktop();
    ASSERT_NE(b.streamPort(), 0);
    // Wraps every text in the nested form the stream's messages have and posts them in one call,
    // so the good event is known to follow the bad one.
    auto post = [&](const std::vector<std::string> &events) {
        Json messages = Json::array();
        for (const auto &e : events) messages.push_back(Json::array({0, Json::array({0, e})}));
        velmora_sim_post_from_thread(b.streamPort(), messages.dump().c_str());
    };
    // The fingerprint event is the marker. Once its value shows, the broken text before it has
    // been dealt with and has not stopped the loop.
    post({"{not json", R"({"name":"fingerprint","fingerprint":"ab:cd"})"});
    RegistryTags tags(app_->registry());
    auto &fingerprint = FingerprintState::find(tags, peer());
    ASSERT_TRUE(runUntil([&] { return fingerprint() == "ab:cd"; }));
    EXPECT_TRUE(logged(QStringLiteral("json.decode fail1(): ")));
    // "{not json" is nine characters long, and the log tells that length in place of the text.
    EXPECT_TRUE(logged(QStringLiteral(", <9 characters>"))) << "the event's text stays out of the log";
    EXPECT_FALSE(logged(QStringLiteral("{not json")));

    // The bare text close ends the loop although it is not JSON. The fingerprint event behind it
    // in the same post must be dropped.
    post({"close", R"({"name":"fingerprint","fingerprint":"after"})"});
    ASSERT_TRUE(runUntil([&] { return b.closed(); }));
    // An event that must not arrive cannot be waited for. The extra time gives it the chance to be
    // applied by mistake before the old value is checked.
    runFor(100);
    EXPECT_EQ(fingerprint(), "ab:cd");
    EXPECT_TRUE(logged(QStringLiteral("Exit session event loop")));
}

// Goes through the vocabulary with events that carry nothing but a name, then through ignored
// names, and then checks the effect of a few events on the models and shared states.
TEST_F(SessionModelTest, EveryVocabularyNameReachesItsHandler) {
    FFI &b = connectedDesktop();
    const char *names[] = {"msgbox",
                           "toast",
                           "set_multiple_windows_session",
                           "peer_info",
                           "sync_peer_info",
                           "sync_platform_additions",
                           "connection_ready",
                           "connection_route",
                           "clipboard_file_rate",
                           "switch_display",
                           "cursor_id",
                           "cursor_position",
                           "clipboard",
                           "permission",
                           "chat_client_mode",
                           "chat_server_mode",
                           "terminal_response",
                           "file_dir",
                           "empty_dirs",
                           "job_progress",
                           "job_done",
                           "job_error",
                           "override_file_confirm",
                           "load_last_job",
                           "update_folder_files",
                           "add_connection",
                           "on_client_remove",
                           "update_quality_status",
                           "update_block_input_state",
                           "update_privacy_mode",
                           "show_elevation",
                           "cancel_msgbox",
                           "switch_back",
                           "portable_service_running",
                           "on_url_scheme_received",
                           "on_voice_call_waiting",
                           "on_voice_call_started",
                           "on_voice_call_closed",
                           "on_voice_call_incoming",
                           "update_voice_call_state",
                           "fingerprint",
                           "sync_peer_hash_password_to_personal_ab",
                           "cm_file_transfer_log",
                           "sync_peer_option",
                           "follow_current_display",
                           "use_texture_render",
                           "selected_files",
                           "send_emptry_dirs",
                           "record_status",
                           "printer_request",
                           "screenshot",
                           "game_mode",
                           "exit_game_mode",
                           "toggle_game_view",
                           "brisel_paste_progress",
                           "brisel_paste_files",
                           "exit_relative_mouse_mode"};
    for (const char *name : names) {
        // Calls the dispatcher directly instead of posting to the stream, and awaits it, so the
        // log is complete when it is read. The outcome is not checked: a handler may well refuse
        // an event without fields, as long as the name has found one.
        await(b.ffiModel().dispatch(Json{{"name", name}}, b.sessionId(), peer()));
        EXPECT_FALSE(logged(QStringLiteral("Event is not handled in the fixed branch: ") + name)) << name;
    }
    // A name nobody knows is logged once; a name the window ignores is not
    // logged at all, not even with fields no handler could read.
    await(b.ffiModel().dispatch(Json{{"name", "no_such_event"}}, b.sessionId(), peer()));
    EXPECT_EQ(log_->matching(QStringLiteral("Event is not handled in the fixed branch: no_such_event")).size(), 1);
    for (const QString &name : ignoredSessionEvents()) {
        const auto out =
            await(b.ffiModel().dispatch(Json{{"name", name.toStdString()}, {"id", "seven"}}, b.sessionId(), peer()));
        // The id "seven" is text that no number can be read from. An ignored event must end
        // without an error all the same, which shows that its fields are not read.
        EXPECT_TRUE(out.finished && !out.error) << name.toStdString();
        EXPECT_TRUE(log_->matching(name).isEmpty()) << name.toStdString();
    }

    // A few rows by their effect.
    auto d = [&](Json e) { await(b.ffiModel().dispatch(std::move(e), b.sessionId(), peer())); };
    RegistryTags tags(app_->registry());
    d(Json{{"name", "update_block_input_state"}, {"input_state", "on"}});
    // find() gives the shared state and the second pair of parentheses reads its value.
    EXPECT_TRUE(BlockInputState::find(tags, peer())());
    d(Json{{"name", "record_status"}, {"start", "true"}});
    EXPECT_TRUE(b.recordingModel().recording());
    d(Json{{"name", "portable_service_running"}, {"running", "true"}});
    EXPECT_TRUE(b.elevationModel().running);
    // Every handler reads its fields through the one reader: a flag the core
    // writes as JSON counts like its text, and a field of the wrong kind ends
    // that event only.
    d(Json{{"name", "portable_service_running"}, {"running", false}});
    EXPECT_FALSE(b.elevationModel().running);
    d(Json{{"name", "portable_service_running"}, {"running", true}});
    EXPECT_TRUE(b.elevationModel().running);
    // A field of the wrong kind does not throw out of await(): the dispatch counts as finished and
    // the error is handed back in its outcome. Both are checked, together with the error's type.
    auto fails = [&](Json e) {
        const auto out = await(b.ffiModel().dispatch(std::move(e), b.sessionId(), peer()));
        return out.finished && errorIs<EventFieldError>(out.error, [](const EventFieldError &) {});
    };
    EXPECT_TRUE(fails(Json{{"name", "update_block_input_state"}, {"input_state", Json::array()}}));
    // Still on from the event further up, so the refused one changed nothing. The "off" that
    // follows shows that the handler goes on working.
    EXPECT_TRUE(BlockInputState::find(tags, peer())());
    d(Json{{"name", "update_block_input_state"}, {"input_state", "off"}});
    EXPECT_FALSE(BlockInputState::find(tags, peer())());
    d(Json{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}});
    EXPECT_EQ(ConnectionTypeState::find(tags, peer()).direct(), "_relay");
    // The event named no stream type, and an absent field reads as empty text.
    EXPECT_EQ(ConnectionTypeState::find(tags, peer()).streamType(), "");
    // The optional tells two cases apart: no value means that the callback never ran, an empty
    // list means that it ran with nothing to paste.
    std::optional<QStringList> pasted;
    b.onPasteFiles = [&](const QStringList &p) { pasted = p; };
    d(Json{{"name", "brisel_paste_files"}});
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->isEmpty());
    d(Json{{"name", "brisel_paste_files"}, {"paths", R"(["/a","/b"])"}});
    // The paths arrive as text that itself holds a JSON array and are handed on as a list in the
    // same order.
    EXPECT_EQ(*pasted, (QStringList{"/a", "/b"}));
    d(Json{{"name", "cursor_id"}, {"id", "9"}});
    EXPECT_EQ(b.ffiModel().cachedPeerData.lastCursorId["id"], "9");

    // Counts the calls, so that the test can see which of two terminals registered under one id
    // got the response and which was disposed.
    struct Terminal : SessionTerminal {
        int responses = 0, disposed = 0;
        void handleTerminalResponse(const EventMap &) override { ++responses; }
        void onReady() override {}
        void dispose() override { ++disposed; }
    };
    auto first = std::make_shared<Terminal>(), second = std::make_shared<Terminal>();
    b.registerTerminalModel(2, first);
    // A second registration under the same id takes the place of the first, so the response for
    // terminal 2 goes to this one alone.
    b.registerTerminalModel(2, second);
    d(Json{{"name", "terminal_response"}, {"terminal_id", "2"}});
    // The id may come as text, as above, or as a number, as here. No terminal is registered under
    // 5, so this response goes nowhere and does no harm to the counts.
    d(Json{{"name", "terminal_response"}, {"terminal_id", 5}});
    EXPECT_EQ(first->responses, 0);
    EXPECT_EQ(second->responses, 1);
    await(b.close());
    // Closing the bundle disposes the terminal still registered and empties the map.
    EXPECT_EQ(second->disposed, 1);
    EXPECT_TRUE(b.terminalModels().empty());
}

TEST_F(SessionModelTest, PeerInfoFillsThePeerState) {
    // Takes the place of the plain peer from SetUp. It has to happen before connectedDesktop(),
    // because the peer information is sent during the start.
    addSimPeer(simPeer(
        peer_,
        {{"platform", "Mac OS"},
         {"displays",
          {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}}, {{"x", 96}, {"y", 0}, {"width", 80}, {"height", 48}}}},
         {"resolutions", {{{"width", 800}, {"height", 600}}, {{"width", 1024}, {"height", 768}}}}}));
    // A stored choice from earlier, put there so that the check below can show that new peer
    // information clears it.
    app_->stateGlobal().setLastResolutionGroupValue(peer(), 0, QStringLiteral("custom"));
    FFI &b = connectedDesktop();
    const auto &pi = b.ffiModel().pi;
    EXPECT_EQ(pi.platform, "Mac OS");
    EXPECT_EQ(pi.displaysCount, 2);
    EXPECT_EQ(pi.primaryDisplay, 0);
    ASSERT_EQ(pi.resolutions.size(), 2u);
    // The peer lists 800 x 600 first, yet the larger 1024 x 768 stands at the front.
    EXPECT_EQ(pi.resolutions.front(), (Resolution{1024, 768}));
    // The resolutions are taken out of the cached copy while the displays stay in it; the replays
    // further down depend on those displays.
    EXPECT_FALSE(b.ffiModel().cachedPeerData.peerInfo.contains("resolutions"));
    EXPECT_TRUE(b.ffiModel().cachedPeerData.peerInfo.contains("displays"));
    EXPECT_FALSE(app_->stateGlobal().getLastResolutionGroupValue(peer(), 0));
    // The rectangle may come a little after the peer information, so it is waited for. It is that
    // of display 0: origin 0,0 and 96 x 64.
    ASSERT_TRUE(runUntil([&] { return b.ffiModel().rect.has_value(); }));
    EXPECT_EQ(*b.ffiModel().rect, QRectF(0, 0, 96, 64));
    // The size of the display shown reaches the core.
    ASSERT_TRUE(runUntil([&] { return contains(opNames(sidText(b)), "session_set_size"); }));

    // A second window to the same peer keeps its display; a switch to another is ignored.
    SimSession other(app_->platformFFI().ffiBind(), peer_);
    ASSERT_EQ(other.add(), QString());
    // Moves this window to display 1 while the cached peer information still names display 0. With
    // a second session open to the same peer, the replay must not pull it back.
    b.ffiModel().pi.currentDisplay = 1;
    await(b.ffiModel().handlePeerInfo(b.ffiModel().cachedPeerData.peerInfo, peer(), true));
    EXPECT_EQ(b.ffiModel().pi.currentDisplay, 1);
    b.ffiModel().handleSwitchDisplay(
        Json{{"name", "switch_display"}, {"display", "0"}, {"width", "10"}, {"height", "10"}}, b.sessionId(), peer());
    // The event gave display 0 a width of 10; 96 shows that it was ignored as a whole and not
    // merely kept from changing the current display.
    EXPECT_EQ(b.ffiModel().pi.displays[0].width, 96);
    // Once the other session is gone, switch events count again, and the cases below need that.
    await(app_->platformFFI().ffiBind().sessionClose(other.sid()));

    // Numbers no display has are refused before they change anything.
    b.ffiModel().pi.currentDisplay = 0;
    for (Json bad : {Json{{"width", "-2147483648"}}, Json{{"x", "1e300"}}, Json{{"height", "-5"}}}) {
        Json evt{{"name", "switch_display"}, {"display", "1"}, {"width", "10"}, {"height", "10"}};
        // Overwrites one field of an otherwise valid event, so the refusal can be traced to that
        // field: a width of -2147483648, an x of 1e300 or a height of -5.
        evt.update(bad);
        EXPECT_THROW(b.ffiModel().handleSwitchDisplay(evt, b.sessionId(), peer()), std::invalid_argument) << bad.dump();
        // Current display and stored width are both as before, so the numbers are checked ahead of
        // any change and a refused event leaves nothing half done.
        EXPECT_EQ(b.ffiModel().pi.currentDisplay, 0) << bad.dump();
        EXPECT_EQ(b.ffiModel().pi.displays[1].width, 80) << bad.dump();
    }
    // A text that is no int does not parse, and the display takes the default width.
    b.ffiModel().handleSwitchDisplay(
        Json{{"name", "switch_display"}, {"display", "1"}, {"width", "2147483648"}, {"height", "10"}}, b.sessionId(),
        peer());
    // 2147483648 is one more than the largest 32-bit int, so the text does not parse and the
    // default width is used. The earlier -2147483648 does parse, which is why it was refused
    // instead.
    EXPECT_EQ(b.ffiModel().pi.displays[1].width, Display().width);
    Json wide = b.ffiModel().cachedPeerData.peerInfo;
    wide["displays"] = R"([{"x":0,"y":0,"width":-2147483648,"height":64}])";
    // Unlike the switch event, this call throws nothing to the test: the bad list is passed over
    // and the two displays known before remain.
    await(b.ffiModel().handlePeerInfo(wide, peer(), true));
    EXPECT_EQ(b.ffiModel().pi.displays.size(), 2u) << "a peer_info with an impossible display changes no display";
    EXPECT_EQ(b.ffiModel().pi.displays[0].width, 96);

    // sync_platform_additions: "" drops the two virtual-display keys only.
    b.ffiModel().pi.platformAdditions = Json{{"is_installed", true}, {"amyuni_virtual_displays", 1}};
    b.ffiModel().handlePlatformAdditions(Json{{"name", "sync_platform_additions"}, {"platform_additions", ""}});
    EXPECT_EQ(b.ffiModel().pi.platformAdditions, (Json{{"is_installed", true}}));
}

// Permissions are kept as a map in which a missing entry counts as granted. Updates are merged
// into it, and any value other than "true" takes the permission away.
TEST_F(SessionModelTest, PermissionsAbsentMeansGranted) {
    FFI &b = connectedDesktop();
    auto &m = b.ffiModel();
    RegistryTags tags(app_->registry());
    // Empties the map that the connection filled, so the next two checks really read absent
    // entries.
    m.clearPermissions();
    EXPECT_TRUE(m.keyboard());
    EXPECT_TRUE(m.permission("audio"));
    m.updatePermission(Json{{"name", "permission"}, {"keyboard", "true"}, {"file", "false"}, {"", "true"}}, peer());
    EXPECT_TRUE(m.keyboard());
    EXPECT_FALSE(m.permission("file"));
    // The event carries a field with an empty name, and it must not end up as a permission.
    EXPECT_FALSE(m.permissions().count(""));
    m.updatePermission(Json{{"name", "permission"}, {"file", "true"}}, peer());
    // This update names only "file", so the keyboard entry from the one before has to survive it.
    EXPECT_TRUE(m.keyboard());
    EXPECT_TRUE(m.permission("file"));
    m.updatePermission(Json{{"name", "permission"}, {"keyboard", "nope"}}, peer());
    EXPECT_FALSE(m.keyboard()) << "only \"true\" grants";
    // The shared state follows the model, so widgets that watch it see the loss of the keyboard
    // too.
    EXPECT_FALSE(KeyboardEnabledState::find(tags, peer())());
    EXPECT_EQ(m.cachedPeerData.permissions, m.permissions()) << "one map";
    // The same address, not just equal contents: a change made through either name shows in both.
    EXPECT_EQ(&m.cachedPeerData.permissions, &m.permissions());

    // View-only follows the peer version.
    m.pi.version = "1.1.9";
    m.setViewOnly(peer(), true);
    // A peer at 1.1.9 does not take view-only and the request has no effect; at 1.2.0 it does.
    EXPECT_FALSE(m.viewOnly);
    m.pi.version = "1.2.0";
    m.setViewOnly(peer(), true);
    EXPECT_TRUE(m.viewOnly);
    EXPECT_TRUE(ShowRemoteCursorState::find(tags, peer())());
    m.setViewOnly(peer(), false);
    EXPECT_FALSE(ShowRemoteCursorState::find(tags, peer())()) << "follows the session option, off in the stand-in";
}

TEST_F(SessionModelTest, KeyboardModeChoice) {
    // With source 2 the stored mode does not matter: map is taken if supported, else legacy, and
    // with translate alone nothing is chosen. With source 1 a stored mode is kept if the peer
    // supports it; "map" stored for a peer with translate and legacy gives translate, and legacy
    // is taken where it is all there is. An empty expected value means that the mode must stay as
    // it was.
    struct Case {
        const char *inputSource;
        std::vector<std::string> supported;
        std::optional<QString> stored;
        std::optional<QString> expected;
    } cases[] = {
        {"Input source 2", {"translate"}, std::nullopt, std::nullopt},
        {"Input source 2", {"translate", "legacy"}, std::nullopt, QStringLiteral("legacy")},
        {"Input source 2", {"map", "translate", "legacy"}, QStringLiteral("translate"), QStringLiteral("map")},
        {"Input source 1", {"map", "translate", "legacy"}, QStringLiteral("translate"), QStringLiteral("translate")},
        {"Input source 1", {"translate", "legacy"}, QStringLiteral("map"), QStringLiteral("translate")},
        {"Input source 1", {"legacy"}, std::nullopt, QStringLiteral("legacy")},
    };
    for (const auto &c : cases) {
        // Registers the peer again with this row's modes before the bundle starts, so the session
        // meets the new list.
        addSimPeer(simPeer(peer_, {{"keyboard_modes", c.supported}}));
        FFI &b = bundle();
        b.start({.id = peer()});
        auto &core = app_->platformFFI().ffiBind();
        // Input source and stored mode are both inputs of the choice, so they are in place before
        // the check runs.
        await(app_->stateGlobal().setInputSource(b.sessionId(), QString::fromLatin1(c.inputSource)));
        if (c.stored) await(core.sessionSetKeyboardMode(b.sessionId(), *c.stored));
        std::optional<QString> before = c.stored;
        await(b.ffiModel().checkDesktopKeyboardMode());
        runFor(20);
        const auto now = await(core.sessionGetKeyboardMode(b.sessionId())).value.value_or(std::nullopt);
        // Where no choice is expected, the mode is compared with the one before the check. In the
        // first row that is no mode at all.
        EXPECT_EQ(now, c.expected.has_value() ? c.expected : before) << c.inputSource << " " << c.supported.size();
        await(b.close());
    }
}

TEST_F(SessionModelTest, CloseOrderEndsWithTheCoreSession) {
    FFI &b = connectedDesktop();
    // The canvas is saved only for a session that has shown an image, so the check for it below
    // needs a first frame before the close.
    ASSERT_TRUE(runUntil([&] { return b.imageModel()->hasImage(); }));
    // From here on the log holds what close() does, so its last entry can be taken as the last
    // step of closing.
    velmora_sim_clear_operation_log();
    await(b.close());
    const auto ops = opNames(sidText(b));
    // back() below needs at least one entry.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "session_close");
    EXPECT_TRUE(contains(ops, "session_set_ui_option")) << "the canvas is saved for a session that showed an image";
    EXPECT_TRUE(b.id().isEmpty());
    EXPECT_FALSE(b.imageModel()->hasImage());
    EXPECT_FALSE(b.ffiModel().pi.infoReceived);
    EXPECT_TRUE(logged(QStringLiteral("model ") + peer() + QStringLiteral(" closed")));

    // Kept open for a moved tab: every model cleared, the core session stays.
    FFI &kept = connectedDesktop();
    velmora_sim_clear_operation_log();
    // A first frame may or may not have come yet; the canvas is saved exactly when one did.
    const bool hadImage = kept.imageModel()->hasImage();
    await(kept.close(false));
    EXPECT_FALSE(contains(opNames(sidText(kept)), "session_close"));
    EXPECT_EQ(contains(opNames(sidText(kept)), "session_set_ui_option"), hadImage)
        << "the canvas is saved only when an image was shown";
    EXPECT_TRUE(kept.ffiModel().permissions().empty());
    // close(false) left the core session open, so the test has to end it directly in the core.
    await(app_->platformFFI().ffiBind().sessionClose(kept.sessionId()));
}

// The first half replays one peer information under different conditions and watches whether the
// user's display 1 comes back. The second half takes that display away from the peer.
TEST_F(SessionModelTest, DisplayChoiceRestoredAfterReconnectAndUnpluggedDisplayTold) {
    addSimPeer(simPeer(peer_, {{"displays",
                                {{{"x", 0}, {"y", 0}, {"width", 96}, {"height", 64}},
                                 {{"x", 96}, {"y", 0}, {"width", 80}, {"height", 48}}}}}));
    QWidget window;
    window.resize(640, 480);
    window.show();
    FFI &b = connectedDesktop();
    dialogsOf(b).setOverlayState(std::make_shared<OverlayKeyState>(&window));
    auto &m = b.ffiModel();
    // A copy, not a reference: the calls below work on the cached data themselves, and the same
    // original is fed in three times.
    const Json info = m.cachedPeerData.peerInfo; // the peer_info as the peer sent it, display 0 current

    // The user had chosen display 1; the reconnect's peer_info shows 0.
    m.lastSelectedDisplay = 1;
    // The last argument marks the data as a replay from the cache. The two calls after it pass
    // false, as for information that comes fresh from the peer.
    await(m.handlePeerInfo(info, peer(), true));
    EXPECT_FALSE(m.pendingMonitorRestore) << "replayed cached data restores nothing";
    // The scripted "Y" turns the option on for the next pass. The pass after that has no script
    // and is the one expected to restore the display.
    velmora_sim_script_reply("session_get_use_all_my_displays_for_the_remote_session", R"(["Y", true])");
    await(m.handlePeerInfo(info, peer(), false));
    EXPECT_FALSE(m.pendingMonitorRestore) << "all my displays in use";
    velmora_sim_clear_operation_log();
    await(m.handlePeerInfo(info, peer(), false));
    // The peer streams frames all along: the restore waits for its timer, or
    // the first frame after this peer info (which may come while the peer info
    // is still being handled) takes it over and applies it at once. Either
    // way the chosen display comes back.
    EXPECT_TRUE(m.pendingMonitorRestore == 1 || m.pi.currentDisplay == 1);
    ASSERT_TRUE(runUntil([&] { return !m.pendingMonitorRestore && m.pi.currentDisplay == 1; }, 3000));
    // The restore is more than a change in the model: the core has been asked to switch as well.
    EXPECT_TRUE(contains(opNames(sidText(b)), "session_switch_display"));

    // The display shown is unplugged: the user is told and the primary display is asked for.
    velmora_sim_clear_operation_log();
    // Display 1 is the current one and the new list holds display 0 only, so the display in view
    // is gone.
    m.handleSyncPeerInfo(Json{{"name", "sync_peer_info"}, {"displays", R"([{"x":0,"y":0,"width":96,"height":64}])"}},
                         b.sessionId(), peer());
    EXPECT_EQ(m.pi.displaysCount, 1);
    EXPECT_TRUE(dialogsOf(b).tags().join(" ").contains("display_is_plugged_out_msg"));
    // The log was cleared just before the event, so this switch comes from the unplugging and not
    // from the restore above.
    EXPECT_TRUE(contains(opNames(sidText(b)), "session_switch_display"));
    m.handleSyncPeerInfo(Json{{"name", "sync_peer_info"}, {"displays", "[]"}}, b.sessionId(), peer());
    // With an empty list there is no display left to switch to, and the user is told that instead.
    EXPECT_TRUE(dialogsOf(b).tags().join(" ").contains("No Displays"));
}

// Counts the full-screen requests that reach the window.
class CountingFacility : public WindowFacility {
public:
    using WindowFacility::WindowFacility;
    // Counts first and then passes the request on, so the window behaves as it would without the
    // counter.
    void setFullScreen(bool on) override {
        ++calls;
        WindowFacility::setFullScreen(on);
    }
    int calls = 0;
};

TEST(StateGlobalTest, FullscreenMaximisedAndResolutionChoices) {
    ComposedAppInstance app;
    StateGlobal &s = app.stateGlobal();
    QWidget top;
    auto *window = new CountingFacility(&top);
    s.attachWindow(*window);
    // A reference to the counter itself, so each later check reads the current number.
    int &nativeCalls = window->calls;
    s.setFullscreen(true);
    s.setFullscreen(true);
    // The second request repeated the state already reached and never got to the window.
    EXPECT_EQ(nativeCalls, 1);
    EXPECT_FALSE(s.showTabBar());
    EXPECT_EQ(s.tabBarHeight(), 0);
    EXPECT_EQ(s.windowBorderWidth(), 0.0);
    s.setMaximized(true);
    // While full screen lasts, the request to be maximised does not take effect.
    EXPECT_FALSE(s.isMaximized());
    EXPECT_EQ(s.resizeEdgeSize(), 0.0);
    s.setFullscreen(false, false);
    // With false as the second argument the state leaves full screen without asking the window, so
    // the count stays at 1. Borders, edge size and tab bar follow the state at once.
    EXPECT_EQ(nativeCalls, 1);
    EXPECT_EQ(s.resizeEdgeSize(), 5.0);
    EXPECT_EQ(s.tabBarHeight(), 28);
    EXPECT_TRUE(s.showTabBar());
    // The window maximised by itself shows in the window state.
    window->setFullScreen(false);
    // The window itself was still in full screen after the state-only change above and has just
    // been taken out of it. Maximising goes through the window this time, and the state has to
    // pick it up from there.
    window->maximize();
    EXPECT_TRUE(s.isMaximized());
    EXPECT_EQ(s.resizeEdgeSize(), 0.0);

    EXPECT_FALSE(s.getLastResolutionGroupValue("p", 0));
    s.setLastResolutionGroupValue("p", 0, QStringLiteral("custom"));
    // Storing no value is allowed and reads back as if nothing had been set. It must not touch the
    // choice for display 0, since choices are kept by peer and display.
    s.setLastResolutionGroupValue("p", 1, std::nullopt);
    EXPECT_EQ(s.getLastResolutionGroupValue("p", 0), QStringLiteral("custom"));
    EXPECT_FALSE(s.getLastResolutionGroupValue("p", 1));
    s.resetLastResolutionGroupValues("p");
    EXPECT_FALSE(s.getLastResolutionGroupValue("p", 0));
}

} // namespace
} // namespace velmora::testing
