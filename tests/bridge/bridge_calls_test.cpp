// The three call kinds, their errors, argument encoding and lazy binding.
#include "bridge_fixture.h"
#include "shell/composed_app_instance.h"

#include <dlfcn.h>

#include <atomic>
#include <map>

using namespace velmora;
using namespace velmora::testing;

namespace {

TEST(Catalogue, HoldsEveryOperationInItsCallKind) {
    // Counts per call kind, while the set collects the distinct names. A name listed twice would
    // make the set smaller than the catalogue.
    std::map<CallKind, int> counts;
    std::set<std::string> names;
    // The lookup goes through the symbols loaded into the process, so a core function that is
    // listed but not linked in fails here by its name and not at its first call.
    for (const auto &e : VelmoraImpl::kCatalogue) {
        counts[e.kind]++;
        names.insert(e.coreName);
        // Every entry point exists in the stand-in core.
        EXPECT_NE(dlsym(RTLD_DEFAULT, (std::string("wire_") + e.coreName).c_str()), nullptr) << e.coreName;
    }
    EXPECT_EQ(VelmoraImpl::kCatalogue.size(), 292u);
    EXPECT_EQ(names.size(), 292u);
    // The three kinds add up to the whole, 201 + 88 + 3 = 292, so an operation moved to another
    // kind shows up in two of the counts.
    EXPECT_EQ(counts[CallKind::Async], 201);
    EXPECT_EQ(counts[CallKind::Sync], 88);
    EXPECT_EQ(counts[CallKind::Stream], 3);
    EXPECT_EQ(VelmoraImpl::kMainGetOptionConstMeta.debugName, QStringLiteral("main_get_option"));
    // The order counts as well as the names, since argument names are matched to the values by
    // position.
    EXPECT_EQ(VelmoraImpl::kSessionSetSizeConstMeta.argNames, (QStringList{"sessionId", "display", "width", "height"}));
}

using BridgeCalls = BridgeTest;

TEST_F(BridgeCalls, EveryOperationAnswersItsDefaultThroughTheBinding) {
    // A sample across result kinds; each must decode without error.
    auto text = await(impl->mainGetOption(QStringLiteral("never-written")));
    ASSERT_TRUE(text.finished);
    EXPECT_FALSE(text.error);
    EXPECT_EQ(*text.value, QString());

    auto unit = await(impl->mainSetOption(QStringLiteral("k"), QStringLiteral("v")));
    ASSERT_TRUE(unit.finished);
    EXPECT_FALSE(unit.error);

    // The session id is random and belongs to no session. The call must still end without an
    // error, and its value is left unchecked.
    auto optBool = await(impl->sessionGetToggleOption(QUuid::createUuid(), QStringLiteral("view-only")));
    ASSERT_TRUE(optBool.finished);
    EXPECT_FALSE(optBool.error);

    // These are synchronous: they return their value directly or throw, so there is no task to
    // wait for.
    EXPECT_NO_THROW(impl->getDoubleClickTime());
    EXPECT_NO_THROW(impl->mainGetPeerOptionSync(QStringLiteral("1"), QStringLiteral("k")));
}

TEST_F(BridgeCalls, AsyncErrorReplyFailsWithTheCoreError) {
    // A scripted reply serves the next call of this operation and is then used up. The four places
    // are the status, the error code, the message and the details.
    velmora_sim_script_reply("main_get_option", R"([1, "E", "m", null])");
    auto r = await(impl->mainGetOption(QStringLiteral("x")));
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(errorIs<CoreCallError>(r.error, [](const CoreCallError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("E"));
        EXPECT_EQ(e.message(), QStringLiteral("m"));
        // A JSON null in the last place must arrive as a null value and not as a text.
        EXPECT_TRUE(e.details().isNull());
    }));
}

struct BadReply {
    const char *raw;
    const char *expectedText; // BridgeError text, or nullptr for the stream-end error
};

