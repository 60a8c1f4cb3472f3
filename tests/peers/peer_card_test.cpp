// Peer cards painted over a list view in a real main window: their texts,
// tag dots, corners and hover, and the gestures (selection, connect,
// menus) driven with real mouse events.
#include "common/formatter/id_formatter.h"
#include "common/ui_services.h"
#include "desktop/peers/peer_card.h"
#include "desktop/peers/peer_card_menu.h"
#include "desktop/peers/tag_painter.h"
#include "desktop/widgets/material_mod_popup_menu.h"
#include "main_window/main_window_fixture.h"
#include "models/model.h"
#include "models/window_stores.h"
#include "peer_card_host.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace velmora::testing {
namespace {

Peer peerWith(const char *id, const char *alias, const char *managed, const char *user, const char *host) {
    Peer p;
    p.id = QString::fromLatin1(id);
    p.alias = QString::fromUtf8(alias);
    p.managedName = QString::fromUtf8(managed);
    p.username = QString::fromLatin1(user);
    p.hostname = QString::fromLatin1(host);
    return p;
}

TEST(PeerCardTexts, TitleHostLineIdentityAndTags) {
    const UiServices services;
    const struct {
        Peer peer;
        bool hideUser, outgoingOnly;
        QString title, hostLine, idLine, nameLine;
    } cases[] = {
        {peerWith("123456789", "Desk", "Managed", "ann", "pc"), false, false, "Desk", "ann@pc", "", ""},
        {peerWith("123456789", "", "Managed", "ann", "pc"), false, false, "Managed", "ann@pc", "", ""},
        {peerWith("123456789", "", "", "", "pc"), false, false, formatID("123456789"), "pc", "", ""},
        {peerWith("123456789", "", "", "ann", ""), false, false, formatID("123456789"), "ann", "", ""},
        {peerWith("123456789", "", "", "ann", "pc"), true, false, formatID("123456789"), "pc", "", ""},
        {peerWith("123456789", "<b>x</b>", "", "ann", "pc"), false, true, "<b>x</b>", "ann@pc", formatID("123456789"),
         "<b>x</b>"},
        // A computer with no name at all.
        {peerWith("123456789", "", "", "ann", ""), false, true, formatID("123456789"), "ann", formatID("123456789"),
         QStringLiteral("未命名電腦")},
        {peerWith("123456789", "", "", "ann", "pc"), true, true, formatID("123456789"), "pc", formatID("123456789"),
         "pc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.hostLine.toStdString());
        const PeerCardTexts t = peerCardTexts(c.peer, c.hideUser, c.outgoingOnly, services);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.hostLine, c.hostLine);
        ASSERT_EQ(t.identity.has_value(), c.outgoingOnly);
        if (t.identity) {
            EXPECT_EQ(t.identity->formattedId, c.idLine);
            EXPECT_EQ(identityNameLine(*t.identity), c.nameLine);
            // The identity's tooltip hides the user name as the card does.
            EXPECT_EQ(t.identity->detail.contains("ann"), !c.hideUser);
        }
        EXPECT_TRUE(t.tooltip.isEmpty());
        EXPECT_TRUE(t.dotTags.isEmpty());
    }
    Peer tagged = peerWith("1", "", "", "", "");
    for (int i = 0; i < 30; ++i) tagged.tags.push_back("t" + std::to_string(i));
    const PeerCardTexts t = peerCardTexts(tagged, false, false, services);
    EXPECT_EQ(t.dotTags.size(), 25);
    EXPECT_EQ(t.dotTags.back(), "t24");
    EXPECT_TRUE(t.tooltip.startsWith("Tags: t0, t1, "));
    EXPECT_TRUE(t.tooltip.endsWith(", t29"));
}

// The dots by their pixels: the leftmost is whole, the next one stops where
// its left neighbour's circle begins, and one free column separates them.
TEST(TagPainterShape, CrescentsNeverCoverTheirLeftNeighbour) {
    const double r = 8;
    QImage image(64, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        TagPainter({Qt::red, Qt::blue}, r).paint(p, QPointF(60, 2));
    }
    // Blue (second tag) is centred at x = 60 - 9, red at 60 - 18; both at y = 2 + 8.
    const int y = 10;
    EXPECT_EQ(image.pixelColor(60 - 18, y), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(60 - 18 + 6, y), QColor(Qt::red)); // inside red, right of centre
    EXPECT_EQ(image.pixelColor(60 - 9 + 5, y), QColor(Qt::blue));
    // The part of blue's circle inside the cutting circle stays red or empty.
    for (int x = 60 - 18; x <= 60 - 9 - 1; ++x) EXPECT_NE(image.pixelColor(x, y), QColor(Qt::blue)) << x;
    // The crescent is one even-odd path.
    const QPainterPath path = TagPainter::crescent(QPointF(0, 0), r);
    EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
    EXPECT_TRUE(path.contains(QPointF(r * 0.9, 0)));
    EXPECT_FALSE(path.contains(QPointF(-r * 0.9, 0)));
    EXPECT_FALSE(path.contains(QPointF(-r * 0.1, 0)));         // inside the cutting circle
    EXPECT_TRUE(path.contains(QPointF(-r * 0.45, -r * 0.85))); // the upper horn
    // The dots run leftwards in the given order: the first tag leftmost.
    EXPECT_EQ(TagPainter({Qt::red, Qt::green, Qt::blue}, 3).colors(), (QList<QColor>{Qt::blue, Qt::green, Qt::red}));
}

class PeerCardTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (HasFatalFailure()) return;
        host = std::make_unique<PeerCardHost>(*main, PeerTabIndex::recent);
    }
    void TearDown() override {
        host.reset();
        MainWindowTest::TearDown();
    }
    PeerTabModel &tabs() { return main->windowStores().peerTabModel; }
    std::unique_ptr<PeerCardHost> host;
};

