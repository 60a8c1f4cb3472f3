// Icons drawn from SVG texts: drawn at the size a widget asks for (also on
// high-density screens), in the given colour, greyed when disabled, and
// drawn once per size.
#include "common/widgets/svg_icon.h"

#include <QIcon>
#include <QImage>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A filled square with a margin: the corners stay clear.
const QByteArray kSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                           R"(<rect x="4" y="4" width="16" height="16" fill="currentColor"/></svg>)";

TEST(SvgIcon, IsDrawnAtTheAskedSizeInItsColour) {
    struct Case {
        int side;
        qreal dpr;
        QColor color;
    };
    const Case cases[] = {{16, 1.0, QColor(0xFFFF0000)}, {24, 1.0, QColor(0xFF0071FF)}, {48, 1.0, QColor(0xFF707070)},
                          {64, 1.0, QColor(0xFF00A000)}, {16, 2.0, QColor(0xFFFF0000)}, {20, 1.5, QColor(0xFF0071FF)}};
    for (const Case &c : cases) {
        const QIcon icon = svgIcon(kSquare, c.color);
        const QPixmap pm = icon.pixmap(QSize(c.side, c.side), c.dpr);
        const int device = qRound(c.side * c.dpr);
        EXPECT_EQ(pm.size(), QSize(device, device)) << c.side << " at " << c.dpr;
        EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), c.dpr);
        const QImage image = pm.toImage();
        EXPECT_EQ(image.pixelColor(device / 2, device / 2), c.color) << c.side << " at " << c.dpr;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the margin stays clear";
    }
}

TEST(SvgIcon, HalfTransparentColourDrawsHalfTransparent) {
    const QImage image = svgIcon(kSquare, QColor(255, 0, 0, 128)).pixmap(24, 24).toImage();
    EXPECT_NEAR(qAlpha(image.pixel(12, 12)), 128, 2);
}

TEST(SvgIcon, DisabledIsGreyedAndEachSizeIsDrawnOnce) {
    const QIcon icon = svgIcon(kSquare, QColor(0xFFFF0000));
    const QColor normal = icon.pixmap(24, 24).toImage().pixelColor(12, 12);
    const QColor disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage().pixelColor(12, 12);
    EXPECT_NE(disabled, normal);
    EXPECT_LT(std::abs(disabled.red() - disabled.green()), std::abs(normal.red() - normal.green()))
        << "greyed, not red";
    EXPECT_EQ(icon.pixmap(24, 24).cacheKey(), icon.pixmap(24, 24).cacheKey());
    EXPECT_NE(icon.pixmap(24, 24).cacheKey(), icon.pixmap(32, 32).cacheKey());
    // A copy of the icon shows the same.
    const QIcon copy = icon;
    EXPECT_EQ(copy.pixmap(24, 24).toImage().pixelColor(12, 12), normal);
}

TEST(SvgIcon, AButtonShowsIt) {
    QToolButton button;
    button.setIcon(svgIcon(kSquare, QColor(0xFFFF0000)));
    button.setIconSize(QSize(16, 16));
    button.setAutoRaise(true);
    button.resize(28, 28);
    const QImage picture = button.grab().toImage();
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == QColor(0xFFFF0000)) ++red;
    // The 16-pixel drawing's inner square is 10 or 11 pixels wide.
    EXPECT_GE(red, 90);
    EXPECT_LE(red, 16 * 16);
}

} // namespace
} // namespace velmora
