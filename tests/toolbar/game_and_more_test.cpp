// The toolbar's game-mode control and its right-hand buttons (voice call,
// recording, more) on real remote tabs against the stand-in core, with the
// session's own game-mode model: what they show for the session's state and
// what their choices reach.
#include "toolbar/menu_rows.h"
#include "toolbar/toolbar_fixture.h"

#include "app_entry.h"
#include "desktop/session/remote_status_overlay.h"
#include "desktop/toolbar/game_mode_item.h"
#include "desktop/toolbar/more_menu.h"
#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "desktop/widgets/game_mode_controls.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "models/chat_model.h"
#include "models/game_mode_model.h"
#include "models/input_model.h"
#include "models/quality_monitor_model.h"
#include "platform/async_util.h"
#include "platform/platform_channel.h"
#include "support/operation_log.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace velmora::testing {
namespace {

using toolbar::GameModeItem;
using toolbar::MoreMenu;
using toolbar::ToolbarMenu;

// Compared with the control's reason() as it stands; the tooltip check passes the same text
// through entryText first, so the reason is a lookup key and not yet the shown wording.
const QString kPermission = QStringLiteral("Game mode requires keyboard and mouse control permission");
const QString kNoAuto = QStringLiteral("目前 Host 不支援遊戲模式；更新 Host 並重新連線後即可使用。");

// The host process's side of the window's channels: it takes every call,
// as a host that can capture the mouse does, and answers yes.
struct AnsweringHost : HostChannel {
    // Method names in the order they arrive; the arguments are dropped.
    QStringList calls;
    MethodCallHandler app;
    // There is no co_await in the body, so a call never suspends here: the answer is ready at once
    // and a start does not have to wait on the host side.
    QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &) override {
        calls << method;
        co_return QVariant(true);
    }
    void setMethodCallHandler(MethodCallHandler handler) override { app = std::move(handler); }
};

// Gives every window the same two channels, whatever the window id. The pointers lead to this
// object's own members, so it has to outlive each page that was handed them.
struct AnsweringHostServices : VelmoraHostServices {
    AnsweringHost host, game;
    HostChannel *channelForWindow(int, QWidget *) override { return &host; }
    HostChannel *gameInputChannelForWindow(int, QWidget *) override { return &game; }
};

