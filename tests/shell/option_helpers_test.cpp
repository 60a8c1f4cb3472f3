// Option texts to booleans and back, in ordinary and custom-client builds.
#include "common/option_helpers.h"
#include "shell_fixture.h"

namespace velmora::testing {
namespace {

// Two table tests check the pure conversions, where the key decides how a text reads and which
// text is written. The fixture tests then go through a bound main instance: setters are checked by
// the calls the core logged, getters by a reply scripted just before the call. A scripted reply
// serves one call, so it has to be queued again for the next. Whether the build is a custom client
// is asked of the core and changes the stored texts, but not the boolean they read back as.
TEST(OptionHelpers, Option2BoolTable) {
    struct Case {
        const char *key, *value;
        bool expected;
    };
    // Two rules show here. Keys beginning with "enable-" and keys of no special family are on
    // unless the text is exactly "N", so even "n" reads as true. Keys beginning with "allow-", and
    // "stop-service", "direct-server" and "force-always-relay", are off unless the text is exactly
    // "Y", so "true" reads as false.
    const Case cases[] = {
        {"enable-x", "", true},
        {"enable-x", "Y", true},
        {"enable-x", "N", false},
        {"enable-x", "n", true},
        {"enable-x", "other", true},
        {"allow-x", "", false},
        {"allow-x", "Y", true},
        {"allow-x", "N", false},
        {"allow-x", "y", false},
        {"stop-service", "Y", true},
        {"stop-service", "", false},
        {"direct-server", "y", false},
        {"force-always-relay", "Y", true},
        {"force-always-relay", "true", false},
        {"theme", "", true},
        {"theme", "N", false},
        {"x-enable-y", "", true},
        // The "enable-" prefix is tested before the off-by-default family.
        {"enable-allow-x", "", true},
    };
    for (const auto &c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
}

TEST(OptionHelpers, Bool2OptionTableInBothBuilds) {
    struct Case {
        const char *key;
        bool value;
        const char *ordinary, *custom;
    };
    // An ordinary build writes a default as the empty text: "enable-x" on and "allow-x" off both
    // give "". A custom client spells the same values out as "Y" and "N". The punch and webrtc
    // keys and those of no family are written out in both builds, although they read by the
    // on-by-default rule.
    const Case cases[] = {
        {"enable-x", true, "", "Y"},
        {"enable-x", false, "N", "N"},
        {"allow-x", true, "Y", "Y"},
        {"allow-x", false, "", "N"},
        {"stop-service", false, "", "N"},
        {"direct-server", true, "Y", "Y"},
        {"force-always-relay", false, "", "N"},
        {"enable-udp-punch", true, "Y", "Y"},
        {"enable-ipv6-punch", false, "N", "N"},
        {"enable-webrtc", true, "Y", "Y"},
        {"theme", true, "Y", "Y"},
        {"other", false, "N", "N"},
    };
    // The same stored text can mean opposite things: "" reads as true for "enable-x" and as false
    // for "allow-x". The round trip therefore has to use one key for both directions.
    for (const auto &c : cases) {
        EXPECT_EQ(bool2option(c.key, c.value, false), QString::fromLatin1(c.ordinary)) << c.key << " " << c.value;
        EXPECT_EQ(bool2option(c.key, c.value, true), QString::fromLatin1(c.custom)) << c.key << " " << c.value;
        // Reading back what was stored gives the same boolean.
        EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, false)), c.value) << c.key;
        EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, true)), c.value) << c.key;
    }
}

class OptionStores : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        app = boundInstance("main", DesktopType::main);
        // Start-up makes calls of its own; clearing them lets the tests count log entries from
        // zero.
        velmora_sim_clear_operation_log();
    }
    std::unique_ptr<AppInstance> app;
};

TEST_F(OptionStores, SettersStoreTheOrdinaryBuildForms) {
    ASSERT_TRUE(await(mainSetBoolOption(*app, "enable-x", true)).finished);
    ASSERT_TRUE(await(mainSetLocalBoolOption(*app, "allow-y", false)).finished);
    ASSERT_TRUE(await(mainSetBoolOption(*app, "enable-webrtc", true)).finished);
    // Three setters ran, but the local one goes to main_set_local_option, which leaves two entries
    // here.
    const auto global = loggedCalls("main_set_option");
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0], (nlohmann::json{{"key", "enable-x"}, {"value", ""}}));
    EXPECT_EQ(global[1], (nlohmann::json{{"key", "enable-webrtc"}, {"value", "Y"}}));
    EXPECT_EQ(loggedCalls("main_set_local_option").at(0), (nlohmann::json{{"key", "allow-y"}, {"value", ""}}));
    EXPECT_EQ(defaultOptionTheme(*app), "");
    EXPECT_EQ(defaultOptionWhitelist(*app), "");
}

