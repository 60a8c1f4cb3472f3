// Facts about the build that screens ask often: edition answers of the core,
// asked once per window and then kept.
#pragma once

#include <QString>

namespace velmora {

class AppInstance;

// Asked of the core once per window, then kept.
bool isCustomClient(AppInstance &app);
// Kept once the core answered a non-empty name; asked again until then.
QString appName(AppInstance &app);

} // namespace velmora
