/*
 * Turns the stored zoom text of a session into a whole percent within the limits, and that into
 * the factor for the canvas. The session getters chain these steps: read the option, parse and
 * clamp it, divide by 100.
 */
#include "utils/scale.h"

#include "generated_bridge/velmora_impl.h"

#include <algorithm>

namespace velmora {

int clampCustomScalePercent(int percent) { return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent); }

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

// Missing text becomes an empty string, which fails to parse just as "12.5" does, so both give
// 100; " 2000 " is trimmed and clamped to 1000.
int parseCustomScalePercent(const std::optional<QString> &text) {
    bool ok = false;
    // Read wide, so that a huge number clamps instead of failing.
    const qlonglong v = text.value_or(QString()).trimmed().toLongLong(&ok);
    if (!ok) return kDefaultCustomScalePercent;
    return int(std::clamp<qlonglong>(v, kMinCustomScalePercent, kMaxCustomScalePercent));
}

QCoro::Task<int> getSessionCustomScalePercent(VelmoraImpl &core, QUuid sessionId) {
    auto read = core.sessionGetUiOption(sessionId, QStringLiteral("custom_scale_percent"));
    const std::optional<QString> text = co_await std::move(read);
    co_return parseCustomScalePercent(text);
}

QCoro::Task<double> getSessionCustomScale(VelmoraImpl &core, QUuid sessionId) {
    auto read = getSessionCustomScalePercent(core, sessionId);
    const int percent = co_await std::move(read);
    co_return percentToScale(percent);
}

} // namespace velmora
