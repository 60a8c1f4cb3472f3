// The toolbar's display menu on real remote tabs against the stand-in core:
// what it offers for the session, how its choices reach the peer and the
// view, and the entry builders behind it.
#include "desktop/session_notices.h"
#include "toolbar/menu_rows.h"
#include "toolbar/toolbar_fixture.h"

#include "common/shared_state.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/message_box.h"
#include "desktop/toolbar/custom_scale_controls.h"
#include "desktop/toolbar/display_menu.h"
#include "desktop/toolbar/privacy_entries.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/toolbar/remote_toolbar_state.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/registry_tags.h"
#include "platform/async_util.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "utils/scale.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace velmora::testing {
namespace {

using toolbar::DisplayMenu;
using toolbar::MenuEntryRow;
using toolbar::ToolbarMenu;
using velmora::FutureSlot;

// The tests take two routes. Some click through the open menu and check what the core and the
// canvas report; others call the entry builders with ffi() and run an entry's onChanged by hand.
// Both need a page opened for an id returned by peer().
class DisplayMenuTest : public ToolbarSessionTest {
protected:
    DisplayMenu *button() { return page_->toolbar()->bar()->findChild<DisplayMenu *>(QStringLiteral("displayMenu")); }
    // An open menu is returned as it is; the button is pressed only when it has none. After a
    // choice that may replace the menu, tests fetch it again through the button, since an earlier
    // pointer may be stale.
    ToolbarMenu *openMenu() {
        DisplayMenu *b = button();
        if (!b) return nullptr;
        if (!b->openMenu()) QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        settleUntil([&] { return b->openMenu() && b->openMenu()->isVisible(); });
        return b->openMenu();
    }
    void closeMenu() {
        // Does nothing but settle when there is no button or no open menu, so it can be called in
        // either state.
        if (auto *m = button() ? button()->openMenu() : nullptr) m->close();
        settleFor(20);
    }
    FFI &ffi() { return page_->ffi(); }
    QString tr(const char *key) { return toolbar::entryText(ffi(), QString::fromLatin1(key)); }
    // The style is first written to the core and then taken over by the canvas. Both steps are
    // awaited, because the menu's entries depend on the style and on whether the picture
    // overflows.
    void setViewStyle(const QString &style) {
        awaitDone(core().sessionSetViewStyle(ffi().sessionId(), style));
        awaitDone(ffi().canvasModel()->updateViewStyle());
        settleFor(30);
    }
    // Runs the event loop until the coroutine has its result, so that the asynchronous entry
    // builders can be used like plain functions. The task is moved and cannot be awaited again.
    template <typename T> T run(QCoro::Task<T> task) { return awaitValue(std::move(task)); }
};

// ---------------------------------------------------------------- composition

TEST_F(DisplayMenuTest, ARemoteDesktopOffersItsGroupsInOrder) {
    ASSERT_NE(openPage(peer()), nullptr);
    ToolbarMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const QStringList shown = labels(rowsOf(menu));
    // The exact list also fixes the order of the groups. One row is a literal and not a
    // translation key: it takes the place of "Enable file copy and paste" when file clipboard is
    // not offered.
    const QStringList expected{tr("Scale original"),
                               tr("Scale adaptive"),
                               tr("Scale custom"),
                               tr("ScrollAuto"),
                               tr("Scrollbar"),
                               tr("ScrollEdge"),
                               tr("Image Quality"),
                               tr("Codec"),
                               tr("Resolution"),
                               tr("Show remote cursor"),
                               tr("Show quality monitor"),
                               tr("Mute"),
                               QStringLiteral("此設備未提供檔案貼上，請使用檔案傳輸"),
                               tr("Disable clipboard"),
                               tr("Lock after session end")};
    EXPECT_EQ(shown, expected);
}

TEST_F(DisplayMenuTest, ACameraViewShowsOnlyTheGroupsThatApplyToIt) {
    const QString id = peer();
    // A camera-view session of its own, as its window would start it.
    auto bundle = std::make_shared<FFI>(*main_);
    main_->registry().put<FFI>(bundle, id);
    RegistryTags tags(main_->registry());
    initSharedStates(tags, id);
    bundle->start({.id = id, .kind = ConnType::viewCamera});
    bundle->ffiModel().updateEventListener(bundle->sessionId(), id);
    // Waits for the peer's information before the button is made, because the menu is composed
    // from what the session knows about the peer.
    ASSERT_TRUE(settleUntil([&] { return bundle->ffiModel().pi.infoReceived; }));
    QWidget host;
    auto *b = new DisplayMenu(
        id, *bundle, [](bool) {}, &host);
    // A bare widget serves as the bar here. The button is its child and goes with it, and host is
    // declared after bundle, so the button is destroyed before the local reference to the session
    // it uses.
    host.show();
    QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_TRUE(settleUntil([&] { return b->openMenu() != nullptr; }));
    QStringList shown = labels(rowsOf(b->openMenu()));
    auto t = [&](const char *k) { return toolbar::entryText(*bundle, QString::fromLatin1(k)); };
    // Whether the window can be fitted to the picture depends on its frame
    // on this screen (screen_adjustor_test covers it), not on the session kind.
    shown.removeAll(t("Adjust Window"));
    // Compared with a remote desktop, six rows are missing: resolution, remote cursor, mute, the
    // file paste row, clipboard and the lock after the session. They act on a desktop, its sound
    // or its input, not on a camera picture.
    EXPECT_EQ(shown,
              (QStringList{t("Scale original"), t("Scale adaptive"), t("Scale custom"), t("ScrollAuto"), t("Scrollbar"),
                           t("ScrollEdge"), t("Image Quality"), t("Codec"), t("Show quality monitor")}));
    b->openMenu()->close();
    // This session was not opened with openPage(), so the test closes it and removes it from the
    // registry itself.
    awaitDone(bundle->close(true));
    main_->registry().remove<FFI>(id);
}

TEST_F(DisplayMenuTest, TheScrollGroupFollowsViewStyleAndOverflow) {
    // Two rules are crossed here. The view style decides whether the scroll group is shown:
    // adaptive hides it, original and custom show it. Overflow then decides whether it is enabled,
    // so original with a small picture gives a group that is visible but disabled.
    struct Case {
        const char *style;
        bool bigPeer; // larger than the window: the image overflows at scale 1
        bool shown;
        bool enabled;
    } cases[] = {
        {"adaptive", true, false, false}, {"original", false, true, false}, {"original", true, true, true},
        {"custom", true, true, true},     {"custom", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.bigPeer ? " big" : " small"));
        const nlohmann::json big{{"displays", {{{"x", 0}, {"y", 0}, {"width", 2400}, {"height", 1600}}}}};
        const QString id = peer(c.bigPeer ? big : nlohmann::json::object());
        ASSERT_NE(openPage(id), nullptr);
        setViewStyle(QString::fromLatin1(c.style));
        ToolbarMenu *menu = openMenu();
        ASSERT_NE(menu, nullptr);
        const auto rows = rowsOf(menu);
        const Row *edge = find(rows, tr("ScrollEdge"));
        EXPECT_EQ(edge != nullptr, c.shown);
        // For adaptive there is no row to look at, and the enabled column says nothing.
        if (edge) {
            EXPECT_EQ(edge->enabled, c.enabled);
            EXPECT_EQ(find(rows, tr("ScrollAuto"))->enabled, c.enabled);
        }
        closeMenu();
        closeSession(id);
    }
}

