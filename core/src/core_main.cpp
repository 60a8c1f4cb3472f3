// Start-up of the stand-in core and the exports the host calls directly.
#include "account_auth.h"
#include "clipboard_files.h"
#include "connection_manager.h"
#include "core_runtime.h"
#include "file_jobs.h"
#include "global_streams.h"
#include "http_client.h"
#include "link_socket.h"
#include "main_operations.h"
#include "operation_log_file.h"
#include "port_forward.h"
#include "session_table.h"
#include "sim_peers.h"
#include "terminal_sessions.h"
#include "voice_calls.h"

#include <mutex>

namespace velmora::core {

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerOperationLogFile();
        registerGlobalStreamOperations();
        registerSessionOperations();
        registerSessionInputOperations();
        registerSessionOptionOperations();
        registerTerminalOperations();
        registerPortForwardOperations();
        registerVoiceCallOperations();
        registerFileTransferOperations();
        ensureSimPeersFile();
        registerMainOperations();
        registerLinkOperations();
        registerConnectionManagerOperations();
        registerHttpOperations();
        registerAccountAuthOperations();
    });
}

} // namespace velmora::core

using namespace velmora::core;

extern "C" {

void velmora_core_main(void) { ensureInitialised(); }

void velmora_standin_end(void) {
    // While every object of the process is still there: the core's threads
    // would otherwise run on into the exit and use objects already gone.
    endSessions();
    stopCoreThread();
}

bool brisel_tarrow_update_ready(void) { return openSessionCount() == 0; }

void handle_applicationShouldOpenUntitledFile(void) {}

char *brisel_tarrow_clipboard_file_paths(void) { return clipboardFilePaths(); }

void velmora_standin_set_clipboard_file_reader(char *(*reader)(void)) { setClipboardFileReader(reader); }

const uint8_t *session_get_rgba(const char *session_id, size_t display) {
    return sessionFramePixels(session_id, display);
}

} // extern "C"
