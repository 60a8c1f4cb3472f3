// The dialog manager over a real window: tags, results, dismissal, the mask,
// the keys of the common frame and the loading dialog.
#include "dialog_test_support.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "platform/async_util.h"

#include <QLineEdit>
#include <QPushButton>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Holds the outcome of one dialog future so that a test can poll it instead of awaiting it.
// watch() fills it from a coroutine, showTest() hands it to the test, and the test then runs the
// event loop until done is set. The value is empty both before the end and after a dialog closed
// with no answer, so done has to be checked before an empty value means anything.
template <typename T> struct Watched {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Starts awaiting the task at once and returns the record that will receive its outcome. The
// record is shared between the caller and the coroutine, so either may go first.
template <typename T> std::shared_ptr<Watched<T>> watch(QCoro::Task<std::optional<T>> task) {
    auto w = std::make_shared<Watched<T>>();
    // The task and the record are passed as parameters, not captured: parameters are kept in the
    // coroutine frame, while this lambda object is gone as soon as watch() returns, possibly with
    // the coroutine still suspended.
    auto runner = [](QCoro::Task<std::optional<T>> t, std::shared_ptr<Watched<T>> out) -> QCoro::Task<void> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        // Set last on both paths, so a test that sees done also sees the final value or error.
        out->done = true;
    };
    // Dropping the returned task does not stop the coroutine; it goes on by itself when the dialog
    // future completes.
    auto r = runner(std::move(task), w);
    Q_UNUSED(r);
    return w;
}

// Gives a test the handles and counters of a dialog made by testDialog(). It is held by shared
// pointer because the frame's callbacks keep using it for as long as the dialog lives.
struct Hooks {
    OverlayDialogManager::Close<int> close;
    std::function<void()> rebuild;
    int submits = 0;
    int cancels = 0;
    int builds = 0;
};

// A dialog with a field, an outlined "Cancel" and a filled "OK" (closing with 1).
OverlayDialogManager::Builder<int> testDialog(const UiServices &services, std::shared_ptr<Hooks> hooks,
                                              bool withSubmit = true, bool withCancel = true) {
    return [services, hooks, withSubmit, withCancel](std::function<void()> rebuild,
                                                     OverlayDialogManager::Close<int> close, QWidget *) -> QWidget * {
        // Every build overwrites both handles, so they belong to the latest build, while the
        // counters add up over all builds that share this record.
        hooks->close = close;
        hooks->rebuild = rebuild;
        ++hooks->builds;
        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(QStringLiteral("Test dialog"));
        DialogTextField::Options f;
        f.title = QStringLiteral("Name");
        o.content = new DialogTextField(f);
        DialogButtonOptions outline;
        outline.isOutline = true;
        // The buttons close the dialog directly and leave submits and cancels alone. That lets a
        // test tell a pressed OK (value 1, submits 0) from an Enter taken by the frame (submits 1,
        // dialog still open).
        o.actions = {dialogButton(
                         services, QStringLiteral("Cancel"), [close] { close(std::nullopt); }, outline),
                     dialogButton(services, QStringLiteral("OK"), [close] { close(1); })};
        // Without the flag the callback stays unset, which is how the tests get a frame that has
        // no use of its own for Enter or Escape.
        if (withSubmit) o.onSubmit = [hooks] { ++hooks->submits; };
        if (withCancel) o.onCancel = [hooks] { ++hooks->cancels; };
        return new CustomAlertDialog(std::move(o));
    };
}

class ManagerTest : public DialogFixture {
protected:
    // Shows a test dialog and lets the loop run briefly, so that the dialog's field has the focus
    // by the time the caller sends keys. The dialog is still open on return; the record tells when
    // it ends.
    std::shared_ptr<Watched<int>> showTest(std::shared_ptr<Hooks> hooks, OverlayDialogManager::ShowOptions o = {},
                                           bool withSubmit = true, bool withCancel = true) {
        auto w = watch(manager->show<int>(testDialog(services, hooks, withSubmit, withCancel), o));
        settle();
        return w;
    }
};

} // namespace

