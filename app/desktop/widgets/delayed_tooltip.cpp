/*
 * Turns pointer moves over one surface into tooltips. The event filter stores the latest position
 * and restarts the timer on a move; when the timer fires, showPending asks for the text at that
 * position and shows it. An empty text hides the tooltip instead.
 */
#include "desktop/widgets/delayed_tooltip.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace velmora {

DelayedTooltip::DelayedTooltip(QWidget *surface, int delayMs, std::function<QString(const QPoint &)> textAt,
                               std::shared_ptr<UiClock> clock)
    : QObject(surface), surface_(surface), delayMs_(delayMs), textAt_(std::move(textAt)), clock_(std::move(clock)),
      timer_(clock_->createTimer(true)) {
    // Without tracking, Qt reports moves only while a mouse button is held.
    surface->setMouseTracking(true);
    surface->installEventFilter(this);
    timer_->onTimeout = [this] { showPending(); };
}

DelayedTooltip::~DelayedTooltip() { timer_->onTimeout = {}; }

bool DelayedTooltip::eventFilter(QObject *watched, QEvent *event) {
    if (watched != surface_) return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        pos_ = static_cast<QMouseEvent *>(event)->position().toPoint();
        timer_->start(delayMs_);
        break;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
        timer_->stop();
        break;
    // Consuming this event keeps the widget's own tooltip from appearing as well.
    case QEvent::ToolTip:
        return true;
    default:
        break;
    }
    return false;
}

void DelayedTooltip::showPending() {
    if (!surface_ || !surface_->isVisible()) return;
    const QString text = textAt_(pos_);
    if (text.trimmed().isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(surface_->mapToGlobal(pos_), plainToolTip(text), surface_);
}

QString plainToolTip(const QString &text) {
    // Text such as "<b>x" is escaped inside a qt element, so the tag is shown literally.
    return Qt::mightBeRichText(text) ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>") : text;
}

} // namespace velmora