TEST_F(DisplayMenuTest, ScaleCustomKeepsTheMenuOpenAndShowsTheScaleRowUnderTheRadios) {
    ASSERT_NE(openPage(peer()), nullptr);
    ToolbarMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Kept in a variable because the row found points into it. Its selected value was read when
    // the rows were collected, so the rows are collected again after the click to see the change.
    const std::vector<Row> before = rowsOf(menu);
    const Row *custom = find(before, tr("Scale custom"));
    ASSERT_NE(custom, nullptr);
    EXPECT_FALSE(custom->selected);
    click(custom->widget);
    ASSERT_TRUE(runUntil([&] { return menu->findChild<CustomScaleMenuControls *>() != nullptr; }));
    // The row grows in over 220 ms, easing out.
    auto *slot = menu->findChild<CustomScaleMenuControls *>()->parentWidget();
    auto *grow = slot->findChild<QPropertyAnimation *>();
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->duration(), 220);
    EXPECT_EQ(grow->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(grow->propertyName(), QByteArray("maximumHeight"));
    EXPECT_TRUE(menu->isVisible()) << "the menu stays open for the scale row";
    EXPECT_EQ(run(core().sessionGetViewStyle(ffi().sessionId())), std::optional<QString>(QStringLiteral("custom")));
    const auto rows = rowsOf(menu);
    const Row *now = find(rows, tr("Scale custom"));
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->selected);
    // No divider between the radios and the row.
    auto *row = menu->findChild<CustomScaleMenuControls *>();
    // Positions are mapped into the menu's coordinates because the radio and the scale row have
    // different parents. A divider counts as wrong when its top lies between the bottom of the
    // radio and the top of the row; dividers inside the row itself are left out.
    const int radiosBottom = now->widget->mapTo(menu, QPoint(0, now->widget->height())).y();
    for (auto *d : menu->findChildren<toolbar::MenuDivider *>())
        if (d->isVisibleTo(menu) && !row->isAncestorOf(d)) {
            const int y = d->mapTo(menu, QPoint()).y();
            EXPECT_FALSE(y >= radiosBottom && y < row->mapTo(menu, QPoint()).y()) << "a divider above the row";
        }
    // With custom current, choosing it again closes the menu.
    click(now->widget);
    // A closed menu may already be gone or may only be hidden, so both states are accepted.
    EXPECT_TRUE(settleUntil([&] { return !button()->openMenu() || !button()->openMenu()->isVisible(); }));
}

