// Sums real-valued pointer movement and hands out only whole steps, so slow
// movement of fractions of a point is not lost and one message never carries
// more than the peer takes at once. Header-only: the host's capture sums the
// mouse's movement with it too, without linking the app.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace velmora {

// One batch of whole steps.
struct RelativeMouseDelta {
    int dx = 0;
    int dy = 0;
    bool operator==(const RelativeMouseDelta &) const = default;
};

class RelativeMouseAccumulator {
public:
    // The most steps one message carries per axis; the rest waits.
    static constexpr int kMaxStep = 10000;

    // Adds movement; answers the whole steps now due (truncated toward zero
    // and clamped), none while both sums stay below one step.
    std::optional<RelativeMouseDelta> add(double dx, double dy) {
        accX_ += dx;
        accY_ += dy;
        const double ix = std::trunc(accX_);
        const double iy = std::trunc(accY_);
        if (ix == 0 && iy == 0) return std::nullopt;
        const double cx = std::clamp(ix, double(-kMaxStep), double(kMaxStep));
        const double cy = std::clamp(iy, double(-kMaxStep), double(kMaxStep));
        accX_ -= cx;
        accY_ -= cy;
        return RelativeMouseDelta{int(cx), int(cy)};
    }
    void reset() { accX_ = accY_ = 0; }

    double accX() const { return accX_; }
    double accY() const { return accY_; }

private:
    double accX_ = 0;
    double accY_ = 0;
};

} // namespace velmora
