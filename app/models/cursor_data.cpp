/*
 * Keeps a cursor shape as source pixels plus one scaled PNG variant, and builds the two built-in
 * cursors. updateGetKey is the way in: checkScale bounds the wanted scale through limitScale,
 * makes a new variant when the pixel size changes and moves the hot spot along, and the key is
 * then formed from the scale really used. The built-in cursors are drawn on first request, and
 * each wraps its picture in a CursorData of its own.
 */
#include "models/cursor_data.h"

#include <QBuffer>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velmora {

QByteArray encodePng(const QImage &image) {
    if (image.isNull()) return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Empty bytes stand for failure; checkScale turns them into absent data.
    if (!image.save(&buffer, "PNG")) return {};
    return out;
}

CursorData::CursorData(QString peerId_, QString id_, QImage image_, double scale_, QByteArray data_, double hotx_,
                       double hoty_, int width_, int height_)
    : peerId(std::move(peerId_)), id(std::move(id_)), image(std::move(image_)), scale(scale_), data(std::move(data_)),
      hotx(hotx_), hoty(hoty_), scaledHotx(hotx_), scaledHoty(hoty_), width(width_), height(height_),
      scaledWidth(width_), scaledHeight(height_) {}

double CursorData::limitScale(double v) {
    const bool valid = std::isfinite(v) && v > 0;
    double result = scale;
    if (valid) {
        // The longer side may reach 512 pixels: for 64x64 the limit is 8, so a wanted 10 becomes
        // 8. A value that is zero, negative or not finite keeps the current scale.
        const double limit = 512.0 / std::max(width, height);
        result = std::min(v, limit);
    }
    const bool rejected = !valid || result != v;
    if (rejected) {
        // Logged once per run of rejected values; an accepted one clears the flag.
        if (!scaleRejected) {
            qDebug().noquote() << "Cursor " + id + ": rejected scale " + QString::number(v) + " for " +
                                      QString::number(width) + "x" + QString::number(height) + "; using " +
                                      QString::number(result) + " (maximum raster side 512).";
            scaleRejected = true;
        }
    } else {
        scaleRejected = false;
    }
    return result;
}

double CursorData::checkScale(double v) {
    double s = limitScale(v);
    // A scale other than 1 keeps the longer side at 12 pixels or more: 32x32 at 0.25 is raised to
    // 0.375.
    if (s != 1) s = std::max(s, 12.0 / std::max(width, height));
    const int w2 = int(std::ceil(width * s)), h2 = int(std::ceil(height * s));
    const bool sizeDiffers = w2 != scaledWidth || h2 != scaledHeight;
    // Without source pixels no variant can be made; the size and hot spot of the last one stay.
    if (sizeDiffers && image.isNull()) {
        data.reset();
        return s;
    }
    if (sizeDiffers) {
        QImage variant;
        // Plain reduction goes through the alpha-weighted way, which keeps clear pixels from
        // tinting the edges.
        if (s >= 1 || paletteSource) variant = image.scaled(w2, h2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        else variant = alphaWeightedReduce(image, w2, h2);
        const QByteArray png = encodePng(variant);
        if (png.isEmpty()) data.reset();
        else data = png;
        // The size is stored even when encoding failed, so the same size isn't tried again.
        scaledWidth = w2;
        scaledHeight = h2;
    }
    scale = s;
    // Follows the rounded size, not s itself: a hot spot at 10 of 32 lands at 15 of 48. A zero
    // width would divide by zero.
    scaledHotx = width ? hotx * scaledWidth / width : 0;
    scaledHoty = height ? hoty * scaledHeight / height : 0;
    return s;
}

QString CursorData::updateGetKey(double v) {
    const double s = checkScale(v);
    // Seven decimals as a whole number, so that scales with the same rounded size can still
    // differ: 32x32 at 1.5 gives 480000000 twice, then 48 twice.
    auto r7 = [](double x) { return QString::number(qint64(std::llround(x * 10000000.0))); };
    auto c = [](double x) { return QString::number(qint64(std::ceil(x))); };
    return peerId + "_" + id + "_" + r7(width * s) + "_" + r7(height * s) + "_" + c(width * s) + "_" + c(height * s);
}

QImage alphaWeightedReduce(const QImage &source, int w2, int h2) {
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888);
    const int sw = src.width(), sh = src.height();
    QImage out(w2, h2, QImage::Format_RGBA8888);
    for (int ty = 0; ty < h2; ++ty) {
        // Neighbouring blocks share a border, so no source row is counted twice: 5 rows reduced to
        // 2 gives rows 0 to 1 and 2 to 4.
        const int y0 = int(ty * (double(sh) / h2)), y1 = int((ty + 1) * (double(sh) / h2));
        uchar *dst = out.scanLine(ty);
        for (int tx = 0; tx < w2; ++tx) {
            const int x0 = int(double(sw) / w2 * tx), x1 = int(double(sw) / w2 * (tx + 1));
            double sr = 0, sg = 0, sb = 0, sa = 0;
            for (int y = y0; y < y1 && y < sh; ++y) {
                const uchar *line = src.constScanLine(y);
                for (int x = x0; x < x1 && x < sw; ++x) {
                    const uchar *p = line + x * 4;
                    const double a = p[3];
                    // An opaque red pixel beside a clear one stays pure red at alpha 127, as the
                    // clear one's colour weighs nothing.
                    sr += p[0] * a;
                    sg += p[1] * a;
                    sb += p[2] * a;
                    sa += a;
                }
            }
            uchar *q = dst + tx * 4;
            if (sa == 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else {
                const int n = std::max(1, (x1 - x0) * (y1 - y0));
                q[0] = uchar(sr / sa);
                q[1] = uchar(sg / sa);
                q[2] = uchar(sb / sa);
                q[3] = uchar(std::min(255.0, sa / n));
            }
        }
    }
    return out;
}

PredefinedCursor::PredefinedCursor(QString id_, QImage source_, HotFn hotx, HotFn hoty)
    : id(std::move(id_)), source(std::move(source_)), hotxFn(std::move(hotx)), hotyFn(std::move(hoty)) {
    if (source.isNull()) return;
    source = source.convertToFormat(QImage::Format_RGBA8888);
    data = encodePng(source);
    image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        qDebug().noquote() << "decodeImageFromPixels failed, pre-defined cursor " + id;
        return;
    }
    const double hx = hotxFn ? hotxFn(source.width()) : 0;
    const double hy = hotyFn ? hotyFn(source.height()) : 0;
    cache =
        std::make_shared<CursorData>(QString(), id, source.copy(), 1.0, data, hx, hy, source.width(), source.height());
}

