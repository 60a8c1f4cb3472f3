// The option stores: shared by every window, persistent across a restart of
// the core, "" for keys never written, and robust against damaged files.
#include "stores_fixture.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

using OptionStores = CoreStoresTest;

// One store as the app reaches it: a write through one window, a read through another.
struct StoreCase {
    // The name ends up in SCOPED_TRACE or in the failure text, so a failed check inside the shared
    // loops says which store it was.
    const char *name;
    // Returns only when the write is done: the asynchronous setters are wrapped in awaitDone, so a
    // read that follows directly may expect the new value.
    std::function<void(VelmoraImpl &, const QString &key, const QString &value)> write;
    std::function<QString(VelmoraImpl &, const QString &key)> read;
};

// Global and peer options are listed twice, once per way of reading them, so two cases can work on
// the same store. The lambdas hold the peer id by value because they outlive this function's local
// variable.
std::vector<StoreCase> storeCases() {
    const QString peer = QStringLiteral("123456789");
    return {
        {"global (sync read)", [](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetOption(k, v)); },
         [](VelmoraImpl &r, auto k) { return r.mainGetOptionSync(k); }},
        {"global (async read)", [](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetOption(k, v)); },
         [](VelmoraImpl &r, auto k) { return awaitValue(r.mainGetOption(k)); }},
        {"local", [](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetLocalOption(k, v)); },
         [](VelmoraImpl &r, auto k) { return r.mainGetLocalOption(k); }},
        {"local UI", [](VelmoraImpl &w, auto k, auto v) { awaitDone(w.setLocalUiOption(k, v)); },
         [](VelmoraImpl &r, auto k) { return r.getLocalUiOption(k); }},
        {"peer (sync read)", [peer](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetPeerOption(peer, k, v)); },
         [peer](VelmoraImpl &r, auto k) { return r.mainGetPeerOptionSync(peer, k); }},
        {"peer (async read)", [peer](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetPeerOption(peer, k, v)); },
         [peer](VelmoraImpl &r, auto k) { return awaitValue(r.mainGetPeerOption(peer, k)); }},
        {"peer UI", [peer](VelmoraImpl &w, auto k, auto v) { w.mainSetPeerUiOptionSync(peer, k, v); },
         [peer](VelmoraImpl &r, auto k) { return r.mainGetPeerUiOptionSync(peer, k); }},
        {"peer UI, empty id", [](VelmoraImpl &w, auto k, auto v) { w.mainSetPeerUiOptionSync(QString(), k, v); },
         [](VelmoraImpl &r, auto k) { return r.mainGetPeerUiOptionSync(QString(), k); }},
        {"session defaults", [](VelmoraImpl &w, auto k, auto v) { awaitDone(w.mainSetUserDefaultOption(k, v)); },
         [](VelmoraImpl &r, auto k) { return r.mainGetUserDefaultOption(k); }},
    };
}

// Takes each store through three phases split by restarts: write and read back, read again and
// clear, then check that the clearing lasted. The same numbered keys are built anew in each phase.
TEST_F(OptionStores, EveryStoreIsSharedByWindowsAndSurvivesARestart) {
    Window a, b;
    int n = 0;
    for (const auto &c : storeCases()) {
        SCOPED_TRACE(c.name);
        // Each case needs a key of its own. With a shared key the second global case would find
        // the value of the first, and the check for an unwritten key would fail. The nine cases
        // give round-trip-key-1 to round-trip-key-9.
        const QString key = QStringLiteral("round-trip-key-%1").arg(++n);
        // Quotes, a line break, braces and a character outside ASCII must all come back unchanged,
        // so the value shows that escaping and encoding work in both directions.
        const QString value = QStringLiteral("wert \"%1\" ✓\n{json}").arg(n);
        EXPECT_EQ(c.read(b.impl, key), QString()) << "a key never written reads as empty";
        c.write(a.impl, key, value);
        EXPECT_EQ(c.read(b.impl, key), value);
        EXPECT_EQ(c.read(a.impl, key), value);
    }
    // The windows stay open while the core restarts, so the reads below also show that an existing
    // window keeps working with the restarted core.
    velmora_sim_restart_core();
    // The counter starts over so that the loop builds the same keys and values as the first one;
    // without this it would go on with key 10, which was never written.
    n = 0;
    for (const auto &c : storeCases()) {
        SCOPED_TRACE(c.name);
        const QString key = QStringLiteral("round-trip-key-%1").arg(++n);
        EXPECT_EQ(c.read(b.impl, key), QStringLiteral("wert \"%1\" ✓\n{json}").arg(n));
        // Writing the empty text clears the key, also after the restart.
        c.write(a.impl, key, QString());
        EXPECT_EQ(c.read(b.impl, key), QString());
    }
    // The second restart shows that the clearing itself was saved. A key cleared only in memory
    // would come back here with its old value.
    velmora_sim_restart_core();
    n = 0;
    for (const auto &c : storeCases())
        EXPECT_EQ(c.read(b.impl, QStringLiteral("round-trip-key-%1").arg(++n)), QString()) << c.name;
}

