/*
 * Builds the core's configuration on first use and hands out copies of it. load lays three sources
 * over each other, the later winning: the built-in defaults, core-config.json in the state folder,
 * and environment variables. The public functions take gMu before they call load or read gConfig,
 * so no caller sees a half-filled configuration. load takes no lock itself and relies on its
 * caller holding gMu.
 */
#include "core_config.h"

#include "core_runtime.h"
#include "state_files.h"

#include <cstdlib>
#include <mutex>

namespace velmora::core {
namespace {

std::mutex gMu;
bool gLoaded = false;
CoreConfig gConfig;

CoreConfig defaults() {
    CoreConfig c;
    c.edition = {{"outgoing_only", true},    {"incoming_only", false},   {"custom_client", false},
                 {"disable_ab", false},      {"disable_account", false}, {"disable_group_panel", false},
                 {"disable_settings", false}};
    c.buildinOptions = {{"main-window-always-on-top", "N"}};
    // Set to empty arrays explicitly, because a default JSON value is null and not a list.
    c.fixedOptions = nlohmann::json::array();
    c.onlineIds = nlohmann::json::array();
    c.lanPeers = nlohmann::json::array();
    c.localDisplays = nlohmann::json::array();
    c.privacyModeImpls = nlohmann::json::array();
    c.printers = nlohmann::json::array({"Office Laser", "Photo Inkjet"});
    // Held as JSON text, not as a parsed value; load keeps that form when the file replaces it.
    c.supportedInputSources = R"([["Input source 1","input_source_1_tip"],["Input source 2","input_source_2_tip"]])";
    return c;
}

// Everything is collected in a local value first. An entry of the wrong type is passed over on its
// own, keeping its default without spoiling the rest of the file.
void load() {
    CoreConfig c = defaults();
    std::string path = stateHome() + "/core-config.json";
    StateJson file = readStateJson(path);
    // A missing file is the ordinary case and goes unlogged. A refused or non-object file is
    // logged and ignored as a whole, though the environment variables below still apply.
    if (file.status != StateFileText::Status::Missing) {
        const nlohmann::json &j = file.value;
        if (file.status == StateFileText::Status::Refused || !j.is_object()) {
            coreLog(
                "the configuration " + path + " " +
                (file.status == StateFileText::Status::Refused ? file.problem : std::string("is not a JSON object")) +
                "; using the defaults");
        } else {
            // Merged key by key: {"disable_ab": true} changes that flag and leaves the other
            // defaults standing.
            if (auto e = j.find("edition"); e != j.end() && e->is_object())
                for (auto it = e->begin(); it != e->end(); ++it)
                    if (it->is_boolean()) c.edition[it.key()] = it->get<bool>();
            if (auto b = j.find("buildin_options"); b != j.end() && b->is_object())
                for (auto it = b->begin(); it != b->end(); ++it)
                    if (it->is_string()) c.buildinOptions[it.key()] = it->get<std::string>();
            // Lists are replaced whole, unlike the two objects above: "printers": [] leaves no
            // printers instead of the two defaults.
            auto arrayOf = [&](const char *key, nlohmann::json &out) {
                if (auto v = j.find(key); v != j.end() && v->is_array()) out = *v;
            };
            arrayOf("fixed_options", c.fixedOptions);
            arrayOf("online_ids", c.onlineIds);
            arrayOf("lan_peers", c.lanPeers);
            arrayOf("local_displays", c.localDisplays);
            arrayOf("privacy_mode_impls", c.privacyModeImpls);
            arrayOf("printers", c.printers);
            if (auto u = j.find("software_update_url"); u != j.end() && u->is_string()) c.softwareUpdateUrl = *u;
            if (auto a = j.find("api_server"); a != j.end() && a->is_string()) c.apiServer = *a;
            // The file may give this as ready text or as plain JSON; the latter is turned into
            // text here.
            if (auto i = j.find("supported_input_sources"); i != j.end())
                c.supportedInputSources = i->is_string() ? i->get<std::string>() : i->dump();
            if (auto a = j.find("audit_server"); a != j.end() && a->is_string()) c.auditServer = *a;
            // Comes after buildin_options, so it overrides the same option set there, and
            // VELMORA_MEMBER_SERVICE below overrides both.
            if (auto m = j.find("member_service"); m != j.end() && m->is_string())
                c.buildinOptions["orvo-service-base"] = m->get<std::string>();
            if (auto p = j.find("preset_password"); p != j.end() && p->is_boolean()) c.presetPassword = *p;
            if (auto r = j.find("remote_mouse_active"); r != j.end() && r->is_boolean()) c.remoteMouseActive = *r;
            if (auto i = j.find("installed"); i != j.end() && i->is_boolean()) c.installed = *i;
            // Only "grant" and "refuse" decide; another text leaves the default.
            if (auto s = j.find("super_user_permission"); s != j.end() && s->is_string()) {
                if (*s == "grant") c.superUserPermission = true;
                else if (*s == "refuse") c.superUserPermission = false;
            }
            if (auto n = j.find("status_num"); n != j.end() && n->is_number_integer()) c.statusNum = n->get<long>();
            if (auto r = j.find("simulated_release"); r != j.end() && r->is_object()) {
                SimulatedRelease &release = c.simulatedRelease;
                if (auto v = r->find("version"); v != r->end() && v->is_string()) release.version = *v;
                if (auto f = r->find("file"); f != r->end() && f->is_string()) release.file = *f;
                if (auto n = r->find("size"); n != r->end() && n->is_number_integer() && n->get<long long>() >= 0)
                    release.size = n->get<long long>();
                if (auto t = r->find("seconds"); t != r->end() && t->is_number() && t->get<double>() >= 0)
                    release.seconds = t->get<double>();
                if (auto t = r->find("unpack_seconds"); t != r->end() && t->is_number() && t->get<double>() >= 0)
                    release.unpackSeconds = t->get<double>();
                if (auto f = r->find("fail"); f != r->end() && f->is_string()) release.failAt = *f;
                // The version alone decides: an object with a file and a size but no version
                // doesn't count as a release.
                release.present = !release.version.empty();
            }
            if (auto t = j.find("http_timeout_ms"); t != j.end() && t->is_number_integer() && t->get<long>() > 0)
                c.httpTimeoutMs = t->get<long>();
        }
    }
    if (const char *t = std::getenv("VELMORA_HTTP_TIMEOUT_MS"); t && *t) {
        char *end = nullptr;
        long v = std::strtol(t, &end, 10);
        // The whole text must be a positive number: "5000" is taken, while "5000ms", "0" and "-1"
        // leave the value from the file or the default.
        if (end && *end == 0 && v > 0) c.httpTimeoutMs = v;
    }
    // The member service's address as the app reads it: a build-in option
    // (the app checks it before use). scripts/run hands it over this way.
    if (const char *m = std::getenv("VELMORA_MEMBER_SERVICE"); m && *m) c.buildinOptions["orvo-service-base"] = m;
    // The account server's address likewise, as the "api-server" default.
    if (const char *a = std::getenv("VELMORA_API_SERVER"); a && *a) c.apiServer = a;
    // The server that keeps the connections' audit records (scripts/run --audit).
    if (const char *a = std::getenv("VELMORA_AUDIT_SERVER"); a && *a) c.auditServer = a;
    // Replaced only at the very end, so on a reload the previous configuration stays in place if
    // something above throws.
    gConfig = std::move(c);
    gLoaded = true;
}

} // namespace

// Returned by value, so a later reload doesn't change what a caller already holds.
CoreConfig coreConfig() {
    std::lock_guard lk(gMu);
    if (!gLoaded) load();
    return gConfig;
}

bool editionFlag(const std::string &name) {
    std::lock_guard lk(gMu);
    if (!gLoaded) load();
    auto it = gConfig.edition.find(name);
    // An unknown name answers false, the same as a flag that is off.
    return it != gConfig.edition.end() && it->is_boolean() && it->get<bool>();
}

void reloadCoreConfig() {
    std::lock_guard lk(gMu);
    // Starts again from the defaults, so an entry since removed from the file falls back to its
    // default and doesn't keep the old value.
    load();
}

} // namespace velmora::core
