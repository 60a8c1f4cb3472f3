// Local to remote coordinates: snapping, edges, canvas styles, other windows.
#include "models/input_coords.h"

#include <gtest/gtest.h>

namespace velmora::pointer {
namespace {

const QRectF kRect(0, 0, 1920, 1080);

TEST(InputCoords, SnappingNearTheEdges) {
    struct Case {
        const char *platform;
        const char *device;
        const char *type;
        int buttons;
        double x;
        std::optional<double> gives;
    } cases[] = {
        {"Mac OS", "mouse", "", 1, -3, 0},
        {"Mac OS", "mouse", "", 1, -5, 0},
        {"Mac OS", "mouse", "", 1, -6, std::nullopt},
        {"Mac OS", "mouse", "", 1, 1919, 1919},
        {"Mac OS", "mouse", "", 1, 1920, 1919},
        {"Mac OS", "mouse", "", 1, 1924, 1919},
        {"Mac OS", "mouse", "", 1, 1924.5, std::nullopt},
        {"Windows", "mouse", "", 1, 1920, 1920},
        {"Windows", "mouse", "", 1, 1922, 1920},
        {"Windows", "mouse", "", 1, 1925.5, std::nullopt},
        {"Mac OS", "mouse", "up", 1, -50, -50},          // the left release still goes out
        {"Mac OS", "mouse", "up", 2, -50, std::nullopt}, // a right release does not
        {"Mac OS", "mouse", "down", 1, -50, std::nullopt},
        {"Mac OS", "touch", "pan_start", 1, -50, -50},
    };
    for (const auto &c : cases) {
        const auto p = getPointInRemoteRect(true, c.platform, c.device, c.type, kRect, c.buttons, QPointF(c.x, 500));
        ASSERT_EQ(p.has_value(), c.gives.has_value()) << c.platform << " " << c.type << " x=" << c.x;
        if (p) {
            EXPECT_EQ(p->x(), *c.gives) << c.platform << " " << c.type << " x=" << c.x;
            EXPECT_EQ(p->y(), 500);
        }
    }
    // The bottom edge snaps the same way.
    EXPECT_EQ(getPointInRemoteRect(true, "Linux", "mouse", "", kRect, 0, QPointF(10, 1083))->y(), 1079);
}

TEST(InputCoords, CursorPanClampsOneAxisAndRefusesBoth) {
    const auto p = getPointInRemoteRect(false, "Mac OS", "mouse", "", kRect, 1, QPointF(-10, 500));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, QPointF(0, 500));
    EXPECT_FALSE(getPointInRemoteRect(false, "Mac OS", "mouse", "", kRect, 1, QPointF(-10, -10)));
    EXPECT_EQ(*getPointInRemoteRect(false, "Mac OS", "mouse", "", kRect, 1, QPointF(2500, 30)), QPointF(1919, 30));
}

TEST(InputCoords, NearestEdgeMovesOnlyOnAStrictMinimum) {
    EXPECT_EQ(setNearestEdge(kRect, QPointF(10, 500)), QPointF(0, 500));
    EXPECT_EQ(setNearestEdge(kRect, QPointF(1900, 500)), QPointF(1919, 500));
    EXPECT_EQ(setNearestEdge(kRect, QPointF(900, 3)), QPointF(900, 0));
    EXPECT_EQ(setNearestEdge(kRect, QPointF(900, 1070)), QPointF(900, 1079));
    // Equally near the left and the top edge: stays.
    EXPECT_EQ(setNearestEdge(kRect, QPointF(10, 10)), QPointF(10, 10));
    // Outside to the left the left distance is negative and wins.
    EXPECT_EQ(setNearestEdge(kRect, QPointF(-40, 500)), QPointF(0, 500));
}

TEST(InputCoords, ViewToPeerPerScrollStyle) {
    struct Case {
        const char *what;
        CanvasCoords canvas;
        QPointF view;
        QPointF peer;
    } cases[] = {
        {"scrollauto offset", {100, 50, 1, 0, 0, ScrollStyle::scrollauto, {2000, 1200}}, {600, 550}, {500, 500}},
        {"scrollauto scaled", {0, 0, 0.5, 0, 0, ScrollStyle::scrollauto, {960, 540}}, {100, 100}, {200, 200}},
        // Scaled down, 2 px from the right edge: one extra peer pixel.
        {"scrollauto near edge", {0, 0, 0.5, 0, 0, ScrollStyle::scrollauto, {500, 540}}, {498, 100}, {997, 200}},
        // A 2000 px image in a 1000 px view scrolled to a quarter.
        {"scrollbar scrolled",
         {0, 0, 2000.0 / 1920, 0.25, 0, ScrollStyle::scrollbar, {1000, 1000}},
         {0, 0},
         {500 / (2000.0 / 1920), 0}},
        // A 500 px image centred in a 1000 px view.
        {"scrollbar centred", {0, 0, 500.0 / 1920, 0, 0, ScrollStyle::scrollbar, {1000, 281.25}}, {250, 0}, {0, 0}},
    };
    for (const auto &c : cases) {
        const auto p = viewToPeer(c.canvas, kRect, c.view, "Mac OS", "mouse", "", 0, false);
        ASSERT_TRUE(p) << c.what;
        EXPECT_NEAR(p->x(), c.peer.x(), 1e-9) << c.what;
        EXPECT_NEAR(p->y(), c.peer.y(), 1e-9) << c.what;
    }
    EXPECT_FALSE(viewToPeer(CanvasCoords{}, std::nullopt, {1, 1}, "Mac OS", "mouse", "", 0, false));
    // A display that does not start at 0.
    const auto p = viewToPeer(CanvasCoords{}, QRectF(1920, 0, 1280, 720), {10, 10}, "Mac OS", "mouse", "", 0, false);
    EXPECT_EQ(*p, QPointF(1930, 10));
}

TEST(InputCoords, FindsTheFirstWindowContainingThePoint) {
    RemoteWindowCoords a;
    a.windowRect = QRectF(1000, 0, 800, 600);
    a.relativeOffset = QPointF(1000, 0);
    RemoteWindowCoords b = a;
    b.relativeOffset = QPointF(1200, 0);
    b.windowRect = QRectF(1200, 0, 800, 600);
    const QList<RemoteWindowCoords> windows{a, b};
    EXPECT_EQ(findRemoteCoords(windows, QPointF(1300, 10)), &windows[0]);
    EXPECT_EQ(findRemoteCoords(windows, QPointF(1900, 600)), &windows[1]); // bounds included
    EXPECT_EQ(findRemoteCoords(windows, QPointF(900, 10)), nullptr);
}

} // namespace
} // namespace velmora::pointer