class GameAndMoreTest : public ToolbarSessionTest {
protected:
    // Opens the page through the base fixture and then puts the answering host in place, before a
    // test can start game mode. A failed open returns null untouched, so callers assert on the
    // result.
    RemotePage *openPage(const QString &peerId) {
        RemotePage *page = ToolbarSessionTest::openPage(peerId);
        if (page) windows_->instance(windowId_)->setHostServices(&host_);
        return page;
    }
    AnsweringHostServices host_;
    FFI &ffi() { return page_->ffi(); }
    GameModeModel &game() { return ffi().inputModel().gameMode(); }
    // Searched anew on each call because every session has its own toolbar. A pointer from an
    // earlier page must not be used after that session closes; null means the bar holds no
    // game-mode item.
    GameModeControls *controls() {
        auto *item = page_->toolbar()->bar()->findChild<GameModeItem *>(QStringLiteral("gameModeItem"));
        return item ? item->controls() : nullptr;
    }
    // Waits for the dialog to come up and returns its button. The visibility is tested again after
    // the wait, because a timeout can leave a hidden button in `found`; callers then get null and
    // not a button that cannot be clicked.
    QPushButton *dialogButton(const char *name) {
        QPushButton *found = nullptr;
        settleUntil([&] {
            found = page_->window()->findChild<QPushButton *>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }
    // Judged by the No button, since the Yes button may be missing or hidden when the dialog only
    // has something to tell.
    bool dialogShown() {
        auto *b = page_->window()->findChild<QPushButton *>(QStringLiteral("gameModeDialogNo"));
        return b && b->isVisible();
    }
    // Runs game mode until the peer acknowledged it.
    void startRun() {
        // Marking the introduction as accepted lets the start go ahead without the dialog.
        game().introConfirmed = true;
        runDetached(game().setEnabled(true), QStringLiteral("game: "));
        // A refusal ends the wait as well as a success, which the refused case depends on. A
        // caller that needs a running game must check active() itself. A failed assertion leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(settleUntil([&] { return game().active() || !game().failureReason.isEmpty(); }));
    }
    QColor boxPixel(GameModeControls *c) {
        // Reads one painted pixel, centred across and 14 image pixels above the middle. The colour
        // is compared exactly, so that point has to fall on the plain fill of the box; moving the
        // icon or label over it would break the comparison.
        const QImage img = c->grab().toImage();
        return img.pixelColor(img.width() / 2, img.height() / 2 - 14);
    }
};

// ---------------------------------------------------------------- game mode

TEST_F(GameAndMoreTest, TheControlDerivesReasonStateAndColourFromTheSession) {
    struct Case {
        const char *name;
        // Overrides for the simulated peer. Empty braces leave this a null value, which the loop
        // turns into an empty object before use.
        nlohmann::json peer;
        bool viewOnly;
        bool run;
        // Why game mode cannot be offered; empty when it can. A refusal by the peer is not such a
        // reason: that row expects an empty string here and the failure text in the tooltip.
        QString reason;
        bool on;
        bool stopAllowed;
        // Laid out as 0xAARRGGBB, fully opaque in every row.
        QRgb colour;
        QString label;
    };
    // The three unavailable rows share one grey, 0xFF424242, and keep the normal label; only the
    // refused row changes the label, to a retry. That row has `run` true and `on` false: the start
    // is attempted but does not hold.
    const std::vector<Case> cases{
        {"a Windows peer, off", {}, false, false, QString(), false, false, 0xFF245580, QStringLiteral("遊戲模式")},
        {"view only", {}, true, false, kPermission, false, false, 0xFF424242, QStringLiteral("遊戲模式")},
        {"a Linux peer",
         {{"platform", "Linux"}},
         false,
         false,
         QStringLiteral("Game mode requires a Windows host"),
         false,
         false,
         0xFF424242,
         QStringLiteral("遊戲模式")},
        {"no automatic view",
         {{"features", {{"privacy_mode", false}, {"game_mode", true}, {"auto_game_view", false}}}},
         false,
         false,
         kNoAuto,
         false,
         false,
         0xFF424242,
         QStringLiteral("遊戲模式")},
        {"running", {}, false, true, QString(), true, true, 0xFF3949AB, QStringLiteral("遊戲模式")},
        {"refused by the peer",
         {{"game_mode_failure", "<b>Another</b> controller holds the input"}},
         false,
         true,
         QString(),
         false,
         false,
         0xFF5D4037,
         QStringLiteral("重試接管")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = peer(c.peer.is_null() ? nlohmann::json::object() : c.peer);
        ASSERT_NE(openPage(id), nullptr);
        // View-only is set on a page that is already open, so the control must follow the change;
        // the settling below gives it time to do so.
        if (c.viewOnly) ffi().ffiModel().setViewOnly(id, true);
        if (c.run) startRun();
        settleFor(30);
        GameModeControls *ctl = controls();
        ASSERT_NE(ctl, nullptr);
        EXPECT_EQ(ctl->reason(), c.reason);
        EXPECT_EQ(ctl->on(), c.on);
        // && binds tighter than ||, so a failed run may be stopped for as long as the model still
        // counts as enabled. For the refused row this gives false || (true && enabled), which is
        // simply `enabled`; for the other rows the failure is empty and the table's value stands.
        EXPECT_EQ(ctl->stopAllowed(), c.stopAllowed || !game().failureReason.isEmpty() && game().enabled);
        EXPECT_EQ(ctl->boxColour().rgba(), c.colour);
        // The line above checks the colour the control computed, this one the colour it really
        // painted.
        EXPECT_EQ(boxPixel(ctl).rgba(), c.colour);
        EXPECT_EQ(ctl->modeButton()->text(), c.label);
        EXPECT_EQ(ctl->modeButton()->isChecked(), c.on);
        if (!game().failureReason.isEmpty()) {
            // The peer's text as it is: untranslated, and no markup of its own.
            EXPECT_EQ(ctl->switchTooltip(), game().failureReason);
            // The button's tooltip is rich text, so the peer's <b> has to appear in it as
            // &lt;b&gt;. The switch tooltip above carries the raw string.
            EXPECT_TRUE(ctl->modeButton()->toolTip().contains(game().failureReason.toHtmlEscaped()));
        } else if (!c.reason.isEmpty()) {
            EXPECT_EQ(ctl->switchTooltip(), toolbar::entryText(ffi(), c.reason));
        } else {
            EXPECT_TRUE(ctl->switchTooltip().endsWith(QStringLiteral("\nAlt＋點一下 釋放至本機")));
        }
        // Run for every row, started or not, so that no game mode is left over when the session
        // closes and the next peer is opened.
        game().stop();
        closeSession(id);
    }
}

// Goes through the three ways out of the introduction on one session. Cancel and Esc must leave
// the model idle and the introduction unconfirmed, or the next tap would start a run instead of
// showing the dialog again.
TEST_F(GameAndMoreTest, TheIntroductionComesUntilAcceptedAndThenTheStartFollows) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    GameModeControls *ctl = controls();
    ASSERT_NE(ctl, nullptr);
    ctl->tap();
    QPushButton *cancel = dialogButton("gameModeDialogNo");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !dialogShown(); }));
    EXPECT_FALSE(game().introConfirmed);
    EXPECT_FALSE(game().busy());
    // Dismissed with Esc: no answer, nothing runs.
    ctl->tap();
    ASSERT_NE(dialogButton("gameModeDialogNo"), nullptr);
    QTest::keyClick(dialogButton("gameModeDialogNo")->window()->focusWidget() ? dialogButton("gameModeDialogNo")
                                                                              : dialogButton("gameModeDialogNo"),
                    Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return !dialogShown(); }));
    EXPECT_FALSE(game().busy());
    // Shown again; accepted, the start follows.
    ctl->tap();
    QPushButton *start = dialogButton("gameModeDialogYes");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("知道了，開始使用"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return game().active(); }));
    // Here the dialog itself has set the flag, unlike startRun(), which sets it by hand.
    EXPECT_TRUE(game().introConfirmed);
    EXPECT_TRUE(ctl->on());
    // The switch again ends the run.
    ctl->tap();
    ASSERT_TRUE(settleUntil([&] { return !game().busy(); }));
    EXPECT_FALSE(ctl->on());
    closeSession(id);
}

