// The wording of a running transfer that the dropped-files panel, the job
// list and the dock share: the route, the status line with speed and time
// left, durations and byte sizes.
#pragma once

#include <QString>

#include <optional>

namespace velmora {

struct TransferTexts {
    // None without a known route; else direct, or relayed through a named node.
    static std::optional<QString> route(std::optional<bool> direct, const QString &node);
    // Route, speed (or that it is being measured) and time left, joined by " · ".
    static QString transferStatus(const std::optional<QString> &route, qint64 remainingBytes, double speed);
    // The speed part of the status line, e.g. "1.5 KB/s".
    static QString speedText(double speed);
    static QString duration(qint64 seconds);
    static QString bytes(qint64 n);
};

} // namespace velmora
