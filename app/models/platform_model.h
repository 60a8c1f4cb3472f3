// The platform flags of this build (the edition answers of the core are in
// common/build_facts.h).
#pragma once

namespace velmora {

// Platform flags of this build: a Linux desktop.
inline constexpr bool isDesktop = true;
inline constexpr bool isLinux = true;
inline constexpr bool isMacOS = false;
inline constexpr bool isWindows = false;
inline constexpr bool isMobile = false;
inline constexpr bool isWeb = false;

} // namespace velmora