// Checks the joint answer for the global options and two answers derived from them: the account
// server's address and whether the public server is in use.
TEST_F(OptionStores, GetOptionsAnswersEveryGlobalOptionAsOneObject) {
    Window w;
    awaitDone(w.impl.mainSetOption("custom-rendezvous-server", "id.example.test"));
    awaitDone(w.impl.mainSetOption("api-server", "http://127.0.0.1:21114/"));
    auto all = nlohmann::json::parse(awaitValue(w.impl.mainGetOptions()).toStdString());
    ASSERT_TRUE(all.is_object());
    EXPECT_EQ(all["custom-rendezvous-server"], "id.example.test");
    // Asks with contains because indexing a changeable JSON object with a missing key would add
    // that key with a null value.
    EXPECT_FALSE(all.contains("relay-server"));
    // The account server without its trailing "/"; no own server → not the public one.
    EXPECT_EQ(awaitValue(w.impl.mainGetApiServer()), QStringLiteral("http://127.0.0.1:21114"));
    EXPECT_FALSE(awaitValue(w.impl.mainIsUsingPublicServer()));
    // Clearing the own server is enough to go back to the public one; the account server set above
    // stays and does not count as an own server here.
    awaitDone(w.impl.mainSetOption("custom-rendezvous-server", ""));
    EXPECT_TRUE(awaitValue(w.impl.mainIsUsingPublicServer()));
}

