/*
 * Fills two caches held by the AppInstance on first use; a core call that throws stores nothing,
 * so the next call asks again.
 */
#include "common/build_facts.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"

namespace velmora {

bool isCustomClient(AppInstance &app) {
    if (!app.cachedIsCustomClient) app.cachedIsCustomClient = app.core().isCustomClient();
    return *app.cachedIsCustomClient;
}

QString appName(AppInstance &app) {
    if (app.cachedAppName.isEmpty()) app.cachedAppName = app.core().mainGetAppNameSync();
    return app.cachedAppName;
}

} // namespace velmora
