// Drop-down menus drawn by the app's style keep empty space above their first
// entry and below their last, as the app's own popup menus do.
#include "common/widgets/app_style.h"
#include "support/test_support.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

TEST(MenuMargins, EntriesStandClearOfTheMenusTopAndBottom) {
    installAppStyle();
    for (bool withTitle : {false, true}) {
        SCOPED_TRACE(withTitle ? "with a section title" : "entries only");
        QMenu menu;
        if (withTitle) menu.addSection(QStringLiteral("Change view"));
        QAction *first = menu.addAction(QStringLiteral("Big tiles"));
        menu.addAction(QStringLiteral("Small tiles"));
        QAction *last = menu.addAction(QStringLiteral("List"));
        menu.popup(QPoint(100, 100));
        spin();
        const QRect top = menu.actionGeometry(withTitle ? menu.actions().first() : first);
        EXPECT_GE(top.top(), kMenuVerticalMargin);
        EXPECT_GE(menu.height() - menu.actionGeometry(last).bottom() - 1, kMenuVerticalMargin);
        menu.close();
    }
}

} // namespace
} // namespace velmora::testing
