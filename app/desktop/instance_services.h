// What the desktop's screens reach through their window's instance: the UI
// services bound to the window's core (links that say when they cannot be opened), and the service-stopped flag the
// home page registers for the screens that report or change the service.
#pragma once

#include "common/ui_services.h"
#include "models/server_model.h" // ServiceStoppedFlag
#include "platform/rx.h"

namespace velmora {

class AppInstance;
class VelmoraImpl;

// The services, with links that say, in a toast over the active window, when
// no program (a browser, a file manager) could be started to open them.
UiServices withLinkNotices(UiServices services);
// The UI services bound to a core, their links as above.
UiServices uiServicesOfCore(VelmoraImpl &core);
// The window's UI services, bound to its core, their links as above.
UiServices uiServicesOf(AppInstance &app);

} // namespace velmora