TEST_F(BridgeCalls, MalformedAsyncRepliesFailThatCallOnly) {
    // The first four have no known form: a wrong status, no list at all, an empty list, and a
    // success without its value. [2] ends a stream, which a call with one answer cannot accept,
    // and [0, 5] is well formed but carries a number where a text is due.
    const BadReply cases[] = {
        {R"([7, "x"])", "Unsupported message, action=7 raw=[7, x]"},
        {R"("hello")", "Unsupported message, action=hello raw=hello"},
        {R"([])", "Unsupported message, action=[] raw=[]"},
        {R"([0])", "Unsupported message, action=0 raw=[0]"},
        {R"([2])", nullptr},
        {R"([0, 5])", "type error: expected a text but got 5"},
    };
    for (const auto &c : cases) {
        velmora_sim_script_reply("main_get_option", c.raw);
        auto r = await(impl->mainGetOption(QStringLiteral("x")));
        ASSERT_TRUE(r.finished) << c.raw;
        // A null text marks the case that ends in a different error type, so there is no message
        // to compare.
        if (!c.expectedText) {
            EXPECT_TRUE(errorIs<StreamEndedError>(r.error, [](const auto &) {})) << c.raw;
        } else {
            EXPECT_TRUE(errorIs<BridgeError>(r.error, [&](const BridgeError &e) {
                EXPECT_EQ(e.text(), QString::fromUtf8(c.expectedText));
            })) << c.raw;
        }
    }
    // The binding is still fine afterwards.
    auto ok = await(impl->mainGetOption(QStringLiteral("x")));
    EXPECT_FALSE(ok.error);
}

// Counts frees of sync results while passing them on to the core.
std::atomic<int> gFrees{0};
// Set by countingLookup() before a binding exists. countingFree() calls through it, so that
// function must not run earlier.
void (*gRealFree)(WireSyncReturn) = nullptr;
void countingFree(WireSyncReturn r) {
    ++gFrees;
    gRealFree(r);
}

// The replacement has to be a plain function that the binding can call by address. It can capture
// nothing, which is why the counter and the real function are globals.
VelmoraWire::Lookup countingLookup() {
    gRealFree = reinterpret_cast<void (*)(WireSyncReturn)>(dlsym(RTLD_DEFAULT, "free_WireSyncReturn"));
    return [](const char *name) -> void * {
        // Just this one name is swapped. Other names resolve as usual, so the rest of the core
        // works unchanged.
        if (std::string_view(name) == "free_WireSyncReturn") return reinterpret_cast<void *>(&countingFree);
        return dlsym(RTLD_DEFAULT, name);
    };
}

struct SyncCase {
    const char *record;
    const char *code;
    const char *message; // nullptr: do not check
};

TEST(BridgeSync, FailuresRaiseTheirCodesAndFreeTheRecordOnce) {
    ComposedAppInstance instance;
    VelmoraImpl impl(instance, countingLookup());
    // A record is a pair of a value and a success flag. ["no peer", false] is a proper failure and
    // passes its text on as EXECUTE_SYNC. The others abort: 5 is not a text in either role, and
    // the last two are not pairs.
    const SyncCase cases[] = {
        {R"([5, true])", "EXECUTE_SYNC_ABORT", nullptr},  {R"(["no peer", false])", "EXECUTE_SYNC", "no peer"},
        {R"([5, false])", "EXECUTE_SYNC_ABORT", nullptr}, {R"("not a record")", "EXECUTE_SYNC_ABORT", nullptr},
        {R"([1, 2, 3])", "EXECUTE_SYNC_ABORT", nullptr},
    };
    for (const auto &c : cases) {
        // Reset for each case, so that the count below belongs to this one call.
        gFrees = 0;
        velmora_sim_script_reply("translate", c.record);
        try {
            impl.translate(QStringLiteral("k"), QStringLiteral("en"));
            // Reached only when the call returned normally, which would otherwise pass without
            // notice.
            ADD_FAILURE() << c.record << " did not fail";
        } catch (const CoreCallError &e) {
            EXPECT_EQ(e.code(), QString::fromUtf8(c.code)) << c.record;
            if (c.message) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
            }
        }
        // Exactly one on the failing path too: none would leak the core's record, and two would
        // free the same memory twice.
        EXPECT_EQ(gFrees.load(), 1) << c.record;
    }
    gFrees = 0;
    velmora_sim_script_reply("translate", R"(["Hallo", true])");
    EXPECT_EQ(impl.translate(QStringLiteral("Hello"), QStringLiteral("de")), QStringLiteral("Hallo"));
    EXPECT_EQ(gFrees.load(), 1);
}

