// The custom zoom of a session: a whole percent from 5 to 1000, stored for
// the peer as the UI option "custom_scale_percent", and the factor the
// canvas scales the remote image by.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class VelmoraImpl;

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;
inline constexpr int kDefaultCustomScalePercent = 100;

int clampCustomScalePercent(int percent);
double percentToScale(int percent);
// A whole number of percent, clamped; anything else (missing, empty, a
// fraction, words) is the default 100.
int parseCustomScalePercent(const std::optional<QString> &text);

// Read failures pass to the caller.
QCoro::Task<int> getSessionCustomScalePercent(VelmoraImpl &core, QUuid sessionId);
QCoro::Task<double> getSessionCustomScale(VelmoraImpl &core, QUuid sessionId);

} // namespace velmora
