// The chat page and the movable chat window over a session page's overlay,
// driven with real mouse and key events.
#include "dialog_test_support.h"

#include "common/widgets/blockable_overlay.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/chat_window.h"
#include "models/model.h"
#include "shell/composed_app_instance.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Both Shift keys arrive as Qt::Key_Shift, so these native codes are what tells left from right.
constexpr quint32 kShiftLeftCode = 50, kShiftRightCode = 62; // X keycodes
constexpr quint32 kShiftLeftSym = 0xffe1, kShiftRightSym = 0xffe2;

class ChatWindowTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        app = std::make_unique<ComposedAppInstance>();
        app->desktopType = DesktopType::remote;
        // The binding has to be complete before the bundle is built on the instance, so this waits
        // for it and the next line stops the set-up if it failed.
        await(app->platformFFI().init(QStringLiteral("remote")));
        ASSERT_TRUE(app->platformFFI().isBound());
        bundle = std::make_unique<FFI>(*app);
        page = new QWidget;
        state = std::make_shared<BlockableOverlayState>();
        overlay = new BlockableOverlay(page, state, window.get());
        overlay->setGeometry(window->rect());
        overlay->show();
        position = std::make_unique<DraggableKeyPosition>(QStringLiteral("draggablePositionChat"), services);
        position->load();
        state->applyFfi(*manager, [this](BlockableOverlayState &s) { bindChatOverlay(chat(), s, *position); });
        chat().changeCurrentKey({QStringLiteral("peer-1"), ChatModel::kClientModeId});
    }
    void TearDown() override {
        // The chat is closed while its model still exists, and settle follows before anything is
        // destroyed. The bundle was built on the app and so has to go before it.
        chat().close();
        settle(5);
        bundle.reset();
        app.reset();
        DialogFixture::TearDown();
    }
    ChatModel &chat() { return bundle->chatModel(); }
    DraggableChatWindow *chatWindow() { return qobject_cast<DraggableChatWindow *>(chat().chatWindow()); }
    // Builds the event by hand because QTest's key functions offer no way to set the native codes.
    // sendEvent delivers it before returning, so the event can live on the stack.
    void key(QWidget *to, int key, Qt::KeyboardModifiers mods, quint32 code, quint32 sym, bool press = true,
             const QString &text = {}) {
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, code, sym, 0, text);
        QApplication::sendEvent(to, &e);
    }
    void click(QWidget *w, QPoint at) {
        // The click goes to the top-level window at the mapped point, so Qt itself finds the
        // widget lying there. A widget covered by another would not get it, which is what the
        // overlay cases depend on.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(window.get(), at));
        settle(5);
    }

    std::unique_ptr<ComposedAppInstance> app;
    std::unique_ptr<FFI> bundle;
    QWidget *page = nullptr;
    std::shared_ptr<BlockableOverlayState> state;
    BlockableOverlay *overlay = nullptr;
    std::unique_ptr<DraggableKeyPosition> position;
};

