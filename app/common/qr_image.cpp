#include "common/qr_image.h"

#include <qrencode.h>

namespace velmora {

QImage orvoQrImage(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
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

} // namespace velmora
