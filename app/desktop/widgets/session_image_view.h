// The paint surface of a session's remote picture: the current display
// image at the canvas offset and scale. The session pages embed it.
#pragma once

#include "models/canvas_model.h"
#include "models/image_model.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace velmora {

class SessionImageView : public QWidget {
    Q_OBJECT
public:
    SessionImageView(ImageModel &image, CanvasModel &canvas, QWidget *parent = nullptr);

    // Smooth filtering when the image is scaled (a view option).
    void setSmooth(bool smooth);
    bool smooth() const { return smooth_; }
    void setBackground(const QColor &c) { background_ = c; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<ImageModel> image_;
    QPointer<CanvasModel> canvas_;
    bool smooth_ = false;
    QColor background_ = Qt::black;
};

} // namespace velmora
