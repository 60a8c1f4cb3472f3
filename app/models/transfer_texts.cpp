/*
 * Builds the status texts from plain numbers without any state; transferStatus() joins the results
 * of the other helpers.
 */
#include "models/transfer_texts.h"

#include <QStringList>

#include <cmath>

namespace velmora {

std::optional<QString> TransferTexts::route(std::optional<bool> direct, const QString &node) {
    // Unknown differs from relayed: without a value the status line leaves the route part out.
    if (!direct) return std::nullopt;
    if (*direct) return QStringLiteral("直連傳送");
    if (node == QLatin1String("relay-a")) return QStringLiteral("中繼轉發（中繼 A）");
    if (node == QLatin1String("relay-b")) return QStringLiteral("中繼轉發（中繼 B）");
    return QStringLiteral("中繼轉發");
}

QString TransferTexts::speedText(double speed) {
    // std::llround rounds halves away from zero.
    return bytes(std::llround(speed)) + QStringLiteral("/s");
}

QString TransferTexts::transferStatus(const std::optional<QString> &route, qint64 remainingBytes, double speed) {
    QStringList parts;
    if (route) parts << *route;
    // A zero, negative, infinite or NaN speed counts as unmeasured, which also keeps it out of the
    // division below. The time is rounded up: 1000 bytes at 300 per second show 4 seconds.
    const bool measured = std::isfinite(speed) && speed > 0;
    parts << (measured ? speedText(speed) : QStringLiteral("正在計算速度"));
    if (measured && remainingBytes > 0)
        parts << QStringLiteral("預計剩餘約 ") + duration(qint64(std::ceil(double(remainingBytes) / speed)));
    return parts.join(QStringLiteral(" · "));
}

// Hours drop the seconds: 3725 gives 1 hour 2 minutes, while 125 gives 2 minutes 5 seconds.
QString TransferTexts::duration(qint64 s) {
    if (s < 60) return QString::number(s) + QStringLiteral(" 秒");
    if (s >= 3600)
        return QString::number(s / 3600) + QStringLiteral(" 小時 ") + QString::number((s % 3600) / 60) +
               QStringLiteral(" 分");
    return QString::number(s / 60) + QStringLiteral(" 分 ") + QString::number(s % 60) + QStringLiteral(" 秒");
}

// Units step by 1024: 1536 gives "1.5 KB".
QString TransferTexts::bytes(qint64 n) {
    if (n < 1024) return QString::number(n) + QStringLiteral(" B");
    if (n < 1048576) return QString::number(double(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (n >= 1073741824) return QString::number(double(n) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace velmora
