#include "desktop/instance_services.h"

#include "common/ui_services.h"
#include "models/native_model.h"
#include "platform/app_instance.h"

namespace velmora {

UiServices uiServicesOf(AppInstance &app) {
    if (!app.platformFFI().isBound()) return UiServices{};
    return UiServices::fromCore(app.platformFFI().ffiBind(), localeName());
}

} // namespace velmora