TEST_F(PeerCardTest, CardsShowTheirFaceInEachLayout) {
    Peer a = peerWith("111222333", "Office", "", "ann", "pc");
    a.platform = "Windows";
    a.online = true;
    Peer b = peerWith("444555666", "", "", "bob", "lab");
    b.platform = "";
    host->setPeers({a, b});
    const struct {
        PeerUiType layout;
        QSize size;
    } layouts[] = {{PeerUiType::grid, {220, 140}}, {PeerUiType::tile, {220, 42}}, {PeerUiType::list, {0, 45}}};
    for (const auto &l : layouts) {
        SCOPED_TRACE(int(l.layout));
        main->windowStores().peerBrowser.cardUiType.set(l.layout);
        runFor(10);
        const QRect card = host->delegate().cardRect(host->index(0));
        EXPECT_EQ(card.height(), l.size.height());
        if (l.size.width()) {
            EXPECT_EQ(card.width(), l.size.width());
        }
        const QImage shot = host->grabCard(0);
        // The platform block carries the peer's colour.
        const PeerCardGeometry g = peerCardGeometry(QRectF(QPointF(0, 0), card.size()), l.layout, false);
        const QColor expected = str2color(a.id + a.platform, 127);
        const QColor seen = shot.pixelColor(g.platformBlock.topLeft().toPoint() + QPoint(3, 12));
        EXPECT_NEAR(seen.hue(), expected.hue(), 12);
        // An empty platform draws no icon: its icon box shows the block only.
        const QImage empty = host->grabCard(1);
        const QColor block = empty.pixelColor(g.icon.center().toPoint());
        EXPECT_EQ(block, empty.pixelColor(g.platformBlock.topLeft().toPoint() + QPoint(3, 12)));
    }
    const PeerCardFace face = host->delegate().faceOf(host->index(0));
    EXPECT_EQ(face.texts.title, "Office");
    EXPECT_EQ(face.corner, CardCorner::more);
    EXPECT_FALSE(face.keyMark); // never outside the address-book tab
    EXPECT_FALSE(face.noteShown);
}

