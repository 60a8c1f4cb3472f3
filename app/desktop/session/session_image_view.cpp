#include "desktop/session/session_image_view.h"

#include "models/desktop_render_texture.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace velmora {

namespace {

// The pixels a rectangle covers whole: what a picture drawn there hides for
// certain, so the background need not be painted under it.
QRect coveredBy(const QRectF &r) {
    const int left = int(std::ceil(r.left())), top = int(std::ceil(r.top()));
    const int right = int(std::floor(r.right())), bottom = int(std::floor(r.bottom()));
    return right > left && bottom > top ? QRect(left, top, right - left, bottom - top) : QRect();
}

} // namespace

SessionImageView::SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent)
    : QWidget(parent), image_(&image), canvas_(&canvas) {
    // Every pixel is painted here; no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&image, &ImageModel::changed, this, [this] { frameChanged(); });
    connect(&canvas, &CanvasModel::changed, this, [this] {
        if (std::holds_alternative<FollowCanvas>(content_)) update();
    });
}

template <typename Content> void SessionImageView::setContent(Content content) {
    if (const auto *now = std::get_if<Content>(&content_); now && *now == content) return;
    content_ = std::move(content);
    update();
}

void SessionImageView::showFrame(double x, double y, double scale) { setContent(Frame{x, y, scale}); }

void SessionImageView::showTextures(std::vector<TexturePlacement> placements, PixelbufferTextureHub &hub,
                                    FilterQuality quality) {
    setContent(Textures{std::move(placements), QPointer<PixelbufferTextureHub>(&hub), quality});
}

void SessionImageView::showNothing() {
    if (!std::holds_alternative<Nothing>(content_)) {
        content_ = Nothing{};
        update();
    }
}

std::optional<ImagePainter> SessionImageView::framePainter() const {
    if (!image_) return std::nullopt;
    if (std::holds_alternative<FollowCanvas>(content_)) {
        if (!canvas_ || canvas_->scale() <= 0) return std::nullopt;
        const double s = canvas_->scale();
        return ImagePainter{image_->image(), canvas_->x() / s, canvas_->y() / s, s};
    }
    if (const auto *f = std::get_if<Frame>(&content_)) return ImagePainter{image_->image(), f->x, f->y, f->scale};
    return std::nullopt;
}

void SessionImageView::frameChanged() {
    const auto painter = framePainter();
    if (!painter) return;
    const auto &changes = image_->lastChanges();
    if (!changes) {
        update();
        return;
    }
    // A scaled picture is filtered: a changed pixel also tints its
    // neighbours on screen.
    const int spill = imageFilterQuality(painter->scale) == FilterQuality::none ? 0 : 1;
    QRegion dirty;
    for (const QRect &r : *changes)
        dirty += painter->placeOf(QRectF(r.adjusted(-spill, -spill, spill, spill))).toAlignedRect();
    update(dirty);
}

void SessionImageView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const QRegion region = event->region();
    // The background only where no picture covers; each piece of the
    // region is drawn on its own, so the painter copies or scales only
    // what lies in it.
    auto paintBackground = [&](const QRegion &covered) {
        for (const QRect &r : region - covered) painter.fillRect(r, background_);
    };
    if (const auto p = framePainter()) {
        paintBackground(p->image.isNull() ? QRegion() : QRegion(coveredBy(p->placeOf(QRectF(p->image.rect())))));
        for (const QRect &r : region) {
            painter.setClipRect(r);
            p->paint(painter);
        }
        return;
    }
    const auto *t = std::get_if<Textures>(&content_);
    if (!t || !t->hub) {
        paintBackground(QRegion());
        return;
    }
    // A display whose texture has no frame yet paints nothing: never the
    // last picture of another display.
    std::vector<std::pair<QRectF, QImage>> frames;
    QRegion covered;
    for (const auto &placement : t->placements) {
        if (!placement.control || placement.control->textureId() == -1 || placement.rect.isEmpty()) continue;
        QImage frame = t->hub->frame(placement.control->textureId());
        if (frame.isNull()) continue;
        covered += coveredBy(placement.rect);
        frames.emplace_back(placement.rect, std::move(frame));
    }
    paintBackground(covered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, t->quality != FilterQuality::none);
    for (const auto &[place, frame] : frames)
        for (const QRect &r : region &place.toAlignedRect()) {
            painter.setClipRect(r);
            painter.drawImage(place, frame);
        }
}

} // namespace velmora
