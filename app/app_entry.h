// The C entry of libApp.so, called by the host once its QApplication exists
// and the core has started.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Services the host gives every window (its host channel, game input,
// relative mouse). Filled in by the host; opaque to the entry's signature.
struct VelmoraHostServices;

// Starts the app in the role its arguments name. Returns 0 when the event
// loop should run, or an exit code when the process should end at once.
__attribute__((visibility("default"))) int velmora_app_main(int argc, char **argv, struct VelmoraHostServices *host);

#ifdef __cplusplus
}
#endif
