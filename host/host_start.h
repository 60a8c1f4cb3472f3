// The host's start: the application object, the core started before the
// app's first window, the app library loaded beside the executable and
// entered, then the event loop.
#pragma once

#include "main_app_window.h"

#include <QString>

namespace velmora::host {

// Loads libApp.so from dir and answers its entry, or an empty entry (the
// reason reported on stderr) when the library or its entry is missing.
AppEntry loadAppEntry(const QString &dir);

// The whole start of the velmora executable; answers the process's exit code.
int runHost(int argc, char **argv, CoreExports core);

} // namespace velmora::host