TEST_F(DisplayMenuTest, ChoosingAScrollStyleStoresItAndTheEdgeBandSliderFollowsScrollEdge) {
    // The picture has to be larger than the window and shown at its original size, or the scroll
    // entries would be disabled and the clicks below would have no effect.
    const nlohmann::json big{{"displays", {{{"x", 0}, {"y", 0}, {"width", 2400}, {"height", 1600}}}}};
    ASSERT_NE(openPage(peer(big)), nullptr);
    setViewStyle(QStringLiteral("original"));
    ToolbarMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->findChild<EdgeThicknessControl *>(), nullptr);
    // The temporary list of rows lives until the end of this statement, which is long enough for
    // the click. The pointer from find() must not be kept beyond it.
    click(find(rowsOf(menu), tr("ScrollEdge"))->widget);
    // The menu is fetched from the button on each poll, because choosing a style may rebuild it.
    // The slider has to exist and also be visible.
    ASSERT_TRUE(settleUntil([&] {
        auto *m = button()->openMenu();
        return m && m->findChild<EdgeThicknessControl *>() && m->findChild<EdgeThicknessControl *>()->isVisible();
    }));
    EXPECT_EQ(run(core().sessionGetScrollStyle(ffi().sessionId())),
              std::optional<QString>(QStringLiteral("scrolledge")));
    EXPECT_EQ(ffi().canvasModel()->scrollStyle(), ScrollStyle::scrolledge);
    // The user moves the band to 38 px: stored and handed to the canvas.
    auto *band = button()->openMenu()->findChild<EdgeThicknessControl *>();
    band->slider()->setValue(18);
    // The slider was set to step 18, which stands for 38 px: it counts steps and not pixels, 20
    // lower than the thickness. The value is checked in the core and in the canvas, since storing
    // it alone would not change the running view.
    settleUntil([&] { return run(core().sessionGetEdgeScrollEdgeThickness(ffi().sessionId())) == 38; });
    EXPECT_EQ(run(core().sessionGetEdgeScrollEdgeThickness(ffi().sessionId())), std::optional<int32_t>(38));
    EXPECT_EQ(ffi().canvasModel()->edgeScrollEdgeThickness(), 38);
    // With scrolledge current, scrollauto keeps the menu open and the slider goes.
    menu = button()->openMenu();
    click(find(rowsOf(menu), tr("ScrollAuto"))->widget);
    ASSERT_TRUE(settleUntil([&] {
        auto *m = button()->openMenu();
        return m && m->isVisible() && !m->findChild<EdgeThicknessControl *>();
    }));
    // With scrollbar current, scrollauto closes it.
    menu = button()->openMenu();
    click(find(rowsOf(menu), tr("Scrollbar"))->widget);
    ASSERT_TRUE(settleUntil([&] { return !button()->openMenu() || !button()->openMenu()->isVisible(); }));
    // The choice of the scrollbar closed the menu, so it is opened again. This time the style left
    // behind is not scrolledge, and the same entry that kept the menu open before now closes it.
    menu = openMenu();
    click(find(rowsOf(menu), tr("ScrollAuto"))->widget);
    EXPECT_TRUE(settleUntil([&] { return !button()->openMenu() || !button()->openMenu()->isVisible(); }));
    EXPECT_TRUE(settleUntil([&] {
        return run(core().sessionGetScrollStyle(ffi().sessionId())) ==
               std::optional<QString>(QStringLiteral("scrollauto"));
    }));
}

// ---------------------------------------------------------------- codec

TEST_F(DisplayMenuTest, CodecEntriesFollowTheAlternativeCodecs) {
    // VP9 is listed whenever there are entries, although no case names it. An empty object, as
    // JSON or as text, gives no entries and no log line. Malformed input also gives none but is
    // logged, and one value that is not a boolean, such as "yes" for vp8, drops the whole list.
    struct Case {
        nlohmann::json codecs;
        QStringList labels; // "Auto" stands for its translation
        bool logged;
    } cases[] = {
        {"{}", {}, false},
        {nlohmann::json::object(), {}, false},
        {{{"av1", true}}, {"Auto", "VP9", "AV1"}, false},
        {{{"vp8", true}, {"h264", true}, {"h265", true}}, {"Auto", "VP8", "VP9", "H264", "H265"}, false},
        {"[true]", {}, true},
        {"not json", {}, true},
        {{{"vp8", "yes"}}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codecs.dump());
        const QString id = peer({{"alternative_codecs", c.codecs}});
        ASSERT_NE(openPage(id), nullptr);
        // Starts after the page is open and just before the builder is called, so that log lines
        // from opening the session do not count.
        LogCapture log;
        const auto entries = run(toolbar::toolbarCodec(ffi()));
        QStringList shown;
        // The automatic entry is recognised by its value, because its label may carry the name of
        // the codec in use.
        for (const auto &e : entries) shown << (e.value == QLatin1String("auto") ? QStringLiteral("Auto") : e.label);
        EXPECT_EQ(shown, c.labels);
        EXPECT_EQ(log.contains(QStringLiteral("Show Codec Preference err=")), c.logged);
        closeSession(id);
    }
}

