// The paint surface of a session's remote picture: the session's current
// frame image through an ImagePainter, or the shown displays' textures at
// their places. By default it follows the canvas (the current image at its
// offset and scale); the session view sets what to paint instead. A new frame
// repaints only where it changed, when the image model knows that.
#pragma once

#include "desktop/session/image_paint.h"
#include "models/canvas_model.h"
#include "models/image_model.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <variant>

namespace velmora {

class PixelbufferTextureHub;

class SessionImageView : public QWidget {
    Q_OBJECT
public:
    SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent = nullptr);

    void setBackground(const QColor &c) { background_ = c; }

    // What to paint; each repaints when it changes what is painted.
    // The current image at (x, y) image pixels, the canvas scaled by scale.
    void showFrame(double x, double y, double scale);
    void showTextures(std::vector<TexturePlacement> placements, PixelbufferTextureHub &hub, FilterQuality quality);
    void showNothing();
    bool paintsTextures() const { return std::holds_alternative<Textures>(content_); }
    bool paintsNothing() const { return std::holds_alternative<Nothing>(content_); }
    // How the textures are scaled; none while no texture is painted.
    std::optional<FilterQuality> textureQuality() const {
        if (const auto *t = std::get_if<Textures>(&content_)) return t->quality;
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct FollowCanvas {};
    struct Nothing {};
    struct Frame {
        double x = 0, y = 0, scale = 1;
        bool operator==(const Frame &) const = default;
    };
    struct Textures {
        std::vector<TexturePlacement> placements;
        QPointer<PixelbufferTextureHub> hub;
        FilterQuality quality = FilterQuality::low;
        bool operator==(const Textures &) const = default;
    };
    // The current image as it is painted now; none while the view paints
    // something else.
    std::optional<ImagePainter> framePainter() const;
    // The image model published a frame: repaint where it changed.
    void frameChanged();
    template <typename Content> void setContent(Content content);

    QPointer<ImageModel> image_;
    QPointer<CanvasModel> canvas_;
    std::variant<FollowCanvas, Nothing, Frame, Textures> content_;
    QColor background_ = Qt::black;
};

} // namespace velmora
