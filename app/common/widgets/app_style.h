// The process's widget style: the toolkit's style with the app's tooltip
// delay, scroll-bar size and outlines of check boxes and radio buttons that
// show in the dark look, and value controls (drop-downs, spin boxes, sliders)
// that take the wheel only once focused, so scrolling a page past them never
// changes a setting. Colours come from each window's palette, so one
// style serves light and dark windows alike.
#pragma once

#include <QProxyStyle>

namespace velmora {

// The empty space above the first and below the last entry of a menu.
inline constexpr int kMenuVerticalMargin = 8;

class VelmoraStyle : public QProxyStyle {
    Q_OBJECT
public:
    VelmoraStyle();
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    // Check boxes and radio buttons get an outline that stands out from a
    // dark window: the toolkit's own is darker than the window behind it.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Installs the style once per process (the toolkit owns it afterwards).
void installAppStyle();

} // namespace velmora
