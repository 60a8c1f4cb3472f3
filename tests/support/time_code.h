// The six-digit time-based code an authenticator app shows for a base32
// secret, computed with Qt's HMAC so that the core's own code is checked
// against another implementation.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QString>

namespace velmora::testing {

inline QByteArray base32Bytes(const QString &text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar c : text.toUpper()) {
        int v = -1;
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) v = c.unicode() - 'A';
        else if (c >= QLatin1Char('2') && c <= QLatin1Char('7')) v = c.unicode() - '2' + 26;
        // Spaces, dashes and padding fall through here without adding bits.
        if (v < 0) continue;
        // At most 7 bits wait when the next 5 arrive, so old bits can shift out of the top. "MY"
        // gives 01100 11000: the first eight bits are 0x66, the last two are dropped.
        buffer = (buffer << 5) | quint32(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

inline QString timeCodeOfKey(const QByteArray &key, qint64 unixSeconds) {
    const quint64 step = quint64(unixSeconds / 30);
    QByteArray counter(8, '\0');
    // The counter is big-endian: second 59 is step 1, seven zero bytes and a 1.
    for (int i = 0; i < 8; ++i) counter[i] = char(step >> (56 - 8 * i));
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside the 20 of
    // SHA-1.
    const int off = mac.at(19) & 0x0F;
    const quint32 bin = (quint32(uchar(mac.at(off))) & 0x7F) << 24 | quint32(uchar(mac.at(off + 1))) << 16 |
                        quint32(uchar(mac.at(off + 2))) << 8 | quint32(uchar(mac.at(off + 3)));
    // Leading zeros are kept: 42 becomes "000042".
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0'));
}

inline QString timeCode(const QString &base32Secret, qint64 unixSeconds = QDateTime::currentSecsSinceEpoch()) {
    return timeCodeOfKey(base32Bytes(base32Secret), unixSeconds);
}

} // namespace velmora::testing