TEST_F(DisplayMenuTest, ChoosingACodecReachesThePeerAndAutoNamesTheCodecInUse) {
    ASSERT_NE(openPage(peer({{"alternative_codecs", {{"h264", true}}}})), nullptr);
    const QUuid sid = ffi().sessionId();
    auto entries = run(toolbar::toolbarCodec(ffi()));
    auto h264 = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.value == "h264"; });
    ASSERT_NE(h264, entries.end());
    // Calls the handler as a choice in the menu would. The stored preference is checked only after
    // the quality status has named H264, which shows that the choice had an effect at the peer and
    // was not merely saved.
    h264->onChanged(QStringLiteral("h264"));
    // The peer switches; its quality status then names the codec.
    ASSERT_TRUE(settleUntil(
        [&] {
            return ffi().qualityMonitorModel().data().codecFormat == std::optional<QString>(QStringLiteral("H264"));
        },
        5000));
    EXPECT_EQ(run(core().sessionGetOption(sid, QStringLiteral("codec-preference"))),
              std::optional<QString>(QStringLiteral("h264")));
    // Going back to auto leaves the picture in H264 for the moment, which is what the label "
    // (H264)" reports.
    awaitDone(core().sessionPeerOption(sid, QStringLiteral("codec-preference"), QStringLiteral("auto")));
    // The list is replaced, so the iterator h264 from above is no longer valid.
    entries = run(toolbar::toolbarCodec(ffi()));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().label, tr("Auto") + QStringLiteral(" (H264)"));
    EXPECT_EQ(entries.front().groupValue, QStringLiteral("auto"));
}

// ---------------------------------------------------------------- privacy

