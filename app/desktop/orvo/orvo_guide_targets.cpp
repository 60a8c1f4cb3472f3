/*
 * Hands out tour targets by key: each registry creates its own on first use, except "tabs", which
 * leads every registry to one process-wide target.
 */
#include "desktop/orvo/orvo_guide_targets.h"

namespace velmora {

OrvoGuideTarget &orvoGuideTabBarKey() {
    static OrvoGuideTarget tabs(QStringLiteral("orvo-guide-tabs"));
    return tabs;
}

OrvoGuideTarget &OrvoGuideTargets::operator[](const QString &key) {
    if (key == QLatin1String("tabs")) return orvoGuideTabBarKey();
    auto &slot = targets_[key];
    if (!slot) slot = std::make_unique<OrvoGuideTarget>(QStringLiteral("orvo-guide-") + key);
    return *slot;
}

} // namespace velmora
