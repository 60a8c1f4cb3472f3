// The toolbar's building blocks on screen: face sizes and colours by their
// pixels, and menus that stay open and show new entries while open.
#include "desktop/toolbar/orvo_toolbar_style.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace velmora::toolbar;

// An icon that is a filled square of the colour it is asked for.
OrvoToolbarFace::IconBuilder squareIcon() {
    // The pixmap is filled edge to edge, so a pixel taken at the middle of a face is exactly the
    // colour the face asked its builder for.
    return [](const QColor &c, int size) {
        QPixmap pm(size, size);
        pm.fill(c);
        return pm;
    };
}

// Each pass builds both faces under one value of the flag and then flips it. With labels on first,
// the labelled face goes from 52 by 46 to 36 by 36 without being rebuilt; the second pass runs the
// other way.
TEST(ToolbarFace, LabelledFacesMeasure52By46WhereLabelsShowAnd36By36Elsewhere) {
    for (bool labels : {true, false}) {
        QWidget bar;
        OrvoToolbarLabels::set(&bar, labels);
        auto *labelled = new OrvoToolbarFace(squareIcon(), QStringLiteral("中斷"), std::nullopt, true, &bar);
        auto *plain = new OrvoToolbarFace(squareIcon(), std::nullopt, std::nullopt, false, &bar);
        EXPECT_EQ(labelled->size(), labels ? QSize(52, 46) : QSize(36, 36));
        EXPECT_EQ(plain->size(), QSize(36, 36)) << "no label: always the small face";
        // The flag changes later: the face follows.
        OrvoToolbarLabels::set(&bar, !labels);
        EXPECT_EQ(labelled->size(), !labels ? QSize(52, 46) : QSize(36, 36));
    }
    // A widget on which the flag was never set reads as having no labels.
    QWidget none;
    EXPECT_FALSE(OrvoToolbarLabels::of(&none));
}