// Walks each key through built-in value, own value and reset. For view_style the reads give
// "original", "custom" and "original" again; a key without a built-in value reads as empty before
// and after.
TEST_F(OptionStores, SessionDefaultsFallBackToTheDefaultsTable) {
    Window w;
    struct Case {
        const char *key, *builtIn;
    } cases[] = {{"view_style", "original"},
                 {"image_quality", "balanced"},
                 {"codec-preference", "auto"},
                 {"no-such-default", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(w.impl.mainGetUserDefaultOption(c.key), QString::fromUtf8(c.builtIn));
        awaitDone(w.impl.mainSetUserDefaultOption(c.key, "custom"));
        EXPECT_EQ(w.impl.mainGetUserDefaultOption(c.key), QStringLiteral("custom"));
        // The empty text is not kept as a value of its own: the next read has to give the built-in
        // value, not "".
        awaitDone(w.impl.mainSetUserDefaultOption(c.key, ""));
        EXPECT_EQ(w.impl.mainGetUserDefaultOption(c.key), QString::fromUtf8(c.builtIn)) << "\"\" resets the key";
    }
}

// Looks at the state folder and one option file from outside the core, through stat and a direct
// read, after a finished write has made sure that the file exists.
TEST_F(OptionStores, FilesArePrivateAndReplacedWhole) {
    Window w;
    awaitDone(w.impl.mainSetOption("file-mode-check", "Y"));
    // The word struct is needed here, because a function of the same name hides the type.
    struct stat st {};
    ASSERT_EQ(::stat(stateHome().toLocal8Bit().constData(), &st), 0);
    // st_mode also holds the kind of file, so the mask keeps just the permission bits: a folder
    // with 040700 gives 0700, which is access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(statePath("options.json").toLocal8Bit().constData(), &st), 0);
    // Read and write for the owner, nothing for group and others. The unsigned suffix keeps the
    // comparison free of mixed signs.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto onDisk = nlohmann::json::parse(readFile(statePath("options.json")).toStdString());
    EXPECT_EQ(onDisk["file-mode-check"], "Y");
    // No temporary file is left behind by the atomic writes.
    for (const auto &name : QDir(stateHome()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.contains(".tmp-")) << name.toStdString();
}

// The core has already handled this file when it is rewritten behind its back, and there is no
// restart in between. The reads must therefore notice the change themselves instead of answering
// from what was written before.
TEST_F(OptionStores, AFileChangedOnDiskIsReadAgain) {
    Window w;
    awaitDone(w.impl.mainSetLocalOption("edited-elsewhere", "before"));
    // Another process (or a person) rewrites the file.
    auto j = nlohmann::json::parse(readFile(statePath("local-options.json")).toStdString());
    j["edited-elsewhere"] = "after";
    j["added-elsewhere"] = "new";
    // The whole parsed object goes back with one value changed and one key added, so the reads
    // below cover both an edit and an addition.
    writeFile(statePath("local-options.json"), QByteArray::fromStdString(j.dump()));
    EXPECT_EQ(w.impl.mainGetLocalOption("edited-elsewhere"), QStringLiteral("after"));
    EXPECT_EQ(w.impl.mainGetLocalOption("added-elsewhere"), QStringLiteral("new"));
}

// The order matters: two good writes, then the damage, a restart so that the core meets the
// damaged file afresh, and an emptied log so that only reports from the following reads are
// counted.
TEST_F(OptionStores, ADamagedFileIsReportedOnceReadAsEmptyAndReplacedByTheNextWrite) {
    Window w;
    awaitDone(w.impl.mainSetOption("damaged-store-key", "kept?"));
    awaitDone(w.impl.mainSetLocalOption("neighbour-store-key", "kept"));
    // The text starts as a good entry and breaks off afterwards. A reader that kept what it had
    // parsed up to the error would still answer "kept?", while the checks below want the store to
    // be empty.
    const QByteArray damaged = "{\"damaged-store-key\": \"kept?\", oops";
    writeFile(statePath("options.json"), damaged);
    velmora_sim_restart_core();
    velmora_sim_clear_core_log();

    // Three reads plus the one for all options give the core four occasions to report the file;
    // the count below still has to be one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.impl.mainGetOptionSync("damaged-store-key"), QString());
    EXPECT_EQ(awaitValue(w.impl.mainGetOptions()), QStringLiteral("{}"));
    EXPECT_EQ(w.impl.mainGetLocalOption("neighbour-store-key"), QStringLiteral("kept")) << "other stores lose nothing";
    int reports = 0;
    for (const auto &line : coreDiagnostics())
        if (line.get<std::string>().find("options.json") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1);

    awaitDone(w.impl.mainSetOption("after-repair", "Y"));
    // The last argument turns exceptions off. Text that cannot be parsed then gives a discarded
    // value, which is not an object, so the next check fails cleanly instead of the test being
    // thrown out of.
    auto repaired = nlohmann::json::parse(readFile(statePath("options.json")).toStdString(), nullptr, false);
    ASSERT_TRUE(repaired.is_object());
    // The new file holds the new key alone: nothing from the damaged text is merged in. The extra
    // parentheses keep the macro from splitting its arguments at the comma within the braces.
    EXPECT_EQ(repaired, (nlohmann::json{{"after-repair", "Y"}}));
    // The damaged text is kept aside rather than thrown away.
    EXPECT_EQ(readFile(statePath("options.json.damaged")), damaged);
    velmora_sim_restart_core();
    EXPECT_EQ(w.impl.mainGetOptionSync("after-repair"), QStringLiteral("Y"));
}

// A variable that the process does not have reads as empty, and a value set through one window is
// seen by a window opened afterwards.
TEST_F(OptionStores, EnvironmentIsSeededFromTheProcessAndChangeable) {
    Window w;
    EXPECT_EQ(w.impl.mainGetEnv("HOME"), QString::fromLocal8Bit(qgetenv("HOME")));
    EXPECT_EQ(w.impl.mainGetEnv("DISABLE_VELMORA_RESTORE_WINDOW_POSITION"), QString());
    w.impl.mainSetEnv("IS_TERMINAL_ADMIN", "Y");
    Window other;
    EXPECT_EQ(other.impl.mainGetEnv("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
}

// Goes through three configurations in one run of the core: the one in force at the start, a
// complete replacement, and a text that cannot be parsed. The answers change at once, without a
// restart.
TEST_F(OptionStores, EditionFlagsAndBuildOptionsComeFromTheConfiguration) {
    Window w;
    EXPECT_TRUE(w.impl.isOutgoingOnly());
    EXPECT_FALSE(w.impl.isIncomingOnly());
    EXPECT_FALSE(w.impl.isDisableAb());
    EXPECT_EQ(w.impl.mainGetBuildinOption("main-window-always-on-top"), QStringLiteral("N"));
    EXPECT_EQ(w.impl.mainGetBuildinOption("hide-powered-by-me"), QString());
    EXPECT_FALSE(w.impl.mainIsOptionFixed("proxy-url"));

    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": false, "disable_ab": true, "custom_client": true},
        "buildin_options": {"hide-powered-by-me": "Y"}, "fixed_options": ["proxy-url"]})");
    EXPECT_FALSE(w.impl.isOutgoingOnly());
    EXPECT_TRUE(w.impl.isDisableAb());
    EXPECT_TRUE(w.impl.isCustomClient());
    // The configuration above does not mention this flag, so it shows that a flag left out is off
    // even while its neighbours are on.
    EXPECT_FALSE(w.impl.isDisableAccount());
    EXPECT_EQ(w.impl.mainGetBuildinOption("hide-powered-by-me"), QStringLiteral("Y"));
    EXPECT_TRUE(w.impl.mainIsOptionFixed("proxy-url"));

    // A malformed configuration is reported and the defaults hold.
    velmora_sim_clear_core_log();
    velmora_sim_set_core_config("{not json");
    // The defaults replace the earlier configuration; it does not stay in force. Outgoing-only
    // goes from false back to true, and the address-book flag from true back to false.
    EXPECT_TRUE(w.impl.isOutgoingOnly());
    EXPECT_FALSE(w.impl.isDisableAb());
    EXPECT_EQ(coreDiagnostics().size(), 1u);
}

// Fills the peer lists and caches, restarts the core and reads everything back, then removes and
// clears entries and restarts again to see that the removals last too.
TEST_F(OptionStores, PeerListsAndCachesPersist) {
    Window w;
    // The order of the two connections counts: the second peer is the last remote id and comes
    // first among the recent ones further down.
    velmora_sim_peer_connected("111111111", "ann", "ann-laptop", "Linux");
    velmora_sim_peer_connected("222222222", "bob", "bob-pc", "Windows");
    // The doubled id is kept once, at its first place. The id 333333333 never connected, so it can
    // be a favourite and still not exist as a peer.
    awaitDone(w.impl.mainStoreFav({"222222222", "333333333", "222222222"}));
    awaitDone(w.impl.mainSaveAb(R"({"access_token":"t","ab_entries":[]})"));
    awaitDone(w.impl.mainSaveGroup(R"({"access_token":"t","peers":[]})"));
    awaitDone(w.impl.mainSetPeerAlias("111111111", "Ann's laptop"));
    velmora_sim_restart_core();

    EXPECT_EQ(awaitValue(w.impl.mainGetFav()), (QStringList{"222222222", "333333333"}));
    EXPECT_EQ(awaitValue(w.impl.mainGetLastRemoteId()), QStringLiteral("222222222"));
    EXPECT_TRUE(awaitValue(w.impl.mainPeerExists("111111111")));
    EXPECT_FALSE(awaitValue(w.impl.mainPeerExists("333333333")));
    auto peer = nlohmann::json::parse(w.impl.mainGetPeerSync("111111111").toStdString());
    EXPECT_EQ(peer["info"]["hostname"], "ann-laptop");
    EXPECT_EQ(peer["alias"], "Ann's laptop");
    EXPECT_TRUE(peer["port_forwards"].is_array());
    EXPECT_EQ(awaitValue(w.impl.mainLoadAb()), QStringLiteral(R"({"access_token":"t","ab_entries":[]})"));
    EXPECT_EQ(awaitValue(w.impl.mainLoadGroup()), QStringLiteral(R"({"access_token":"t","peers":[]})"));

    // New stored peers are answered once.
    auto added = nlohmann::json::parse(awaitValue(w.impl.mainGetNewStoredPeers()).toStdString());
    // Two plain strings in braces make a JSON array, not an object. The order is that of the
    // connections, the opposite of the recent list below.
    EXPECT_EQ(added, (nlohmann::json{"111111111", "222222222"}));
    // With nothing new left the answer is an empty text, not "[]", so a caller must test for that
    // before parsing.
    EXPECT_EQ(awaitValue(w.impl.mainGetNewStoredPeers()), QString());

    // Gives the ids that the recent list holds for a filter, in the order of the answer. An empty
    // answer has to skip the parser, which would throw on it, and yields no ids.
    auto forAb = [&](const QString &filter) {
        auto text = awaitValue(w.impl.mainLoadRecentPeersForAb(filter));
        std::vector<std::string> ids;
        if (!text.isEmpty())
            for (const auto &p : nlohmann::json::parse(text.toStdString())) ids.push_back(p["id"]);
        return ids;
    };
    // An empty filter array means no restriction, so both peers come back, the latest first.
    EXPECT_EQ(forAb("[]"), (std::vector<std::string>{"222222222", "111111111"}));
    // A filter with ids keeps the peers named in it; the unknown "999" adds no entry and causes no
    // error.
    EXPECT_EQ(forAb(R"(["111111111","999"])"), (std::vector<std::string>{"111111111"}));

    // Removing a peer must take it out of the existence check and out of the recent list alike,
    // which the next two checks look at.
    awaitDone(w.impl.mainRemovePeer("111111111"));
    EXPECT_FALSE(awaitValue(w.impl.mainPeerExists("111111111")));
    EXPECT_EQ(forAb("[]"), (std::vector<std::string>{"222222222"}));
    awaitDone(w.impl.mainClearAb());
    awaitDone(w.impl.mainClearGroup());
    velmora_sim_restart_core();
    EXPECT_EQ(awaitValue(w.impl.mainLoadAb()), QString());
    EXPECT_EQ(awaitValue(w.impl.mainLoadGroup()), QString());
}

TEST_F(OptionStores, CommonKeysAndStableIdentity) {
    Window a, b;
    // toLongLong gives 0 for text that is not a number, so the check for a value above 0 also
    // shows that the answer was numeric.
    const int64_t first = a.impl.mainGetCommonSync("transfer-job-id").toLongLong();
    const int64_t second = b.impl.mainGetCommonSync("transfer-job-id").toLongLong();
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first) << "job ids never collide between windows";

    const QString id = awaitValue(a.impl.mainGetMyId());
    EXPECT_EQ(id.size(), 9);
    const QString uuid = awaitValue(a.impl.mainGetUuid());
    // Id and uuid were read before the restart and are compared after it, through the other
    // window, so they belong to the core and not to a window.
    velmora_sim_restart_core();
    EXPECT_EQ(awaitValue(b.impl.mainGetMyId()), id);
    EXPECT_EQ(awaitValue(b.impl.mainGetUuid()), uuid);

    EXPECT_EQ(awaitValue(a.impl.mainGetCommon("permanent-password-set")), QStringLiteral("false"));
    EXPECT_TRUE(awaitValue(a.impl.mainSetPermanentPasswordWithResult("Sim-Perm4nent")));
    EXPECT_EQ(awaitValue(b.impl.mainGetCommon("local-permanent-password-set")), QStringLiteral("true"));
    // An empty password removes the permanent one and still counts as success; the flag read
    // through the other window goes back to "false".
    EXPECT_TRUE(awaitValue(a.impl.mainSetPermanentPasswordWithResult("")));
    EXPECT_EQ(awaitValue(b.impl.mainGetCommon("permanent-password-set")), QStringLiteral("false"));
    EXPECT_EQ(a.impl.mainGetCommonSync("download-file-1.4.7"), QStringLiteral("error:not supported"));
}

// The numbers are compared with each other and never with fixed values, so the test asks for order
// and equality only, not for a certain way of packing the parts.
TEST_F(OptionStores, VersionNumbersKeepOrderAndEquality) {
    Window w;
    auto n = [&](const char *v) { return w.impl.versionToNumber(v); };
    EXPECT_EQ(n("1.2.0"), n("1.2.0"));
    EXPECT_LT(n("1.1.9"), n("1.2.0"));
    EXPECT_LT(n("1.2.2"), n("1.2.4"));
    EXPECT_LT(n("1.3.3"), n("1.4.8"));
    EXPECT_LT(n("1.2.10"), n("1.3"));
    EXPECT_GT(n("1.2.10"), n("1.2.9"));
    // A part that is not a number counts as 0, and the parts after it are still read.
    EXPECT_EQ(n("1.x.0"), n("1.0.0"));
    // Huge parts stay in range: the number never turns negative and a larger
    // version never compares smaller.
    EXPECT_GE(n("40000.0"), n("32767.0"));
    EXPECT_GT(n("40000.0"), n("9.0"));
    EXPECT_GT(n("40000"), 0);
    // A strict comparison, so a later part that is cut to a limit must still come out above 65534.
    // The comparisons with "greater or equal" leave room for two huge first parts to be cut to the
    // same number.
    EXPECT_GT(n("1.123456"), n("1.65534"));
    EXPECT_GE(n("99999999999.1"), n("40000.1"));
    EXPECT_TRUE(w.impl.isSupportMultiUiSession("1.2.4"));
    EXPECT_FALSE(w.impl.isSupportMultiUiSession("1.2.3"));

    // The app's one comparison goes through these numbers: "1.2" and "1.2.0"
    // are the same version, a missing version is older than any.
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {{"1.2", "1.2.0", 0}, {"1.2.0", "1.2", 0},   {"1.1.9", "1.2.0", -1}, {"1.2.10", "1.2.9", 1},
                 {"", "1.0", -1},     {"1.3.8", "1.3.8", 0}, {"2.0", "1.99.99", 1}};
    for (const auto &c : cases) {
        const int r = versionCmp(w.impl, c.a, c.b);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1: a result of -7
        // gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST_F(OptionStores, AddressChecksAndRelayMarker) {
    Window w;
    struct Case {
        const char *server;
        bool ok;
    } cases[] = {{"id.example.test", true}, {"127.0.0.1:21116", true}, {"[::1]:21116", true}, {"host:0", false},
                 {"host:65536", false},     {"bad host", false},       {"host:", false},      {"", false}};
    // The answer is an error text and empty means valid, hence isEmpty is compared with ok. Ports
    // 0 and 65536 lie just outside the range 1 to 65535, and "host:" has a colon without a port.
    for (const auto &c : cases)
        EXPECT_EQ(awaitValue(w.impl.mainTestIfValidServer(c.server, true)).isEmpty(), c.ok) << c.server;
    // The doubled backslash stands for one backslash followed by the letter r, not for a carriage
    // return. Both slash forms are cut off, and an id without the marker passes unchanged.
    EXPECT_EQ(awaitValue(w.impl.mainHandleRelayId("123456789\\r")), QStringLiteral("123456789"));
    EXPECT_EQ(awaitValue(w.impl.mainHandleRelayId("123456789/r")), QStringLiteral("123456789"));
    EXPECT_EQ(awaitValue(w.impl.mainHandleRelayId("123456789")), QStringLiteral("123456789"));
}

} // namespace
