/*
 * Judges a palette dark or light by its window colour and keeps a widget informed through an event
 * filter that the widget owns as its child.
 */
#include "common/widgets/palette_look.h"

#include <QEvent>
#include <QWidget>

namespace velmora {

namespace {

class PaletteDarknessFollower : public QObject {
public:
    PaletteDarknessFollower(QWidget *w, std::function<void(bool)> apply) : QObject(w), apply_(std::move(apply)) {
        w->installEventFilter(this);
        check(w);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ParentChange)
            check(static_cast<QWidget *>(watched));
        // The filter only watches; answering true would keep the event from the widget.
        return false;
    }

private:
    void check(QWidget *w) {
        // The window's palette: the widget's own may carry its style sheet's colours.
        const bool dark = isDarkPalette(w->window()->palette());
        // Empty until the first check, so apply_ runs once during construction whichever way the
        // palette falls, and later only on a flip.
        if (applied_ && *applied_ == dark) return;
        // Stored before the call, so a palette change set off by apply_ ends in the test above
        // instead of recursing.
        applied_ = dark;
        apply_(dark);
    }
    std::function<void(bool)> apply_;
    std::optional<bool> applied_;
};

} // namespace

bool isDarkPalette(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }

void followPaletteDarkness(QWidget *widget, std::function<void(bool dark)> apply) {
    new PaletteDarknessFollower(widget, std::move(apply));
}

std::optional<QColor> disabledTextColor(const QWidget *context, bool enabled) {
    if (enabled || !context) return std::nullopt;
    QColor title = context->palette().color(QPalette::WindowText);
    if (!title.isValid()) return std::nullopt;
    // Scales the alpha the colour already has: 1.0 becomes 0.6, 0.5 becomes 0.3.
    title.setAlphaF(title.alphaF() * 0.6);
    return title;
}

} // namespace velmora