TEST_F(GameAndMoreTest, TheUnavailableDialogOffersTheRelativeMouseOnlyWhereAllowed) {
    // A Windows peer without the automatic view: the relative mouse stands in.
    const QString id = peer({{"features", {{"privacy_mode", false}, {"game_mode", true}, {"auto_game_view", false}}}});
    ASSERT_NE(openPage(id), nullptr);
    GameModeControls *ctl = controls();
    ASSERT_NE(ctl, nullptr);
    ctl->tap();
    QPushButton *no = dialogButton("gameModeDialogNo");
    ASSERT_NE(no, nullptr);
    // Support for the relative mouse is asked for at run time, so the test follows the platform it
    // runs on and checks the matching form of the dialog.
    const bool relative = ffi().inputModel().isRelativeMouseModeSupported();
    // No wait is needed: dialogButton() has already seen the dialog on screen. The pointer may be
    // null, which is only an error where the relative mouse is supported.
    QPushButton *yes = page_->window()->findChild<QPushButton *>(QStringLiteral("gameModeDialogYes"));
    if (relative) {
        EXPECT_EQ(no->text(), QStringLiteral("使用一般遠端"));
        ASSERT_NE(yes, nullptr);
        EXPECT_EQ(yes->text(), QStringLiteral("使用相對滑鼠（Alt＋點一下退出）"));
        QTest::mouseClick(yes, Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return ffi().inputModel().relativeModeOn(); }));
        // Switched off again so that the mode does not last beyond this check.
        ffi().inputModel().setRelativeMouseMode(false);
    } else {
        EXPECT_EQ(no->text(), toolbar::entryText(ffi(), QStringLiteral("OK")));
        EXPECT_TRUE(!yes || !yes->isVisible());
        QTest::mouseClick(no, Qt::LeftButton);
    }
    ASSERT_TRUE(settleUntil([&] { return !dialogShown(); }));
    EXPECT_FALSE(game().busy());
    closeSession(id);

    // View only: no relative mouse, just OK.
    const QString watching = peer();
    ASSERT_NE(openPage(watching), nullptr);
    ffi().ffiModel().setViewOnly(watching, true);
    settleFor(30);
    // The control is looked up again because `ctl` belongs to the first session's page, which is
    // closed by now.
    controls()->tap();
    no = dialogButton("gameModeDialogNo");
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(no->text(), toolbar::entryText(ffi(), QStringLiteral("OK")));
    QTest::mouseClick(no, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !dialogShown(); }));
    EXPECT_FALSE(game().busy());
    closeSession(watching);
}

