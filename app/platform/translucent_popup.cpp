/*
 * Gives a popup rounded corners either by blending or by a cut window shape. keepRoundedCorners
 * puts an event filter on the popup. A Show event asks screenComposites() again and stores the
 * answer, while a Resize only redoes the shape from the stored answer. screenComposites() looks at
 * the process-wide override first, then at the platform name, and asks the X server last.
 */
#include "platform/translucent_popup.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#if defined(VELMORA_HAVE_X11) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
// Xlib's macros (None, Bool, Status, ...) clash with Qt; keep them last.
#include <X11/Xlib.h>
#endif

namespace velmora {

namespace {

std::optional<bool> &compositesOverride() {
    static std::optional<bool> value;
    return value;
}

bool x11Composites() {
#if defined(VELMORA_HAVE_X11) && QT_CONFIG(xcb)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    // With no X display to ask, compositing is assumed and the popup stays unmasked.
    if (!display) return true;
    // Screen 0 gives the name _NET_WM_CM_S0; a selection without an owner means that no
    // compositing manager runs there.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != 0;
#else
    return true;
#endif
}

QRegion roundedRegion(const QSize &size, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    // A region is made of whole pixels, so the masked corners are stepped, not smoothed.
    return QRegion(path.toFillPolygon().toPolygon());
}

// Re-shapes the popup whenever it is shown or resized.
class RoundedCornersKeeper final : public QObject {
public:
    RoundedCornersKeeper(QWidget *popup, qreal radius) : QObject(popup), popup_(popup), radius_(radius) {}

    void apply() {
        composites_ = screenComposites();
        reshape();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == popup_) {
            if (event->type() == QEvent::Show) apply();
            else if (event->type() == QEvent::Resize) reshape();
        }
        return false;
    }

private:
    void reshape() {
        if (composites_) popup_->clearMask();
        else popup_->setMask(roundedRegion(popup_->size(), radius_));
    }

    QWidget *popup_;
    qreal radius_;
    bool composites_ = true;
};

} // namespace

bool screenComposites() {
    if (compositesOverride()) return *compositesOverride();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return x11Composites();
}

void overrideScreenCompositesForTesting(std::optional<bool> composites) { compositesOverride() = composites; }

void keepRoundedCorners(QWidget *popup, qreal radius) {
    auto *keeper = new RoundedCornersKeeper(popup, radius);
    popup->installEventFilter(keeper);
    // A popup that is already visible has had its Show event, so it is shaped now instead of at
    // the next one.
    if (popup->isVisible()) keeper->apply();
}

} // namespace velmora