TEST(BridgeBinding, MissingSymbolFailsBeforeTheFutureAndIsLookedUpAgain) {
    // The lookup captures the map and the flag by reference. Both are declared before the binding,
    // so they outlive it.
    std::map<std::string, int> lookups;
    bool hide = true;
    ComposedAppInstance instance;
    VelmoraImpl impl(instance, [&](const char *name) -> void * {
        lookups[name]++;
        if (hide && (std::string_view(name) == "wire_main_get_option" || std::string_view(name) == "wire_translate"))
            return nullptr;
        return dlsym(RTLD_DEFAULT, name);
    });
    // Async: thrown by the method itself, no task is made.
    EXPECT_THROW(impl.mainGetOption(QStringLiteral("k")), SymbolLookupError);
    // Sync: the sync abort error.
    try {
        // The same missing symbol as in the asynchronous case, but a synchronous call wraps it in
        // its own error type with the abort code.
        impl.translate(QStringLiteral("k"), QStringLiteral("en"));
        ADD_FAILURE();
    } catch (const CoreCallError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("EXECUTE_SYNC_ABORT"));
    }
    EXPECT_EQ(lookups["wire_main_get_option"], 1);

    // From here on the lookup finds the symbol. The call can succeed only if the earlier miss was
    // not remembered, and the count of 2 shows that it asked again.
    hide = false;
    auto r = await(impl.mainGetOption(QStringLiteral("k")));
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(lookups["wire_main_get_option"], 2);
    // Bound now: no further lookups.
    await(impl.mainGetOption(QStringLiteral("k")));
    EXPECT_EQ(lookups["wire_main_get_option"], 2);
}

// The limit holds for each instance, not for the process: the second binding throws in its
// constructor while the first is alive, yet another instance takes one at the same time.
TEST(BridgeBinding, ASecondTransportInOneInstanceFails) {
    ComposedAppInstance instance;
    VelmoraImpl first(instance);
    EXPECT_THROW(VelmoraImpl second(instance), std::logic_error);
    ComposedAppInstance other;
    EXPECT_NO_THROW(VelmoraImpl third(other));
}

TEST_F(BridgeCalls, EncodersMakeTheRecordsTheCoreExpects) {
    // An empty text becomes a record of length 0, while a missing optional text becomes a null
    // pointer. The core can so tell "empty" from "not given".
    auto &p = impl->platform();
    wire_uint_8_list *empty = p.api2wire_String(QString());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->len, 0);
    EXPECT_EQ(p.api2wire_opt_String(std::nullopt), nullptr);

    wire_StringList *none = p.api2wire_StringList({});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->len, 0);

    const QUuid id(QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    wire_uint_8_list *sid = p.api2wire_Uuid(id);
    ASSERT_EQ(sid->len, 16);
    // The digits of the id were picked so that byte i is i × 0x11, for example 0x44 at index 4.
    // The bytes must stand in the order in which they are written, and a layout that swaps the
    // first groups would start with 0x33.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sid->ptr[i], uint8_t(i * 0x11)) << i;

    wire_int_32_list *ints = p.api2wire_int_32_list({-1, 7});
    ASSERT_EQ(ints->len, 2);
    // The core reads these as 32-bit integers, so the storage must start at a multiple of 4.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ints->ptr) % 4, 0u);
    EXPECT_EQ(ints->ptr[0], -1);
    EXPECT_EQ(ints->ptr[1], 7);
    // The records are the core's once passed: hand each over so nothing leaks
    // (port 0 is no port, so the replies go nowhere).
    auto &wire = p.wire();
    // After these calls the pointers belong to the core and must not be read again, which is why
    // the checks all stand above.
    wire.wire_query_onlines(0, none);
    wire.wire_session_switch_display(0, true, sid, ints);
    // The answer of a synchronous call is a record the caller must free, so it goes straight into
    // the free function. This also hands over the empty text made at the start.
    wire.free_WireSyncReturn(wire.wire_translate(empty, p.api2wire_String(QStringLiteral("en"))));
}

// Counts the byte records the core makes for the app.
std::atomic<int> gRecordsMade{0};
// Filled in by the test below before it builds its binding, because the counting function passes
// each request on through it.
wire_uint_8_list *(*gRealNewBytes)(int32_t) = nullptr;
wire_uint_8_list *countingNewBytes(int32_t len) {
    ++gRecordsMade;
    return gRealNewBytes(len);
}

