/*
 * Answers two questions about the client from the core and caches both on the app instance; an
 * empty name is asked for again.
 */
#include "models/platform_model.h"

#include "models/native_model.h"
#include "shell/app_instance.h"

namespace velmora {

bool isCustomClient(AppInstance &app) {
    if (!app.cachedIsCustomClient) app.cachedIsCustomClient = app.platformFFI().ffiBind().isCustomClient();
    return *app.cachedIsCustomClient;
}

QString appName(AppInstance &app) {
    if (app.cachedAppName.isEmpty()) app.cachedAppName = app.platformFFI().ffiBind().mainGetAppNameSync();
    return app.cachedAppName;
}

} // namespace velmora
