// The wheel over a value control that is not focused is left for the page it
// sits on, and the value stays; once the control is focused the wheel is its own.
#include "common/widgets/app_style.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::testing {
namespace {

struct ControlCase {
    const char *name;
    std::function<QWidget *()> make;
    std::function<int(QWidget *)> value;
};

// A wheel notch down over the middle of the widget; answers whether the
// widget took it. One it leaves is handed to the widget's parents, up to the
// scroll area, when it comes from the window system (the end-to-end test of
// Settings scrolls for real).
bool wheelDown(QWidget *w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

TEST(WheelFocus, AnUnfocusedControlPassesTheWheelToThePage) {
    installAppStyle();
    const ControlCase cases[] = {
        {"drop-down",
         [] {
             auto *c = new QComboBox;
             c->addItems({QStringLiteral("English"), QStringLiteral("繁體中文"), QStringLiteral("Other")});
             return c;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentIndex(); }},
        {"spin box",
         [] {
             auto *s = new QSpinBox;
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget *w) { return static_cast<QSpinBox *>(w)->value(); }},
        {"slider",
         [] {
             auto *s = new QSlider(Qt::Horizontal);
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget *w) { return static_cast<QSlider *>(w)->value(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 200);
        auto *area = new QScrollArea(&window);
        area->setGeometry(0, 0, 300, 200);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *other = new QSpinBox;
        column->addWidget(other);
        column->addSpacing(40);
        QWidget *control = c.make();
        column->addWidget(control);
        column->addSpacing(1200);
        area->setWidget(page);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        const int before = c.value(control);
        other->setFocus();
        EXPECT_FALSE(wheelDown(control)) << "left for the page";
        EXPECT_EQ(c.value(control), before);
        control->setFocus();
        EXPECT_TRUE(wheelDown(control)) << "a focused control takes the wheel";
        EXPECT_NE(c.value(control), before);
        // The page's own scroll bar takes the wheel unfocused: that is its point.
        other->setFocus();
        EXPECT_TRUE(wheelDown(area->verticalScrollBar()));
        EXPECT_GT(area->verticalScrollBar()->value(), 0);
    }
}

} // namespace
} // namespace velmora::testing