TEST_F(PeerCardTest, HoverFramesTheCardAndTooltipsTellWhatIsUnderThePointer) {
    Peer a = peerWith("111222333", "Office", "", "ann", "pc");
    a.tags = OrderedJson::array({"x<b>", "y"});
    host->setPeers({a});
    main->windowStores().peerBrowser.cardUiType.set(PeerUiType::grid);
    runFor(10);
    const QRect card = host->delegate().cardRect(host->index(0));
    EXPECT_FALSE(host->delegate().faceOf(host->index(0)).hovered);
    host->movePointer(card.center());
    ASSERT_TRUE(runUntil([&] { return host->delegate().faceOf(host->index(0)).hovered; }));
    const QImage shot = host->grabCard(0);
    const QColor primary = main->theme().currentLook().details.primary;
    EXPECT_EQ(shot.pixelColor(card.width() / 2, 1), primary);
    host->movePointer(QPoint(card.right() + 200, card.bottom() + 200));
    ASSERT_TRUE(runUntil([&] { return !host->delegate().faceOf(host->index(0)).hovered; }));

    const PeerCardGeometry g = peerCardGeometry(card, PeerUiType::grid, false);
    EXPECT_EQ(host->tooltipAt(g.onlineDot.center().toPoint()), "Offline");
    EXPECT_EQ(host->tooltipAt(g.hostLine.center().toPoint()), "ann@pc");
    EXPECT_EQ(host->tooltipAt(g.icon.center().toPoint()), "Tags: x<b>, y");
    // A tooltip waits for the pointer to rest; the tags show as written, not as markup.
    host->movePointer(g.icon.center().toPoint());
    EXPECT_EQ(PeerCardHost::shownTooltip(), "");
    ASSERT_TRUE(runUntil([&] { return PeerCardHost::shownTooltip() == "Tags: x<b>, y"; }));
    host->movePointer(g.onlineDot.center().toPoint());
    EXPECT_NE(PeerCardHost::shownTooltip(), "Offline");
    ASSERT_TRUE(runUntil([&] { return PeerCardHost::shownTooltip() == "Offline"; }));
}

TEST_F(PeerCardTest, ClicksSelectInMultiSelectionAndDoubleClickConnects) {
    host->setPeers({peerWith("111222333", "", "", "", "pc"), peerWith("444555666", "", "", "", "lab")});
    main->windowStores().peerBrowser.cardUiType.set(PeerUiType::tile);
    runFor(10);
    tabs().setCurrentTabCachedPeers(host->peers());
    tabs().setMultiSelectionMode(true);
    runFor(10);
    const QPoint first = host->delegate().cardRect(host->index(0)).center() - QPoint(40, 0);
    const QPoint second = host->delegate().cardRect(host->index(1)).center() - QPoint(40, 0);
    QTest::mouseClick(host->viewport(), Qt::LeftButton, {}, first);
    EXPECT_TRUE(tabs().isPeerSelected("111222333"));
    EXPECT_EQ(host->delegate().faceOf(host->index(0)).corner, CardCorner::checked);
    // A long press selects as a click does.
    QTest::mousePress(host->viewport(), Qt::LeftButton, {}, second);
    runFor(PeerCardDelegate::kLongPressMs + 150);
    QTest::mouseRelease(host->viewport(), Qt::LeftButton, {}, second);
    EXPECT_TRUE(tabs().isPeerSelected("444555666"));
    // The anchor of a Shift range is framed while Shift is held.
    tabs().setShiftDown(true);
    EXPECT_TRUE(host->delegate().faceOf(host->index(1)).anchorFramed);
    tabs().setShiftDown(false);
    // In multi-selection a double click opens nothing.
    QTest::mouseDClick(host->viewport(), Qt::LeftButton, {}, first);
    runFor(100);
    EXPECT_TRUE(subWindows().isEmpty());

    tabs().setMultiSelectionMode(false);
    QTest::mouseClick(host->viewport(), Qt::LeftButton, {}, first);
    EXPECT_TRUE(tabs().selectedPeers().isEmpty());
    QTest::mouseDClick(host->viewport(), Qt::LeftButton, {}, first);
    ASSERT_TRUE(runUntil([&] { return !subWindows().isEmpty(); }));
    EXPECT_EQ(subWindows()[0]->desktopType, DesktopType::remote);
}