// Nothing is closed here, so the tags can be read as a plain count: the two dialogs take "0" and
// "1", the loading dialog "2", the named one no number, and the last one "3".
TEST_F(ManagerTest, AutomaticTagsCountUpAndLoadingTakesTheNextOne) {
    auto a = showTest(std::make_shared<Hooks>());
    auto b = showTest(std::make_shared<Hooks>());
    const QString loading = manager->showLoading(QStringLiteral("Connecting..."));
    EXPECT_EQ(loading, QStringLiteral("2"));
    EXPECT_EQ(manager->tags(), (QStringList{"0", "1", "2"}));
    EXPECT_TRUE(manager->existing("0") && manager->existing("1") && manager->existing("2"));
    // The callback given to the manager in SetUp runs for the loading dialog too, hence three and
    // not two.
    EXPECT_EQ(shown, 3);
    // A tagged dialog does not use up the counter.
    OverlayDialogManager::ShowOptions tagged;
    tagged.tag = QStringLiteral("named");
    auto c = showTest(std::make_shared<Hooks>(), tagged);
    auto d = showTest(std::make_shared<Hooks>());
    EXPECT_TRUE(manager->existing("3"));
    EXPECT_TRUE(manager->existing("named"));
}

TEST_F(ManagerTest, ResultCompletesExactlyOnceAndRemovesTheEntry) {
    auto hooks = std::make_shared<Hooks>();
    auto w = showTest(hooks);
    ASSERT_EQ(visibleMasks(), 1);
    clickAt(button(QStringLiteral("OK")));
    ASSERT_TRUE(runUntil([&] { return w->done; }));
    EXPECT_EQ(w->value, 1);
    // The entry is already gone when the waiter resumes, before any further turn of the loop; the
    // mask is checked only after settle().
    EXPECT_FALSE(manager->existing("0"));
    settle();
    EXPECT_EQ(visibleMasks(), 0);
    // Closing again (or dismissing) changes nothing.
    hooks->close(7);
    // By now the tag list holds nothing, so this checks that a finished dialog cannot be answered
    // a second time: the value stays 1 and does not become 7 or empty.
    manager->dismissAll();
    settle();
    EXPECT_EQ(w->value, 1);
}

TEST_F(ManagerTest, DismissByTagAndDismissAllAnswerNoValue) {
    auto a = showTest(std::make_shared<Hooks>());
    auto b = showTest(std::make_shared<Hooks>());
    auto c = showTest(std::make_shared<Hooks>());
    ASSERT_EQ(visibleMasks(), 3);

    // The middle dialog is chosen so that a dismissal that went by position, first or last, would
    // show up in the checks on its neighbours.
    manager->dismissByTag(QStringLiteral("1"));
    ASSERT_TRUE(runUntil([&] { return b->done; }));
    EXPECT_FALSE(b->value.has_value());
    EXPECT_FALSE(a->done);
    EXPECT_FALSE(c->done);
    EXPECT_EQ(manager->tags(), (QStringList{"0", "2"}));
    // An unknown tag is ignored and leaves the two open dialogs as they are.
    manager->dismissByTag(QStringLiteral("no-such-tag"));
    EXPECT_EQ(manager->tags().size(), 2);

    manager->dismissAll();
    ASSERT_TRUE(runUntil([&] { return a->done && c->done; }));
    EXPECT_FALSE(a->value.has_value());
    EXPECT_FALSE(c->value.has_value());
    EXPECT_TRUE(manager->tags().isEmpty());
    settle();
    EXPECT_EQ(visibleMasks(), 0);
    manager->dismissAll(); // empty: nothing happens
    EXPECT_FALSE(manager->existing("0"));
}

// One tag names one dialog: a second show under an open tag replaces the
// first, which is closed with no value, so no dialog is left that nothing can
// dismiss.
TEST_F(ManagerTest, ShowingUnderAnOpenTagReplacesTheEarlierDialog) {
    OverlayDialogManager::ShowOptions o;
    o.tag = QStringLiteral("sid-wait-uac");
    // These hooks are kept because their close handle is used after the dialog has been replaced.
    auto firstHooks = std::make_shared<Hooks>();
    auto first = showTest(firstHooks, o);
    // The same options are used again, so this show finds its tag taken and the first waiter
    // resumes with no value.
    auto second = showTest(std::make_shared<Hooks>(), o);

    ASSERT_TRUE(runUntil([&] { return first->done; }));
    EXPECT_FALSE(first->value.has_value());
    EXPECT_FALSE(second->done);
    EXPECT_TRUE(manager->existing(*o.tag));
    EXPECT_EQ(manager->tags().size(), 1);
    settle();
    EXPECT_EQ(visibleMasks(), 1);

    // The stale close of the first dialog does not touch the second.
    firstHooks->close(5);
    // The close handle is bound to the dialog it was made for, not to the tag. If it looked the
    // tag up, it would end the second dialog with 5.
    EXPECT_TRUE(manager->existing(*o.tag));

    manager->dismissByTag(*o.tag);
    ASSERT_TRUE(runUntil([&] { return second->done; }));
    settle();
    EXPECT_EQ(visibleMasks(), 0);
}

