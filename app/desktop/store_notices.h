// The window's word that a store of the core cannot be saved (a read-only
// home, a full disk): once per store, with its file and the reason, so the
// user knows why a setting does not stick while everything else goes on.
#pragma once

namespace velmora {

class AppInstance;

// Tells each store's first "store_write_failed" event of this window in a
// message box (stores failing together share one); the core posts it once
// per run of failures, also to a main window that opens later. Called
// before the window's stream opens.
void watchStoreWrites(AppInstance &app);

} // namespace velmora
