// Per-peer observable states shared by the views of a session window (remote
// view, toolbar, tab bar, menus). Each lives in the window's instance
// registry under its own type and the tag prefix + peer id, so any view can
// find it by the peer id alone.
//
// init() resets an existing value instead of replacing it: views that already
// watch a peer's value keep the same observable when the peer's page is made
// again.
#pragma once

#include "platform/rx.h"

#include <QString>

#include <concepts>
#include <functional>
#include <memory>

namespace velmora {

// What the states need of an instance registry: lookup answers null when
// nothing of type T is registered under the tag, get fails with the
// registry's error, put registers, remove forgets (absent: nothing).
template <typename R>
concept TagRegistry = requires(R &r, const QString &tag, std::shared_ptr<Rx<int>> v) {
    { r.template lookup<Rx<int>>(tag) } -> std::convertible_to<Rx<int> *>;
    { r.template get<Rx<int>>(tag) } -> std::convertible_to<Rx<int> &>;
    r.template put<Rx<int>>(tag, v);
    r.template remove<Rx<int>>(tag);
};

// The facts of a session's connection, set by the session model when the
// core reports them.
// Each field is "InvalidValueStr" until the first "connection_ready".
struct ConnectionType {
    static QString invalidValue() { return QStringLiteral("InvalidValueStr"); }
    Rx<QString> secure{invalidValue()}; // "secure" or "insecure"
    Rx<QString> direct{invalidValue()}; // "" for a direct connection, "_relay" for a relayed one
    Rx<QString> streamType{invalidValue()};

    void setSecure(bool v) { secure.set(v ? QStringLiteral("secure") : QStringLiteral("insecure")); }
    void setDirect(bool v) { direct.set(v ? QString() : QStringLiteral("_relay")); }
    void setStreamType(const QString &v) { streamType.set(v); }
    bool isValid() const {
        return secure() != invalidValue() && direct() != invalidValue() && streamType() != invalidValue();
    }
};

namespace shared_state_detail {

// A distinct registered type per state, so two states whose tags happen to
// read the same ("show_remote_cursor_" + "lock_x" and
// "show_remote_cursor_lock_" + "x") never meet.
template <typename Traits> struct Value : Rx<typename Traits::Type> { using Rx<typename Traits::Type>::Rx; };

enum class OnInit { Keep, Reset };

template <typename Traits> struct State {
    using Observable = Value<Traits>;
    static QString tag(const QString &id) { return QString::fromUtf8(Traits::kPrefix) + id; }

    template <TagRegistry R> static void init(R &registry, const QString &id) {
        if (auto *v = registry.template lookup<Observable>(tag(id))) {
            if constexpr (Traits::kOnInit == OnInit::Reset) v->set(Traits::initial());
            return;
        }
        registry.template put<Observable>(tag(id), std::make_shared<Observable>(Traits::initial()));
    }
    template <TagRegistry R> static Observable &find(R &registry, const QString &id) {
        return registry.template get<Observable>(tag(id));
    }
    template <TagRegistry R> static void remove(R &registry, const QString &id) {
        registry.template remove<Observable>(tag(id));
    }
};

#define VELMORA_SHARED_STATE(Name, T, prefix, initialValue, onInit)                                                    \
    struct Name##Traits {                                                                                              \
        using Type = T;                                                                                                \
        static constexpr const char *kPrefix = prefix;                                                                 \
        static constexpr OnInit kOnInit = OnInit::onInit;                                                              \
        static T initial() { return initialValue; }                                                                    \
    };

VELMORA_SHARED_STATE(PrivacyMode, QString, "privacy_mode_", QString(), Keep)
VELMORA_SHARED_STATE(BlockInput, bool, "block_input_", false, Reset)
VELMORA_SHARED_STATE(CurrentDisplay, int, "current_display_", 0, Reset)
VELMORA_SHARED_STATE(KeyboardEnabled, bool, "keyboard_enabled_", true, Reset)
VELMORA_SHARED_STATE(ShowRemoteCursor, bool, "show_remote_cursor_", false, Reset)
VELMORA_SHARED_STATE(ShowRemoteCursorLock, bool, "show_remote_cursor_lock_", false, Reset)
VELMORA_SHARED_STATE(RemoteCursorMoved, bool, "remote_cursor_moved_", false, Reset)
VELMORA_SHARED_STATE(Fingerprint, QString, "fingerprint_", QString(), Reset)
VELMORA_SHARED_STATE(UnreadChatCount, int, "unread_chat_count_", 0, Reset)
#undef VELMORA_SHARED_STATE

} // namespace shared_state_detail

