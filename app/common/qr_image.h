// QR codes of texts: sign-in links, the two-factor set-up.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

namespace velmora {

// The modules of a text's QR code (error correction M, no quiet zone):
// one pixel per module, black on white; a null image when it cannot be made.
QImage orvoQrImage(const QString &text);

// The text's code on a white square side × side, in whole pixels per module
// with at least a small quiet zone; a null pixmap when it cannot be made.
QPixmap qrSquare(const QString &text, int side);

} // namespace velmora
