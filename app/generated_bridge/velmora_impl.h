// The typed interface to the core: one method per operation of the
// catalogue (core/operations.tsv), generated into velmora_impl_gen.h.
#pragma once

#include "generated_bridge/decoders.h"
#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/velmora_platform.h"

#include <array>
#include <memory>

namespace velmora {

class SingletonClaims;

enum class CallKind { Async, Sync, Stream };

// One line of the operation catalogue, for tools and checks.
struct CatalogueEntry {
    const char *method;
    const char *coreName;
    CallKind kind;
};

class VelmoraImpl {
public:
    // Binds the core of the running process (or the symbols of lookup) and
    // hands the core the post function. A second binding in the same
    // instance fails.
    explicit VelmoraImpl(SingletonClaims &instance, VelmoraWire::Lookup lookup = VelmoraWire::processLookup());
    ~VelmoraImpl();
    VelmoraImpl(const VelmoraImpl &) = delete;
    VelmoraImpl &operator=(const VelmoraImpl &) = delete;

    VelmoraPlatform &platform() { return *platform_; }

    // Expires when this binding goes. A coroutine that holds the core across
    // an await checks it before touching the core again: replies may still
    // arrive after the instance that owned the core has ended.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

#include "velmora_impl_gen.h"

private:
    SingletonClaims &instance_;
    std::unique_ptr<VelmoraPlatform> platform_;
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

// Compares two version texts by the core's numbers of them
// (`versionToNumber`): negative when a is older than b, 0 when they are equal,
// positive when a is newer. Answers the sign only, so that the difference of
// two large numbers cannot overflow.
int versionCmp(VelmoraImpl &core, const QString &a, const QString &b);

} // namespace velmora
