// Every button of the menus, the toolbar and the tab bar takes a left click
// the way a push button does, whatever other mouse buttons do meanwhile.
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/widgets/popup_menu.h"
#include "support/test_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace velmora::testing {
namespace {

// A widget that takes left clicks, with the count of what it did; the
// events go to its part named "clickTarget" where it has one.
struct Clickable {
    std::unique_ptr<QWidget> widget;
    // Shared with the callback inside the widget, so the count can be read here and stays valid
    // when the struct is moved.
    std::shared_ptr<int> acts;
    // Mouse events sent by a test go straight to the widget they name, so the part that handles
    // clicks has to be found first. Without a named part it is the widget itself.
    QWidget *target() const {
        auto *part = widget->findChild<QWidget *>(QStringLiteral("clickTarget"));
        return part ? part : widget.get();
    }
};

Clickable menuEntry() {
    auto acts = std::make_shared<int>(0);
    return {std::make_unique<toolbar::MenuButton>([acts] { ++*acts; }, toolbar::menuText(QStringLiteral("e")), nullptr),
            acts};
}

Clickable barButton() {
    auto acts = std::make_shared<int>(0);
    toolbar::IconMenuButtonOptions o;
    o.svg = QStringLiteral(":/assets/fullscreen.svg");
    o.onPressed = [acts] { ++*acts; };
    return {std::make_unique<toolbar::IconMenuButton>(o), acts};
}

// A popup menu's item of the entry; the entry's own row takes the clicks.
Clickable popupItem(const std::shared_ptr<MenuEntryBase> &entry, std::shared_ptr<int> acts) {
    // Built without a parent, so the unique_ptr in the result can be the item's only owner.
    auto *item = qobject_cast<PopupMenuItem *>(entry->build(nullptr, MenuConfig{}).front());
    // The name is what makes target() pick the row instead of the item around it.
    item->child()->setObjectName("clickTarget");
    return {std::unique_ptr<QWidget>(item), std::move(acts)};
}

Clickable popupButton() {
    auto acts = std::make_shared<int>(0);
    return popupItem(MenuEntryButton::create(MenuEntryButton::text(QStringLiteral("b")), [acts] { ++*acts; }), acts);
}

Clickable popupSwitch() {
    auto acts = std::make_shared<int>(0);
    // The switch wants a coroutine as its setter. A QCoro task starts running when called, so the
    // count goes up at once. The new value is ignored, as only the number of calls matters.
    auto count = [acts](bool) -> QCoro::Task<void> {
        ++*acts;
        co_return;
    };
    return popupItem(MenuEntrySwitchSync::create(QStringLiteral("s"), nullptr, count), acts);
}

Clickable checkBox() {
    auto acts = std::make_shared<int>(0);
    auto box = std::make_unique<MenuCheckBox>(Qt::blue);
    // What counts is the request to toggle, whichever value it asks for.
    QObject::connect(box.get(), &MenuCheckBox::toggleRequested, [acts](bool) { ++*acts; });
    return {std::move(box), acts};
}

Clickable barIcon() {
    // The icon takes the clock by reference, so the clock has to outlive it; being static, one
    // clock serves all the icons made here.
    static std::shared_ptr<UiClock> clock = makeQtUiClock();
    auto acts = std::make_shared<int>(0);
    return {std::make_unique<ActionIcon>(
                BarGlyph::close, QString(), [acts] { ++*acts; }, true, 12, 27, TabbarTheme::light(), *clock),
            acts};
}

// Runs every sequence of steps on every kind of widget, and follows each with a plain click to
// show that no half-finished press is left behind.
TEST(LeftClicks, EveryClickableActsOnceOnALeftPressReleasedOverItWhateverOtherButtonsDo) {
    struct Step {
        Qt::MouseButton button;
        bool press;
        // Read for releases only; presses always land inside the target.
        bool over = true;
    };
    constexpr auto L = Qt::LeftButton, R = Qt::RightButton;
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int acts; // after the last step, and none before it
    } cases[] = {
        {"left, released over it", {{L, true}, {L, false}}, 1},
        {"left, dragged off before the release", {{L, true}, {L, false, false}}, 0},
        {"right", {{R, true}, {R, false}}, 0},
        {"left press, right release", {{L, true}, {R, false}}, 0},
        {"right clicked while the left is held", {{L, true}, {R, true}, {R, false}, {L, false}}, 1},
        {"left pressed while the right is held, right released", {{R, true}, {L, true}, {R, false}}, 0},
        {"a left release with no press on it", {{L, false}}, 0},
    };
    // Holds functions rather than widgets, so each case gets a new widget whose count starts at
    // zero.
    const std::pair<const char *, Clickable (*)()> kinds[] = {
        {"toolbar menu entry", menuEntry},  {"toolbar button", barButton},  {"popup menu button", popupButton},
        {"popup menu switch", popupSwitch}, {"switch check box", checkBox}, {"tab bar icon", barIcon},
    };
    for (const auto &[kind, make] : kinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.name);
            Clickable w = make();
            w.widget->resize(120, 30);
            QWidget *t = w.target();
            const QPoint inside = t->rect().center(), outside(-10, -10);
            for (size_t i = 0; i < c.steps.size(); ++i) {
                const Step &s = c.steps[i];
                if (s.press) QTest::mousePress(t, s.button, {}, inside);
                else QTest::mouseRelease(t, s.button, {}, s.over ? inside : outside);
                // Lets pending events run before the count is read, so an act that was merely
                // queued is seen at the step that caused it.
                runFor(0);
                // Catches a widget that acts too early. With the right button clicked while the
                // left is held, the count must be 0 after the first three steps and 1 only after
                // the left release.
                if (i + 1 < c.steps.size()) {
                    EXPECT_EQ(*w.acts, 0) << "after step " << i;
                }
            }
            EXPECT_EQ(*w.acts, c.acts);
            // Whatever came before, the next plain click acts.
            QTest::mouseClick(t, Qt::LeftButton, {}, inside);
            runFor(0);
            // The count is relative to the case: a plain left click goes from 1 to 2, a left press
            // followed by a right release from 0 to 1.
            EXPECT_EQ(*w.acts, c.acts + 1);
        }
    }
}

} // namespace
} // namespace velmora::testing