using PrivacyModeState = shared_state_detail::State<shared_state_detail::PrivacyModeTraits>;
using BlockInputState = shared_state_detail::State<shared_state_detail::BlockInputTraits>;
using CurrentDisplayState = shared_state_detail::State<shared_state_detail::CurrentDisplayTraits>;
using KeyboardEnabledState = shared_state_detail::State<shared_state_detail::KeyboardEnabledTraits>;
using ShowRemoteCursorState = shared_state_detail::State<shared_state_detail::ShowRemoteCursorTraits>;
using ShowRemoteCursorLockState = shared_state_detail::State<shared_state_detail::ShowRemoteCursorLockTraits>;
using RemoteCursorMovedState = shared_state_detail::State<shared_state_detail::RemoteCursorMovedTraits>;
using FingerprintState = shared_state_detail::State<shared_state_detail::FingerprintTraits>;
using UnreadChatCountState = shared_state_detail::State<shared_state_detail::UnreadChatCountTraits>;

// A boolean session option shown by several views; its initial value comes
// from a function that is asked on every init.
struct PeerBoolOption {
    struct Observable : Rx<bool> {
        using Rx<bool>::Rx;
    };
    static QString tag(const QString &id, const QString &option = QStringLiteral("zoom-cursor")) {
        return QStringLiteral("peer_{") + option + QStringLiteral("}_") + id;
    }
    template <TagRegistry R> static void init(R &registry, const QString &id, const std::function<bool()> &initial) {
        const bool value = initial();
        if (auto *v = registry.template lookup<Observable>(tag(id))) {
            v->set(value);
            return;
        }
        registry.template put<Observable>(tag(id), std::make_shared<Observable>(value));
    }
    template <TagRegistry R> static Observable &find(R &registry, const QString &id) {
        return registry.template get<Observable>(tag(id));
    }
    template <TagRegistry R> static void remove(R &registry, const QString &id) {
        registry.template remove<Observable>(tag(id));
    }
};

// Lives as long as the peer's tab, not its page; an existing record is kept.
struct ConnectionTypeState {
    static QString tag(const QString &id) { return QStringLiteral("connection_type_") + id; }
    template <TagRegistry R> static void init(R &registry, const QString &id) {
        if (registry.template lookup<ConnectionType>(tag(id))) return;
        registry.template put<ConnectionType>(tag(id), std::make_shared<ConnectionType>());
    }
    template <TagRegistry R> static ConnectionType &find(R &registry, const QString &id) {
        return registry.template get<ConnectionType>(tag(id));
    }
    template <TagRegistry R> static void remove(R &registry, const QString &id) {
        registry.template remove<ConnectionType>(tag(id));
    }
};

namespace shared_state_detail {

// The page's zoom-cursor option starts off; the page reads the session's
// value once the session runs.
struct ZoomCursorOption : PeerBoolOption {
    template <TagRegistry R> static void init(R &registry, const QString &id) {
        PeerBoolOption::init(registry, id, [] { return false; });
    }
};

template <typename... States> struct StateList {
    template <TagRegistry R> static void init(R &registry, const QString &id) { (States::init(registry, id), ...); }
    template <TagRegistry R> static void remove(R &registry, const QString &id) { (States::remove(registry, id), ...); }
};

// The states of a remote-desktop or camera page, in one list for making and
// removing them, so that none outlives its page.
using PageStates = StateList<PrivacyModeState, BlockInputState, CurrentDisplayState, KeyboardEnabledState,
                             ShowRemoteCursorState, ShowRemoteCursorLockState, RemoteCursorMovedState, FingerprintState,
                             ZoomCursorOption, UnreadChatCountState>;

} // namespace shared_state_detail

// Made when the page is made for a peer and removed when it goes.
template <TagRegistry R> void initSharedStates(R &registry, const QString &id) {
    shared_state_detail::PageStates::init(registry, id);
}
template <TagRegistry R> void removeSharedStates(R &registry, const QString &id) {
    shared_state_detail::PageStates::remove(registry, id);
}

} // namespace velmora