TEST_F(ManagerTest, WithoutAnOverlayTheFutureFailsAndNothingIsShown) {
    // A second manager that is never given an overlay state. It shares the fixture's counter, so a
    // call of its callback would make shown differ from 0.
    OverlayDialogManager bare(services, [this] { ++shown; });
    // The failure arrives through the future and not as an exception from show() itself, so it is
    // read from the awaited outcome.
    auto out = await(bare.show<int>(testDialog(services, std::make_shared<Hooks>())));
    ASSERT_TRUE(out.finished);
    EXPECT_TRUE(errorIs<DialogError>(out.error, [](const DialogError &e) {
        EXPECT_STREQ(
            e.what(),
            "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
    }));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(visibleMasks(), 0);
}

TEST_F(ManagerTest, ABuilderThatFailsLeavesNothingBehind) {
    // The builder throws before there is any widget to show. The same exception must come out of
    // the future, with neither a tag nor a mask left over.
    auto out = await(manager->show<int>([](std::function<void()>, OverlayDialogManager::Close<int>,
                                           QWidget *) -> QWidget * { throw std::runtime_error("no view"); }));
    ASSERT_TRUE(out.finished);
    EXPECT_TRUE(
        errorIs<std::runtime_error>(out.error, [](const std::runtime_error &e) { EXPECT_STREQ(e.what(), "no view"); }));
    EXPECT_TRUE(manager->tags().isEmpty());
    EXPECT_EQ(visibleMasks(), 0);
}

TEST_F(ManagerTest, OverlayFallsBackToTheWindowRootWhenThePageIsGone) {
    auto page = new QWidget(window.get());
    page->setGeometry(0, 0, 400, 300);
    page->show();
    auto state = std::make_shared<OverlayKeyState>(page);
    // The fallback is a callback, asked when the state is read, and it matters only once the page
    // is gone: the first check still gets the page itself.
    state->setFallback([this] { return window.get(); });
    manager->setOverlayState(state);
    EXPECT_EQ(state->state(), page);
    delete page;
    EXPECT_EQ(state->state(), window.get());
}

TEST_F(ManagerTest, ADialogWhoseOverlayGoesAwayAnswersNoValue) {
    auto page = new QWidget(window.get());
    page->resize(400, 300);
    page->show();
    // No fallback is set on this state, and the page is deleted while it holds the dialog. Without
    // an answer at that point the waiter would stay suspended for good.
    manager->setOverlayState(std::make_shared<OverlayKeyState>(page));
    auto w = showTest(std::make_shared<Hooks>());
    ASSERT_TRUE(manager->existing("0"));
    delete page;
    ASSERT_TRUE(runUntil([&] { return w->done; }));
    EXPECT_FALSE(w->value.has_value());
    EXPECT_FALSE(manager->existing("0"));
}

TEST_F(ManagerTest, AWindowDeletedAtExitEndsTheDialogsStillOpenInIt) {
    // A page deleted later from outside any event handler, as the shutdown
    // does with the windows left, goes only when the exit drains the loop;
    // the waiter of its open dialog must still resume before the end.
    auto page = new QWidget(window.get());
    page->resize(400, 300);
    page->show();
    manager->setOverlayState(std::make_shared<OverlayKeyState>(page));
    bool ended = false;
    // Starts with a value so that the final check proves something: it is empty only if the
    // coroutine really resumed and stored the missing answer.
    std::optional<int> answer = 0;
    // The coroutine holds references to the manager and to the two locals above. They stay valid
    // because finishDetachedTasks() below waits for it before the test returns.
    runDetached(
        [](OverlayDialogManager &m, OverlayDialogManager::Builder<int> b, bool &done,
           std::optional<int> &out) -> QCoro::Task<void> {
            out = co_await m.show<int>(std::move(b));
            done = true;
        }(*manager, testDialog(services, std::make_shared<Hooks>()), ended, answer),
        QStringLiteral("dialog: "));
    settle();
    ASSERT_TRUE(manager->existing("0"));
    // Only queues the deletion. No settle() follows, so the page is still there when
    // finishDetachedTasks() starts and has to be deleted while that call runs.
    page->deleteLater();
    EXPECT_TRUE(finishDetachedTasks(std::chrono::milliseconds(3000)));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(manager->existing("0"));
}

// Runs the same clicks with the option on and off. Clicks on the frame and on its title must leave
// the dialog open in both rounds; only the click on the dimmed area may differ.
TEST_F(ManagerTest, MaskClickClosesOnlyWhenAskedAndOnlyOutsideTheDialog) {
    for (bool dismissable : {true, false}) {
        SCOPED_TRACE(dismissable);
        OverlayDialogManager::ShowOptions o;
        o.clickMaskDismiss = dismissable;
        auto w = showTest(std::make_shared<Hooks>(), o);
        auto *frame = window->findChild<CustomAlertDialog *>();
        ASSERT_TRUE(frame);
        // Eight pixels below the top edge, so the click meets the frame's own surface and not a
        // control inside it.
        clickAt(frame, QPoint(frame->width() / 2, 8)); // inside, on the frame itself
        clickAt(frame->findChild<QLabel *>(QStringLiteral("dialogTitle")));
        EXPECT_FALSE(w->done);
        clickAt(window.get(), QPoint(10, 10)); // the dimmed area
        settle();
        EXPECT_EQ(w->done, dismissable);
        if (dismissable) {
            EXPECT_FALSE(w->value.has_value());
        }
        // Closes the dialog of the second round, which the mask click left open; after the first
        // round there is nothing left to close.
        manager->dismissAll();
        settle();
    }
}

TEST_F(ManagerTest, MaskKeepsMouseAndKeysFromThePageBelow) {
    // Counts what reaches the page. It covers the whole window and has the focus before the dialog
    // opens, so input that got past the mask would land here.
    struct Page : QWidget {
        using QWidget::QWidget;
        int presses = 0, keys = 0;
        void mousePressEvent(QMouseEvent *) override { ++presses; }
        void keyPressEvent(QKeyEvent *) override { ++keys; }
    };
    auto *page = new Page(window.get());
    page->setGeometry(window->rect());
    page->setFocusPolicy(Qt::StrongFocus);
    page->show();
    page->setFocus();
    // Shown without submit and cancel callbacks, the harder case: the frame has no action for
    // Escape or Enter, and still neither may fall through to the page.
    auto w = showTest(std::make_shared<Hooks>(), {}, false, false);
    clickAt(window.get(), QPoint(5, 5));
    key(Qt::Key_Escape);
    key(Qt::Key_Return);
    key(Qt::Key_A);
    EXPECT_EQ(page->presses, 0);
    EXPECT_EQ(page->keys, 0);
    EXPECT_FALSE(w->done);
    manager->dismissAll();
    settle();
    // The page gets the keyboard back.
    EXPECT_EQ(window->focusWidget(), page);
}

TEST_F(ManagerTest, TheKeyboardGoesBackToTheControlThatHadItNotTheNextOne) {
    // Two fields and a button on the page; the second field had the keyboard.
    // A box closing, alone or making way for the next in the same step,
    // gives it back there once no box stands, and the page gets it at no
    // moment between two boxes.
    struct Field : QLineEdit {
        using QLineEdit::QLineEdit;
        // Counts focus arrivals, so even a focus that comes and leaves again between two checks is
        // noticed; window->focusWidget() would show just the final holder.
        int focusIns = 0;
        void focusInEvent(QFocusEvent *e) override {
            ++focusIns;
            QLineEdit::focusInEvent(e);
        }
    };
    auto *page = new QWidget(window.get());
    page->setGeometry(window->rect());
    auto *first = new Field(page);
    auto *second = new Field(page);
    auto *button = new QPushButton(QStringLiteral("Go"), page);
    second->move(0, 40);
    button->move(0, 80);
    page->show();
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another box takes its place" : "the box closes alone");
        second->setFocus();
        settle();
        auto hooks = std::make_shared<Hooks>();
        auto w = showTest(hooks, {}, false, false);
        ASSERT_NE(window->focusWidget(), second);
        // Read while the box is up, so the focus gained during the set-up of this round is not
        // counted.
        const int before = second->focusIns + first->focusIns;
        // The event loop does not run between this close and the next show, so both happen in one
        // step, as when one box makes way for another.
        hooks->close(1);
        if (another) {
            auto next = watch(manager->show<int>(testDialog(services, std::make_shared<Hooks>())));
            settle();
            EXPECT_EQ(second->focusIns + first->focusIns, before);
            auto *f = window->focusWidget();
            EXPECT_TRUE(f && f != first && f != second && qobject_cast<QLineEdit *>(f))
                << "the next box's field holds the keyboard";
            manager->dismissAll();
        }
        settle();
        // Checked in both rounds once no box is left. The second field is expected, not the first
        // one and not the button after it.
        EXPECT_EQ(window->focusWidget(), second);
    }
}

