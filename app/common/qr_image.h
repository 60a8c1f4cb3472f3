// QR codes of texts: sign-in links, the two-factor set-up.
#pragma once

#include <QImage>
#include <QString>

namespace velmora {

// The modules of a text's QR code (error correction M, no quiet zone):
// one pixel per module, black on white; a null image when it cannot be made.
QImage orvoQrImage(const QString &text);

} // namespace velmora
