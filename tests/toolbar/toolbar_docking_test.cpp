// The geometry and stored texts of the toolbar's docking: where a fraction
// puts the toolbar, what a drag makes of the pointer, which edge it lands on.
#include "desktop/toolbar/remote_toolbar_docking.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::testing {
namespace {

TEST(ToolbarDocking, FractionForAlignedDragFollowsThePointerWithinItsBounds) {
    struct Case {
        double p, g, lower, extent, upper, length, expected;
    } cases[] = {
        {420, 180, 0, 800, 1, 360, 240.0 / 440.0}, // ≈ 0.545
        {100, 180, 0, 800, 1, 360, 0.0},           // left of the start: held to the lower bound
        {900, 180, 0, 800, 1, 360, 1.0},           // past the end: held to the upper bound
        {420, 180, 0.1, 800, 0.9, 360, 240.0 / 440.0},
        {0, 0, 0.6, 800, 0.9, 360, 0.6},
        {400, 10, 0, 300, 1, 360, 0.5},   // toolbar longer than the window
        {400, 10, 0, 360, 1, 360, 0.5},   // exactly as long
        {400, 10, 0.7, 300, 1, 360, 0.7}, // 0.5 pushed into the bounds
        // Bounds in the wrong order: raised to the lower, then lowered to the upper one.
        {420, 180, 0.9, 800, 0.1, 360, 0.1},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(fractionForAlignedDrag(c.p, c.g, c.lower, c.extent, c.upper, c.length), c.expected, 1e-9)
            << c.p << " " << c.g << " [" << c.lower << ", " << c.upper << "] " << c.extent << " " << c.length;
}

TEST(ToolbarDocking, TheNearestEdgeKeepsThePreviewedOneUntilAnotherIsClearlyNearer) {
    const QSizeF window(800, 600);
    struct Case {
        QPointF pos;
        std::optional<ToolbarEdge> preview;
        ToolbarEdge expected;
    } cases[] = {
        {{30, 60}, ToolbarEdge::top, ToolbarEdge::top},  // 60 - 50 = 10 < 30
        {{30, 80}, ToolbarEdge::top, ToolbarEdge::top},  // 30 = 30: a tie goes to top
        {{30, 90}, ToolbarEdge::top, ToolbarEdge::left}, // 40 > 30
        {{40, 40}, std::nullopt, ToolbarEdge::top},      // equally far from top and left
        {{790, 300}, std::nullopt, ToolbarEdge::right},       {{400, 590}, std::nullopt, ToolbarEdge::bottom},
        {{400, 560}, ToolbarEdge::left, ToolbarEdge::bottom}, {{60, 300}, ToolbarEdge::bottom, ToolbarEdge::left},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nearestToolbarEdge(c.pos, window, true, ToolbarEdge::top, c.preview), c.expected)
            << c.pos.x() << "," << c.pos.y();
    // Off multi-edge docking the toolbar keeps its edge wherever the pointer is.
    EXPECT_EQ(nearestToolbarEdge({790, 300}, window, false, ToolbarEdge::top, std::nullopt), ToolbarEdge::top);
}

TEST(ToolbarDocking, StoredTextsReadAsTheirEdgesNumbersAndFractions) {
    for (auto [text, edge] : std::vector<std::pair<QString, ToolbarEdge>>{{"top", ToolbarEdge::top},
                                                                          {"right", ToolbarEdge::right},
                                                                          {"bottom", ToolbarEdge::bottom},
                                                                          {"left", ToolbarEdge::left},
                                                                          {"LEFT", ToolbarEdge::top},
                                                                          {"", ToolbarEdge::top},
                                                                          {"middle", ToolbarEdge::top}}) {
        EXPECT_EQ(parseToolbarEdge(text), edge) << text.toStdString();
        if (text == toolbarEdgeName(edge)) {
            EXPECT_EQ(toolbarEdgeName(parseToolbarEdge(text)), text);
        }
    }
    EXPECT_EQ(parseToolbarNumber("0.25"), 0.25);
    EXPECT_EQ(parseToolbarNumber(" 1 "), 1.0);
    for (const char *bad : {"", "abc", "x", "nan", "NaN", "inf", "-inf", "1e999"})
        EXPECT_EQ(parseToolbarNumber(bad), std::nullopt) << bad;

    struct Text {
        double v;
        const char *text;
    } texts[] = {{0.5, "0.5"}, {0.25, "0.25"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1, "0.1"}, {0.00001, "0.00001"}};
    for (const auto &t : texts) {
        EXPECT_EQ(toolbarFractionText(t.v), QString::fromLatin1(t.text));
        EXPECT_EQ(parseToolbarNumber(toolbarFractionText(t.v)), t.v) << "reads back to the same value";
    }
    const double third = 240.0 / 440.0;
    EXPECT_EQ(parseToolbarNumber(toolbarFractionText(third)), third);
}

TEST(ToolbarDocking, TheRawFractionComesFromFracWithMultiEdgeAndFromDragXWithout) {
    struct Case {
        ToolbarEdge edge;
        const char *dragX;
        bool multi;
        const char *frac;
        const char *expected;
    } cases[] = {
        {ToolbarEdge::left, "0.2", true, "", "0.5"}, // drag-x counts only on the top edge
        {ToolbarEdge::top, "0.2", true, "", "0.2"},  {ToolbarEdge::top, "0.2", true, "0.7", "0.7"},
        {ToolbarEdge::top, "", true, "", "0.5"},     {ToolbarEdge::top, "0.3", false, "0.7", "0.3"},
        {ToolbarEdge::top, "", false, "0.7", "0.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolbarRawFraction(c.edge, c.dragX, c.multi, c.frac), QString::fromLatin1(c.expected));
}

TEST(ToolbarDocking, PlacementGeometryAgreesWithTheAlignment) {
    const QSizeF window(800, 600), bar(360, 40);
    for (ToolbarEdge e : {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left})
        for (double f : {0.0, 0.25, 0.5, 1.0}) {
            const QSizeF size = toolbarSizeForEdge(e, bar);
            const QPointF at = toolbarOffsetForEdge(e, window, size, f);
            // An alignment a in [-1, 1] puts the box at (free room) * (a + 1) / 2.
            const QPointF a = alignmentForEdge(e, f);
            EXPECT_NEAR(at.x(), (window.width() - size.width()) * (a.x() + 1) / 2, 1e-9);
            EXPECT_NEAR(at.y(), (window.height() - size.height()) * (a.y() + 1) / 2, 1e-9);
        }
    EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
    EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, QSizeF(40, 300)), QSizeF(300, 40));
    EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::bottom, 0.1, 0.9), std::make_pair(0.1, 0.9));
    EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::right, 0.1, 0.9), std::make_pair(0.0, 1.0));
}

} // namespace
} // namespace velmora::testing
