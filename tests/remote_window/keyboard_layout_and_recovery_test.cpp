// The keyboard layout chooser and the keyboard recovery entry: real widgets,
// real clicks, the stand-in core's stored type, and the recovery through a
// real remote page.
#include "remote_window_fixture.h"

#include "desktop/session/kb_layout_type_chooser.h"
#include "desktop/session/keyboard_capture.h"
#include "desktop/session/raw_pointer_mouse_region.h"
#include "desktop/toolbar/keyboard_recovery_action.h"
#include "desktop/toolbar/remote_toolbar.h"

#include <QLabel>
#include <QRadioButton>
#include <QTest>

namespace velmora::testing {
namespace {

TEST(KeyboardLayoutChooser, ThisClientNeverAsksForTheLocalKeyboardType) {
    for (const char *platform : {"Windows", "Linux", "Mac OS", "Android", ""})
        EXPECT_EQ(getLocalPlatformForKBLayoutType(QString::fromLatin1(platform)), QString()) << platform;
}

// One chooser serves the whole run, so every click starts from the type the previous one left. A
// click has to ask the setter once, and the stored type, both radios and both picture highlights
// must then agree on the outcome.
TEST(KeyboardLayoutChooser, ThePictureOrTheRadioChoosesATypeThatTakesAndAFailedStoreKeepsThePrevious) {
    auto current = std::make_shared<Rx<QString>>();
    QStringList asked;
    bool takes = true;
    // Records each request and answers with whatever takes holds at that moment, so a case can
    // switch from success to refusal on the same chooser. It captures locals by reference; they
    // are declared before the chooser and so outlive it.
    KBLayoutTypeSetter setter = [&](QString type) -> QCoro::Task<bool> {
        asked << type;
        co_return takes;
    };
    KBLayoutTypeChooser chooser(current, setter);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    EXPECT_EQ(chooser.size(), QSize(360, 200));
    EXPECT_EQ(chooser.iso()->width(), 176);
    EXPECT_EQ(chooser.notIso()->width(), 176);
    EXPECT_FALSE(chooser.iso()->radio()->isChecked());
    EXPECT_FALSE(chooser.notIso()->radio()->isChecked());

    struct Case {
        const char *what;
        std::function<QWidget *()> target;
        bool takes;
        // The type in force after the click, which is not always the type clicked: the refused ISO
        // click expects Not ISO to remain.
        QString want;
    };
    // The order matters. The refusal comes while Not ISO is stored, so keeping the old type and
    // accepting the new one give different results; the last case shows that a refusal does not
    // block a later ISO choice.
    const std::vector<Case> cases = {
        {"the ISO picture", [&] { return chooser.iso()->pictureButton(); }, true, kKBLayoutIso},
        {"the Not ISO radio row", [&] { return chooser.notIso()->radio()->parentWidget()->parentWidget(); }, true,
         kKBLayoutNotIso},
        {"the ISO radio row, refused by the store",
         [&] { return chooser.iso()->radio()->parentWidget()->parentWidget(); }, false, kKBLayoutNotIso},
        {"the ISO picture again", [&] { return chooser.iso()->pictureButton(); }, true, kKBLayoutIso},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        takes = c.takes;
        const int before = int(asked.size());
        // For the radio cases this is the radio's grandparent, so the click lands at the middle of
        // the row and not on the radio itself.
        QWidget *target = c.target();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        settleFor(20);
        // The list grows over all cases, hence the comparison with the count before the click. A
        // refused choice is asked for once too.
        EXPECT_EQ(asked.size(), before + 1);
        EXPECT_EQ((*current)(), c.want);
        EXPECT_EQ(chooser.iso()->radio()->isChecked(), c.want == kKBLayoutIso);
        EXPECT_EQ(chooser.notIso()->radio()->isChecked(), c.want == kKBLayoutNotIso);
        EXPECT_EQ(chooser.iso()->image()->highlighted(), c.want == kKBLayoutIso);
        EXPECT_EQ(chooser.notIso()->image()->highlighted(), c.want == kKBLayoutNotIso);
    }
    chooser.grab().save(screenshotPath(QStringLiteral("kb_layout_type_chooser.png")));
}

// Both pictures are drawn: not blank, and not the same picture.
TEST(KeyboardLayoutChooser, TheTwoPicturesDiffer) {
    auto current = std::make_shared<Rx<QString>>();
    KBImage iso(kKBLayoutIso, 140, current), notIso(kKBLayoutNotIso, 140, current);
    iso.resize(iso.sizeHint());
    // The Not ISO picture takes the ISO size hint on purpose: equal sizes let the loops below
    // compare pixel by pixel without leaving either image.
    notIso.resize(iso.sizeHint());
    const QImage a = iso.grab().toImage(), b = notIso.grab().toImage();
    ASSERT_EQ(a.size(), b.size());
    int differing = 0, dark = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
            // Gray runs from 0 to 255, so a plain white picture counts no dark pixels and fails
            // the check below.
            if (qGray(a.pixel(x, y)) < 200) ++dark;
        }
    EXPECT_GT(dark, 50) << "key outlines are drawn";
    EXPECT_GT(differing, 50) << "the Enter and Shift keys differ";
}

class KeyboardLayoutAndRecovery : public RemoteWindowTest {};

TEST_F(KeyboardLayoutAndRecovery, TheCoreSetterStoresTheTypeAndTheWindowFollows) {
    KBLayoutTypeSetter setter = coreKBLayoutTypeSetter(*main_);
    // Not ISO goes first and ISO second, so the second pass cannot succeed on a value left by the
    // first. Each pass checks the setter's answer, the core's stored type and the window's
    // observable type.
    for (const QString &type : {kKBLayoutNotIso, kKBLayoutIso}) {
        EXPECT_EQ(await(setter(type)).value, std::optional<bool>(true));
        EXPECT_EQ(core().getLocalKbLayoutType(), type);
        EXPECT_EQ((*KBLayoutType::of(*main_).type)(), type);
    }
}

TEST_F(KeyboardLayoutAndRecovery, TheRecoveryEntrySaysWhyItCannotActAndOtherwiseTakesTheKeyboardBack) {
    // The rows fix which obstacle is named when several apply: connection first, then keyboard
    // permission, then view only. With ready false, keyboard false and viewOnly true, the text
    // still speaks of the connection.
    const struct {
        bool ready, keyboard, viewOnly;
        const char *text;
        bool enabled;
    } table[] = {
        {false, true, false, "連線完成後才能恢復鍵盤輸入", false},
        {false, false, true, "連線完成後才能恢復鍵盤輸入", false},
        {true, false, true, "被控端未開放鍵盤權限", false},
        {true, false, false, "被控端未開放鍵盤權限", false},
        {true, true, true, "目前為唯讀模式，請先關閉唯讀", false},
        {true, true, false, "恢復鍵盤輸入", true},
    };
    for (const auto &row : table) {
        const KeyboardRecoveryEntry e = keyboardRecoveryEntry(row.ready, row.keyboard, row.viewOnly);
        EXPECT_EQ(e.text, QString::fromUtf8(row.text));
        EXPECT_EQ(e.enabled, row.enabled);
    }

    const int id = open(a());
    RemotePage *page = livePage(id, a());
    ASSERT_NE(page, nullptr);
    AppInstance *sub = windows_->instance(id);
    main_->window().hide();
    sub->window().activateWindow();
    ASSERT_TRUE(settleUntil([&] { return sub->window().isActiveWindow(); }));
    // Calls the enter handler directly instead of moving the pointer, to give the page the
    // keyboard. The two asserts around the release below make sure there is something to recover.
    page->pointerRegion()->onEnter();
    settleFor(20);
    ASSERT_TRUE(page->keyboardEntered());
    page->releaseMacOSInputForTabTransfer();
    ASSERT_FALSE(page->keyboardEntered());

    // Through the toolbar's action, as the keyboard menu gets it.
    ASSERT_NE(page->toolbar(), nullptr);
    // Taking the callback from the toolbar's own configuration means the click below runs the
    // page's real wiring and not a substitute made for the test.
    const auto recover = page->toolbar()->config().recoverKeyboard;
    ASSERT_TRUE(recover);
    FfiModel &model = page->ffi().ffiModel();
    // Set before the entry is constructed and cleared before the next one is, so each entry is
    // built with the state it is checked against.
    model.viewOnly = true;
    {
        KeyboardRecoveryAction entry(page->ffi(), recover);
        EXPECT_EQ(entry.text(), QStringLiteral("目前為唯讀模式，請先關閉唯讀"));
        EXPECT_FALSE(entry.isEntryEnabled());
    }
    model.viewOnly = false;
    // Laid over the page, as its menu is.
    auto *entry = new KeyboardRecoveryAction(page->ffi(), recover, page);
    entry->setGeometry(10, 10, 240, 36);
    // Qt does not show a child added to an already visible parent by itself, so the entry needs
    // show, and raise puts it above the page's other children.
    entry->show();
    entry->raise();
    EXPECT_EQ(entry->text(), QStringLiteral("恢復鍵盤輸入"));
    EXPECT_EQ(entry->findChild<QLabel *>(QStringLiteral("keyboardRecoveryText"))->text(), entry->text());
    ASSERT_TRUE(entry->isEntryEnabled());
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    ASSERT_TRUE(settleUntil([&] { return page->keyboardEntered(); }))
        << "the recovery takes the keyboard again after a tab-move release";
    // Having the keyboard again is not enough: the released mark set by the tab transfer must be
    // gone as well.
    EXPECT_FALSE(page->keyboardCapture().remoteInputReleased());
    // The page is the entry's parent and would delete it in the end. Deleting it here takes it out
    // of the page's children, so it is not deleted twice.
    delete entry;
}

} // namespace
} // namespace velmora::testing
