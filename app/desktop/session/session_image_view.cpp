#include "desktop/session/session_image_view.h"

#include "models/desktop_render_texture.h"

#include <QPainter>

namespace velmora {

SessionImageView::SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent)
    : QWidget(parent), image_(&image), canvas_(&canvas) {
    // Every pixel is painted here; no background erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&image, &ImageModel::changed, this, [this] {
        if (std::holds_alternative<FollowCanvas>(content_)) update();
    });
    connect(&canvas, &CanvasModel::changed, this, [this] {
        if (std::holds_alternative<FollowCanvas>(content_)) update();
    });
}

void SessionImageView::showImage(const ImagePainter &painter) {
    content_ = painter;
    update();
}

void SessionImageView::showTextures(std::vector<TexturePlacement> placements, PixelbufferTextureHub &hub,
                                    FilterQuality quality) {
    content_ = Textures{std::move(placements), QPointer<PixelbufferTextureHub>(&hub), quality};
    update();
}

void SessionImageView::showNothing() {
    content_ = Nothing{};
    update();
}

void SessionImageView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (std::holds_alternative<FollowCanvas>(content_)) {
        if (!image_ || !canvas_ || canvas_->scale() <= 0) return;
        const double s = canvas_->scale();
        ImagePainter{image_->image(), canvas_->x() / s, canvas_->y() / s, s}.paint(painter);
    } else if (const auto *p = std::get_if<ImagePainter>(&content_)) {
        p->paint(painter);
    } else if (const auto *t = std::get_if<Textures>(&content_)) {
        if (!t->hub) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, t->quality != FilterQuality::none);
        for (const auto &placement : t->placements) {
            // A display whose texture has no frame yet paints nothing: never
            // the last picture of another display.
            if (!placement.control || placement.control->textureId() == -1) continue;
            const QImage frame = t->hub->frame(placement.control->textureId());
            if (frame.isNull() || placement.rect.isEmpty()) continue;
            painter.drawImage(placement.rect, frame);
        }
    }
}

} // namespace velmora
