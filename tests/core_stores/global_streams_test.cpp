// Global event streams: one per window, and each event reaches the streams
// of its route.
#include "stores_fixture.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

using GlobalStreams = CoreStoresTest;

// A main window and one window of every other kind, each with its stream open.
struct Windows {
    // Returns once the streams are live, so a test builds this before it triggers the events it
    // counts; an event sent earlier could miss a stream. The type string doubles as the route,
    // including the "remote,3" with its number.
    Windows() {
        for (const char *t : {"main", "remote,3", "file transfer", "view camera", "port forward", "terminal", "cm"}) {
            auto w = std::make_unique<Window>();
            w->openGlobalStream(QString::fromUtf8(t));
            byType.emplace_back(t, std::move(w));
        }
        // The streams are registered once an event sent now reaches them.
        velmora_sim_inject_global_event("all", R"({"name":"ready"})");
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a constructor. On a
        // time-out the failure is recorded and the test body still runs.
        EXPECT_TRUE(runUntil([&] {
            for (auto &[t, w] : byType)
                if (w->eventsNamed("ready").empty()) return false;
            return true;
        }));
    }
    // Finds a window by its exact type string. A mistyped name throws and fails the test, where a
    // map's operator[] would quietly add an empty entry.
    Window &operator[](const std::string &type) {
        for (auto &[t, w] : byType)
            if (t == type) return *w;
        throw std::out_of_range(type);
    }
    // Keeps the opening order. The windows sit behind unique_ptr, so references handed out by
    // operator[] stay good wherever the vector puts its elements.
    std::vector<std::pair<std::string, std::unique_ptr<Window>>> byType;
};

TEST_F(GlobalStreams, ThemeAndLanguageReachEveryStreamButMain) {
    Windows ws;
    awaitDone(ws["main"].impl.mainChangeTheme("dark"));
    awaitDone(ws["main"].impl.mainChangeLanguage("de"));
    EXPECT_TRUE(runUntil([&] { return ws["cm"].eventsNamed("language").size() == 1; }));
    // The wait above ends with the first language event on one stream. This pause gives the other
    // streams time to receive theirs, and lets a doubled or misrouted event show up before the
    // exact counts below.
    runFor(100);
    for (auto &[type, w] : ws.byType) {
        SCOPED_TRACE(type);
        auto themes = w->eventsNamed("theme");
        auto languages = w->eventsNamed("language");
        if (type == "main") {
            EXPECT_TRUE(themes.empty());
            EXPECT_TRUE(languages.empty());
        } else {
            // Fatal, because the next line indexes the first theme event and needs it to exist.
            ASSERT_EQ(themes.size(), 1u);
            EXPECT_EQ(themes[0]["dark"], "dark");
            EXPECT_EQ(languages.size(), 1u);
        }
    }
}

