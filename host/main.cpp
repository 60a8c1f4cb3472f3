// The velmora executable: the host's start on the linked core.
#include "host_start.h"
#include "release_archive.h"
#include "velmora_core.h"

int main(int argc, char **argv) {
    // The updater's unpacking runs in a child of this executable.
    if (const int rc = velmora::host::runUnpackerMode(argc, argv); rc >= 0) return rc;
    // The core is linked, so its symbols are in the process for the app's lookups.
    return velmora::host::runHost(argc, argv,
                                  velmora::host::CoreExports{&velmora_core_main, &brisel_tarrow_update_ready,
                                                             &handle_applicationShouldOpenUntitledFile});
}
