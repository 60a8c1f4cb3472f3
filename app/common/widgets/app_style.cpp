#include "common/widgets/app_style.h"

#include "common/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace velmora {

VelmoraStyle::VelmoraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int VelmoraStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
    const LookDetails &d = MyTheme::lightTheme().details; // sizes are the same in both looks
    if (metric == PM_ScrollBarExtent) return d.scrollBarThickness + d.scrollBarMargin;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int VelmoraStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay) return MyTheme::lightTheme().details.tooltipDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installAppStyle() {
    if (qobject_cast<VelmoraStyle *>(QApplication::style())) return;
    QApplication::setStyle(new VelmoraStyle);
}

} // namespace velmora