TEST_F(GlobalStreams, OnlineQueriesAndPeerListsAnswerOnTheMainStream) {
    // Two of the three ids queried below are online, so a right answer has to split them:
    // 100000001 and 100000003 on one side, 100000002 on the other.
    velmora_sim_set_core_config(R"({"online_ids": ["100000001", "100000003"],
        "lan_peers": [{"id": "555000555", "hostname": "lan-box", "platform": "Linux", "username": "lan"}]})");
    Windows ws;
    // The order of these two calls matters: 100000002 connects last and is therefore expected at
    // the head of the recent list.
    velmora_sim_peer_connected("100000001", "u1", "host-1", "Linux");
    velmora_sim_peer_connected("100000002", "u2", "host-2", "Mac OS");
    awaitDone(ws["main"].impl.mainStoreFav({}));

    // Asked from the remote window on purpose: the answer is still expected on the main stream, so
    // the route does not follow the caller.
    awaitDone(ws["remote,3"].impl.queryOnlines({"100000001", "100000002", "100000003"}));
    awaitDone(ws["main"].impl.mainLoadRecentPeers());
    awaitDone(ws["main"].impl.mainLoadFavPeers());
    awaitDone(ws["main"].impl.mainDiscover());
    Window &main = ws["main"];
    // Waits for the answer to the last request only; the pause after it leaves time for stragglers
    // and for duplicates that the size checks would catch.
    ASSERT_TRUE(runUntil([&] { return !main.eventsNamed("load_lan_peers").empty(); }));
    runFor(100);

    auto onlines = main.eventsNamed("callback_query_onlines");
    ASSERT_EQ(onlines.size(), 1u);
    EXPECT_EQ(onlines[0]["onlines"], "100000001,100000003");
    EXPECT_EQ(onlines[0]["offlines"], "100000002");

    auto recent = main.eventsNamed("load_recent_peers");
    ASSERT_EQ(recent.size(), 1u);
    ASSERT_TRUE(recent[0]["peers"].is_string()) << "the peers travel as the text of a JSON array";
    auto peers = nlohmann::json::parse(recent[0]["peers"].get<std::string>());
    ASSERT_TRUE(peers.is_array());
    ASSERT_GE(peers.size(), 2u);
    EXPECT_EQ(peers[0]["id"], "100000002") << "the last connected peer comes first";
    EXPECT_EQ(peers[0]["platform"], "Mac OS");
    EXPECT_EQ(peers[0]["password"], "") << "no password travels in a list";
    // rfind with position 0 is a "starts with" test: it gives 0 if the text begins with these ids
    // and npos otherwise. Further ids may follow, in line with the "at least two" above.
    EXPECT_EQ(recent[0]["ids"].get<std::string>().rfind("100000002,100000001", 0), 0u);

    auto fav = main.eventsNamed("load_fav_peers");
    ASSERT_EQ(fav.size(), 1u);
    EXPECT_EQ(fav[0]["peers"], "") << "an empty list is the empty text";

    auto lan = main.eventsNamed("load_lan_peers");
    // The number of discovery events is left open, unlike the single answers above, so the newest
    // one is read.
    ASSERT_FALSE(lan.empty());
    auto found = nlohmann::json::parse(lan.back()["peers"].get<std::string>());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["hostname"], "lan-box");

    for (auto &[type, w] : ws.byType) {
        if (type == "main") continue;
        for (const char *name : {"callback_query_onlines", "load_recent_peers", "load_fav_peers", "load_lan_peers"})
            EXPECT_TRUE(w->eventsNamed(name).empty()) << type << " got " << name;
    }

    awaitDone(main.impl.mainRemoveDiscovered("555000555"));
    // Drops the earlier load_lan_peers events; otherwise the wait below would end at once on an
    // old list that still holds the removed peer.
    main.events.clear();
    awaitDone(main.impl.mainLoadLanPeers());
    ASSERT_TRUE(runUntil([&] { return !main.eventsNamed("load_lan_peers").empty(); }));
    EXPECT_EQ(main.eventsNamed("load_lan_peers")[0]["peers"], "");
}

TEST_F(GlobalStreams, LinksAndUpdateChecksGoToMainAndInjectedEventsFollowTheirRoute) {
    velmora_sim_set_core_config(R"({"software_update_url": "http://127.0.0.1:1/releases/tag/1.4.7"})");
    Windows ws;
    // The link is handed in through the cm window but looked for on the main stream, which shows
    // that the sender does not decide who receives it.
    awaitDone(ws["cm"].impl.sendUrlScheme("velmora://connection/new/123456789"));
    awaitDone(ws["main"].impl.mainGetSoftwareUpdateUrl());
    velmora_sim_inject_global_event("", R"({"name":"add_connection","client":"{}"})");
    velmora_sim_inject_global_event("remote,3", R"({"name":"only_remote_3"})");
    // Waits for the event injected last, then pauses, so that the link, the update answer and any
    // stray copy have time to arrive before they are counted.
    ASSERT_TRUE(runUntil([&] { return !ws["remote,3"].eventsNamed("only_remote_3").empty(); }));
    runFor(100);

    auto links = ws["main"].eventsNamed("on_url_scheme_received");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["url"], "velmora://connection/new/123456789");
    auto update = ws["main"].eventsNamed("check_software_update_finish");
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0]["url"], "http://127.0.0.1:1/releases/tag/1.4.7");
    EXPECT_EQ(ws["cm"].eventsNamed("add_connection").size(), 1u);
    EXPECT_TRUE(ws["main"].eventsNamed("add_connection").empty());
    EXPECT_TRUE(ws["terminal"].eventsNamed("only_remote_3").empty());
}

} // namespace