TEST_F(DisplayMenuTest, PrivacyEntriesFollowTheImplementationsPermissionAndViewOnly) {
    const nlohmann::json two = nlohmann::json::array(
        {nlohmann::json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}),
         nlohmann::json::array({"privacy_mode_impl_exclude_from_capture", "privacy_mode_impl_virtual_display_tip"})});
    // The state is the key of the implementation that is on, or empty for off; the last two
    // columns give the number of entries and whether they have a handler. Without a list from the
    // peer there is still one entry. Without permission only the implementation that is on
    // remains, and with none on there is nothing.
    struct Case {
        const char *name;
        nlohmann::json additions;
        bool permitted;
        const char *state;
        bool viewOnly;
        int entries;
        bool enabled;
    } cases[] = {
        {"no list", nlohmann::json::object(), true, "", false, 1, true},
        {"one",
         {{"supported_privacy_mode_impl",
           nlohmann::json::array({nlohmann::json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"})})}},
         true,
         "",
         false,
         1,
         true},
        {"two", {{"supported_privacy_mode_impl", two}}, true, "", false, 2, true},
        {"two, one on, no permission",
         {{"supported_privacy_mode_impl", two}},
         false,
         "privacy_mode_impl_exclude_from_capture",
         false,
         1,
         true},
        {"no permission, off", {{"supported_privacy_mode_impl", two}}, false, "", false, 0, false},
        {"view-only", {{"supported_privacy_mode_impl", two}}, true, "", true, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json additions = c.additions;
        additions["is_installed"] = true;
        const QString id = peer({{"platform_additions", additions},
                                 {"features", {{"privacy_mode", true}}},
                                 {"permissions", {{"privacy_mode", c.permitted}}}});
        ASSERT_NE(openPage(id), nullptr);
        if (c.viewOnly) ffi().ffiModel().setViewOnly(id, true);
        // The state is passed in as an argument, so a case can claim that a mode is on without the
        // peer having switched it.
        const auto entries = toolbar::toolbarPrivacyMode(QString::fromLatin1(c.state), ffi());
        ASSERT_EQ(int(entries.size()), c.entries);
        for (const auto &e : entries) EXPECT_EQ(bool(e.onChanged), c.enabled) << e.label.toStdString();
        if (std::string(c.name) == "two, one on, no permission") {
            EXPECT_TRUE(*entries.front().value);
            velmora_sim_clear_operation_log();
            // The one remaining entry keeps its handler although permission is missing, but a
            // request to turn the mode on must not reach the peer through it.
            entries.front().onChanged(true); // on again without permission: ignored
            settleFor(50);
            EXPECT_TRUE(loggedCalls("session_toggle_privacy_mode").empty());
        }
        if (std::string(c.name) == "no list") {
            velmora_sim_clear_operation_log();
            entries.front().onChanged(true);
            ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_toggle_option").empty(); }));
            // Without a list of implementations the entry uses the plain option "privacy-mode" and
            // not the call that names an implementation.
            EXPECT_EQ(loggedCalls("session_toggle_option").back()["value"], "privacy-mode");
            // Using the entry notes the time of the switch in the window's registry. The bound of
            // one minute is wide, as only the fact that a switch was just recorded matters; a
            // later test checks how that time is used.
            EXPECT_LT(toolbar::PrivacyModeSwitchTime::of(*windows_->instance(windowId_)).msSinceSwitch(), 60000);
        }
        closeSession(id);
    }
}

TEST_F(DisplayMenuTest, PrivacyModeOnASecondDisplayOfAnOldWindowsPeerAsksToSwitchFirst) {
    const nlohmann::json displays{{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}},
                                  {{"x", 160}, {"y", 0}, {"width", 160}, {"height", 100}}};
    // Both peers report version 1.2.0 and show their second display, so the platform is the only
    // difference between a refusal and a request that goes out.
    struct Case {
        const char *platform;
        bool refused;
    } cases[] = {{"Windows", true}, {"Mac OS", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.platform);
        const QString id = peer({{"platform", c.platform},
                                 {"version", "1.2.0"},
                                 {"displays", displays},
                                 {"platform_additions", {{"is_installed", true}}}});
        ASSERT_NE(openPage(id), nullptr);
        // The user shows the second display.
        awaitDone(core().sessionSwitchDisplay(true, ffi().sessionId(), QList<int>{1}));
        // Display indexes start at 0, so 1 is the second display, while the "Display 1" named in
        // the message is the first. The wait is needed because the entry judges by the display the
        // model holds.
        ASSERT_TRUE(settleUntil([&] { return ffi().ffiModel().pi.currentDisplay == 1; }));
        velmora_sim_clear_operation_log();
        auto entries = toolbar::toolbarPrivacyMode(QString(), ffi());
        ASSERT_EQ(entries.size(), 1u);
        entries.front().onChanged(true);
        settleFor(100);
        // The box is identified by session id, type, title, text and link joined with "-". The
        // link is empty, so the tag ends in a dash; leaving out the empty part would make a
        // different tag.
        const QString tag = QStringList{ffi().sessionId().toString(QUuid::WithoutBraces),
                                        QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                                        QStringLiteral("Please switch to Display 1 first"), QString()}
                                .join(QLatin1Char('-'));
        const bool boxShown = dialogsOf(ffi()).existing(tag);
        EXPECT_EQ(boxShown, c.refused);
        // Exactly one of two things may happen: the box appears and nothing is sent, or the option
        // is sent and no box appears.
        EXPECT_EQ(loggedCalls("session_toggle_option").empty(), c.refused);
        closeSession(id);
    }
}

// ---------------------------------------------------------------- virtual displays

TEST_F(DisplayMenuTest, VirtualDisplayItemsForBothDrivers) {
    struct Case {
        const char *driver;
        int plugged;
    } cases[] = {{"velmora_idd", 0}, {"velmora_idd", 4}, {"amyuni_idd", 0}, {"amyuni_idd", 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + std::to_string(c.plugged));
        const QString id = peer({{"platform_additions", {{"is_installed", true}, {"idd_impl", c.driver}}}});
        ASSERT_NE(openPage(id), nullptr);
        // The two drivers are addressed differently. For velmora_idd the index names the display,
        // so 1 to 4 are plugged in one after the other; for amyuni_idd the index is 0 each time,
        // and each call adds one more.
        for (int n = 1; n <= c.plugged; ++n)
            awaitDone(core().sessionToggleVirtualDisplay(ffi().sessionId(),
                                                         std::string(c.driver) == "velmora_idd" ? n : 0, true));
        // The peer's physical display is always in the list, so four virtual ones make five.
        ASSERT_TRUE(settleUntil([&] { return int(ffi().ffiModel().pi.displays.size()) == 1 + c.plugged; }));
        ASSERT_TRUE(toolbar::showVirtualDisplayMenu(ffi()));
        QWidget host;
        const QList<QWidget *> items = toolbar::getVirtualDisplayMenuChildren(ffi(), id);
        // The host takes ownership of the items, which also lets the named lookups below find them
        // as its children.
        for (QWidget *w : items) w->setParent(&host);
        if (std::string(c.driver) == "velmora_idd") {
            // The velmora_idd menu has a checkbox for each of its four displays. The other driver
            // can only count, so it shows a number with a minus and a plus button instead.
            ASSERT_EQ(items.size(), 6);
            for (int n = 1; n <= 4; ++n) {
                auto *check = host.findChild<toolbar::CkbMenuButton *>(QStringLiteral("virtualDisplay%1").arg(n));
                ASSERT_NE(check, nullptr);
                EXPECT_EQ(check->value(), n <= c.plugged);
                EXPECT_EQ(rowLabel(check), tr("Virtual display") + QStringLiteral(" %1").arg(n));
            }
        } else {
            ASSERT_EQ(items.size(), 3);
            EXPECT_EQ(host.findChild<QLabel *>(QStringLiteral("virtualDisplayCount"))->text(),
                      QString::number(c.plugged));
            // The count runs from 0 to 4: minus is disabled at 0 and plus at 4, so neither button
            // can lead out of that range.
            EXPECT_EQ(host.findChild<QToolButton *>(QStringLiteral("virtualDisplayMinus"))->isEnabled(),
                      c.plugged != 0);
            EXPECT_EQ(host.findChild<QToolButton *>(QStringLiteral("virtualDisplayPlus"))->isEnabled(), c.plugged != 4);
        }
        auto *all = host.findChild<MenuEntryRow *>(QStringLiteral("virtualDisplayPlugOutAll"));
        ASSERT_NE(all, nullptr);
        if (std::string(c.driver) == "amyuni_idd") {
            EXPECT_EQ(all->isEntryEnabled(), c.plugged != 0);
        }
        // While a privacy mode is on, every item is disabled.
        RegistryTags tags(windows_->instance(windowId_)->registry());
        // Set directly in the shared state, without a request to the peer. The items are not built
        // again, so the checks below show that they follow the state while they are already on
        // screen.
        PrivacyModeState::find(tags, id).set(QStringLiteral("privacy_mode_impl_mag"));
        EXPECT_FALSE(all->isEntryEnabled());
        for (auto *check : host.findChildren<toolbar::CkbMenuButton *>()) EXPECT_FALSE(check->isEntryEnabled());
        if (auto *plus = host.findChild<QToolButton *>(QStringLiteral("virtualDisplayPlus"))) {
            EXPECT_FALSE(plus->isEnabled());
        }
        // The state is put back to off before the session closes, so the test leaves no privacy
        // mode set for this peer.
        PrivacyModeState::find(tags, id).set(QString());
        closeSession(id);
    }
}

TEST_F(DisplayMenuTest, VirtualDisplayOneFromTheMenuAddsADisplayThePeerReports) {
    const QString id = peer({{"platform_additions", {{"is_installed", true}, {"idd_impl", "velmora_idd"}}}});
    ASSERT_NE(openPage(id), nullptr);
    ToolbarMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const std::vector<Row> rows = rowsOf(menu);
    const Row *sub = find(rows, tr("Virtual display"));
    ASSERT_NE(sub, nullptr);
    click(sub->widget);
    // The row is found by its label as a plain widget. The cast relies on the virtual display
    // entry being a submenu button, whose own menu has to be open right after the click.
    auto *submenu = static_cast<toolbar::SubmenuButton *>(sub->widget)->openMenu();
    ASSERT_NE(submenu, nullptr);
    auto *first = submenu->findChild<toolbar::CkbMenuButton *>(QStringLiteral("virtualDisplay1"));
    ASSERT_NE(first, nullptr);
    click(first);
    ASSERT_TRUE(settleUntil([&] { return ffi().ffiModel().pi.displays.size() == 2; }));
    const Display &added = ffi().ffiModel().pi.displays.back();
    // The added display reports an original size of 0 by 0, unlike a display with a known original
    // resolution. The peer's list of plugged indexes has to agree with the checkbox that was
    // clicked.
    EXPECT_EQ(added.originalWidth, 0);
    EXPECT_EQ(added.originalHeight, 0);
    EXPECT_EQ(ffi().ffiModel().pi.velmoraVirtualDisplays(), std::vector<int>{1});
    // Plugging all out leaves the physical display.
    awaitDone(core().sessionToggleVirtualDisplay(ffi().sessionId(), -1, false));
    // The index -1 with false stands for all virtual displays, so the count goes from 2 back to 1.
    EXPECT_TRUE(settleUntil([&] { return ffi().ffiModel().pi.displays.size() == 1; }));
    EXPECT_TRUE(ffi().ffiModel().pi.velmoraVirtualDisplays().empty());
}

// ---------------------------------------------------------------- toggles

TEST_F(DisplayMenuTest, KeyboardTogglesFollowPlatformPermissionAndViewOnly) {
    // A Mac peer does without the swap of control and command, and view-only also takes the
    // relative mouse entry away. View-only keeps the other entries but without handlers, whereas
    // missing keyboard permission removes the whole list, so the enabled column says nothing in
    // the last row.
    struct Case {
        const char *platform;
        bool keyboard;
        bool viewOnly;
        QStringList labels;
        bool enabled;
    } cases[] = {
        {"Windows",
         true,
         false,
         {"Swap control-command key", "Relative mouse mode", "Reverse mouse wheel", "swap-left-right-mouse"},
         true},
        {"Mac OS", true, false, {"Relative mouse mode", "Reverse mouse wheel", "swap-left-right-mouse"}, true},
        // A Linux peer takes no relative steps.
        {"Linux", true, false, {"Swap control-command key", "Reverse mouse wheel", "swap-left-right-mouse"}, true},
        {"Windows", true, true, {"Swap control-command key", "Reverse mouse wheel", "swap-left-right-mouse"}, false},
        {"Windows", false, false, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.keyboard ? " keyboard" : "") + (c.viewOnly ? " view-only" : ""));
        const QString id = peer({{"platform", c.platform}, {"permissions", {{"keyboard", c.keyboard}}}});
        ASSERT_NE(openPage(id), nullptr);
        if (c.viewOnly) ffi().ffiModel().setViewOnly(id, true);
        const auto entries = toolbar::toolbarKeyboardToggles(ffi());
        QStringList shown, expected;
        for (const auto &e : entries) {
            shown << e.label;
            // An entry without a handler is the disabled form; there is no separate flag to
            // compare.
            EXPECT_EQ(bool(e.onChanged), c.enabled) << e.label.toStdString();
        }
        for (const auto &l : c.labels) expected << tr(l.toLatin1().constData());
        EXPECT_EQ(shown, expected);
        closeSession(id);
    }
}

// Game mode holds the mouse itself: relative mouse mode is offered only
// while no run is under way.
TEST_F(DisplayMenuTest, TheRelativeMouseEntryWaitsWhileGameModeRuns) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    // Builds the toggles anew on each call, so the same lambda shows the list before, during and
    // after the run. It hides the helper of the same name within this test.
    auto labels = [&] {
        QStringList out;
        for (const auto &e : toolbar::toolbarKeyboardToggles(ffi())) out << e.label;
        return out;
    };
    ASSERT_TRUE(labels().contains(tr("Relative mouse mode")));
    GameModeModel &game = ffi().inputModel().gameMode();
    // The coroutine runs up to its first suspension inside this call, so the state is already
    // pending on the next line without any settling. The relative mouse entry is withdrawn in that
    // state too, before the run is fully under way.
    runDetached(game.start(), QStringLiteral("game: "));
    ASSERT_EQ(game.state(), GameModeState::pending);
    EXPECT_FALSE(labels().contains(tr("Relative mouse mode")));
    game.stop();
    // The entry has to be back at once, since stop() is a plain call and no event loop turn lies
    // between.
    EXPECT_TRUE(labels().contains(tr("Relative mouse mode")));
    closeSession(id);
}

TEST_F(DisplayMenuTest, ReverseMouseWheelFallsBackToTheUserDefault) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    // Only the user default is set, nothing for the session itself. The entry therefore shows as
    // on because it falls back to that default.
    awaitDone(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QStringLiteral("Y")));
    auto entries = toolbar::toolbarKeyboardToggles(ffi());
    auto wheel = std::find_if(entries.begin(), entries.end(),
                              [&](const auto &e) { return e.label == tr("Reverse mouse wheel"); });
    ASSERT_NE(wheel, entries.end());
    EXPECT_TRUE(*wheel->value);
    // Turning the entry off stores an explicit "N" for the session. An empty value would not do,
    // because it would fall back to the default, which is still "Y".
    wheel->onChanged(false);
    settleUntil([&] {
        return core().sessionGetReverseMouseWheelSync(ffi().sessionId()) == std::optional<QString>(QStringLiteral("N"));
    });
    EXPECT_EQ(core().sessionGetReverseMouseWheelSync(ffi().sessionId()), std::optional<QString>(QStringLiteral("N")));
    // The default belongs to the user and not to this session, so it would outlast the page and
    // change what later tests see.
    awaitDone(core().mainSetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"), QString()));
}

