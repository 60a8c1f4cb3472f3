// Rounded popups on screens with and without a compositing manager: without
// one their corners are cut away by a mask that follows the popup's size,
// with one the window keeps no mask and its translucent corners are blended.
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "platform/translucent_popup.h"
#include "support/test_support.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::testing {
namespace {

// Opens two kinds of popup menu and inspects the window mask each one carries. Whether the screen
// composites is forced by an override rather than found out, so both cases run on any machine. The
// override outlives a single call, so the fixture takes it back after each test, even one that an
// ASSERT ended early; the last test relies on this, as it asks for the real answer.
class RoundedPopup : public ::testing::Test {
protected:
    void TearDown() override { overrideScreenCompositesForTesting(std::nullopt); }
};

struct PopupCase {
    const char *name;
    // Must equal the radius that open puts into the menu's look, since the edge checks are worked
    // out from it.
    qreal radius;
    std::function<QWidget *(QWidget *context)> open;
};

std::vector<PopupCase> popupCases() {
    return {
        {"local menu", 12,
         [](QWidget *context) -> QWidget * {
             // The radius is set here by hand and not left to the default, to agree with the 12 in
             // the case.
             MenuAppearance look;
             look.cornerRadius = 12;
             return new LocalPopupMenu(context,
                                       {new QLabel(QStringLiteral("Connect")), new QLabel(QStringLiteral("Rename"))},
                                       QRect(40, 40, 1, 1), look);
         }},
        {"toolbar menu", 10,
         [](QWidget *context) -> QWidget * {
             toolbar::MenuStyle style;
             style.borderRadius = 10;
             return new toolbar::ToolbarMenu(
                 context, [] { return QList<QWidget *>{new QLabel(QStringLiteral("Ctrl+Alt+Del"))}; }, style);
         }},
    };
}

TEST_F(RoundedPopup, WithoutCompositingTheCornersAreCutAwayAndFollowTheSize) {
    overrideScreenCompositesForTesting(false);
    for (const PopupCase &c : popupCases()) {
        SCOPED_TRACE(c.name);
        QWidget context;
        context.resize(300, 200);
        context.show();
        QWidget *popup = c.open(&context);
        // Lifts any size limits the menu has set on itself, as resize() is held within them and
        // the sizes below would not be reached.
        popup->setMinimumSize(0, 0);
        popup->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        popup->resize(120, 80);
        popup->show();
        spin();
        // The second size shows up a stale mask: one still cut for 120 by 80 would not hold (199,
        // 75), the middle of the right edge at 200 by 150.
        for (QSize size : {QSize(120, 80), QSize(200, 150)}) {
            SCOPED_TRACE(size.width());
            popup->resize(size);
            spin();
            const QRegion mask = popup->mask();
            // An empty region means no mask at all; the corner checks below would then pass
            // without proving anything.
            ASSERT_FALSE(mask.isEmpty());
            const int w = size.width(), h = size.height();
            // Pixels count from 0, so at 120 by 80 the last corner is (119, 79).
            for (QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
                EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
            EXPECT_TRUE(mask.contains(QPoint(w / 2, h / 2)));
            // The straight edges stay whole just past the rounding.
            EXPECT_TRUE(mask.contains(QPoint(int(c.radius) + 1, 0)));
            EXPECT_TRUE(mask.contains(QPoint(0, h / 2)));
            EXPECT_TRUE(mask.contains(QPoint(w - 1, h / 2)));
            EXPECT_TRUE(mask.contains(QPoint(w / 2, h - 1)));
        }
        popup->close();
        spin();
    }
}

TEST_F(RoundedPopup, WithCompositingThePopupKeepsNoMask) {
    // Set before the popup is made, so it holds from the popup's creation on.
    overrideScreenCompositesForTesting(true);
    for (const PopupCase &c : popupCases()) {
        SCOPED_TRACE(c.name);
        QWidget context;
        context.show();
        QWidget *popup = c.open(&context);
        popup->show();
        spin();
        EXPECT_TRUE(popup->mask().isEmpty());
        popup->close();
        spin();
    }
}

TEST_F(RoundedPopup, TheOffscreenScreenCountsAsCompositing) { EXPECT_TRUE(screenComposites()); }

} // namespace
} // namespace velmora::testing