namespace {

// The simulated release: the file query, a download whose bytes grow with
// time, cancelling, the unpack's event after its time and the install that
// is only noted; each configured failure at its step.
TEST_F(GlobalStreams, SimulatedReleaseDownloadsUnpacksAndFailsWhereTold) {
    // Pastes the name of the failing step straight into the JSON text, so it must hold no quotes
    // or backslashes. The temporary string lives until the call returns, which keeps c_str()
    // valid.
    const auto configure = [](const char *fail) {
        velmora_sim_set_core_config(
            (std::string(R"({"simulated_release": {"version": "1.4.7", "file": "velmora-1.4.7-x86_64.deb",
                 "size": 4000, "seconds": 0.3, "unpack_seconds": 0.05, "fail": ")") +
             fail + "\"}}")
                .c_str());
    };
    configure("");
    Windows ws;
    Window &main = ws["main"];
    EXPECT_EQ(main.impl.mainGetNewVersion(), QStringLiteral("1.4.7"));
    EXPECT_EQ(main.impl.mainGetCommonSync("download-file-1.4.7"), QStringLiteral("velmora-1.4.7-x86_64.deb"));

    // Clears the main window's events first, so element 0 is the answer to this download and not
    // to an earlier one. The result carries "id" when the download started and "error" when it did
    // not; without an event, at(0) throws.
    const auto startDownload = [&]() -> nlohmann::json {
        main.events.clear();
        awaitDone(main.impl.mainSetCommon("download-new-version", "http://127.0.0.1:1/download/1.4.7/file"));
        EXPECT_TRUE(runUntil([&] { return !main.eventsNamed("download-new-version").empty(); }));
        return main.eventsNamed("download-new-version").at(0);
    };
    const std::string id = startDownload().value("id", "");
    ASSERT_FALSE(id.empty());
    const QString dataKey = QString::fromStdString("download-data-" + id);
    // Starts below zero so that a first reading of 0 bytes passes the "never goes back" check.
    long long last = -1;
    // Polls until all 4000 bytes are reported. The 3000 ms limit is ten times the configured 0.3
    // s, which leaves room for a slow machine.
    ASSERT_TRUE(runUntil(
        [&] {
            const auto p = nlohmann::json::parse(main.impl.mainGetCommonSync(dataKey).toStdString());
            EXPECT_EQ(p["total_size"], 4000);
            EXPECT_TRUE(p["error"].is_null());
            EXPECT_GE(p["downloaded_size"].get<long long>(), last) << "progress never goes back";
            last = p["downloaded_size"];
            return last == 4000;
        },
        3000));
    // The prefix "download-data-" is 14 characters long, so mid(14) gives back the bare id. Once
    // removed, the same key answers with an error text that is not JSON, so it must not be parsed.
    awaitDone(main.impl.mainSetCommon("remove-downloader", dataKey.mid(14)));
    EXPECT_EQ(main.impl.mainGetCommonSync(dataKey), QStringLiteral("error:Downloader not found"));

    const std::string second = startDownload().value("id", "");
    EXPECT_NE(second, id);
    // Cancelling has the same visible result as removing: the id is no longer known.
    awaitDone(main.impl.mainSetCommon("cancel-downloader", QString::fromStdString(second)));
    EXPECT_EQ(main.impl.mainGetCommonSync(QString::fromStdString("download-data-" + second)),
              QStringLiteral("error:Downloader not found"));

    awaitDone(main.impl.mainSetCommon("extract-update-dmg", "http://127.0.0.1:1/download/1.4.7/file"));
    ASSERT_TRUE(runUntil([&] { return !main.eventsNamed("extract-update-dmg").empty(); }));
    EXPECT_EQ(main.eventsNamed("extract-update-dmg")[0]["err"], "");
    awaitDone(main.impl.mainSetCommon("update-me", "http://127.0.0.1:1/download/1.4.7/file"));
    // The install is only noted in the core's log, so the command and its address are looked for
    // there together.
    EXPECT_NE(simText(velmora_sim_core_log()).find("update-me http://127.0.0.1:1/download/1.4.7/file"),
              std::string::npos);

    configure("file");
    EXPECT_TRUE(main.impl.mainGetCommonSync("download-file-1.4.7").startsWith(QStringLiteral("error:")));
    configure("start");
    EXPECT_TRUE(startDownload().contains("error"));
    // Here the start succeeds and yields an id; the failure shows later, when "error" in the
    // progress record turns from null into a string.
    configure("progress");
    const std::string failing = startDownload().value("id", "");
    ASSERT_TRUE(runUntil(
        [&] {
            const auto p = nlohmann::json::parse(
                main.impl.mainGetCommonSync(QString::fromStdString("download-data-" + failing)).toStdString());
            return p["error"].is_string();
        },
        3000));
    configure("unpack");
    // The successful unpack above left its event in the list. Without this clear, the wait would
    // end on that one and its "err" would be checked instead.
    main.events.clear();
    awaitDone(main.impl.mainSetCommon("extract-update-dmg", "x"));
    ASSERT_TRUE(runUntil([&] { return !main.eventsNamed("extract-update-dmg").empty(); }));
    EXPECT_NE(main.eventsNamed("extract-update-dmg")[0]["err"], "");

    // Without a release nothing is offered.
    velmora_sim_set_core_config("{}");
    EXPECT_EQ(main.impl.mainGetNewVersion(), QString());
    EXPECT_EQ(main.impl.mainGetCommonSync("download-file-1.4.7"), QStringLiteral("error:not supported"));
}

} // namespace
