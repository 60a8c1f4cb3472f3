// Cursor shapes: the per-shape data with its PNG and current scaled
// variant, the two built-in cursors, and the window-wide cursor state.
#pragma once

#include "native/custom_cursor.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

QByteArray encodePng(const QImage &image);

class CursorData {
public:
    CursorData(QString peerId, QString id, QImage image, double scale, QByteArray data, double hotx, double hoty,
               int width, int height);

    QString peerId;
    QString id;
    QImage image; // source pixels (RGBA 8888) for scaling; null once released
    bool paletteSource = false;
    double scale = 1;
    std::optional<QByteArray> data; // PNG of the current variant
    double hotx = 0, hoty = 0;
    double scaledHotx = 0, scaledHoty = 0;
    int width = 0, height = 0;
    int scaledWidth = 0, scaledHeight = 0;
    bool scaleRejected = false;

    // The registration key of the variant for scale v (making the variant
    // when its size changes).
    QString updateGetKey(double v);
    void releasePixels() {
        image = QImage();
        data.reset();
    }

    double limitScale(double v);
    double checkScale(double v);
};

// The alpha-weighted reduction of an RGBA image to w2 × h2.
QImage alphaWeightedReduce(const QImage &source, int w2, int h2);

class PredefinedCursor {
public:
    using HotFn = std::function<double(double)>;
    PredefinedCursor(QString id, QImage source, HotFn hotxFn, HotFn hotyFn);

    QString id;
    QImage image;    // for painting
    QImage source;   // RGBA 8888
    QByteArray data; // PNG
    std::shared_ptr<CursorData> cache;
    HotFn hotxFn, hotyFn;
};

// State shared by every session of one window.
class PictureWindowContext : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int takeCursorInstanceNumber() { return cursorInstanceCounter_++; }
    // The blue dot shown when no shape is known (id "-1").
    PredefinedCursor &preDefaultCursor();
    // The "no entry" sign with an arrow, shown while input is disabled (id "-2").
    PredefinedCursor &preForbiddenCursor();
    CustomCursorRegistry &customCursors() { return customCursors_; }

private:
    int cursorInstanceCounter_ = 0;
    std::unique_ptr<PredefinedCursor> default_, forbidden_;
    CustomCursorRegistry customCursors_;
};

} // namespace velmora
