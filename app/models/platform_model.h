// Facts about the build and the platform that screens ask often: cached
// edition answers of the core, and the platform flags of this system.
#pragma once

#include <QString>

namespace velmora {

class AppInstance;

// Asked of the core once per window, then kept.
bool isCustomClient(AppInstance &app);
// Kept once the core answered a non-empty name; asked again until then.
QString appName(AppInstance &app);

// Platform flags of this build: a Linux desktop.
inline constexpr bool isDesktop = true;
inline constexpr bool isLinux = true;
inline constexpr bool isMacOS = false;
inline constexpr bool isWindows = false;
inline constexpr bool isMobile = false;
inline constexpr bool isWeb = false;

} // namespace velmora
