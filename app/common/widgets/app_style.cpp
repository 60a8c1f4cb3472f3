#include "common/widgets/app_style.h"

#include "common/theme.h"
#include "common/widgets/palette_look.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWheelEvent>

namespace velmora {

VelmoraStyle::VelmoraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int VelmoraStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
    const LookDetails &d = MyTheme::lightTheme().details; // sizes are the same in both looks
    if (metric == PM_ScrollBarExtent) return d.scrollBarThickness + d.scrollBarMargin;
    // Drop-down menus keep 8 pixels above their first entry and below their
    // last, as the app's own popup menus do.
    if (metric == PM_MenuVMargin) return kMenuVerticalMargin;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int VelmoraStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay) return MyTheme::lightTheme().details.tooltipDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void VelmoraStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool box = element == PE_IndicatorCheckBox;
    if ((!box && element != PE_IndicatorRadioButton) || !option || !painter) return;
    if (!isDarkPalette(option->palette)) return;
    // The window's text colour, softened: at least 3:1 against the dark
    // window and card, also for an unchecked control.
    QColor edge = option->palette.color(QPalette::WindowText);
    edge.setAlphaF(option->state & State_Enabled ? 0.6 : 0.35);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1.2));
    painter->setBrush(Qt::NoBrush);
    const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
    if (box) painter->drawRoundedRect(r, 2, 2);
    else painter->drawEllipse(r);
    painter->restore();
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
