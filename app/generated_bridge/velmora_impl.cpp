/*
 * Ties the core's symbol table, the claim on the singleton name and the post function together for
 * one binding. The port registry has to exist before the core receives the post function, and the
 * destructor gives the claimed name back.
 */
#include "generated_bridge/velmora_impl.h"

#include "platform/singleton_claims.h"

namespace velmora {

VelmoraImpl::VelmoraImpl(SingletonClaims &instance, VelmoraWire::Lookup lookup) : instance_(instance) {
    auto wire = std::make_unique<VelmoraWire>(std::move(lookup));
    instance_.claimSingleton(QStringLiteral("VelmoraPlatform"));
    platform_ = std::make_unique<VelmoraPlatform>(std::move(wire));
    bridge::PortRegistry::instance(); // made here, on the GUI thread, before the core can post
    platform_->wire().store_post_function(&bridge::PortRegistry::postFunction);
}

VelmoraImpl::~VelmoraImpl() { instance_.releaseSingleton(QStringLiteral("VelmoraPlatform")); }

int versionCmp(VelmoraImpl &core, const QString &a, const QString &b) {
    const int64_t x = core.versionToNumber(a), y = core.versionToNumber(b);
    // Each comparison counts as 0 or 1: 5 against 3 gives 1 - 0 = 1.
    return (x > y) - (x < y);
}

} // namespace velmora
