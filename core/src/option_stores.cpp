/*
 * Gives each kind of setting one shared StateFile and reads or changes it through small helpers.
 * Flat stores go through get and set, stores keyed by peer through getNested and setNested; each
 * helper does its work inside a single read or update callback of the store. Setters hand the
 * store's WriteOutcome back, so the caller decides what a failed save means.
 */
#include "option_stores.h"

#include <map>

namespace velmora::core::stores {

// The static is initialised on the first call, even when threads race for it, and later calls
// return the same object. It is deliberately never deleted, so no destructor runs at exit while a
// thread may still use the store.
#define VELMORA_STORE(fn, file, what)                                                                                  \
    StateFile &fn() {                                                                                                  \
        static StateFile &f = *new StateFile(file, what); /* outlives the core's threads */                            \
        return f;                                                                                                      \
    }

VELMORA_STORE(globalOptions, "options.json", "global options")
VELMORA_STORE(localOptions, "local-options.json", "local options")
VELMORA_STORE(localUiOptions, "local-ui-options.json", "local UI options")
VELMORA_STORE(userDefaults, "user-defaults.json", "session defaults")
VELMORA_STORE(peerOptions, "peer-options.json", "peer options")
VELMORA_STORE(peerUiOptions, "peer-ui-options.json", "peer UI options")
VELMORA_STORE(peerRecords, "peers.json", "stored peers")
VELMORA_STORE(peerLists, "peer-lists.json", "peer lists")
VELMORA_STORE(coreState, "core-state.json", "core state")
VELMORA_STORE(abCache, "address-book.json", "address-book cache")
VELMORA_STORE(groupCache, "groups.json", "accessible-devices cache")

#undef VELMORA_STORE

std::string get(StateFile &store, const std::string &key) {
    return store.read([&](const nlohmann::json &j) { return textOf(j, key); });
}

WriteOutcome set(StateFile &store, const std::string &key, const std::string &value) {
    return store.update([&](nlohmann::json &j) {
        if (value.empty()) j.erase(key);
        else j[key] = value;
    });
}

// An unknown peer and a peer without the key both read as "", so callers can't tell them apart.
std::string getNested(StateFile &store, const std::string &id, const std::string &key) {
    return store.read([&](const nlohmann::json &j) {
        auto it = j.find(id);
        return it == j.end() ? std::string() : textOf(*it, key);
    });
}

WriteOutcome setNested(StateFile &store, const std::string &id, const std::string &key, const std::string &value) {
    return store.update([&](nlohmann::json &j) {
        auto it = j.find(id);
        // An entry that is missing or not an object is replaced by an empty object before a value
        // goes in. Clearing a key returns first, so it doesn't create an entry for a peer that has
        // none.
        if (it == j.end() || !it->is_object()) {
            if (value.empty()) return;
            j[id] = nlohmann::json::object();
            // After an insertion the old iterator is still the end position, so the entry must be
            // looked up again.
            it = j.find(id);
        }
        if (value.empty()) {
            it->erase(key);
            // The last key takes its peer along: clearing "alias" in {"42": {"alias": "x"}} leaves
            // {}.
            if (it->empty()) j.erase(id);
        } else {
            (*it)[key] = value;
        }
    });
}

std::string builtinUserDefault(const std::string &key) {
    static const std::map<std::string, std::string> table = {
        {"view_style", "original"},
        {"scroll_style", "scrollauto"},
        {"image_quality", "balanced"},
        {"custom_image_quality", "50"},
        {"custom-fps", "30"},
        {"codec-preference", "auto"},
        {"show_monitors_toolbar", "N"},
        {"collapse_toolbar", "N"},
        {"reverse_mouse_wheel", "N"},
        {"terminal-persistent", "N"},
        {"displays_as_individual_windows", "N"},
        {"use_all_my_displays_for_the_remote_session", "N"},
        {"trackpad-speed", "100"},
        {"edge_scroll_edge_thickness", "100"},
    };
    auto it = table.find(key);
    // A key without a built-in default gives "", the same answer the stores give for an unset key.
    return it == table.end() ? std::string() : it->second;
}

// The list is kept by hand: a store added above must be added here too, or it keeps its memory.
// Stores not used so far are created by this call.
void forgetAll() {
    for (StateFile *f : {&globalOptions(), &localOptions(), &localUiOptions(), &userDefaults(), &peerOptions(),
                         &peerUiOptions(), &peerRecords(), &peerLists(), &coreState(), &abCache(), &groupCache()})
        f->forget();
}

} // namespace velmora::core::stores
