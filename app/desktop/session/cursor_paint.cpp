/*
 * Paints the peer's cursor in a transparent widget over the remote image. A change of the cursor
 * or canvas model asks for a repaint; paintEvent() then has placement() copy the models' values
 * into plain facts, and cursorPaintPlacement() turns them into a position and scale for
 * ImagePainter. That calculation reads no widget or model, so its result depends on the facts
 * alone.
 */
#include "desktop/session/cursor_paint.h"

#include "common/shared_state.h"
#include "desktop/session/image_paint.h"
#include "models/cursor_model.h"
#include "models/model.h"
#include "models/registry_tags.h"
#include "platform/app_instance.h"

#include <QDebug>
#include <QPainter>

namespace velmora {

// A result with f.scale counts in image pixels, which ImagePainter scales; a result with scale 1
// counts in view pixels. Both put the image's corner at the same point: cursor 100, hot spot 4,
// scale 2 and canvas offset 10 give 101 at scale 2, or 202 at scale 1.
std::optional<CursorPlacement> cursorPaintPlacement(const CursorPaintFacts &f) {
    double hx = f.hotx, hy = f.hoty;
    if (!f.hasImage && f.defaultCursorSize) {
        hx = f.defaultCursorSize->width() / 2;
        hy = f.defaultCursorSize->height() / 2;
    }
    double cx = f.canvasX, cy = f.canvasY;
    const bool original = f.viewStyle == QLatin1String("original");
    if (original && f.scrollStyle == ScrollStyle::scrollbar) {
        if (!f.displaysRect) {
            qDebug().noquote() << QStringLiteral("unreachable! The displays rect is null.");
            return std::nullopt;
        }
        // Scrolled by the bars, the canvas offset no longer says where the
        // picture is; the scroll percentages do.
        if (cx < 0) cx = -(f.displaysRect->width() * f.scale) * f.scrollX;
        // Only a negative offset is replaced: height 1000, scale 1 and scrollY 0.25 give -250. An
        // offset of zero or more stays as it is.
        if (cy < 0) cy = -(f.displaysRect->height() * f.scale) * f.scrollY;
    }
    if (f.zoomCursor || original) {
        return CursorPlacement{f.cursorX - f.displayOriginX - hx + cx / f.scale,
                               f.cursorY - f.displayOriginY - hy + cy / f.scale, f.scale};
    }
    return CursorPlacement{(f.cursorX - f.displayOriginX - hx) * f.scale + cx,
                           (f.cursorY - f.displayOriginY - hy) * f.scale + cy, 1};
}

CursorPaint::CursorPaint(FFI &ffi, QString peerId, QWidget *parent)
    : QWidget(parent), ffi_(ffi), peerId_(std::move(peerId)) {
    setObjectName(QStringLiteral("cursorPaint"));
    // Clicks and moves must reach the view below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    connect(ffi.cursorModel(), &CursorModel::changed, this, qOverload<>(&QWidget::update));
    connect(ffi.canvasModel(), &CanvasModel::changed, this, qOverload<>(&QWidget::update));
}

bool CursorPaint::zoomCursor() const {
    RegistryTags tags(ffi_.instance().registry());
    auto *z = tags.lookup<PeerBoolOption::Observable>(PeerBoolOption::tag(peerId_));
    return z && (*z)();
}

std::optional<CursorPlacement> CursorPaint::placement() const {
    CursorModel &cursor = *ffi_.cursorModel();
    CanvasModel &canvas = *ffi_.canvasModel();
    CursorPaintFacts f;
    f.hotx = cursor.hotx();
    f.hoty = cursor.hoty();
    f.hasImage = !cursor.currentImage().isNull();
    if (PictureWindowContext *context = ffi_.windowContext()) {
        const QImage &d = context->preDefaultCursor().image;
        // Left unset for a null image, so that the model's hot spot stays in use.
        if (!d.isNull()) f.defaultCursorSize = QSizeF(d.size());
    }
    f.canvasX = canvas.x();
    f.canvasY = canvas.y();
    f.viewStyle = canvas.lastViewStyle().style;
    f.scrollStyle = canvas.scrollStyle();
    f.displaysRect = ffi_.displayRect();
    f.scrollX = canvas.scrollX();
    f.scrollY = canvas.scrollY();
    f.zoomCursor = zoomCursor();
    f.scale = canvas.scale();
    f.cursorX = cursor.x();
    f.cursorY = cursor.y();
    f.displayOriginX = cursor.displayOriginX();
    f.displayOriginY = cursor.displayOriginY();
    return cursorPaintPlacement(f);
}

void CursorPaint::paintEvent(QPaintEvent *) {
    const auto at = placement();
    if (!at) return;
    CursorModel &cursor = *ffi_.cursorModel();
    QImage image = cursor.image();
    // Without an image from the model the default cursor is drawn; if that is null too,
    // ImagePainter draws nothing.
    if (image.isNull())
        if (PictureWindowContext *context = ffi_.windowContext()) image = context->preDefaultCursor().image;
    QPainter painter(this);
    ImagePainter{image, at->x, at->y, at->scale}.paint(painter);
}

} // namespace velmora