TEST_F(GameAndMoreTest, TheOptionsFollowTheRun) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    GameModeControls *ctl = controls();
    ASSERT_NE(ctl, nullptr);
    // Finds a row by its object name, for example "game-option:latency". Each opening can bring a
    // new menu, so rows are looked up at the moment of use and not kept; without a menu the result
    // is null.
    auto entry = [&](const char *value) -> QWidget * {
        LocalPopupMenu *menu = ctl->optionsMenu();
        return menu ? menu->findChild<QWidget *>(QStringLiteral("game-option:") + QString::fromLatin1(value)) : nullptr;
    };
    auto open = [&] {
        ctl->openOptions();
        return settleUntil([&] { return ctl->optionsMenu() && ctl->optionsMenu()->isVisible(); });
    };
    ASSERT_TRUE(open());
    ASSERT_NE(entry("latency"), nullptr);
    // Before a run the latency can be chosen and there is nothing to stop; during a run, further
    // down, the two are the other way round.
    EXPECT_TRUE(entry("latency")->isEnabled());
    EXPECT_FALSE(entry("stop")->isEnabled());
    // Choosing flips the model's value.
    const bool latency = game().lowLatency;
    QTest::mouseClick(entry("latency"), Qt::LeftButton);
    // Choosing a row also closes the menu. Waiting until it is gone keeps the next open() from
    // taking the old menu for the new one.
    ASSERT_TRUE(settleUntil([&] { return !ctl->optionsMenu(); }));
    EXPECT_EQ(game().lowLatency, !latency);
    game().configure(std::nullopt, true);
    // The popup took the focus; the run starts once the page has it back.
    page_->window()->activateWindow();
    settleUntil([&] { return page_->window()->isActiveWindow(); });
    settleFor(50);

    startRun();
    ASSERT_TRUE(open());
    EXPECT_FALSE(entry("latency")->isEnabled());
    EXPECT_TRUE(entry("stop")->isEnabled());
    // The peer's automatic choice and the backend show as lines of their own.
    game().inputBackend = QStringLiteral("sim-backend");
    game().autoReason = QStringLiteral("特戰英豪 detected");
    ctl->optionsMenu()->close();
    settleUntil([&] { return !ctl->optionsMenu(); });
    ASSERT_TRUE(open());
    ASSERT_NE(entry("backend"), nullptr);
    EXPECT_EQ(entry("backend")->findChild<QLabel *>()->text(), QStringLiteral("最近一次確認的輸入後端：sim-backend"));
    ASSERT_NE(entry("auto-reason"), nullptr);
    // The label is not the raw reason: the name at its start is shown as the general word 遊戲,
    // while the rest, " detected", is kept.
    EXPECT_EQ(entry("auto-reason")->findChild<QLabel *>()->text(), QStringLiteral("自動判斷：遊戲 detected"));
    QTest::mouseClick(entry("stop"), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return !game().busy(); }));
    EXPECT_FALSE(game().enabled);
    closeSession(id);
}

// Takes one model through off, running, paused, hidden, failed and off again, and reads the hint
// text after each step. The steps build on each other, so their order matters.
TEST_F(GameAndMoreTest, TheHintTellsTheState) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    GameModeModel &g = game();
    EXPECT_EQ(gameModeHintText(g), QString());
    startRun();
    const QString running = gameModeHintText(g);
    // Only the start and the end of the text are fixed here; what stands between them is left
    // open.
    EXPECT_TRUE(running.endsWith(QStringLiteral("\nAlt＋點一下 釋放至本機"))) << running.toStdString();
    EXPECT_TRUE(running.startsWith(QStringLiteral("遊戲模式 · "))) << running.toStdString();
    g.pause();
    EXPECT_EQ(gameModeHintText(g), QStringLiteral("遊戲模式已開啟 · 點遠端畫面接管\n已釋放至本機"));
    // While paused, the hint depends on whether a click on the remote picture takes over again:
    // with it off, the hint points to the setting instead of asking for the click.
    g.setResumeOnClick(false);
    EXPECT_EQ(gameModeHintText(g), QStringLiteral("已釋放至本機 · 請在遊戲模式設定啟用「點回遠端畫面自動接管」"));
    g.setResumeOnClick(true);
    // Hidden by choice, unless something failed.
    g.hideHint = true;
    EXPECT_EQ(gameModeHintText(g), QString());
    g.stop();
    // Set after stop() and with hideHint still true, so the text that follows can only come from
    // the failure overriding the user's choice. The markup must come through literally.
    g.failureReason = QStringLiteral("<b>refused</b>");
    EXPECT_EQ(gameModeHintText(g), QStringLiteral("接管已停止：<b>refused</b> · 請從工具列重新選擇"));
    g.hideHint = false;
    g.failureReason.clear();
    EXPECT_EQ(gameModeHintText(g), QString());
    // The page's hint follows the model and shows the text as it is.
    auto *hint = page_->findChild<GameModeHint *>(QStringLiteral("gameModeHint"));
    ASSERT_NE(hint, nullptr);
    // A QLabel left on its default format would detect the <b> in a peer's message and render it
    // as markup.
    EXPECT_EQ(hint->textFormat(), Qt::PlainText);
    closeSession(id);
}

