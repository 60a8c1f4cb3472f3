// How a window's member controller is wired to the core: the keychain
// record and the member bridge through the core's common call, the service
// origin from the build-in option when the app accepts it.
#pragma once

#include "orvo/orvo_controller.h"

#include <memory>

namespace velmora {

class VelmoraImpl;

// The core's answer to a member operation ({"op": ...}).
QString orvoBridge(VelmoraImpl &core, const nlohmann::ordered_json &op);

// Whether the core can keep a remembered sign-in across runs (a Secret
// Service answers): the sign-in form offers remembering only then.
bool orvoSignInCanBeKept(VelmoraImpl &core);

// The window's controller (AppInstance::orvoController makes it on first use).
std::unique_ptr<OrvoController> makeOrvoController(VelmoraImpl &core);

} // namespace velmora
