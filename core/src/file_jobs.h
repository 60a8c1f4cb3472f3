// File transfer of a session: directory reads, the transfer jobs (one queue
// per session) and the removal, rename and folder operations, between the
// local disk and the simulated peer's sandbox. Answers reach the app as the
// session's events ("file_dir", "empty_dirs", "job_progress", "job_done",
// "job_error", "override_file_confirm", "update_folder_files",
// "load_last_job").
#pragma once

#include "sim_peers.h"

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::core {

void registerFileTransferOperations();

// What a file-transfer peer adds to its platform additions (its desktop
// folder as "brisel_desktop", unless the peer sets one itself).
nlohmann::json fileTransferPlatformAdditions(const SimPeer &peer);

// A file-transfer session of the peer is connected: the jobs its own lost
// connection stopped are offered to be resumed, under their ids; a job an
// earlier session left unfinished is offered once ("load_last_job").
void fileTransferConnected(const std::string &sessionId, const std::string &peerId);

// The connection of a file-transfer session ended without a close: every
// job stops with the reason ("job_error"), keeping its place and its part
// file for a resume once the session is connected again.
void fileTransferLost(const std::string &sessionId, const std::string &reason);

// The session is closed: its jobs stop where they are (a running one is
// kept for a later session to resume) and its workers end.
void closeFileTransfer(const std::string &sessionId);

} // namespace velmora::core