TEST_F(ManagerTest, FrameKeysEscapeEnterAndKeypadEnter) {
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int submits, cancels;
    };
    // Each row names the callback that one key press must run, and how often. The keypad's Enter
    // is a key code of its own and comes with a modifier, so it has its own row.
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 0, 1},
        {"Enter", Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"other key", Qt::Key_B, Qt::NoModifier, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto hooks = std::make_shared<Hooks>();
        auto w = showTest(hooks);
        // The field took the focus, and keys still reach the frame through it.
        ASSERT_TRUE(qobject_cast<QLineEdit *>(window->focusWidget()));
        key(c.key, c.mods);
        EXPECT_EQ(hooks->submits, c.submits);
        EXPECT_EQ(hooks->cancels, c.cancels);
        // The callbacks here just count and close nothing, so each case removes its own dialog
        // before the next one opens.
        manager->dismissAll();
        settle();
    }
}

// With no cancel callback Escape does nothing visible. The keys typed afterwards show that the
// field still has the keyboard, and Enter neither changes its text nor ends the dialog.
TEST_F(ManagerTest, EscapeWithoutCancelIsConsumedAndEnterWithoutSubmitReachesTheFocusedControl) {
    auto hooks = std::make_shared<Hooks>();
    auto w = showTest(hooks, {}, false, false);
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->done);
    EXPECT_EQ(visibleMasks(), 1);
    auto *field = qobject_cast<QLineEdit *>(window->focusWidget());
    ASSERT_TRUE(field);
    typeText("abc");
    key(Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_FALSE(w->done);
}

