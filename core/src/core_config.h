// The stand-in's configuration, $VELMORA_HOME/core-config.json: edition
// flags, build-in and fixed options, simulated online peers, LAN peers,
// local displays and a few test settings. Read at first use; a missing file
// or key means the default, a malformed file is reported once and ignored.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::core {

// A release the in-app updater finds, downloads and unpacks, all simulated:
// nothing is fetched or installed. failAt names the step that fails: "file"
// (no file fits this machine), "start", "progress" (half-way) or "unpack".
struct SimulatedRelease {
    bool present = false;
    std::string version;
    std::string file;
    long long size = 0;
    double seconds = 0;       // the whole download's length
    double unpackSeconds = 1; // how long the unpack takes
    std::string failAt;
};

struct CoreConfig {
    nlohmann::json edition;        // flag name → bool
    nlohmann::json buildinOptions; // key → text
    nlohmann::json fixedOptions;   // array of keys
    nlohmann::json onlineIds;      // array of ids
    nlohmann::json lanPeers;       // array of peer records
    // array of {x, y, w, h}; empty unless the file names them, and then the
    // X server's screens are this machine's displays
    nlohmann::json localDisplays;
    std::string softwareUpdateUrl;
    std::string apiServer;           // default of the "api-server" option
    long httpTimeoutMs = 30000;      // VELMORA_HTTP_TIMEOUT_MS overrides it
    nlohmann::json privacyModeImpls; // array of [key, label]
    nlohmann::json printers;         // array of the local printers' names
    std::string auditServer;         // empty: no connection is audited
    // The keyboard input sources offered, as the text the app decodes: a
    // list in the file is written out, a text is kept as it is (so that a
    // test can hand over an empty or undecodable one).
    std::string supportedInputSources;
    bool presetPassword = false; // what is_preset_password answers
    // A peer's mouse is in use on this machine: main_check_mouse_time
    // stamps the current time, as the peer's input would.
    bool remoteMouseActive = false;
    // What main_is_installed answers: an installed copy locks its protected settings.
    bool installed = false;
    // Whether the administrator confirmation is granted ("grant") or refused ("refuse").
    bool superUserPermission = true;
    // The incoming service's status number main_get_connect_status reports.
    long statusNum = 1;
    SimulatedRelease simulatedRelease;
};

// The configuration in force (a copy).
CoreConfig coreConfig();

bool editionFlag(const std::string &name);

// Reads the file again (a test changed it, or the core "restarted").
void reloadCoreConfig();

} // namespace velmora::core