TEST_F(OptionStores, ACustomClientStoresDefaultsExplicitlyAndIsAskedOnce) {
    // This has to be queued before the first setter, because that is when the question is put to
    // the core.
    velmora_sim_script_reply("is_custom_client", "[true, true]");
    ASSERT_TRUE(await(mainSetBoolOption(*app, "enable-x", true)).finished);
    ASSERT_TRUE(await(mainSetBoolOption(*app, "stop-service", false)).finished);
    const auto global = loggedCalls("main_set_option");
    ASSERT_EQ(global.size(), 2u);
    EXPECT_EQ(global[0]["value"], "Y");
    EXPECT_EQ(global[1]["value"], "N");
    // Two setters ran on one question, so the second worked from the answer already received.
    EXPECT_EQ(loggedCalls("is_custom_client").size(), 1u);
    EXPECT_EQ(defaultOptionYes(*app), "Y");
    EXPECT_EQ(defaultOptionNo(*app), "N");
    EXPECT_EQ(defaultOptionLang(*app), "default");
    EXPECT_EQ(defaultOptionTheme(*app), "system");
    // A lone comma is the explicit form of an empty list; whitelistNotEmpty answers false for it,
    // as for "".
    EXPECT_EQ(defaultOptionWhitelist(*app), ",");
    EXPECT_EQ(defaultOptionApproveMode(*app), "password-click");
    EXPECT_EQ(defaultOptionAccessMode(*app), "custom");
}

TEST_F(OptionStores, GettersConvertWithTheKeyRule) {
    // The awaited call is scripted as [0, value], the calls read at once below as [value, true].
    velmora_sim_script_reply("main_get_option", R"([0, ""])");
    auto r = await(mainGetBoolOption(*app, "allow-remote-restart"));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.value, false);
    velmora_sim_script_reply("main_get_option_sync", R"(["", true])");
    EXPECT_TRUE(mainGetBoolOptionSync(*app, "enable-keyboard"));
    velmora_sim_script_reply("main_get_local_option", R"(["N", true])");
    EXPECT_FALSE(mainGetLocalBoolOptionSync(*app, "enable-x"));
    velmora_sim_script_reply("main_get_peer_option_sync", R"(["y", true])");
    EXPECT_FALSE(mainGetPeerBoolOptionSync(*app, "123"));
    velmora_sim_script_reply("main_get_peer_option_sync", R"(["Y", true])");
    EXPECT_TRUE(mainGetPeerBoolOptionSync(*app, "123"));
    // The peer getter is given just the peer's id; the option key is its own choice. As an
    // "allow-" key it needs exactly "Y", which is why "y" gave false above.
    EXPECT_EQ(loggedCalls("main_get_peer_option_sync").at(0)["key"], "allow-wayland-keyboard");
}

TEST_F(OptionStores, DerivedChecks) {
    for (const auto &[stored, notEmpty] :
         std::vector<std::pair<const char *, bool>>{{"", false}, {",", false}, {"1.2.3.4", true}}) {
        // Both checks read the same core call, and each uses up one reply, hence the repeated
        // scripting.
        velmora_sim_script_reply("main_get_option_sync", (nlohmann::json::array({stored, true})).dump().c_str());
        EXPECT_EQ(whitelistNotEmpty(*app), notEmpty) << stored;
        velmora_sim_script_reply("main_get_option_sync", (nlohmann::json::array({stored, true})).dump().c_str());
        EXPECT_EQ(idWhitelistNotEmpty(*app), notEmpty) << stored;
    }
    // These switches take effect on an exact "Y" alone; other texts that look affirmative leave
    // the feature available.
    for (const auto &[stored, disabled] :
         std::vector<std::pair<const char *, bool>>{{"y", false}, {"true", false}, {"Y", true}}) {
        velmora_sim_script_reply("main_get_buildin_option", (nlohmann::json::array({stored, true})).dump().c_str());
        EXPECT_EQ(isUnlockPinDisabled(*app), disabled) << stored;
        velmora_sim_script_reply("main_get_buildin_option", (nlohmann::json::array({stored, true})).dump().c_str());
        EXPECT_EQ(isChangeIdDisabled(*app), disabled) << stored;
        velmora_sim_script_reply("main_get_buildin_option", (nlohmann::json::array({stored, true})).dump().c_str());
        EXPECT_EQ(isChangePermanentPasswordDisabled(*app), disabled) << stored;
    }
    velmora_sim_script_reply("main_is_option_fixed", "[true, true]");
    EXPECT_TRUE(isOptionFixed(*app, "enable-x"));
    // The scripted reply was spent on the line before, so this call gets the core's own answer,
    // which is not fixed.
    EXPECT_FALSE(isOptionFixed(*app, "enable-x"));
}

} // namespace
} // namespace velmora::testing
