// What the desktop's screens reach through their window's instance: the UI
// services bound to the window's core, and the service-stopped flag the
// home page registers for the screens that report or change the service.
#pragma once

#include "common/ui_services.h"
#include "models/server_model.h" // ServiceStoppedFlag
#include "platform/rx.h"

namespace velmora {

class AppInstance;

// The window's UI services, bound to its core; a link whose program could
// not be started says so in a toast over the active window.
UiServices uiServicesOf(AppInstance &app);

} // namespace velmora
