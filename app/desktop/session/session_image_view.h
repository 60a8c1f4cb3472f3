// The paint surface of a session's remote picture: a frame image through an
// ImagePainter, or the shown displays' textures at their places. By default
// it follows the canvas (the current image at its offset and scale); the
// session view sets what to paint instead.
#pragma once

#include "desktop/session/image_paint.h"
#include "models/canvas_model.h"
#include "models/image_model.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <variant>

namespace velmora {

class PixelbufferTextureHub;

class SessionImageView : public QWidget {
    Q_OBJECT
public:
    SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent = nullptr);

    void setBackground(const QColor &c) { background_ = c; }

    // What to paint; each repaints.
    void showImage(const ImagePainter &painter);
    void showTextures(std::vector<TexturePlacement> placements, PixelbufferTextureHub &hub, FilterQuality quality);
    void showNothing();
    bool paintsTextures() const { return std::holds_alternative<Textures>(content_); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct FollowCanvas {};
    struct Nothing {};
    struct Textures {
        std::vector<TexturePlacement> placements;
        QPointer<PixelbufferTextureHub> hub;
        FilterQuality quality = FilterQuality::low;
    };
    QPointer<ImageModel> image_;
    QPointer<CanvasModel> canvas_;
    std::variant<FollowCanvas, Nothing, ImagePainter, Textures> content_;
    QColor background_ = Qt::black;
};

} // namespace velmora