TEST(ToolbarFace, ColoursOfDangerAndActiveFacesByTheirPixels) {
    // A background of 0 means "nothing painted" and is checked by alpha instead of colour. The
    // hovered active colour moves each channel 15 percent of the way to white in integer
    // arithmetic: 44 + 211 * 15 / 100 = 75 for red, 140 + 115 * 15 / 100 = 157 for green, and blue
    // stays at 255.
    struct Case {
        const char *name;
        std::optional<QColor> active;
        bool danger, hovered;
        QRgb background, icon;
    } cases[] = {
        {"danger", std::nullopt, true, false, 0, 0xFFFF8A80},
        {"danger hovered", std::nullopt, true, true, 0xFFE5484D, 0xFFFFFFFF},
        {"active", QColor(0xFF2C8CFF), false, false, 0xFF2C8CFF, 0xFFFFFFFF},
        {"active hovered", QColor(0xFF2C8CFF), false, true,
         qRgb(0x2C + (255 - 0x2C) * 15 / 100, 0x8C + (255 - 0x8C) * 15 / 100, 255), 0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget holder;
        // The holder must add no colour of its own, or the face without a background would not
        // read as transparent. For the same reason the render call below asks for the children but
        // not for the window background.
        holder.setAttribute(Qt::WA_TranslucentBackground);
        auto *face = new OrvoToolbarFace(squareIcon(), std::nullopt, c.active, c.danger, &holder);
        face->setHovered(c.hovered);
        QImage img(face->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, so without this fill the alpha check could read
        // leftovers.
        img.fill(Qt::transparent);
        face->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // The background is sampled two pixels in from the left edge, away from the icon, whose
        // colour is taken at the centre.
        const QRgb bg = img.pixel(2, face->height() / 2);
        const QRgb icon = img.pixel(face->width() / 2, face->height() / 2);
        if (c.background == 0) {
            EXPECT_EQ(qAlpha(bg), 0) << "transparent";
        } else {
            EXPECT_NEAR(qRed(bg), qRed(c.background), 2);
            EXPECT_NEAR(qGreen(bg), qGreen(c.background), 2);
            EXPECT_NEAR(qBlue(bg), qBlue(c.background), 2);
        }
        // Forcing the alpha to full on the sampled pixel leaves just red, green and blue to
        // compare.
        EXPECT_EQ(icon | 0xFF000000, c.icon);
    }
}

TEST(ToolbarMenus, EntriesWithoutAnActionAreDisabled) {
    auto *button = new MenuButton({}, menuText(QStringLiteral("a")), nullptr);
    auto *check = new CkbMenuButton(true, {}, menuText(QStringLiteral("b")), nullptr);
    auto *radio = new RdoMenuButton<int>(1, 1, {}, menuText(QStringLiteral("c")), nullptr);
    // The element type is spelled out because three different pointer types give the compiler no
    // common type to deduce for a braced list.
    for (MenuEntryRow *e : std::initializer_list<MenuEntryRow *>{button, check, radio}) {
        EXPECT_FALSE(e->isEntryEnabled());
        EXPECT_FALSE(e->child()->isEnabled()) << "shown greyed";
        // The entries were made without a parent, so nothing else would delete them.
        delete e;
    }
    int pressed = 0;
    MenuButton live([&] { ++pressed; }, menuText(QStringLiteral("d")), nullptr);
    EXPECT_TRUE(live.isEntryEnabled());
    QTest::mouseClick(&live, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

TEST(ToolbarMenus, ARadioWithoutCloseOnActivateKeepsTheMenuOpenAndItRebuildsWhileOpen) {
    QWidget window;
    window.resize(300, 200);
    int choice = 1;
    int builds = 0;
    // Declared before the lambda because the radio callbacks call back into the button, while the
    // button's constructor in turn needs the lambda. It is assigned before any entry can be
    // clicked.
    IconSubmenuButton *button = nullptr;
    // Every call makes new rows from the current choice, so the counter tells how often the menu
    // asked for its entries.
    auto entries = [&]() -> QList<QWidget *> {
        ++builds;
        QList<QWidget *> out;
        for (int v : {1, 2, 3})
            out << new RdoMenuButton<int>(
                v, choice,
                [&](int picked) {
                    choice = picked;
                    button->rebuildMenu();
                },
                menuText(QString::number(v)), nullptr);
        // The fourth radio passes true as its last argument, which makes it close the menu, and
        // its callback asks for no rebuild.
        out << new RdoMenuButton<int>(
            4, choice, [&](int picked) { choice = picked; }, menuText(QStringLiteral("4")), nullptr, true);
        return out;
    };
    IconSubmenuButtonOptions o;
    o.tooltip = QStringLiteral("Display Settings");
    button = new IconSubmenuButton(nullptr, entries, o, &window);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    ToolbarMenu *menu = button->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(builds, 1);
    auto *two = dynamic_cast<RdoMenuButtonBase *>(menu->entries().at(1));
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(two->selected());
    QTest::mouseClick(two, Qt::LeftButton);
    spin();
    EXPECT_EQ(choice, 2);
    EXPECT_TRUE(menu->isVisible()) << "the menu stays open for the next choice";
    EXPECT_EQ(builds, 2) << "and shows the new value";
    // The second build made new rows, so the entry is fetched again: `two` belongs to the first
    // set and may be gone by now.
    auto *twoAgain = dynamic_cast<RdoMenuButtonBase *>(menu->entries().at(1));
    ASSERT_NE(twoAgain, nullptr);
    EXPECT_TRUE(twoAgain->selected());

    // Close-on-activate closes it.
    QPointer<ToolbarMenu> open(menu);
    QTest::mouseClick(menu->entries().at(3), Qt::LeftButton);
    spin();
    EXPECT_EQ(choice, 4);
    // The menu may be deleted on closing or merely hidden. The QPointer turns null in the first
    // case, so both can be checked without touching a dead object.
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}

TEST(ToolbarMenus, PlacementKeepsTheMenuOnTheScreen) {
    const QRect area(0, 0, 1000, 600);
    // On the 1000 by 600 area, a 300 high menu under an anchor ending at 540 would reach 840, so
    // it goes above, to 500 - 300 = 200. One 500 high fits neither under 290 nor above 250 and is
    // pushed up to 600 - 500 = 100.
    struct Case {
        const char *name;
        QRect anchor;
        QSize menu;
        // A nested menu opens beside its anchor instead of under it: at 100 + 150 = 250, or, where
        // 850 + 200 would pass 1000, on the left at 700 - 200 = 500.
        bool nested;
        QRect expected;
    } cases[] = {
        {"fits below", QRect(100, 50, 40, 40), QSize(200, 300), false, QRect(100, 90, 200, 300)},
        {"flips above at the bottom", QRect(100, 500, 40, 40), QSize(200, 300), false, QRect(100, 200, 200, 300)},
        {"fits neither side: shifted up", QRect(100, 250, 40, 40), QSize(200, 500), false, QRect(100, 100, 200, 500)},
        {"taller than the screen: cut to it", QRect(100, 250, 40, 40), QSize(200, 900), false, QRect(100, 0, 200, 600)},
        {"near the right edge: shifted left", QRect(900, 50, 40, 40), QSize(200, 100), false, QRect(800, 90, 200, 100)},
        {"nested fits right", QRect(100, 100, 150, 32), QSize(200, 100), true, QRect(250, 100, 200, 100)},
        {"nested flips left", QRect(700, 100, 150, 32), QSize(200, 100), true, QRect(500, 100, 200, 100)},
        {"nested low: shifted up", QRect(100, 560, 150, 32), QSize(200, 100), true, QRect(250, 500, 200, 100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect got = placeToolbarMenu(c.anchor, c.menu, c.nested, area);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(area.contains(got));
    }
}

// A long menu opened from a button low on a small screen: the menu stays on
// the screen, and every entry can be scrolled to and clicked.
TEST(ToolbarMenus, ALongMenuLowOnTheScreenKeepsEveryEntryReachable) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On a screen 600 high this gives 18 + 10 = 28 entries.
    const int count = screen.height() / 32 + 10; // more entries than the screen holds
    int clicked = -1;
    auto entries = [&]() -> QList<QWidget *> {
        QList<QWidget *> out;
        // The index is captured by value, since the loop variable is gone by the time an entry is
        // clicked.
        for (int i = 0; i < count; ++i)
            out << new MenuButton([&clicked, i] { clicked = i; }, menuText(QStringLiteral("entry %1").arg(i)), nullptr);
        return out;
    };
    QWidget window;
    window.setGeometry(screen.left() + 40, screen.bottom() - 200, 300, 160);
    IconSubmenuButtonOptions o;
    o.tooltip = QStringLiteral("Display Settings");
    auto *button = new IconSubmenuButton(nullptr, entries, o, &window);
    // The button's top lies about 100 pixels above the screen's bottom, far too little room for
    // the menu below it.
    button->move(10, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    ToolbarMenu *menu = button->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    spin();
    EXPECT_TRUE(screen.contains(menu->frameGeometry())) << "on the screen";
    ASSERT_EQ(menu->entries().size(), count);

    // Both conditions are needed: mapTo also yields a position for a row scrolled out of sight,
    // and the visible region shrinks when the scroll area clips even part of the row.
    auto shown = [menu](QWidget *row) {
        const QRect onMenu(row->mapTo(menu, QPoint()), row->size());
        return menu->rect().contains(onMenu) && row->visibleRegion().boundingRect() == row->rect();
    };
    QWidget *first = menu->entries().first();
    QWidget *last = menu->entries().last();
    EXPECT_TRUE(shown(first));
    EXPECT_FALSE(shown(last)) << "the rest is below, to be scrolled to";
    EXPECT_GT(last->width(), 0);
    EXPECT_EQ(last->width(), first->width());

    // The wheel over the entries brings the last one into view (sent where
    // the pointer's wheel ends up: our own events do not travel up).
    auto *area = menu->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    // The number of turns is bounded, so a menu that does not scroll fails the assertion below
    // instead of looping forever.
    for (int turn = 0; turn < count && !shown(last); ++turn) {
        const QPoint global = menu->mapToGlobal(menu->rect().center());
        // An angle delta of -120 is one notch of a usual wheel, turned downwards.
        QWheelEvent wheel(area->viewport()->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area->viewport(), &wheel);
        spin(1);
    }
    ASSERT_TRUE(shown(last)) << "the last entry scrolls into view";
    QTest::mouseClick(last, Qt::LeftButton);
    spin();
    EXPECT_EQ(clicked, count - 1);
}

TEST(ToolbarMenus, AShortMenuOpenedAtTheBottomOfTheScreenOpensAboveItsButton) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    auto entries = [] {
        return QList<QWidget *>{new MenuButton([] {}, menuText(QStringLiteral("a")), nullptr),
                                new MenuButton([] {}, menuText(QStringLiteral("b")), nullptr)};
    };
    QWidget window;
    // QRect::bottom() is the last row inside the rectangle, so a top at bottom - 79 with a height
    // of 80 ends exactly on the screen's last row.
    window.setGeometry(screen.left() + 40, screen.bottom() - 79, 300, 80);
    IconSubmenuButtonOptions o;
    o.tooltip = QStringLiteral("Keyboard Settings");
    auto *button = new IconSubmenuButton(nullptr, entries, o, &window);
    // The button sits flush with the window's lower edge, leaving no room under it for even one
    // entry.
    button->move(10, 80 - button->height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    ToolbarMenu *menu = button->openMenu();
    ASSERT_NE(menu, nullptr);
    spin();
    const QRect buttonOnScreen(button->mapToGlobal(QPoint()), button->size());
    // bottom() is the menu's last row, so one more is the first row below it, which has to be the
    // button's top.
    EXPECT_EQ(menu->geometry().bottom() + 1, buttonOnScreen.top()) << "right above the button, not over it";
    // Two entries fit above the button, so each row must be visible in full without scrolling.
    for (QWidget *row : menu->entries()) EXPECT_EQ(row->visibleRegion().boundingRect(), row->rect());
}

} // namespace
} // namespace velmora::testing
