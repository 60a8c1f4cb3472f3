/*
 * Encodes a text as a small module image, which qrSquare enlarges by a whole factor and centres.
 */
#include "common/qr_image.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>

namespace velmora {

QImage orvoQrImage(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library choose the symbol size. The input ends at its first NUL, and the
    // result needs QRcode_free.
    QRcode *code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
    if (!code) return {};
    QImage image(code->width, code->width, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1) image.setPixel(x, y, qRgb(0, 0, 0));
    QRcode_free(code);
    return image;
}

QPixmap qrSquare(const QString &text, int side) {
    const QImage modules = orvoQrImage(text);
    if (modules.isNull()) return {};
    QPixmap code(side, side);
    code.fill(Qt::white);
    // Side 200 with 29 modules: 180 / 29 gives 6, drawn is 174 and each margin 13.
    const int scale = std::max(1, (side * 9 / 10) / modules.width());
    const int drawn = modules.width() * scale;
    QPainter p(&code);
    p.drawImage(QRect((side - drawn) / 2, (side - drawn) / 2, drawn, drawn), modules);
    return code;
}

} // namespace velmora