TEST_F(ManagerTest, AfterTabEnterPressesTheFocusedButtonInsteadOfSubmitting) {
    auto hooks = std::make_shared<Hooks>();
    auto w = showTest(hooks);
    // Moving by Tab changes what Enter means: from here on it belongs to the focused button.
    key(Qt::Key_Tab); // field -> Cancel
    auto *focused = qobject_cast<QPushButton *>(window->focusWidget());
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->text(), QStringLiteral("Cancel"));
    key(Qt::Key_Tab); // -> OK
    EXPECT_EQ(window->focusWidget(), button(QStringLiteral("OK")));
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return w->done; }));
    // A value of 1 alone would not show which way Enter went; zero submits shows that the button
    // was pressed and the frame's callback was not run.
    EXPECT_EQ(hooks->submits, 0);
    EXPECT_EQ(w->value, 1);

    // Tab wraps around inside the dialog and never reaches the page.
    auto hooks2 = std::make_shared<Hooks>();
    auto w2 = showTest(hooks2);
    // Three steps make a full round: field to Cancel, Cancel to OK, OK back to the field.
    for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<QLineEdit *>(window->focusWidget()));
    // A rebuild starts a fresh frame: Enter submits again.
    hooks2->rebuild();
    settle();
    key(Qt::Key_Return);
    EXPECT_EQ(hooks2->submits, 1);
    // One build from the show and one from the rebuild.
    EXPECT_EQ(hooks2->builds, 2);
}

TEST_F(ManagerTest, AfterTabEnterInAFieldStillSubmits) {
    // Name, Tab to the next control and back, Enter: a one-line field has no
    // use for the key, so the dialog is submitted as the user expects.
    auto hooks = std::make_shared<Hooks>();
    auto w = showTest(hooks);
    // Goes all the way round to the field, so the frame has seen Tab although the focus ends where
    // it began.
    for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<QLineEdit *>(window->focusWidget()));
    key(Qt::Key_Return);
    EXPECT_EQ(hooks->submits, 1);
    EXPECT_EQ(hooks->builds, 1) << "no rebuild needed";
}