TEST_F(GameAndMoreTest, InGameModeTheKeyboardMenuShowsMapModeAndTheToolbarGivesWay) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    startRun();
    ASSERT_TRUE(game().active());
    // Looked up before the branch but asserted only inside it, as the menu matters only while the
    // toolbar can be used.
    auto *kb = page_->toolbar()->bar()->findChild<toolbar::IconSubmenuButton *>(QStringLiteral("keyboardMenu"));
    // A run that does not capture the mouse leaves the toolbar usable, so its menus are checked;
    // one that does must hide the toolbar. Which of the two applies is read from the model.
    if (!game().capturesMouse()) {
        ASSERT_NE(kb, nullptr);
        // A press alone opens the menu; no release is sent.
        QTest::mousePress(kb, Qt::LeftButton, {}, kb->rect().center());
        ASSERT_TRUE(settleUntil([&] { return kb->openMenu() != nullptr; }));
        const QStringList shown = labels(rowsOf(kb->openMenu()));
        // Needs one row whose whole label is the two translated texts joined by ": ". The check
        // after it searches the joined labels instead, so it also catches the keyboard type inside
        // a longer label.
        EXPECT_TRUE(shown.contains(toolbar::entryText(ffi(), QStringLiteral("Game mode")) + QStringLiteral(": ") +
                                   toolbar::entryText(ffi(), QStringLiteral("Map mode"))))
            << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(
            shown.join(QLatin1Char('|')).contains(toolbar::entryText(ffi(), QStringLiteral("Local keyboard type"))));
        kb->openMenu()->close();
        // A low-latency run fixes the image quality.
        auto *display = page_->toolbar()->bar()->findChild<toolbar::IconSubmenuButton *>(QStringLiteral("displayMenu"));
        ASSERT_NE(display, nullptr);
        QTest::mousePress(display, Qt::LeftButton, {}, display->rect().center());
        ASSERT_TRUE(settleUntil([&] { return display->openMenu() != nullptr; }));
        const QStringList quality = labels(rowsOf(display->openMenu()));
        // The fixed line takes the place of the quality choice: the first text must be a row and
        // "Image Quality" must not be.
        EXPECT_TRUE(quality.contains(toolbar::entryText(ffi(), QStringLiteral("Low latency: 60 FPS cap, quality 50"))));
        EXPECT_FALSE(quality.contains(toolbar::entryText(ffi(), QStringLiteral("Image Quality"))));
        display->openMenu()->close();
    } else {
        // The mouse is the game's: the toolbar layer stays empty.
        EXPECT_FALSE(page_->toolbar()->isVisible());
    }
    game().stop();
    // Holds for both branches: once the run ends, the toolbar is visible, whether or not it had
    // been hidden.
    ASSERT_TRUE(settleUntil([&] { return page_->toolbar()->isVisible(); }));
    closeSession(id);
}

// ---------------------------------------------------------------- more, recording, voice