TEST_F(DisplayMenuTest, DisplayTogglesFollowPermissionsViewOnlyAndFileClipboard) {
    // "*" stands for the row shown in place of "Enable file copy and paste". Missing keyboard
    // permission removes the clipboard and lock entries, while view-only keeps them in the list
    // but disabled.
    struct Case {
        const char *name;
        nlohmann::json permissions;
        bool viewOnly;
        bool fileClipboard; // this client and the peer offer it
        QStringList labels;
    } cases[] = {
        {"all granted",
         nlohmann::json::object(),
         false,
         false,
         {"Show quality monitor", "Mute", "*", "Disable clipboard", "Lock after session end"}},
        {"no keyboard", {{"keyboard", false}}, false, false, {"Show quality monitor", "Mute", "*"}},
        {"file clipboard",
         nlohmann::json::object(),
         false,
         true,
         {"Show quality monitor", "Mute", "Enable file copy and paste", "Disable clipboard", "Lock after session end"}},
        {"view-only",
         nlohmann::json::object(),
         true,
         false,
         {"Show quality monitor", "Mute", "*", "Disable clipboard", "Lock after session end"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // File copy needs both sides: this reply answers for the client, and has_file_clipboard in
        // the peer's data answers for the other end. It is scripted before the page opens, so the
        // session sees it from its start.
        if (c.fileClipboard) velmora_sim_script_reply("main_has_file_clipboard", "[true, true]");
        const QString id =
            peer({{"permissions", c.permissions},
                  {"platform_additions", {{"is_installed", true}, {"has_file_clipboard", c.fileClipboard}}}});
        ASSERT_NE(openPage(id), nullptr);
        if (c.viewOnly) ffi().ffiModel().setViewOnly(id, true);
        const auto entries = run(toolbar::toolbarDisplayToggle(id, ffi()));
        // Cleared as soon as the entries are built, so that the next case gets the core's ordinary
        // answer again.
        velmora_sim_clear_scripted_replies();
        QStringList shown, expected;
        for (const auto &e : entries) shown << e.label;
        for (const auto &l : c.labels)
            expected << (l == "*" ? QStringLiteral("此設備未提供檔案貼上，請使用檔案傳輸")
                                  : tr(l.toLatin1().constData()));
        EXPECT_EQ(shown, expected);
        for (const auto &e : entries) {
            if (e.label.startsWith(QStringLiteral("此設備"))) {
                // The substitute row only informs: it has no handler and shows as off.
                EXPECT_FALSE(e.onChanged);
                EXPECT_FALSE(*e.value);
            }
            if (e.label == tr("Disable clipboard") || e.label == tr("Lock after session end")) {
                EXPECT_EQ(bool(e.onChanged), !c.viewOnly);
            }
            if (e.label == tr("Disable clipboard") && c.viewOnly) {
                // In view-only the clipboard counts as disabled whatever the option says, so the
                // entry is shown ticked and cannot be changed.
                EXPECT_TRUE(*e.value);
            }
        }
        closeSession(id);
    }
}

TEST_F(DisplayMenuTest, FollowingTheRemoteCursorTurnsItsDisplayOn) {
    const nlohmann::json displays{{{"x", 0}, {"y", 0}, {"width", 160}, {"height", 100}},
                                  {{"x", 160}, {"y", 0}, {"width", 160}, {"height", 100}}};
    const QString id = peer({{"displays", displays}, {"version", "1.4.6"}});
    ASSERT_NE(openPage(id), nullptr);
    const QUuid sid = ffi().sessionId();
    RegistryTags tags(windows_->instance(windowId_)->registry());
    // The core can only flip these options, so each is read first and flipped only if needed. The
    // test starts with the remote cursor off and following on, whatever an earlier session left
    // behind.
    if (core().sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")))
        awaitDone(core().sessionToggleOption(sid, QStringLiteral("show-remote-cursor")));
    if (!core().sessionGetToggleOptionSync(sid, QStringLiteral("follow-remote-cursor")))
        awaitDone(core().sessionToggleOption(sid, QStringLiteral("follow-remote-cursor")));
    setViewStyle(QStringLiteral("original"));
    const auto entries = run(toolbar::toolbarCursor(id, ffi()));
    QStringList shown;
    for (const auto &e : entries) shown << e.label;
    // "Zoom cursor" is absent with the original view style.
    EXPECT_EQ(shown,
              (QStringList{tr("Show remote cursor"), tr("Follow remote cursor"), tr("Follow remote window focus")}));
    // Nobody clicked the cursor entry: building the list while following is on has itself turned
    // the option on. A caller of toolbarCursor has to expect this side effect as well as the
    // returned entries.
    EXPECT_TRUE(core().sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")));
    EXPECT_TRUE(ShowRemoteCursorState::find(tags, id)());
    EXPECT_TRUE(ShowRemoteCursorLockState::find(tags, id)()) << "following locks the cursor shown";
    setViewStyle(QStringLiteral("adaptive"));
    // The same session with another view style gains one entry at the end, so the list has to be
    // built again after the style changes.
    const auto adaptive = run(toolbar::toolbarCursor(id, ffi()));
    EXPECT_EQ(adaptive.back().label, tr("Zoom cursor"));
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

TEST_F(DisplayMenuTest, ANewPictureSoonAfterAPrivacySwitchKeepsTheSessionsDialogs) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    AppInstance &window = *windows_->instance(windowId_);
    auto clock = std::make_shared<FakeClock>();
    // Replaces the window's record of the last privacy switch with one on the fake clock. It has
    // to be in place before the entry is used, as both the entry and the page are to work with
    // this object.
    window.registry().put(std::make_shared<toolbar::PrivacyModeSwitchTime>(clock));
    const QString sid = ffi().sessionId().toString(QUuid::WithoutBraces);
    // Built from the same five parts as the message box below, with an empty link at the end; the
    // two have to agree word for word, or existing() would look for a box that was not shown.
    const QString tag = QStringList{sid, QStringLiteral("custom-nocancel-info"), QStringLiteral("Privacy mode"),
                                    QStringLiteral("privacy_mode_impl_mag_tip"), QString()}
                            .join(QLatin1Char('-'));
    // Shows the box and waits up to 5 seconds until the dialog manager lists its tag. It is used
    // three times, and each use needs the box to be gone or not yet shown.
    auto showBox = [&] {
        msgBox(sid, QStringLiteral("custom-nocancel-info"), QStringLiteral("Privacy mode"),
               QStringLiteral("privacy_mode_impl_mag_tip"), QString(), dialogsOf(ffi()));
        return settleUntil([&] { return dialogsOf(ffi()).existing(tag); }, 5000);
    };
    // The peer restarts its picture: the page sees a new first frame. Both
    // steps in one turn, so no real frame of the running session (whose own
    // first-frame handling closes every box) comes between them.
    auto newPicture = [&] {
        ffi().ffiModel().waitingForImage.set(true);
        ffi().ffiModel().waitingForImage.set(false);
        settleFor(20);
    };
    // Before any switch a new picture takes the boxes and the overlay with it.
    ASSERT_TRUE(showBox());
    // The old pointer is kept only for comparison and must not be followed afterwards, since a new
    // picture may have replaced the overlay it points to.
    BlockableOverlayState *before = page_->overlayState();
    newPicture();
    EXPECT_FALSE(dialogsOf(ffi()).existing(tag));
    EXPECT_NE(page_->overlayState(), before) << "a fresh overlay";
    // Within 3 s of a switch the box and its overlay stay.
    auto entries = toolbar::toolbarPrivacyMode(QString(), ffi());
    ASSERT_EQ(entries.size(), 1u);
    velmora_sim_clear_operation_log();
    // Records the switch at the fake clock's present time. All the waiting that follows takes real
    // time only, so the age of the switch stays at zero until the clock is advanced.
    entries.front().onChanged(true);
    // The peer's answer to the switch comes first: its new privacy state.
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_toggle_option").empty(); }));
    ASSERT_TRUE(settleUntil(
        [&] {
            RegistryTags tags(window.registry());
            return !PrivacyModeState::find(tags, id).value().isEmpty();
        },
        10000));
    // Lets the events that come with the peer's answer run out before the box is shown, so that
    // they are not mistaken for the effect of the picture made below.
    settleFor(200);
    ASSERT_TRUE(showBox());
    before = page_->overlayState();
    // 2900 ms after the switch is still inside the 3 seconds; the 200 ms added further down make
    // 3100, which is past them. The two steps test the limit from both sides with the same box.
    clock->advance(2900);
    newPicture();
    EXPECT_TRUE(dialogsOf(ffi()).existing(tag)) << dialogsOf(ffi()).tags().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(page_->overlayState(), before);
    // Later, they go again; the new overlay carries new dialogs.
    clock->advance(200);
    newPicture();
    EXPECT_FALSE(dialogsOf(ffi()).existing(tag));
    EXPECT_NE(page_->overlayState(), before);
    // The box can be shown again, which proves that the dialog manager works with the new overlay
    // and not with the one just discarded.
    EXPECT_TRUE(showBox());
}

} // namespace
} // namespace velmora::testing
