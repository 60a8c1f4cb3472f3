// Session settings: defaults, what the setters store is read back, and a
// later session to the same peer starts with it.
#include "session_test_support.h"

using namespace velmora;
using namespace velmora::testing;

namespace {

// Each test registers a simulated peer under an id of its own, opens a session to it with
// connected() and then works through the binding by the session's id. Calls are awaited one after
// another, so a value is stored before the next line reads it back. Some getters answer directly
// and need no await. Effects that the peer reports come back as stream events, so the tests wait
// for those by name and number. Settings are kept per peer and audit values per session, which is
// why two tests open a second session to the same peer.
TEST_F(SessionTest, DefaultsBeforeAnythingIsStored) {
    addSimPeer(simPeer("800000001"));
    auto &s = connected("800000001");
    const QUuid &sid = s.sid();
    EXPECT_EQ(await(impl_->sessionGetViewStyle(sid)).value, std::optional<QString>("original"));
    EXPECT_EQ(await(impl_->sessionGetScrollStyle(sid)).value, std::optional<QString>("scrollauto"));
    EXPECT_EQ(await(impl_->sessionGetImageQuality(sid)).value, std::optional<QString>("balanced"));
    // The custom quality comes as a list even when it holds a single number.
    EXPECT_EQ(await(impl_->sessionGetCustomImageQuality(sid)).value, std::optional<QList<int32_t>>(QList<int32_t>{50}));
    EXPECT_EQ(await(impl_->sessionGetEdgeScrollEdgeThickness(sid)).value, std::optional<int32_t>(100));
    // The star takes off the outer optional, which says that the call gave an answer; the inner
    // one is empty because nothing is stored yet.
    EXPECT_EQ(*await(impl_->sessionGetKeyboardMode(sid)).value, std::optional<QString>());
    EXPECT_EQ(*await(impl_->sessionGetTrackpadSpeed(sid)).value, std::optional<int32_t>());
    EXPECT_EQ(impl_->sessionGetReverseMouseWheelSync(sid), std::nullopt);
    EXPECT_EQ(*await(impl_->sessionGetOption(sid, "codec-preference")).value, std::optional<QString>());
    // For an option that is not stored this getter gives an empty string, where sessionGetOption
    // gives an empty optional.
    EXPECT_EQ(await(impl_->sessionGetPeerOption(sid, "local_dir")).value, QString());
    EXPECT_FALSE(impl_->sessionGetToggleOptionSync(sid, "view-only"));
    EXPECT_EQ(impl_->sessionGetDisplaysAsIndividualWindows(sid), std::nullopt);
    EXPECT_EQ(impl_->sessionGetCommonSync(sid, "is_screenshot_supported", ""), std::optional<QString>("true"));
    for (const char *mode : {"map", "translate", "legacy"})
        EXPECT_TRUE(impl_->sessionIsKeyboardModeSupported(sid, mode));
    EXPECT_FALSE(impl_->sessionIsKeyboardModeSupported(sid, "other"));
    // The answer is JSON text. Only the type of each entry is checked, so either value passes; a
    // codec that is missing reads as null and fails with its name.
    auto codecs = nlohmann::json::parse(await(impl_->sessionAlternativeCodecs(sid)).value->toStdString());
    for (const char *c : {"vp8", "av1", "h264", "h265"}) EXPECT_TRUE(codecs[c].is_boolean()) << c;
}

TEST_F(SessionTest, StoredSettingsAreReadBackAndKeptForThePeer) {
    addSimPeer(simPeer("800000002"));
    auto &s = connected("800000002");
    const QUuid &sid = s.sid();
    await(impl_->sessionSetViewStyle(sid, "adaptive"));
    await(impl_->sessionSetScrollStyle(sid, "scrolledge"));
    await(impl_->sessionSetImageQuality(sid, "custom"));
    await(impl_->sessionSetCustomImageQuality(sid, 150));
    // The setter takes a number, but the rate is read back below through sessionGetOption as the
    // text "60".
    await(impl_->sessionSetCustomFps(sid, 60));
    await(impl_->sessionSetEdgeScrollEdgeThickness(sid, 42));
    await(impl_->sessionSetKeyboardMode(sid, "map"));
    await(impl_->sessionSetTrackpadSpeed(sid, 250));
    await(impl_->sessionSetReverseMouseWheel(sid, "Y"));
    // Written once here, the option is read through two getters below: one returns an optional,
    // the other a plain string.
    await(impl_->sessionPeerOption(sid, "codec-preference", "av1"));
    await(impl_->sessionSetUiOption(sid, "custom_scale_percent", "125"));
    await(impl_->sessionSetDisplaysAsIndividualWindows(sid, "Y"));
    await(impl_->sessionSetUseAllMyDisplaysForTheRemoteSession(sid, "N"));

    // A new session to the same peer sees all of it.
    auto &later = connected("800000002");
    // The first id shows that the storing session reads its own values, the second that they
    // belong to the peer. The fixture holds sessions by pointer, so s and sid stay valid when
    // connecting the later one grows its list.
    for (const QUuid *id : {&sid, &later.sid()}) {
        EXPECT_EQ(await(impl_->sessionGetViewStyle(*id)).value, std::optional<QString>("adaptive"));
        EXPECT_EQ(await(impl_->sessionGetScrollStyle(*id)).value, std::optional<QString>("scrolledge"));
        EXPECT_EQ(await(impl_->sessionGetImageQuality(*id)).value, std::optional<QString>("custom"));
        EXPECT_EQ(await(impl_->sessionGetCustomImageQuality(*id)).value,
                  std::optional<QList<int32_t>>(QList<int32_t>{150}));
        EXPECT_EQ(await(impl_->sessionGetOption(*id, "custom-fps")).value, std::optional<QString>("60"));
        EXPECT_EQ(await(impl_->sessionGetEdgeScrollEdgeThickness(*id)).value, std::optional<int32_t>(42));
        EXPECT_EQ(await(impl_->sessionGetKeyboardMode(*id)).value, std::optional<QString>("map"));
        EXPECT_EQ(await(impl_->sessionGetTrackpadSpeed(*id)).value, std::optional<int32_t>(250));
        EXPECT_EQ(impl_->sessionGetReverseMouseWheelSync(*id), std::optional<QString>("Y"));
        EXPECT_EQ(await(impl_->sessionGetOption(*id, "codec-preference")).value, std::optional<QString>("av1"));
        EXPECT_EQ(await(impl_->sessionGetPeerOption(*id, "codec-preference")).value, QString("av1"));
        EXPECT_EQ(await(impl_->sessionGetUiOption(*id, "custom_scale_percent")).value, std::optional<QString>("125"));
        EXPECT_EQ(impl_->sessionGetDisplaysAsIndividualWindows(*id), std::optional<QString>("Y"));
        EXPECT_EQ(impl_->sessionGetUseAllMyDisplaysForTheRemoteSession(*id), std::optional<QString>("N"));
    }
    // The running session's picture follows the new rate.
    EXPECT_EQ(nlohmann::json::parse(simText(velmora_sim_session_screen(s.sidText().c_str())))["fps"], 60);
}

TEST_F(SessionTest, ToggleFlipsAreReadBackAndCommandsAreNotStored) {
    addSimPeer(simPeer("800000003"));
    auto &s = connected("800000003");
    const QUuid &sid = s.sid();
    // The call flips a toggle and cannot set it, so each one must start as false. Two flips take
    // it from false to true and back, which leaves the session as it was for the next name.
    for (const char *toggle :
         {"view-only", "show-remote-cursor", "disable-clipboard", "privacy-mode", "collapse_toolbar"}) {
        EXPECT_FALSE(impl_->sessionGetToggleOptionSync(sid, toggle)) << toggle;
        await(impl_->sessionToggleOption(sid, toggle));
        EXPECT_TRUE(impl_->sessionGetToggleOptionSync(sid, toggle)) << toggle;
        EXPECT_EQ(await(impl_->sessionGetToggleOption(sid, toggle)).value, std::optional<std::optional<bool>>(true))
            << toggle;
        await(impl_->sessionToggleOption(sid, toggle));
        EXPECT_FALSE(impl_->sessionGetToggleOptionSync(sid, toggle)) << toggle;
    }
    // The loop flipped privacy-mode twice, and each flip is reported by an event of its own.
    EXPECT_TRUE(s.waitFor("update_privacy_mode", 2));

    // Blocking and unblocking are two separate commands. Their result shows only in the event's
    // input_state, while the toggle getter keeps saying false.
    await(impl_->sessionToggleOption(sid, "block-input"));
    ASSERT_TRUE(s.waitFor("update_block_input_state"));
    EXPECT_EQ(s.events("update_block_input_state").back()["input_state"], "on");
    EXPECT_FALSE(impl_->sessionGetToggleOptionSync(sid, "block-input"));
    await(impl_->sessionToggleOption(sid, "unblock-input"));
    // The "on" event is still in the list, so waiting for one event would return at once and
    // back() could still be the old state.
    ASSERT_TRUE(s.waitFor("update_block_input_state", 2));
    EXPECT_EQ(s.events("update_block_input_state").back()["input_state"], "off");
}

TEST_F(SessionTest, KeyboardModesFollowThePeerAndAuditValuesStayWithTheSession) {
    // The extra object is merged over the default peer, so this one differs only in its keyboard
    // modes.
    addSimPeer(simPeer("800000004", {{"keyboard_modes", {"legacy"}}}));
    auto &s = connected("800000004");
    EXPECT_FALSE(impl_->sessionIsKeyboardModeSupported(s.sid(), "map"));
    EXPECT_TRUE(impl_->sessionIsKeyboardModeSupported(s.sid(), "legacy"));

    EXPECT_EQ(impl_->sessionGetAuditServerSync(s.sid(), "conn"), QString());
    await(impl_->sessionSetAuditGuid(s.sid(), "guid-1"));
    await(impl_->sessionSendNote(s.sid(), "all fine"));
    EXPECT_EQ(impl_->sessionGetAuditGuid(s.sid()), QString("guid-1"));
    EXPECT_EQ(impl_->sessionGetLastAuditNote(s.sid()), QString("all fine"));
    auto &other = connected("800000004");
    // The same peer but a new session: the guid set above does not carry over, unlike the stored
    // settings.
    EXPECT_EQ(impl_->sessionGetAuditGuid(other.sid()), QString());
}

} // namespace