TEST_F(GameAndMoreTest, RecordingShowsByOptionRecordingAndPermission) {
    struct Case {
        const char *name;
        bool hide;
        bool recording;
        bool permission;
        // Expected state of the record button on the bar, which shows only during a recording.
        bool indicator;
        // Whether the More menu has a recording row. It does when recording is permitted or
        // already running, so a recording can still be stopped after the permission is gone; the
        // hide option overrides both.
        bool entries;
    };
    const std::vector<Case> cases{
        {"idle, permitted", false, false, true, false, true},
        {"idle, not permitted", false, false, false, false, false},
        {"recording, not permitted", false, true, false, true, true},
        {"hidden while recording", true, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the page opens, and awaited, so the new toolbar already finds the option
        // in place.
        awaitDone(core().mainSetLocalOption(QStringLiteral("hide-recording-button"),
                                            c.hide ? QStringLiteral("Y") : QStringLiteral("N")));
        const QString id = peer();
        ASSERT_NE(openPage(id), nullptr);
        // Permission and recording state are set directly on the models; no recording is really
        // made.
        ffi().ffiModel().permissions()[QStringLiteral("recording")] = c.permission;
        ffi().recordingModel().updateStatus(c.recording);
        settleFor(30);
        auto *indicator = page_->toolbar()->bar()->findChild<QWidget *>(QStringLiteral("recordMenu"));
        ASSERT_NE(indicator, nullptr);
        EXPECT_EQ(indicator->isVisible(), c.indicator);
        auto *more = page_->toolbar()->bar()->findChild<MoreMenu *>(QStringLiteral("moreMenu"));
        ASSERT_NE(more, nullptr);
        QTest::mousePress(more, Qt::LeftButton, {}, more->rect().center());
        ASSERT_TRUE(settleUntil([&] { return more->openMenu() != nullptr; }));
        QStringList expected{toolbar::entryText(ffi(), QStringLiteral("Text chat")),
                             toolbar::entryText(ffi(), QStringLiteral("Voice call"))};
        if (c.entries)
            expected << toolbar::entryText(ffi(), c.recording ? QStringLiteral("Stop session recording")
                                                              : QStringLiteral("Start session recording"));
        // Compares the whole list, so an extra row or a different order fails too. The recording
        // row comes last when it is there.
        EXPECT_EQ(labels(rowsOf(more->openMenu())), expected);
        more->openMenu()->close();
        closeSession(id);
    }
    // The option is held by the core and not by the session, so it is reset here for the tests
    // that follow.
    awaitDone(core().mainSetLocalOption(QStringLiteral("hide-recording-button"), QString()));
}

TEST_F(GameAndMoreTest, AVoiceCallWaitsThenRunsWithItsMenu) {
    const QString id = peer();
    ASSERT_NE(openPage(id), nullptr);
    auto *slot = page_->toolbar()->bar()->findChild<QWidget *>(QStringLiteral("voiceCallMenu"));
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->isVisible());
    // Incoming calls belong to the connection manager: nothing here.
    ffi().chatModel().onVoiceCallIncoming();
    settleFor(20);
    EXPECT_FALSE(slot->isVisible());
    ffi().chatModel().onVoiceCallClosed();
    // Waiting: pressing the button cancels the call at the peer.
    ffi().chatModel().onVoiceCallWaiting();
    ASSERT_TRUE(settleUntil([&] { return slot->isVisible(); }));
    // The slot holds a plain button while the call waits and a submenu button once it is
    // connected, so each is looked up only after its state has been reached.
    auto *waiting = slot->findChild<toolbar::IconMenuButton *>(QStringLiteral("voiceCallWaiting"));
    ASSERT_NE(waiting, nullptr);
    // The log keeps only its newest entries, and the frames fill it: a call
    // is looked for in a log cleared just before.
    velmora_sim_clear_operation_log();
    QTest::mouseClick(waiting, Qt::LeftButton, {}, waiting->rect().center());
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_close_voice_call").empty(); }));
    // Asked for and answered by the peer: the call's own menu ends it.
    awaitDone(core().sessionRequestVoiceCall(ffi().sessionId()));
    // The connected state depends on the peer's answer, so this wait has a longer limit of its
    // own.
    ASSERT_TRUE(settleUntil([&] { return ffi().chatModel().voiceCallStatus() == VoiceCallStatus::connected; }, 5000));
    // The model has changed by now; this gives the slot time to put the connected button in place.
    settleFor(20);
    auto *call = slot->findChild<toolbar::IconSubmenuButton *>(QStringLiteral("voiceCallConnected"));
    ASSERT_NE(call, nullptr);
    QTest::mousePress(call, Qt::LeftButton, {}, call->rect().center());
    ASSERT_TRUE(settleUntil([&] { return call->openMenu() != nullptr; }));
    auto *end = call->openMenu()->findChild<toolbar::MenuButton *>(QStringLiteral("endCall"));
    ASSERT_NE(end, nullptr);
    // Needed a second time: the entry from cancelling the waiting call has the same name and would
    // satisfy the wait below before the End button had done anything.
    velmora_sim_clear_operation_log();
    QTest::mouseClick(end, Qt::LeftButton, {}, end->rect().center());
    ASSERT_TRUE(settleUntil([&] { return !loggedCalls("session_close_voice_call").empty(); }));
    // Ending the call must reach the core and also empty the slot on the bar; the log alone would
    // not show the second.
    ASSERT_TRUE(settleUntil([&] { return !slot->isVisible(); }));
    closeSession(id);
}

} // namespace
} // namespace velmora::testing
