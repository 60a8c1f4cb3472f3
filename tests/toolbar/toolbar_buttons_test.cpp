// The toolbar's building blocks on screen: face sizes and colours by their
// pixels, and menus that stay open and show new entries while open.
#include "desktop/toolbar/orvo_toolbar_style.h"
#include "desktop/toolbar/remote_toolbar_buttons.h"
#include "support/test_support.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace velmora::toolbar;

// An icon that is a filled square of the colour it is asked for.
OrvoToolbarFace::IconBuilder squareIcon() {
    return [](const QColor &c, int size) {
        QPixmap pm(size, size);
        pm.fill(c);
        return pm;
    };
}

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
    QWidget none;
    EXPECT_FALSE(OrvoToolbarLabels::of(&none));
}

TEST(ToolbarFace, ColoursOfDangerAndActiveFacesByTheirPixels) {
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
        holder.setAttribute(Qt::WA_TranslucentBackground);
        auto *face = new OrvoToolbarFace(squareIcon(), std::nullopt, c.active, c.danger, &holder);
        face->setHovered(c.hovered);
        QImage img(face->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        face->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRgb bg = img.pixel(2, face->height() / 2);
        const QRgb icon = img.pixel(face->width() / 2, face->height() / 2);
        if (c.background == 0) {
            EXPECT_EQ(qAlpha(bg), 0) << "transparent";
        } else {
            EXPECT_NEAR(qRed(bg), qRed(c.background), 2);
            EXPECT_NEAR(qGreen(bg), qGreen(c.background), 2);
            EXPECT_NEAR(qBlue(bg), qBlue(c.background), 2);
        }
        EXPECT_EQ(icon | 0xFF000000, c.icon);
    }
}

TEST(ToolbarMenus, EntriesWithoutAnActionAreDisabled) {
    auto *button = new MenuButton({}, menuText(QStringLiteral("a")), nullptr);
    auto *check = new CkbMenuButton(true, {}, menuText(QStringLiteral("b")), nullptr);
    auto *radio = new RdoMenuButton<int>(1, 1, {}, menuText(QStringLiteral("c")), nullptr);
    for (MenuEntryRow *e : std::initializer_list<MenuEntryRow *>{button, check, radio}) {
        EXPECT_FALSE(e->isEntryEnabled());
        EXPECT_FALSE(e->child()->isEnabled()) << "shown greyed";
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
    IconSubmenuButton *button = nullptr;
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
    auto *twoAgain = dynamic_cast<RdoMenuButtonBase *>(menu->entries().at(1));
    ASSERT_NE(twoAgain, nullptr);
    EXPECT_TRUE(twoAgain->selected());

    // Close-on-activate closes it.
    QPointer<ToolbarMenu> open(menu);
    QTest::mouseClick(menu->entries().at(3), Qt::LeftButton);
    spin();
    EXPECT_EQ(choice, 4);
    EXPECT_TRUE(open.isNull() || !open->isVisible());
}

} // namespace
} // namespace velmora::testing