TEST_F(PeerCardTest, TheMoreButtonOpensTheCardsMenuAndOnlyTheNewestRequestShows) {
    host->setPeers({peerWith("111222333", "Office", "", "", "pc")});
    main->windowStores().peerBrowser.cardUiType.set(PeerUiType::list);
    runFor(10);
    const QRect card = host->delegate().cardRect(host->index(0));
    const PeerCardGeometry g = peerCardGeometry(card, PeerUiType::list, false);
    // Without the outgoing-only edition a right click on the card body opens nothing.
    QTest::mouseClick(host->viewport(), Qt::RightButton, {}, g.title.center().toPoint());
    runFor(150);
    EXPECT_EQ(openMenus(), 0);
    QTest::mouseClick(host->viewport(), Qt::LeftButton, {}, g.more.center().toPoint());
    ASSERT_TRUE(runUntil([&] { return openMenus() == 1; }));
    EXPECT_TRUE(menuTexts().contains("Connect 111222333"));
    closeMenus();
}

TEST_F(PeerCardTest, OutgoingOnlyRightClicksOpenOneMenuAndAGoneCardNone) {
    velmora_sim_set_core_config(R"({"edition": {"outgoing_only": true}})");
    host = std::make_unique<PeerCardHost>(*main, PeerTabIndex::recent);
    host->setPeers({peerWith("111222333", "Office", "", "", "pc")});
    main->windowStores().peerBrowser.cardUiType.set(PeerUiType::grid);
    runFor(10);
    const QPoint body = host->delegate().cardRect(host->index(0)).center();
    const int before = ComputerMenuRegion::openCount();
    QTest::mouseClick(host->viewport(), Qt::RightButton, {}, body);
    QTest::mouseClick(host->viewport(), Qt::RightButton, {}, body + QPoint(5, 5));
    EXPECT_EQ(ComputerMenuRegion::openCount(), before + 2);
    ASSERT_TRUE(runUntil([&] { return openMenus() == 1; }));
    runFor(200);
    EXPECT_EQ(openMenus(), 1);
    // The styled menu: a header with the title, the formatted id on "Connect".
    EXPECT_TRUE(menuTexts().contains("Office"));
    EXPECT_TRUE(menuTexts().contains("Connect " + formatID("111222333")));
    closeMenus();

    // A card removed while its menu was being built shows nothing.
    QTest::mouseClick(host->viewport(), Qt::RightButton, {}, body);
    host->setPeers({});
    runFor(300);
    EXPECT_EQ(openMenus(), 0);
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// A build that hides user names on cards, read when the window's first card is made.
class HiddenUserNameCardTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (HasFatalFailure()) return;
        velmora_sim_set_core_config(
            R"({"edition": {"outgoing_only": false}, "buildin_options": {"hide-username-on-card": "Y"}})");
        host = std::make_unique<PeerCardHost>(*main, PeerTabIndex::recent);
    }
    void TearDown() override {
        host.reset();
        MainWindowTest::TearDown();
    }
    std::unique_ptr<PeerCardHost> host;
};

TEST_F(HiddenUserNameCardTest, TheHostLineShowsOnlyTheHostName) {
    host->setPeers({peerWith("111222333", "", "", "ann", "pc")});
    EXPECT_EQ(host->delegate().faceOf(host->index(0)).texts.hostLine, "pc");
}

} // namespace
} // namespace velmora::testing