namespace {

QImage drawDefaultCursor() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 133, 255, 102));
    p.drawEllipse(QRectF(8, 8, 16, 16));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 133, 255, 190), 1.5));
    // The pen is centred on the outline: 8.75 less half of 1.5 is 8, so the ring's outer edge
    // meets the disc's.
    p.drawEllipse(QRectF(8.75, 8.75, 14.5, 14.5));
    p.setPen(Qt::NoPen);
    p.fillRect(QRect(14, 14, 4, 4), QColor(0, 133, 255, 194));
    p.end();
    return img;
}

QImage drawForbiddenCursor() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The "no entry" sign in the upper left 22 × 23 pixels.
    const QRectF sign(1.5, 1.5, 19, 20);
    p.setPen(QPen(QColor(220, 30, 30), 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(sign);
    p.drawLine(QPointF(sign.right() - 3.5, sign.top() + 3.5), QPointF(sign.left() + 3.5, sign.bottom() - 3.5));
    // The arrow pointer overlapping toward the lower right, tip at (14, 11).
    QPainterPath arrow;
    arrow.moveTo(14, 11);
    arrow.lineTo(14, 28);
    arrow.lineTo(18, 24);
    arrow.lineTo(21, 30);
    arrow.lineTo(23.5, 29);
    arrow.lineTo(20.5, 23);
    arrow.lineTo(26, 23);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    p.end();
    return img;
}

} // namespace

PredefinedCursor &PictureWindowContext::preDefaultCursor() {
    // Made once, so the reference stays valid as long as the context; half of 32 puts the hot spot
    // at 16, 16.
    if (!default_)
        default_ = std::make_unique<PredefinedCursor>(
            QStringLiteral("-1"), drawDefaultCursor(), [](double w) { return w / 2; }, [](double h) { return h / 2; });
    return *default_;
}

PredefinedCursor &PictureWindowContext::preForbiddenCursor() {
    // Null functions leave the hot spot at 0, 0.
    if (!forbidden_)
        forbidden_ = std::make_unique<PredefinedCursor>(QStringLiteral("-2"), drawForbiddenCursor(), nullptr, nullptr);
    return *forbidden_;
}

} // namespace velmora
