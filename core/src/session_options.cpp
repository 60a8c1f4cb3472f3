// Settings of a session: kept per peer in the option store, so a later
// session to the same peer starts with them, and read back as stored.
#include "session_table.h"

#include "core_runtime.h"
#include "peer_option_access.h"

namespace velmora::core {
namespace {

using ojson = nlohmann::ordered_json;

// Turns the call's session into the key of the option store. The id is returned as a copy, so a
// handler can go on when the session closes meanwhile. Without a session the getters give their
// null or fixed answer and the setters do nothing.
std::optional<std::string> peerOf(const Args &args) {
    auto s = findSession(args.sessionId());
    if (!s) return std::nullopt;
    return s->peerId;
}

// Text option: null when unset.
WireValue optionalText(const std::string &v) {
    if (v.empty()) return nullptr;
    return v;
}

// The peer's value, else the user default, else the built-in default.
std::string withDefault(const std::string &peerId, const std::string &key, const std::string &builtIn) {
    // Empty counts as unset on both levels: with nothing stored for the peer and "best" as the
    // user default the result is "best", and builtIn is used only when both are empty.
    std::string v = peerOption(peerId, key);
    if (v.empty()) v = userDefaultOption(key);
    return v.empty() ? builtIn : v;
}

// Toggles keep "Y" for on; anything else reads as off.
bool toggleState(const std::string &peerId, const std::string &name) { return peerOption(peerId, name) == "Y"; }

// Registers a getter and a setter over one stored key. getterIsOptional decides how "nothing
// there" reads, for an unset value and an unknown session alike: null when true, empty text when
// false.
void registerStored(const char *getter, const char *setter, const char *key, const char *valueArg,
                    bool getterIsOptional) {
    // Copied into strings that the handlers own, because they run long after this call has
    // returned.
    const std::string k = key, arg = valueArg;
    registerHandler(getter, [k, getterIsOptional](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return getterIsOptional ? WireValue() : WireValue(std::string());
        std::string v = peerOption(*peer, k);
        if (getterIsOptional) return optionalText(v);
        return v;
    });
    registerHandler(setter, [k, arg](const Args &args) -> WireValue {
        if (auto peer = peerOf(args)) setPeerOption(*peer, k, args.text(arg)).orFail();
        return nullptr;
    });
}

} // namespace

// The handlers reach the store through the peer id, so two sessions to one peer read and change
// the same values.
void registerSessionOptionOperations() {
    // ---- display windows
    registerStored("session_get_displays_as_individual_windows", "session_set_displays_as_individual_windows",
                   "displays_as_individual_windows", "value", true);
    registerStored("session_get_use_all_my_displays_for_the_remote_session",
                   "session_set_use_all_my_displays_for_the_remote_session",
                   "use_all_my_displays_for_the_remote_session", "value", true);

    // ---- image quality, codec, view
    registerHandler("session_get_image_quality", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        // The answer is never empty, because the last default is a fixed text.
        return withDefault(*peer, "image_quality", "balanced");
    });
    registerHandler("session_set_image_quality", [](const Args &args) -> WireValue {
        const std::string v = args.text("value");
        auto peer = peerOf(args);
        // A quality outside these four is ignored and the stored one stays.
        if (peer && (v == "best" || v == "balanced" || v == "low" || v == "custom"))
            setPeerOption(*peer, "image_quality", v).orFail();
        return nullptr;
    });
    registerHandler("session_get_custom_image_quality", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        try {
            // The single number travels as a list of one. With nothing stored std::stoi throws,
            // and the list holds 50.
            return WireI32Data{{int32_t(std::stoi(peerOption(*peer, "custom_image_quality")))}};
        } catch (...) {
            return WireI32Data{{50}};
        }
    });
    registerHandler("session_set_custom_image_quality", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args))
            setPeerOption(*peer, "custom_image_quality", std::to_string(args.integer("value"))).orFail();
        return nullptr;
    });
    registerHandler("session_set_custom_fps", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) return nullptr;
        const int64_t fps = args.integer("fps");
        // Saved before the range is checked: 200 is stored, yet the running stream keeps its rate,
        // and fpsFor passes over the stored 200 at the next connection because it applies the same
        // limits of 5 and 120.
        setPeerOption(s->peerId, "custom-fps", std::to_string(fps)).orFail();
        if (fps >= 5 && fps <= 120) {
            {
                std::lock_guard lk(s->mu);
                if (s->fps > 0) s->fps = int(fps); // a peer without a frame limit keeps none
            }
            // Wakes the worker so that it goes on with the new rate; done after the lock is
            // released.
            s->notify();
        }
        return nullptr;
    });
    registerHandler("session_alternative_codecs", [](const Args &args) -> WireValue {
        // Given for an unknown session or peer and for a peer without a setting of its own.
        const std::string fallback = R"({"vp8":true,"av1":true,"h264":false,"h265":false})";
        auto peerId = peerOf(args);
        std::optional<SimPeer> peer = peerId ? findSimPeer(*peerId) : std::nullopt;
        if (!peer || peer->alternativeCodecs.is_null()) return fallback;
        // A text goes out as it is, so that a tester can send what no JSON encoder would.
        if (peer->alternativeCodecs.is_string()) return peer->alternativeCodecs.get<std::string>();
        return peer->alternativeCodecs.dump();
    });
    registerHandler("session_is_multi_ui_session", [](const Args &args) -> WireValue {
        auto peerId = peerOf(args);
        std::optional<SimPeer> peer = peerId ? findSimPeer(*peerId) : std::nullopt;
        // False when the session or its peer cannot be found.
        return peer && peer->multiUiSession;
    });
    registerHandler("session_get_view_style", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        // Passes through three levels: the peer's own choice, the user default, then "original".
        return withDefault(*peer, "view_style", "original");
    });
    registerHandler("session_set_view_style", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args)) setPeerOption(*peer, "view_style", args.text("value")).orFail();
        return nullptr;
    });
    registerHandler("session_get_scroll_style", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        return withDefault(*peer, "scroll_style", "scrollauto");
    });
    registerHandler("session_set_scroll_style", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args)) setPeerOption(*peer, "scroll_style", args.text("value")).orFail();
        return nullptr;
    });
    registerHandler("session_get_edge_scroll_edge_thickness", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        try {
            // An unset or unreadable thickness ends in the handler below and reads as 100.
            return int32_t(std::stoi(peerOption(*peer, "edge-scroll-edge-thickness")));
        } catch (...) {
            return int32_t(100);
        }
    });
    registerHandler("session_set_edge_scroll_edge_thickness", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args))
            setPeerOption(*peer, "edge-scroll-edge-thickness", std::to_string(args.integer("value"))).orFail();
        return nullptr;
    });

    // ---- options and toggles
    registerHandler("session_get_option", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        // Unset comes back as null here, whereas session_get_peer_option below gives empty text
        // for it.
        return optionalText(peerOption(*peer, args.text("arg")));
    });
    registerHandler("session_get_peer_option", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        // Text in every case: an unset option and an unknown session both read as empty.
        return peer ? peerOption(*peer, args.text("name")) : std::string();
    });
    registerHandler("session_peer_option", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args)) setPeerOption(*peer, args.text("name"), args.text("value")).orFail();
        return nullptr;
    });
    registerHandler("session_toggle_option", [](const Args &args) -> WireValue {
        auto s = findSession(args.sessionId());
        if (!s) return nullptr;
        const std::string name = args.text("value");
        // Commands, never stored.
        if (name == "block-input" || name == "unblock-input") {
            // Answered with an event and a return before the store is touched; going on would save
            // the command's name as a toggle.
            s->postEvent(
                ojson{{"name", "update_block_input_state"}, {"input_state", name == "block-input" ? "on" : "off"}});
            return nullptr;
        }
        // Flips what is stored: unset or "N" becomes "Y", and "Y" becomes "N". Off is written as
        // "N" and not removed.
        const bool on = !toggleState(s->peerId, name);
        setPeerOption(s->peerId, name, on ? "Y" : "N").orFail();
        // Posted after the value is saved, so an app that reads the option on this event gets the
        // new state.
        if (name == "privacy-mode") s->postEvent(ojson{{"name", "update_privacy_mode"}});
        return nullptr;
    });
    registerHandler("session_get_toggle_option_sync", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        // An unknown session gives false here, while session_get_toggle_option answers null for
        // it.
        return peer ? toggleState(*peer, args.text("arg")) : false;
    });
    registerHandler("session_get_toggle_option", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        return toggleState(*peer, args.text("arg"));
    });
    // Values only the UI interprets, kept apart from the peer's own options.
    registerHandler("session_get_ui_option", [](const Args &args) -> WireValue {
        auto peer = peerOf(args);
        if (!peer) return nullptr;
        // The prefix makes a key space of its own: "zoom" is stored as "ui:zoom" and cannot
        // collide with a peer option called "zoom".
        return optionalText(peerOption(*peer, "ui:" + args.text("k")));
    });
    registerHandler("session_set_ui_option", [](const Args &args) -> WireValue {
        if (auto peer = peerOf(args)) setPeerOption(*peer, "ui:" + args.text("k"), args.text("v")).orFail();
        return nullptr;
    });
    registerHandler("session_get_common_sync", [](const Args &args) -> WireValue {
        // The one key with an answer, the text "true" and not a boolean; another key gives null.
        if (args.text("key") == "is_screenshot_supported") return std::string("true");
        return nullptr;
    });
    // Takes the call and keeps nothing of it.
    registerHandler("session_set_common", [](const Args &) -> WireValue { return nullptr; });
}

} // namespace velmora::core