// Follows one counter through the whole test: 0 after a failed lookup and after an unused stream,
// 1 once a stream is listened to, and 2 after a call with one text argument.
TEST(BridgeBinding, ArgumentRecordsAreMadeOnlyWhenTheCoreTakesThem) {
    gRealNewBytes = reinterpret_cast<wire_uint_8_list *(*)(int32_t)>(dlsym(RTLD_DEFAULT, "new_uint_8_list_0"));
    bool hide = true;
    ComposedAppInstance instance;
    VelmoraImpl impl(instance, [&](const char *name) -> void * {
        // The maker of byte records is always replaced, whereas the entry point is missing just as
        // long as hide is set.
        if (std::string_view(name) == "new_uint_8_list_0") return reinterpret_cast<void *>(&countingNewBytes);
        if (hide && std::string_view(name) == "wire_main_get_option") return nullptr;
        return dlsym(RTLD_DEFAULT, name);
    });
    gRecordsMade = 0;
    // A missing entry point: nothing was made that only the core could free.
    EXPECT_THROW(impl.mainGetOption(QStringLiteral("k")), SymbolLookupError);
    EXPECT_EQ(gRecordsMade.load(), 0);
    // A stream that is never listened to makes none either.
    { auto stream = impl.startGlobalEventStream(QStringLiteral("main")); }
    EXPECT_EQ(gRecordsMade.load(), 0);
    // Listened to, its argument goes to the core.
    QObject context;
    auto stream = impl.startGlobalEventStream(QStringLiteral("sanitize-probe"));
    // Listening is what starts the call to the core, so the record for the one argument is made
    // here and not when the stream was created.
    auto subscription = stream.listen(&context, [](QString) {});
    EXPECT_EQ(gRecordsMade.load(), 1);
    subscription.cancel();
    // With the entry point found, the call that threw before goes through and makes its single
    // record.
    hide = false;
    auto r = await(impl.mainGetOption(QStringLiteral("k")));
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(gRecordsMade.load(), 2);
}

TEST_F(BridgeCalls, ArgumentsReachTheCoreWithTheirValues) {
    // A fixed id, so the logged text can be compared literally further down.
    const QUuid sid(QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    // Two requests that differ in their body: none at all here, an empty text in the next one. The
    // log must keep them apart as null and "".
    await(impl->mainHttpRequest(QStringLiteral("http://127.0.0.1:1/x"), QStringLiteral("get"), std::nullopt,
                                QStringLiteral("{}")));
    await(impl->mainHttpRequest(QStringLiteral("http://127.0.0.1:1/y"), QStringLiteral("post"), QString(),
                                QStringLiteral("{}")));
    await(impl->queryOnlines({}));
    await(impl->queryOnlines({QStringLiteral("a"), QStringLiteral("b ü")}));
    await(impl->sessionSetSize(sid, 1, 1920, 1080));
    await(impl->sessionOpenTerminal(sid, 3, 24, 80));
    await(impl->sessionSwitchDisplay(true, sid, {0, 2}));
    // Synchronous, so it has already reached the core when it returns and there is nothing to
    // await.
    impl->sessionEnterOrLeave(sid, true);

    auto http = loggedCalls("main_http_request");
    ASSERT_EQ(http.size(), 2u);
    EXPECT_TRUE(http[0]["body"].is_null());
    EXPECT_EQ(http[1]["body"], "");

    auto onlines = loggedCalls("query_onlines");
    ASSERT_EQ(onlines.size(), 2u);
    EXPECT_EQ(onlines[0]["ids"], nlohmann::json::array());
    // The second id holds a blank and a letter outside ASCII, so a wrong encoding on the way would
    // show.
    EXPECT_EQ(onlines[1]["ids"], (nlohmann::json{"a", "b ü"}));

    auto size = loggedCalls("session_set_size");
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0]["sessionId"], "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(size[0]["display"], 1);
    EXPECT_EQ(size[0]["width"], 1920);
    EXPECT_EQ(size[0]["height"], 1080);

    auto term = loggedCalls("session_open_terminal");
    ASSERT_EQ(term.size(), 1u);
    // Rows and columns differ, 24 and 80, so two swapped arguments cannot pass unseen.
    EXPECT_EQ(term[0]["rows"], 24);
    EXPECT_EQ(term[0]["cols"], 80);

    auto sw = loggedCalls("session_switch_display");
    ASSERT_EQ(sw.size(), 1u);
    EXPECT_EQ(sw[0]["isDesktop"], true);
    EXPECT_EQ(sw[0]["value"], (nlohmann::json{0, 2}));

    EXPECT_EQ(loggedCalls("session_enter_or_leave").size(), 1u);
}

TEST_F(BridgeCalls, SecretsNeverReachTheOperationLog) {
    const QUuid sid = QUuid::createUuid();
    // Each confidential value contains the word "secret" and the harmless ones do not, so one
    // search over the whole log covers the two passwords here and the password and token below.
    await(impl->sessionLogin(sid, QStringLiteral("user"), QStringLiteral("os-secret"), QStringLiteral("pw-secret"),
                             true));
    impl->sessionAddSync(sid, QStringLiteral("123"), false, false, false, false, false, QString(), false,
                         QStringLiteral("pw-secret"), false, QStringLiteral("token-secret"));
    const std::string log = operationLog().dump();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    // The call itself must be in the log. Otherwise an empty log would satisfy the check above.
    EXPECT_NE(log.find("session_login"), std::string::npos);
}

} // namespace