TEST_F(ChatWindowTest, TheWindowHoldsThePageBackUntilItIsLeftAndCloses) {
    chat().showChatWindowOverlay(QPointF(40, 60));
    ASSERT_NE(chatWindow(), nullptr);
    EXPECT_EQ(chatWindow()->geometry(), QRect(40, 60, 250, 350)) << "the opener's place, none being stored";
    EXPECT_TRUE(state->middleBlocked());
    // The place is stored with a delay, so the fixture's clock is moved on before the option is
    // read.
    clock->advance(500);
    EXPECT_EQ(log->uiOptions[QStringLiteral("draggablePositionChat")], "40.0,60.0");

    auto *title = chatWindow()->findChild<QWidget *>(QStringLiteral("chatTitle"));
    auto *opacity = qobject_cast<QGraphicsOpacityEffect *>(title->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_DOUBLE_EQ(opacity->opacity(), 1.0);
    // A click on the page below leaves the window: dimmed, the page free.
    click(overlay, QPoint(600, 400));
    EXPECT_FALSE(chat().chatWindowFocused());
    EXPECT_FALSE(state->middleBlocked());
    EXPECT_DOUBLE_EQ(opacity->opacity(), 0.4);
    // A press anywhere in it takes it back.
    click(chatWindow()->page()->messageList(), QPoint(20, 20));
    EXPECT_TRUE(chat().chatWindowFocused());
    EXPECT_TRUE(state->middleBlocked());

    click(chatWindow()->findChild<QToolButton *>(QStringLiteral("chatClose")), QPoint(16, 16));
    EXPECT_TRUE(chat().isChatOverlayHide());
    EXPECT_FALSE(state->middleBlocked());
    // Shown again, it opens where it was, whatever the opener says.
    chat().toggleChatOverlay(QPointF(300, 10));
    ASSERT_NE(chatWindow(), nullptr);
    // The opener asked for (300, 10), but the stored place (40, 60) wins.
    EXPECT_EQ(chatWindow()->pos(), QPoint(40, 60));
    // Toggling a window that is shown hides it, so no position is needed here.
    chat().toggleChatOverlay();
    EXPECT_TRUE(chat().isChatOverlayHide());
}

TEST_F(ChatWindowTest, OnlyTheLeftShiftKeyMakesEnterALineBreak) {
    chat().showChatWindowOverlay();
    ChatInput *input = chatWindow()->page()->input();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("one"));
    // The Return that follows carries the same Shift modifier as the one sent with the right key
    // further down, so the modifier cannot decide. What differs is the Shift key pressed before
    // it.
    key(input, Qt::Key_Shift, Qt::NoModifier, kShiftLeftCode, kShiftLeftSym);
    key(input, Qt::Key_Return, Qt::ShiftModifier, 36, 0xff0d, true, QStringLiteral("\r"));
    // Lets go of the left Shift, so that it no longer counts as held when the right one is tried.
    key(input, Qt::Key_Shift, Qt::ShiftModifier, kShiftLeftCode, kShiftLeftSym, false);
    QTest::keyClicks(input, QStringLiteral("two"));
    EXPECT_EQ(input->toPlainText(), "one\ntwo");
    // The first Return added a line and sent nothing.
    EXPECT_TRUE(chat().currentItems().empty());
    // The right Shift key sends.
    key(input, Qt::Key_Shift, Qt::NoModifier, kShiftRightCode, kShiftRightSym);
    key(input, Qt::Key_Return, Qt::ShiftModifier, 36, 0xff0d, true, QStringLiteral("\r"));
    // Exactly one message, holding both lines, shows that the left Shift's Return did not send a
    // part of it earlier.
    ASSERT_EQ(chat().currentItems().size(), 1u);
    EXPECT_EQ(chat().currentItems()[0].text, "one\ntwo");
    EXPECT_EQ(input->toPlainText(), "");
    // Enter on an empty line does nothing at all.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->toPlainText(), "");
    EXPECT_EQ(chat().currentItems().size(), 1u);
}

