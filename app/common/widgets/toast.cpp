/*
 * Draws short notices as child widgets of a top-level window. The showToast overloads end in one
 * that clears earlier toasts if asked and creates a Toast, which the window owns as its parent.
 * The Toast places itself by its alignment, follows the window's resizes through an event filter,
 * and deletes itself when its timer fires or, if allowed, on a click. Nothing is returned to the
 * caller, so a toast cannot be changed once shown.
 */
#include "common/widgets/toast.h"

#include "common/widgets/palette_look.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace velmora {

namespace {

class Toast : public QWidget {
public:
    Toast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options)
        : QWidget(window), text_(text), options_(options),
          timer_((options.clock ? *options.clock : services.uiClock()).createTimer(true)) {
        // showToast finds earlier toasts by this object name, so both places must use the same
        // one.
        setObjectName(QStringLiteral("toast"));
        // What it says, for whoever looks at the window's children.
        setProperty("text", text);
        setProperty("textColor", options.textColor);
        setProperty("busy", options.busy);
        setProperty("error", options.error);
        setProperty("fill", options.fill);
        // Without clickCloses the mouse goes through to the widgets below, and mousePressEvent is
        // not reached.
        if (!options.clickCloses) setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        QFont f = font();
        f.setPixelSize(18);
        f.setWeight(QFont::Light);
        // The font must be set before place(), which measures the text with it.
        setFont(f);
        window->installEventFilter(this);
        place();
        show();
        raise();
        timer_->onTimeout = [this] { deleteLater(); };
        timer_->start(options.durationMs);
        if (options.busy) {
            spin_ = (options.clock ? *options.clock : services.uiClock()).createTimer(false);
            spin_->onTimeout = [this] {
                // 30 degrees every 80 ms makes twelve steps, a full turn in 960 ms.
                angle_ = (angle_ + 30) % 360;
                update();
            };
            spin_->start(80);
        }
    }
    QString text() const { return text_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
            // ChildAdded arrives while the new child is still being constructed, so raising waits
            // for the event loop. With this as context, the call is dropped if the toast goes
            // first.
            if (event->type() == QEvent::Resize) place();
            else QTimer::singleShot(0, this, [this] { raise(); });
        }
        return false;
    }
    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        hide();
        deleteLater();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDarkPalette(palette());
        p.setPen(Qt::NoPen);
        // An error's red wins over a chosen fill, and its ink below is white whatever textColor
        // says.
        if (options_.error) p.setBrush(QColor(0xE0, 0x4F, 0x5F, 230));
        else if (options_.fill.isValid()) p.setBrush(options_.fill);
        else p.setBrush(dark ? QColor(255, 255, 255, 153) : QColor(0, 0, 0, 153));
        p.drawRoundedRect(QRectF(rect()), 20, 20);
        const QColor look =
            options_.textColor.isValid() ? options_.textColor : (dark ? QColor(Qt::black) : QColor(Qt::white));
        const QColor ink = options_.error ? QColor(Qt::white) : look;
        if (options_.busy) {
            QPen pen(ink, 4);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            const QRectF ring = QRectF(rect()).adjusted(14, 14, -14, -14);
            // drawArc counts in sixteenths of a degree, anticlockwise; the minus sign makes the
            // three-quarter ring turn clockwise.
            p.drawArc(ring, -angle_ * 16, 270 * 16);
            return;
        }
        p.setPen(ink);
        p.drawText(rect().adjusted(20, 5, -20, -5), Qt::AlignCenter | Qt::TextWordWrap, text_);
    }

private:
    void place() {
        auto *w = parentWidget();
        QSize size(56, 56);
        if (!options_.busy) {
            const QFontMetrics fm(font());
            // The margins of 40 here and 10 in height match the insets of 20 and 5 per side in
            // paintEvent; change them together or the text wraps differently than measured.
            const int maxTextWidth = qMax(40, w->width() - 80);
            const QRect br =
                fm.boundingRect(QRect(0, 0, maxTextWidth, 10000), Qt::AlignCenter | Qt::TextWordWrap, text_);
            size = QSize(br.width() + 40, br.height() + 10);
        }
        const QPointF a = options_.alignment;
        // Maps -1..1 onto the free space: a 56-pixel ring in a window 1000 wide, at 0, gets x =
        // 944 * 1 / 2 = 472.
        const int x = int((w->width() - size.width()) * (a.x() + 1) / 2);
        const int y = int((w->height() - size.height()) * (a.y() + 1) / 2);
        setGeometry(QRect(QPoint(x, y), size));
    }

    QString text_;
    ToastOptions options_;
    std::unique_ptr<UiTimer> timer_;
    std::unique_ptr<UiTimer> spin_;
    int angle_ = 0;
};

} // namespace

void showToast(QWidget *window, const UiServices &services, const QString &text, QPointF alignment, QColor textColor) {
    ToastOptions o;
    o.alignment = alignment;
    o.textColor = textColor;
    showToast(window, services, text, o);
}

void showToast(QWidget *window, const UiServices &services, const QString &text, const ToastOptions &options) {
    if (!window) return;
    QWidget *top = window->window();
    if (options.replace) {
        for (QWidget *shown : top->findChildren<QWidget *>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            // deleteLater acts only back in the event loop; hiding keeps the old toast from
            // showing under the new one until then.
            shown->hide();
            shown->deleteLater();
        }
    }
    new Toast(top, services, text, options);
}

void onCopyFingerprint(QWidget *window, const UiServices &services, const QString &fingerprint) {
    // With nothing to copy, the clipboard keeps what it held.
    if (fingerprint.isEmpty()) {
        showToast(window, services, services.tr(QStringLiteral("no fingerprints")));
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    showToast(window, services, fingerprint + QLatin1Char('\n') + services.tr(QStringLiteral("Copied")));
}

} // namespace velmora
