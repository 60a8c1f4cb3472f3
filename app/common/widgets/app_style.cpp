#include "common/widgets/app_style.h"

#include "common/theme.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>
#include <QWheelEvent>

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

namespace {
bool takesWheelOnlyFocused(const QWidget *w) {
    return qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractSlider *>(w);
}
} // namespace

void VelmoraStyle::polish(QWidget *widget) {
    QProxyStyle::polish(widget);
    // Scroll bars are sliders too, and the wheel is their whole point.
    if (!takesWheelOnlyFocused(widget) || widget->inherits("QScrollBar")) return;
    if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
    widget->removeEventFilter(this); // polished again after a style sheet change
    widget->installEventFilter(this);
}

bool VelmoraStyle::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Wheel) {
        auto *w = static_cast<QWidget *>(watched);
        if (!w->hasFocus()) {
            // Unhandled, the wheel goes on to the scroll area around it.
            event->ignore();
            return true;
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}

void installAppStyle() {
    if (qobject_cast<VelmoraStyle *>(QApplication::style())) return;
    QApplication::setStyle(new VelmoraStyle);
}

} // namespace velmora
