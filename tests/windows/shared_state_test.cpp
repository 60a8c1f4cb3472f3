/*
 * Checks the life of the named shared states against a fake registry: create, create again, find
 * and remove. An entry is found by the kind of state together with its tag, so init, find and
 * remove must be given the same id. A second init keeps the object, and with it the subscribers,
 * while the value is put back for some kinds and kept for others.
 */
#include "windows_fixture.h"

namespace velmora::testing {
namespace {

TEST(SharedStates, InitMakesTheValuesOnceAndResetsThemLater) {
    FakeRegistry r;
    QObject context;
    initSharedStates(r, "p1");
    EXPECT_EQ(PrivacyModeState::find(r, "p1").value(), "");
    EXPECT_TRUE(KeyboardEnabledState::find(r, "p1").value());
    EXPECT_EQ(CurrentDisplayState::find(r, "p1").value(), 0);
    EXPECT_FALSE(PeerBoolOption::find(r, "p1").value());

    // The address is kept to compare after the second init: a new object there would leave the
    // subscriber below listening to the old one.
    auto *keyboard = &KeyboardEnabledState::find(r, "p1");
    std::vector<bool> seen;
    // Subscribing does not report the current value: seen holds only the false from set and the
    // true from the second init, not the true it started with.
    keyboard->subscribe(&context, [&](bool v) { seen.push_back(v); });
    keyboard->set(false);
    PrivacyModeState::find(r, "p1").set("impl_a");
    CurrentDisplayState::find(r, "p1").set(2);
    UnreadChatCountState::find(r, "p1").set(5);
    FingerprintState::find(r, "p1").set("ab:cd");
    ConnectionTypeState::init(r, "p1");
    ConnectionTypeState::find(r, "p1").setDirect(false);

    initSharedStates(r, "p1");
    ConnectionTypeState::init(r, "p1");
    EXPECT_EQ(&KeyboardEnabledState::find(r, "p1"), keyboard) << "watchers keep the same value";
    EXPECT_TRUE(keyboard->value());
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_EQ(PrivacyModeState::find(r, "p1").value(), "impl_a") << "kept";
    EXPECT_EQ(ConnectionTypeState::find(r, "p1").direct.value(), "_relay") << "kept";
    EXPECT_EQ(CurrentDisplayState::find(r, "p1").value(), 0);
    EXPECT_EQ(UnreadChatCountState::find(r, "p1").value(), 0);
    EXPECT_EQ(FingerprintState::find(r, "p1").value(), "");
}

TEST(SharedStates, TagsAreDistinctAndRemovalIsQuiet) {
    FakeRegistry r;
    EXPECT_EQ(PrivacyModeState::tag("a b"), "privacy_mode_a b");
    EXPECT_EQ(PeerBoolOption::tag("p"), "peer_{zoom-cursor}_p");
    initSharedStates(r, "1");
    initSharedStates(r, "12");
    BlockInputState::find(r, "1").set(true);
    EXPECT_FALSE(BlockInputState::find(r, "12").value());

    // Same tag text, different states.
    ShowRemoteCursorState::init(r, "lock_x");
    ShowRemoteCursorLockState::init(r, "x");
    ShowRemoteCursorState::find(r, "lock_x").set(true);
    EXPECT_FALSE(ShowRemoteCursorLockState::find(r, "x").value());

    // These ids were never set up, and removing them must not throw. The size is taken afterwards,
    // so the count below covers the removal of "1" alone.
    removeSharedStates(r, "nobody");
    ConnectionTypeState::remove(r, "nobody");
    const auto before = r.size();
    removeSharedStates(r, "1");
    // Ten entries go with id "1"; those of "12" stay, although the ids begin alike.
    EXPECT_EQ(r.size(), before - 10);
    EXPECT_THROW(FingerprintState::find(r, "1"), std::out_of_range);
    EXPECT_NO_THROW(FingerprintState::find(r, "12"));
}

TEST(SharedStates, PeerOptionAsksItsInitialValueEveryTime) {
    FakeRegistry r;
    int asked = 0;
    // The callback gives true on its first call and false on its second, so an answer remembered
    // from the first init would fail the last check.
    PeerBoolOption::init(r, "p", [&] { return ++asked == 1; });
    EXPECT_TRUE(PeerBoolOption::find(r, "p").value());
    PeerBoolOption::init(r, "p", [&] { return ++asked == 1; });
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(PeerBoolOption::find(r, "p").value());
}

TEST(SharedStates, RemoteCountStartsAtOne) {
    FakeRegistry r;
    RemoteCountState::init(r);
    EXPECT_EQ(RemoteCountState::find(r).value(), 1);
    RemoteCountState::find(r).set(4);
    auto *same = &RemoteCountState::find(r);
    RemoteCountState::init(r);
    EXPECT_EQ(&RemoteCountState::find(r), same);
    EXPECT_EQ(same->value(), 1);
}

} // namespace
} // namespace velmora::testing