// Opens a loading dialog above an ordinary one. Cancelling closes both, and the tag list must
// already be empty when the callback runs, so a callback may show a new dialog without having it
// closed again.
TEST_F(ManagerTest, LoadingCancelClosesEveryDialogThenRunsOnCancel) {
    auto under = showTest(std::make_shared<Hooks>());
    int cancelled = 0;
    bool allClosedFirst = false;
    manager->showLoading(QStringLiteral("Connecting..."), [&] {
        ++cancelled;
        allClosedFirst = manager->tags().isEmpty();
    });
    settle();
    EXPECT_TRUE(window->findChild<QWidget *>(QStringLiteral("loadingSpinner")));
    window->grab().save(velmora::testing::screenshotPath(QStringLiteral("velmora_loading.png")));
    ASSERT_TRUE(button(QStringLiteral("Cancel")));
    clickAt(button(QStringLiteral("Cancel")));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(allClosedFirst);
    ASSERT_TRUE(runUntil([&] { return under->done; }));
    settle();
    EXPECT_EQ(visibleMasks(), 0);

    // Escape cancels the same way.
    manager->showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
    settle();
    key(Qt::Key_Escape);
    EXPECT_EQ(cancelled, 2);
    EXPECT_TRUE(manager->tags().isEmpty());
}

TEST_F(ManagerTest, BackNavigationIsConsumedWhileADialogIsOpen) {
    EXPECT_FALSE(manager->handleBackNavigation());
    auto kept = showTest(std::make_shared<Hooks>());
    // True means that the back request was used up, not that a dialog closed: with the default
    // options the dialog stays open.
    EXPECT_TRUE(manager->handleBackNavigation());
    EXPECT_FALSE(kept->done);
    OverlayDialogManager::ShowOptions o;
    o.backDismiss = true;
    auto backable = showTest(std::make_shared<Hooks>(), o);
    // The request goes to the dialog on top, which allows it. The one below stays open and keeps
    // consuming later requests.
    EXPECT_TRUE(manager->handleBackNavigation());
    ASSERT_TRUE(runUntil([&] { return backable->done; }));
    EXPECT_FALSE(kept->done);
    manager->dismissAll();
    // Asked right after dismissAll() with no settle() between: the entries are removed within the
    // call, even if widgets still wait for deletion.
    EXPECT_FALSE(manager->handleBackNavigation());
}

TEST_F(ManagerTest, MobileActionsVisibilityFollowsItsOption) {
    struct Case {
        QString stored;
        bool visible;
    };
    // Only an exact upper-case "N" hides the overlay. An empty value, "Y" and a lower-case "n" all
    // leave it visible.
    for (const auto &c : {Case{"", true}, Case{"Y", true}, Case{"N", false}, Case{"n", true}}) {
        SCOPED_TRACE(c.stored.toStdString());
        log->uiOptions["showMobileActions"] = c.stored;
        manager->loadMobileActionsOverlayVisible();
        EXPECT_EQ(manager->mobileActionsOverlayVisible(), c.visible);
    }
    log->uiOptionWrites.clear();
    // The second argument turns off storing, so the visible state changes while the write list
    // stays empty; the call with the default below adds one write.
    manager->setMobileActionsOverlayVisible(false, false);
    EXPECT_FALSE(manager->mobileActionsOverlayVisible());
    EXPECT_TRUE(log->uiOptionWrites.empty());
    manager->setMobileActionsOverlayVisible(true);
    ASSERT_EQ(log->uiOptionWrites.size(), 1u);
    EXPECT_EQ(log->uiOptionWrites[0].second, QStringLiteral("Y"));

    // Hiding without an entry does nothing; with one it removes it and stores "N".
    manager->hideMobileActionsOverlay();
    EXPECT_TRUE(manager->mobileActionsOverlayVisible());
    // The hide call before this had no entry to remove and left the flag at true. With an entry
    // set, the same call hides the overlay and stores the choice.
    auto *bar = new QWidget(window.get());
    manager->setMobileActionsEntry(bar);
    manager->hideMobileActionsOverlay();
    EXPECT_FALSE(manager->mobileActionsOverlayVisible());
    EXPECT_EQ(log->uiOptions["showMobileActions"], QStringLiteral("N"));
}