TEST_F(ChatWindowTest, MessagesStandBySenderAsPlainTextWithTheirTime) {
    chat().showChatWindowOverlay();
    ChatPage *chatPage = chatWindow()->page();
    // Fixed times make the labels predictable: 9:05 for the peer's message and, 60 seconds later,
    // 9:06 for the user's own. Both fall on one day, hence the single date separator below.
    const QDateTime nineOFive(QDate::currentDate(), QTime(9, 5));
    chat().insertMessage(chat().currentKey(), MessageItem{QStringLiteral("<b>hi</b>"),
                                                          MessageAuthor{QStringLiteral("peer-1"), {}}, nineOFive});
    chat().send(MessageItem{QStringLiteral("mine"), chat().localAuthor(), nineOFive.addSecs(60)});
    settle(5);
    auto labels = chatPage->findChildren<QLabel *>(QStringLiteral("chatMessageText"));
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "<b>hi</b>");
    // Plain text format shows the tags as they were typed; a label left to detect rich text would
    // turn them into bold.
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    auto times = chatPage->findChildren<QLabel *>(QStringLiteral("chatMessageTime"));
    EXPECT_EQ(times[0]->text(), "9:05");
    EXPECT_EQ(times[1]->text(), "9:06");
    // The peer's label is judged by its left edge and the user's own by its right edge, so the
    // check does not depend on how wide the texts are.
    const int mid = chatPage->width() / 2;
    EXPECT_LT(labels[0]->mapTo(chatPage, QPoint(0, 0)).x(), mid) << "the peer's on the left";
    EXPECT_GT(labels[1]->mapTo(chatPage, QPoint(labels[1]->width(), 0)).x(), mid) << "mine on the right";
    EXPECT_EQ(chatPage->findChildren<QLabel *>(QStringLiteral("chatDateSeparator")).size(), 1);

    // The send button shows only while there is text, and sends it.
    auto *send = chatPage->findChild<QToolButton *>(QStringLiteral("chatSend"));
    EXPECT_FALSE(send->isVisible());
    QTest::keyClicks(chatPage->input(), QStringLiteral("by button"));
    EXPECT_TRUE(send->isVisible());
    click(send, QPoint(5, 5));
    // The newest message stands first in the list, so index 0 is the one just sent and not the
    // peer's.
    EXPECT_EQ(chat().currentItems()[0].text, "by button");
    EXPECT_FALSE(send->isVisible());
}

TEST_F(ChatWindowTest, TheConnectionManagersPageOfAnEndedConnectionIsReadOnly) {
    Client ended;
    ended.id = 5;
    ended.peerId = QStringLiteral("p5");
    ended.disconnected = true;
    // The id 5 is the second part of the chat key set below, which is how the page comes to this
    // ended connection.
    bundle->serverModel().clients.push_back(ended);
    ChatPage cm(chat(), ChatPageType::desktopCM, window.get());
    cm.show();
    chat().changeCurrentKey({QStringLiteral("p5"), 5});
    settle(5);
    EXPECT_TRUE(cm.readOnly());
    EXPECT_FALSE(cm.input()->isVisible());
    bundle->serverModel().clients.back().disconnected = false;
    // The flag was changed directly in the list, so the same key is set once more to make the page
    // look at the connection again.
    chat().changeCurrentKey({QStringLiteral("p5"), 5});
    settle(5);
    EXPECT_TRUE(cm.input()->isVisible());
}

TEST(ChatDates, SeparatorsMarkTheFirstMessageAndEveryDayLongGap) {
    const QDateTime t0(QDate(2026, 3, 2), QTime(10, 0));
    // The gaps are 1 hour, 24 hours less a second, 24 hours and a second, and about 28 days. The
    // second gap crosses midnight and still gets no separator, so it is the time passed that
    // counts, not the date.
    const std::vector<QDateTime> times{t0, t0.addSecs(3600), t0.addSecs(3600 + 24 * 3600 - 1),
                                       t0.addSecs(3600 + 2 * 24 * 3600), t0.addDays(30)};
    EXPECT_EQ(chatSeparatorsBefore(times), (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(chatSeparatorsBefore({}), std::vector<bool>{});

    const QDateTime now(QDate(2026, 3, 4), QTime(12, 0)); // a Wednesday
    // The expected texts are built with the default locale, so the names of days and months match
    // in whatever language the test runs.
    const QLocale l;
    EXPECT_EQ(chatDateSeparator(QDateTime(now.date(), QTime(9, 5)), now), "09:05");
    EXPECT_EQ(chatDateSeparator(t0, now), l.toString(t0, QStringLiteral("ddd HH:mm"))) << "this week";
    // Twelve days back but in the same year, so the month appears without the year. The December
    // date below lies in the year before and shows it.
    const QDateTime feb(QDate(2026, 2, 20), QTime(8, 0));
    EXPECT_EQ(chatDateSeparator(feb, now), l.toString(feb, QStringLiteral("dd MMM HH:mm")));
    const QDateTime old(QDate(2025, 12, 30), QTime(8, 0));
    EXPECT_EQ(chatDateSeparator(old, now), l.toString(old, QStringLiteral("dd MMM yyyy, HH:mm")));
}

} // namespace
