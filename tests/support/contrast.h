// The contrast ratio of two colours as readability guides measure it: 1 for
// the same colour, 21 for black on white. Tests of the looks read it.
#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace velmora::testing {

inline double relativeLuminance(QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast(QColor a, QColor b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace velmora::testing
